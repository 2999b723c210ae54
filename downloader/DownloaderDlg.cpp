#include "DownloaderDlg.h"

#include <strings.h>

#include <cstdio>
#include <vector>

#include "AppMessageBox.h"
#include "InstallerSignature.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/guid.h"
#include "platform/process.h"
#include "platform/window.h"

namespace downloader {

using namespace platform::dialog;
namespace fs = platform::fs;

namespace {
std::string Ansi(const char* utf8) { return platform::Utf8ToAnsi(utf8); }

// The system's text for a code, without its line end, as UTF-8.
std::string SystemText(DWORD code) {
  std::string text = platform::AnsiToUtf8(platform::FormatSystemMessage(code));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Standard error gets the same news as the box, for whoever started the
// program from a terminal or reads its output: one line, in UTF-8.
void TellStandardError(const std::string& utf8) {
  std::fprintf(stderr, "downloader: %s\n", utf8.c_str());
  std::fflush(stderr);
}

// The download itself failed (code: the transfer's Win32 code).
void ShowDownloadFailure(const std::string& url, DWORD code) {
  std::string reason = "error " + std::to_string(code);
  const std::string text = SystemText(code);
  if (!text.empty()) reason += " (" + text + ")";
  TellStandardError("the download of " + platform::AnsiToUtf8(url) + " failed: " + reason);
  AppMessageBox(Ansi("최신 설치 파일 다운로드에 실패하였습니다."), platform::MB_ICONERROR, kAppName);
}

// The installer arrived whole but is not started: the box and standard
// error say why (boxLine and why are the same reason, in Korean and English).
void ShowNotStarted(const std::string& url, const std::string& boxLineUtf8, const std::string& why) {
  TellStandardError("the installer from " + platform::AnsiToUtf8(url) + " was downloaded but not started: " + why);
  AppMessageBox(Ansi(("최신 설치 파일은 받았으나 실행하지 않았습니다.\n" + boxLineUtf8).c_str()),
                platform::MB_ICONERROR, kAppName);
}

void ShowSignatureFailure(const std::string& url, Verdict verdict, const std::string& keyPath,
                          const std::string& installerPath) {
  const std::string key = fs::ToNative(keyPath);
  switch (verdict) {
    case Verdict::kNoKey:
      ShowNotStarted(url, "서명을 확인할 게시자 공개 키를 읽을 수 없습니다: " + key,
                     "the publisher's public key " + key + " is missing or is no key, so its signature cannot be checked");
      break;
    case Verdict::kUnsigned:
      ShowNotStarted(url, "설치 파일에 게시자의 서명이 없습니다.", "it carries no publisher's signature");
      break;
    case Verdict::kBadSignature:
      ShowNotStarted(url, "설치 파일의 서명이 게시자 공개 키와 맞지 않습니다: " + key,
                     "its signature does not match the publisher's public key " + key);
      break;
    case Verdict::kUnreadable:
    case Verdict::kGood:
      ShowNotStarted(url, "받은 설치 파일을 읽을 수 없어 서명을 확인하지 못했습니다.",
                     "the downloaded file " + fs::ToNative(installerPath) +
                         " cannot be read back, so its signature cannot be checked");
      break;
  }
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
  const DWORD started =
      job_.Start(url_, targetPath_, GetSafeHwnd(), WM_INSTALLER_DOWNLOAD_PROGRESS, WM_INSTALLER_DOWNLOAD_DONE);
  if (started != ERROR_SUCCESS) platform::PostMessage(GetSafeHwnd(), WM_INSTALLER_DOWNLOAD_LOST, started, 0);
  // No control takes the focus at first, so Enter stays without effect.
  return FALSE;
}

void CdownloaderDlg::OnCommand(int id) {
  if (id == IDC_CANCEL_DOWNLOAD) cancel_ = true;
}

LRESULT CdownloaderDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INSTALLER_DOWNLOAD_PROGRESS) return OnInstallerDownloadProgress(lParam);
  if (message == WM_INSTALLER_DOWNLOAD_DONE) return OnInstallerDownloadDone(static_cast<DWORD>(wParam));
  if (message == WM_INSTALLER_DOWNLOAD_LOST) return OnInstallerDownloadLost(static_cast<DWORD>(wParam));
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
    const std::string keyPath = PublisherKeyPath();
    const Verdict verdict = VerifyAndStripSignature(targetPath_, keyPath);
    if (verdict != Verdict::kGood) {
      ShowSignatureFailure(url_, verdict, keyPath, targetPath_);
    } else if (!fs::SetOwnerExecutable(targetPath_, true)) {
      const std::string reason = SystemText(platform::GetLastError());
      ShowNotStarted(url_, "받은 설치 파일을 실행할 수 있게 만들지 못했습니다.",
                     "the downloaded file " + fs::ToNative(targetPath_) + " cannot be made executable: " + reason);
    } else {
      platform::StartProcess(targetPath_, parameters_);
    }
  } else if (result == ERROR_CANCELLED) {
    ShowCancelled();
  } else {
    ShowDownloadFailure(url_, result);
  }
  OnCancel();
  return 1;
}

LRESULT CdownloaderDlg::OnInstallerDownloadLost(DWORD code) {
  // Nothing was downloaded to check: a cancel when the user asked for one.
  if (cancel_) {
    ShowCancelled();
  } else {
    ShowDownloadFailure(url_, code != ERROR_SUCCESS ? code : ERROR_INVALID_PARAMETER);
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
