// The downloader's dialog: downloads the installer that its one argument
// names into the temporary folder, with a progress bar and a cancel button,
// checks the publisher's signature and starts it with "/SILENT"; a failure or
// a cancel is told in a message box, a failure also on standard error. A
// failed download and an installer that arrived but fails its signature
// check (no publisher's key, unsigned, not matching) are told apart. Escape
// ends the dialog at once (the job is then closed, and the installer is not
// started).
#pragma once

#include <string>

#include "HttpDownloadJob.h"
#include "platform/dialog.h"

namespace downloader {

inline constexpr const char* kAppName = "downloader";
inline constexpr UINT WM_INSTALLER_DOWNLOAD_PROGRESS = WM_USER + 1001;  // 2025
inline constexpr UINT WM_INSTALLER_DOWNLOAD_DONE = WM_USER + 1002;      // 2026
// The download ended, or could not start, without a done message to come.
inline constexpr UINT WM_INSTALLER_DOWNLOAD_LOST = WM_USER + 1003;      // 2027
inline constexpr int IDC_PROGRESS = 1000;
inline constexpr int IDC_CANCEL_DOWNLOAD = 1001;
// Files in the temporary folder named so, and at least this old, are left
// over from earlier runs.
inline constexpr const char* kTempPrefix = "tolm_tmp_";
inline constexpr long kOldTempFileSeconds = 60;

platform::dialog::Template DownloaderTemplate();

// Deletes the files of the folder (ANSI, with or without its trailing
// backslash) whose names match tolm_tmp_*.* and that were created 60 seconds
// or more ago (platform::fs::GetFileCreationTime); folders and younger files
// stay.
void DeleteOldTempFiles(const std::string& folder);

// "<temporary folder>\tolm_tmp_{GUID}.exe"; the folder keeps its own trailing
// backslash, so two stand together there, which the file system reads as one.
std::string MakeTargetPath(const std::string& tempFolder);

// The whole program: argument check, dialog, end. Returns the exit code (0).
int RunDownloader(int argc, char** argv);

class CdownloaderDlg : public platform::dialog::Dialog {
 public:
  explicit CdownloaderDlg(std::string url);
  ~CdownloaderDlg() override;

  const std::string& TargetPath() const { return targetPath_; }

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override {}  // Enter does nothing
  void OnCommand(int id) override;
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  LRESULT OnInstallerDownloadProgress(LPARAM percent);
  LRESULT OnInstallerDownloadDone(DWORD result);
  LRESULT OnInstallerDownloadLost(DWORD code);

  CHttpDownloadJob job_;
  bool cancel_ = false;
  std::string url_;
  std::string targetPath_;
  std::string parameters_;
};

}  // namespace downloader
