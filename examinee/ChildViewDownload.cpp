// Package and file downloads: the host methods downloadPkgFile, downloadFile
// and unzipFile, the view's handlers of the download messages, and the
// examinee's folder under exam_data.
#include <cryptopp/misc.h>

#include "ChildView.h"
#include "EventLog.h"
#include "ExamData.h"
#include "Utilities.h"
#include "ZipExtractor.h"
#include "platform/codepage.h"
#include "platform/fs.h"
#include "platform/window.h"

namespace {

// The pages' texts for a failed package and a failed file download.
const std::string& PackageErrorText() {
  static const std::string text = platform::Utf8ToAnsi("패키지 파일 경로가 잘못되었습니다.");
  return text;
}
const std::string& FileErrorText() {
  static const std::string text = platform::Utf8ToAnsi("파일 경로가 잘못되었습니다.");
  return text;
}

bool IsForbiddenNameChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u < 0x20) return true;
  switch (c) {
    case '\\':
    case '/':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|': return true;
    default: return false;
  }
}

std::string NeutralName(std::string_view name) {
  if (name.empty() || name == ".") return "_";
  if (name == "..") return "__";
  std::string out(name);
  for (char& c : out) {
    if (IsForbiddenNameChar(c)) c = '_';
  }
  return out;
}

// Unpacks the archive into the folder (made when missing), which is opened
// once, step by step, and held open until the last entry: a folder on its
// path renamed or swapped with a link meanwhile changes nothing. Nothing is
// unpacked when the folder cannot be opened. The program folder is the
// current one afterwards. True when every entry was unpacked.
bool ExtractInto(const std::string& folder, const std::string& archivePath) {
  platform::fs::Dir target;
  const bool unpacked = target.Open(folder, /*create=*/true) && ExtractAllEntries(archivePath, std::move(target));
  platform::fs::SetCurrentDirectory(GetModulePath());
  return unpacked;
}

// The failure's reason as the pages get it beside the fixed text: the Win32
// code of the transfer, or a word for what failed after it or why the
// request was refused.
std::string Reason(WPARAM code) {
  if (static_cast<DWORD>(code) == ERROR_VIEWER_OWN_FILE) return "reserved_name";
  return std::to_string(static_cast<DWORD>(code));
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (AsciiLower(text[i]) != lower[i]) return false;
  }
  return true;
}

bool StartsIgnoringCase(std::string_view text, std::string_view lower) {
  return text.size() >= lower.size() && EqualsIgnoringCase(text.substr(0, lower.size()), lower);
}

bool EndsIgnoringCase(std::string_view text, std::string_view lower) {
  return text.size() >= lower.size() && EqualsIgnoringCase(text.substr(text.size() - lower.size()), lower);
}

}  // namespace

bool IsSafeExamDataName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    if (IsForbiddenNameChar(c)) return false;
  }
  // The folder's name on disk is the value in UTF-8, where a Korean
  // character takes three bytes for its two in the code page.
  return name.size() <= kMaxFolderNameBytes && AnsiToUtf8(name).size() <= kMaxFolderNameBytes;
}

bool IsViewerOwnFileName(std::string_view path) {
  const std::size_t slash = path.find_last_of("\\/");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  static constexpr std::string_view kKept[] = {"data.sav",  "data.sav.reserve", "package.bin", "package.zip",
                                               "test.json", "test_hwp.json",    "user.json",   "offline.zip",
                                               "log",       "vwr_log.txt"};
  for (const std::string_view kept : kKept) {
    if (EqualsIgnoringCase(name, kept)) return true;
  }
  if (StartsIgnoringCase(name, "result_") && EndsIgnoringCase(name, ".json")) return true;
  return name.size() > 1 && name[0] == '.' && EndsIgnoringCase(name, ".new");
}

std::string GetExamDataDir(std::string_view implPlanId, std::string_view suno) {
  return GetModulePath() + "\\exam_data\\" + NeutralName(implPlanId) + "\\" + NeutralName(suno) + "\\";
}

void CChildView::downloadPkgFile(const std::string& implPlanId, const std::string& suno, const std::string& url) {
  // The two values name folders under exam_data; one that could lead
  // elsewhere is refused through the page's error path.
  if (!IsSafeExamDataName(implPlanId) || !IsSafeExamDataName(suno)) {
    platform::PostMessage(hwnd, WM_DOWNLOAD_REFUSED, ERROR_INVALID_PARAMETER, WM_PKG_DOWNLOAD_DONE);
    return;
  }
  const std::string packagePath = GetExamDataDir(implPlanId, suno) + "package.bin";
  downloadInfo["implPlanId"] = implPlanId;
  downloadInfo["suno"] = suno;
  downloadInfo["pkgDownloadPath"] = packagePath;
  CreateDirectories(packagePath);
  const DWORD code =
      download.Start(url, packagePath, hwnd, WM_PKG_DOWNLOAD_PROGRESS, WM_PKG_DOWNLOAD_DONE);
  if (code != ERROR_SUCCESS) {
    platform::PostMessage(hwnd, WM_DOWNLOAD_REFUSED, code, WM_PKG_DOWNLOAD_DONE);
    return;
  }
  // Start may have served the completion of an earlier package download
  // while it waited; each completion takes the values of its own request.
  packageRuns.push_back(downloadInfo);
}

void CChildView::downloadFile(const std::string& localPath, const std::string& url) {
  if (IsViewerOwnFileName(localPath)) {
    WriteEventLog(logPath, "App Error", "downloadFile refused: " + localPath + " names a file the viewer keeps");
    platform::PostMessage(hwnd, WM_DOWNLOAD_REFUSED, ERROR_VIEWER_OWN_FILE, WM_FILE_DOWNLOAD_DONE);
    return;
  }
  CreateDirectories(localPath);
  const DWORD code = download.Start(url, localPath, hwnd, WM_FILE_DOWNLOAD_PROGRESS, WM_FILE_DOWNLOAD_DONE);
  if (code != ERROR_SUCCESS) platform::PostMessage(hwnd, WM_DOWNLOAD_REFUSED, code, WM_FILE_DOWNLOAD_DONE);
}

void CChildView::unzipFile(const std::string& zipPath) {
  const std::size_t at = zipPath.find(".zip");
  // Without ".zip" there is no target folder to unpack into.
  if (at == std::string::npos || at == 0) return;
  ExtractInto(zipPath.substr(0, at), zipPath);
}

LRESULT CChildView::OnDownloadProgress(WPARAM, LPARAM) { return 1; }

LRESULT CChildView::OnPkgDownloadDone(WPARAM wParam, LPARAM lParam) {
  const bool completed = lParam != 0;
  std::map<std::string, std::string> info = downloadInfo;
  if (!packageRuns.empty()) {
    info = std::move(packageRuns.front());
    packageRuns.pop_front();
  }
  if (static_cast<DWORD>(wParam) != ERROR_SUCCESS) {
    CallScriptFunction("onPkgDownloadError", {PackageErrorText(), Reason(wParam)});
    return 1;
  }
  const std::string& packagePath = info["pkgDownloadPath"];
  if (packagePath.size() < 4 || packagePath.compare(packagePath.size() - 4, 4, ".bin") != 0) {
    // No package request of this view is waiting for this completion.
    CallScriptFunction("onPkgDownloadError", {PackageErrorText(), "no request"});
    return 1;
  }
  std::string target = GetExamDataDir(info["implPlanId"], info["suno"]);
  target.pop_back();
  // package.bin becomes package.zip beside it.
  const std::string archivePath = packagePath.substr(0, packagePath.size() - 4) + ".zip";

  std::string key = crypto.GetPackageKey();
  bool decrypted = false;
  try {
    decrypted = crypto.DecryptFile(archivePath, key, packagePath);
  } catch (...) {
    decrypted = false;
  }
  CryptoPP::SecureWipeBuffer(reinterpret_cast<CryptoPP::byte*>(key.data()), key.size());
  const bool unpacked = decrypted && ExtractInto(target, archivePath);
  DeleteFileRobust(packagePath);
  DeleteFileRobust(archivePath);
  // A package that could not be decrypted (no key yet, a wrong key, a damaged
  // file) or not wholly unpacked is reported as a failed download, so the
  // page can fetch it again.
  if (!unpacked) {
    // A body that ended before its announced length cannot decrypt: said so.
    const char* reason = decrypted ? "unpack" : (completed ? "decrypt" : "incomplete");
    CallScriptFunction("onPkgDownloadError", {PackageErrorText(), reason});
    return 1;
  }
  CallScriptFunction("onPkgDownload", {packagePath});
  return 1;
}

LRESULT CChildView::OnFileDownloadDone(WPARAM wParam, LPARAM) {
  if (static_cast<DWORD>(wParam) != ERROR_SUCCESS) {
    CallScriptFunction("onFileDownloadError", {FileErrorText(), Reason(wParam)});
    return 1;
  }
  platform::fs::SetCurrentDirectory(GetModulePath());
  CallScriptFunction("onFileDownload", {std::string()});
  return 1;
}

LRESULT CChildView::OnDownloadEndedSilently(WPARAM wParam, LPARAM lParam) {
  // Runs end in the order they started, and this one's done message will
  // never come: it is the oldest package run still waiting.
  if (static_cast<UINT>(lParam) == WM_PKG_DOWNLOAD_DONE && !packageRuns.empty()) packageRuns.pop_front();
  return OnDownloadRefused(wParam, lParam);
}

LRESULT CChildView::OnDownloadRefused(WPARAM wParam, LPARAM lParam) {
  if (static_cast<UINT>(lParam) == WM_PKG_DOWNLOAD_DONE) {
    CallScriptFunction("onPkgDownloadError", {PackageErrorText(), Reason(wParam)});
  } else {
    CallScriptFunction("onFileDownloadError", {FileErrorText(), Reason(wParam)});
  }
  return 1;
}
