#include "DownloaderDlg.h"

#include <strings.h>

#include <vector>

#include "AppMessageBox.h"
#include "InstallerSignature.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/fs.h"
#include "platform/guid.h"
#include "platform/process.h"
#include "platform/window.h"

namespace downloader {

using namespace platform::dialog;
namespace fs = platform::fs;

namespace {
std::string Ansi(const char* utf8) { return platform::Utf8ToAnsi(utf8); }

void ShowFailure() {
  AppMessageBox(Ansi("최신 설치 파일 다운로드에 실패하였습니다."), platform::MB_ICONERROR, kAppName);
}

void ShowCancelled() {
  AppMessageBox(Ansi("최신 설치 파일 다운로드를 취소하였습니다."), platform::MB_OK, kAppName);
}
}  // namespace

Template DownloaderTemplate() {
  return Template{"",
                  254,
                  62,
                  false,
                  false,
                  {
                      {-1, Kind::kStatic, Ansi("최신 설치 파일을 다운로드하고 있습니다."), 7, 7, 189, 11, WS_GROUP},
                      {IDC_PROGRESS, Kind::kProgress, "", 7, 21, 240, 14, WS_BORDER},
                      {IDC_CANCEL_DOWNLOAD, Kind::kPushButton, Ansi("취소"), 102, 41, 50, 14, WS_TABSTOP},
                  }};
}

void DeleteOldTempFiles(const std::string& folder) {
  const std::time_t now = platform::GetClock().Now();
  std::vector<fs::FindData> entries;
  if (!fs::ListDirectory(folder, entries)) return;
  const std::string base = !folder.empty() && fs::IsSeparator(folder.back()) ? folder : folder + "\\";
  const std::size_t prefixLength = std::char_traits<char>::length(kTempPrefix);
  for (const fs::FindData& entry : entries) {
    if (entry.attributes & fs::FILE_ATTRIBUTE_DIRECTORY) continue;
    if (entry.name.size() < prefixLength || strncasecmp(entry.name.c_str(), kTempPrefix, prefixLength) != 0) continue;
    const std::string path = base + entry.name;
    std::time_t created = 0;
    if (!fs::GetFileCreationTime(path, created)) continue;
    if (now - created >= kOldTempFileSeconds) fs::DeleteFile(path);
  }
}

std::string MakeTargetPath(const std::string& tempFolder) {
  return tempFolder + "\\" + kTempPrefix + platform::CreateGuidText() + ".exe";
}

CdownloaderDlg::CdownloaderDlg(std::string url)
    : Dialog(DownloaderTemplate()), job_(CHttpDownloadJob::ExplicitRequest("", "")), url_(std::move(url)) {}

CdownloaderDlg::~CdownloaderDlg() { job_.Close(); }

BOOL CdownloaderDlg::OnInitDialog() {
  SetProgressRange(IDC_PROGRESS, 0, 100);
  const std::string tempFolder = fs::GetTempPath();
  DeleteOldTempFiles(tempFolder);
  targetPath_ = MakeTargetPath(tempFolder);
  cancel_ = false;
  parameters_ = "/SILENT";
  // A download that cannot start (an empty URL, say), or whose transfer ends
  // without its done message, is told as a failure; the dialog never waits
  // at 0 % for a message that will not come.
  job_.SetSilentEndMessage(WM_INSTALLER_DOWNLOAD_LOST);
  if (job_.Start(url_, targetPath_, GetSafeHwnd(), WM_INSTALLER_DOWNLOAD_PROGRESS, WM_INSTALLER_DOWNLOAD_DONE) !=
      ERROR_SUCCESS) {
    platform::PostMessage(GetSafeHwnd(), WM_INSTALLER_DOWNLOAD_LOST, 0, 0);
  }
  // No control takes the focus at first, so Enter stays without effect.
  return FALSE;
}

void CdownloaderDlg::OnCommand(int id) {
  if (id == IDC_CANCEL_DOWNLOAD) cancel_ = true;
}

LRESULT CdownloaderDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INSTALLER_DOWNLOAD_PROGRESS) return OnInstallerDownloadProgress(lParam);
  if (message == WM_INSTALLER_DOWNLOAD_DONE) return OnInstallerDownloadDone(static_cast<DWORD>(wParam));
  if (message == WM_INSTALLER_DOWNLOAD_LOST) return OnInstallerDownloadLost();
  return 0;
}

LRESULT CdownloaderDlg::OnInstallerDownloadProgress(LPARAM percent) {
  SetProgressPos(IDC_PROGRESS, static_cast<int>(percent));
  return cancel_ ? 0 : 1;
}

LRESULT CdownloaderDlg::OnInstallerDownloadDone(DWORD result) {
  if (result == ERROR_SUCCESS) {
    // The installer runs only with the publisher's signature; it is made
    // executable only then.
    if (VerifyAndStripSignature(targetPath_, PublisherKeyPath()) == Verdict::kGood &&
        fs::SetOwnerExecutable(targetPath_, true)) {
      platform::StartProcess(targetPath_, parameters_);
    } else {
      ShowFailure();
    }
  } else if (result == ERROR_CANCELLED) {
    ShowCancelled();
  } else {
    ShowFailure();
  }
  OnCancel();
  return 1;
}

LRESULT CdownloaderDlg::OnInstallerDownloadLost() {
  // Nothing was downloaded to check: a cancel when the user asked for one.
  if (cancel_) {
    ShowCancelled();
  } else {
    ShowFailure();
  }
  OnCancel();
  return 1;
}

}  // namespace downloader

namespace downloader {

int RunDownloader(int argc, char** argv) {
  if (argc != 2) return 0;
  CdownloaderDlg dialog(argv[1]);
  dialog.DoModal();
  return 0;
}

}  // namespace downloader
