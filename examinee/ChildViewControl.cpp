// Program control and HWP support: the host methods through which the pages
// end the program (close, updateProgram, unInstall, exitWindows), learn where
// the program and its pages lie, its version and settings, switch between the
// two pages, ask a yes/no question, and prepare the HWP word processor's
// control that the question viewer embeds; with the view's exit timer and
// the swap of the HWP control's mouse-cursor file.
//
// Program files carry no ".exe" on Linux: the downloader is "downloader" and
// the uninstaller "unins000", both in the program folder.
#include <cstring>
#include <string>
#include <string_view>

#include "ChildView.h"
#include "Config.h"
#include "EventLog.h"
#include "LockDownState.h"
#include "Utilities.h"
#include "platform/codepage.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/msgbox.h"
#include "platform/power.h"
#include "platform/process.h"
#include "platform/store.h"
#include "platform/window.h"

namespace {

// The exit timer: it gives the HWP control time to clean up before the
// program ends.
constexpr UINT_PTR IDT_EXIT_DELAY = 101;
constexpr UINT kExitDelayMs = 800;

constexpr char kAppTitle[] = "Examora";

// The HWP program's automation server, as registered under HKEY_CLASSES_ROOT.
// The viewer is a 64-bit program, so the registry's 32-bit view
// (Wow6432Node) never applies.
constexpr char kHwpServerKey[] = "CLSID\\{2291CF00-64A1-4877-A9B4-68CFE89612D6}\\LocalServer32";
constexpr char kHwpProgram[] = "hwp.exe";
// FileVersion 9, 1, 0, 2170 read as one number.
constexpr double kLowestHwpVersion = 9102170.0;
constexpr DWORD kPathBufferSize = 260;

constexpr char kCursorFile[] = "MouseCursor.KOR";
constexpr char kCursorBackup[] = "MouseCursor.KOR.org";

// WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN: no border, no
// scroll bars.
constexpr DWORD kBorderlessStyle = 0x56000000;

// A stored string up to its first zero, as a C string reads it.
std::string UpToZero(const std::string& text) { return text.substr(0, text.find('\0')); }

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Where the text holds the word, searched character by character of the ANSI
// code page: a lead byte (0x81 to 0xFE) takes its trail byte with it, so a
// trail byte never starts a match.
std::size_t FindAnsi(const std::string& text, std::string_view word) {
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, word.size(), word) == 0) return i;
    const auto byte = static_cast<unsigned char>(text[i]);
    i += byte >= 0x81 && byte <= 0xFE && i + 1 < text.size() ? 2 : 1;
  }
  return std::string::npos;
}

void SwapHwpCursorFile() {
  const std::string backup = hwpFolder + kCursorBackup;
  const std::string cursor = hwpFolder + kCursorFile;
  const std::string own = GetModulePath() + "\\" + kCursorFile;
  // A backup left from an earlier run holds the HWP program's own file: it is
  // kept, never refreshed from a file this program already replaced.
  if (platform::fs::GetFileAttributes(backup) == platform::fs::INVALID_FILE_ATTRIBUTES) {
    CreateDirectories(backup);
    platform::fs::CopyFile(cursor, backup, FALSE);
  }
  CreateDirectories(cursor);
  platform::fs::CopyFile(own, cursor, FALSE);
}

// The registered program path of the HWP program (the key's default value as
// stored), or false when the key cannot be opened for reading and writing or
// its value is no string that fits the buffer with its terminating zero.
bool ReadHwpServerPath(std::string& path) {
  platform::HKEY key = nullptr;
  if (platform::RegOpenKeyEx(platform::HKEY_CLASSES_ROOT, kHwpServerKey, 0, platform::KEY_READ | platform::KEY_WRITE,
                             &key) != ERROR_SUCCESS) {
    return false;
  }
  BYTE buffer[kPathBufferSize] = {};
  DWORD size = sizeof buffer;
  DWORD type = platform::REG_NONE;
  const platform::LSTATUS status = platform::RegQueryValueEx(key, nullptr, nullptr, &type, buffer, &size);
  platform::RegCloseKey(key);
  if (status != ERROR_SUCCESS) return false;
  if (type != platform::REG_SZ && type != platform::REG_EXPAND_SZ) return false;
  if (size > 0 && buffer[size - 1] != 0) return false;
  path.assign(reinterpret_cast<const char*>(buffer), size == 0 ? 0 : size - 1);
  path = UpToZero(path);
  return true;
}

}  // namespace

// ---- Ending the program ----

void CChildView::close() {
  try {
    static const std::string closeText = platform::Utf8ToAnsi("수험자 프로그램 종료");
    WriteEventLog(logPath, "App Event", closeText);
    ExecScript("onBeforeUnload()");
    // Re-arming the same id restarts the 800 ms from this call.
    exitTimer = platform::SetTimer(hwnd, IDT_EXIT_DELAY, kExitDelayMs);
  } catch (...) {
  }
}

void CChildView::updateProgram(const std::string& url) {
  updaterParams = url;
  runUpdater = TRUE;
  close();
}

void CChildView::unInstall() {
  runUninstaller = TRUE;
  close();
}

LRESULT CChildView::OnTimer(UINT_PTR id) {
  if (id != IDT_EXIT_DELAY) return 0;
  try {
    HWND target = exitWindow ? exitWindow : platform::GetParent(hwnd);
    platform::PostMessage(target ? target : hwnd, WM_COMMAND, ID_APP_EXIT, 0);
    platform::KillTimer(hwnd, IDT_EXIT_DELAY);
    exitTimer = 0;
    // They start while the viewer is still closing.
    if (runUpdater) StartUpdater();
    if (runUninstaller) StartUninstaller();
  } catch (...) {
  }
  return 0;
}

// The parameter string goes as received, no quotes added; a URL with a blank
// thus reaches the downloader as two arguments. Failures are not reported:
// the viewer exits all the same.
void CChildView::StartUpdater() { platform::StartProcess(GetModulePath() + "\\downloader", updaterParams, ""); }

void CChildView::StartUninstaller() { platform::StartProcess(GetModulePath() + "\\unins000", "/SILENT", ""); }

void CChildView::exitWindows() {
  try {
    platform::PowerOffSystem();
  } catch (...) {
  }
}

// ---- What the pages learn of the program ----

std::string CChildView::getProgramPath() { return GetModulePath(); }

std::string CChildView::getAppPath() {
  const std::string source = CConfig::GetInstance()->GetSrc();
  std::string path =
      StartsWith(source, "http") || StartsWith(source, "file") ? source : GetModulePath() + "\\" + source;
  auto cut = path.rfind('\\');
  if (cut == std::string::npos) cut = path.rfind('/');
  if (cut != std::string::npos) path.resize(cut);
  return path;
}

std::string CChildView::getProgramVersion() { return GetProgramVersionText(); }

std::string CChildView::getConfig() { return CConfig::GetInstance()->ToJson(); }

// ---- Pages and questions ----

void CChildView::navigatePath(const std::string& path) {
  int page = 0;
  if (FindAnsi(path, "viewer.html") != std::string::npos) {
    page = kViewerPage;
  } else if (FindAnsi(path, "html/index") != std::string::npos) {
    page = kMainPage;
  }
  if (page == 0) {
    // The pages name one of their two pages; anything else keeps the page.
    WriteEventLog(logPath, "App Error", "No page for the path (" + path + ")");
    return;
  }
  if (!browser) return;
  BeginPageSwitch(page);
}

BOOL CChildView::nativeConfirm(const std::string& text) {
  const int answer = platform::MessageBox(MainWindow(), text, kAppTitle,
                                          platform::MB_YESNO | platform::MB_ICONQUESTION);
  return answer == platform::IDYES ? TRUE : FALSE;
}

HWND CChildView::MainWindow() const {
  HWND top = hwnd;
  while (HWND parent = platform::GetParent(top)) top = parent;
  return top;
}

// ---- The HWP control ----

void CChildView::removeHwpCtrlBorder() {
  HWND control = FindChildWindow(hwnd, "AfxWnd90u", nullptr);
  if (!control) return;
  HWND editor = FindChildWindow(control, "HwpMainEditWnd", nullptr);
  if (!editor) {
    platform::MessageBox(MainWindow(), "No hwp window", kAppTitle, platform::MB_OK | platform::MB_ICONEXCLAMATION);
    return;
  }
  platform::SetWindowLong(editor, platform::GWL_STYLE, kBorderlessStyle);
}

BOOL CChildView::checkHwpCtrlEnv() {
  if (CConfig::GetInstance()->GetRenderMethod() == "image") return FALSE;
  std::string registered;
  if (!ReadHwpServerPath(registered)) return FALSE;

  // The program path ends just after the first "hwp.exe"; a value without it
  // keeps its first six bytes, which name no program.
  const auto found = FindAnsi(registered, kHwpProgram);
  const std::string program =
      found == std::string::npos ? registered.substr(0, 6) : registered.substr(0, found + std::strlen(kHwpProgram));
  if (GetFileVersionNumber(program) < kLowestHwpVersion) {
    hwpFolder.clear();
    return FALSE;
  }
  hwpFolder = registered.substr(0, found);
  SwapHwpCursorFile();
  return TRUE;
}

void CChildView::installCursorHook() {}
