#include "ExamoraApp.h"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>

#include "Config.h"
#include "EventLog.h"
#include "LockDownState.h"
#include "MainFrame.h"
#include "Utilities.h"
#include "platform/codepage.h"
#include "platform/msgbox.h"
#include "platform/screen.h"
#include "platform/window.h"

namespace {

// A start-up box: modal, OK alone, the exclamation icon, the application
// title as caption, no owner window.
void ShowStartupBox(const std::string& textAnsi) {
  platform::MessageBox(nullptr, textAnsi, kAppTitle, platform::MB_OK | platform::MB_ICONEXCLAMATION);
}

// "%s" replaced by the name in both places (the name is taken as it is).
std::string FormatForbiddenMessage(const std::string& shownName) {
  const std::string pattern =
      platform::Utf8ToAnsi("%s 프로그램이 실행 중입니다. %s 프로그램을 종료하신 후 Examora를 실행해 주세요.");
  std::string text;
  std::size_t from = 0;
  for (std::size_t at; (at = pattern.find("%s", from)) != std::string::npos; from = at + 2) {
    text.append(pattern, from, at - from).append(shownName);
  }
  return text.append(pattern, from, std::string::npos);
}

}  // namespace

CExamoraApp::CExamoraApp(Parts parts)
    : lockDown(parts.keyboardLockProc, savedProxyEnable), parts(std::move(parts)) {
  g_set_prgname(kSingleInstanceName);
}

CExamoraApp::~CExamoraApp() = default;

BOOL CExamoraApp::InitInstance(const std::vector<std::string>& args) {
  // 1. Screen size.
  if (platform::GetSystemMetrics(platform::SM_CXSCREEN) < 1024 ||
      platform::GetSystemMetrics(platform::SM_CYSCREEN) < 768) {
    ShowStartupBox(platform::Utf8ToAnsi("Examora는 1024*768 이상 해상도에서만 실행이 가능합니다."));
    return FALSE;
  }
  // 2. One instance: a second one ends without a word.
  if (!instanceMutex.TryAcquire(kSingleInstanceName)) return FALSE;
  // 3. The log folder is shared with the PC's other examinee accounts from
  // the first line on.
  GuardSharedFolders();
  // An account outside the data group can write neither the log nor the
  // answers: one box says so, instead of one error box per line and save.
  const std::string unwritable = FindUnwritableDataFolder(logWritable);
  if (!unwritable.empty()) {
    ReportUnwritableDataFolder(unwritable, logWritable);
    return FALSE;
  }
  WriteEventLog("", "App Event", "App started");
  // A run that ended without its exit steps (killed, crashed, its X session
  // gone) left the PC locked down: put back what its journal recorded before
  // anything reads a setting as the user's.
  if (lockDown.UndoEndedRun()) WriteEventLog("", "App Event", "Lock-down of an ended run undone");
  // 4. Forbidden programs.
  {
    std::vector<ForbiddenProcessEntry> forbidden;
    LoadForbiddenProcessList(forbidden);
    std::string shownName;
    if (FindRunningForbiddenProcess(forbidden, shownName)) {
      ShowStartupBox(FormatForbiddenMessage(shownName));
      return FALSE;
    }
  }
  // 5. Configuration.
  // Nothing shows on screen; the log and standard error say why.
  CConfig* config = CConfig::GetInstance();
  if (!config) return FALSE;
  if (!config->Load()) {
    ReportUnusableConfig(*config);
    return FALSE;
  }
  // 6. Command line: the one argument "-offline", exactly.
  config->isOffline = args.size() == 2 && args[1] == "-offline";
  // 7. Removable media (online only).
  if (!config->isOffline && !CheckRemovableMedia()) return FALSE;
  // The checks passed: a store that holds nothing of the user's settings
  // yet gets the keys the lock-down opens (a refused start changes nothing).
  PrepareUserKeysOnFirstRun();
  // 8. Taskbar.
  lockDown.Perform(lockDown.taskbar);
  // 9. The toolkit and the browser engine.
  if (parts.initComponents && !parts.initComponents()) {
    ShowStartupBox(platform::Utf8ToAnsi("OLE를 초기화할 수 없습니다. OLE 라이브러리 버전이 올바른지 확인하십시오."));
    return RefuseAfterLockDown();
  }
  // 10. Keyboard hook (its failure is not looked at).
  lockDown.Perform(lockDown.keyboardHook);
  // 11. Accessibility hot keys.
  lockDown.Perform(lockDown.accessibility);
  // 12. Task Manager.
  lockDown.Perform(lockDown.taskManager);
  // 13. Proxy, before the frame makes the browser.
  lockDown.Perform(lockDown.proxy);
  // 14. Main frame.
  mainWindow = parts.makeFrame ? parts.makeFrame() : nullptr;
  if (!mainWindow || !mainWindow->LoadFrame()) {
    mainWindow.reset();
    return RefuseAfterLockDown();
  }
  // 15.
  mainWindow->ShowMaximized();
  SetKeyboardLocked(TRUE);
  mainWindow->MakeTopmost();
  // 16.
  lockdownApplied = true;
  // 17. Display kept on, screen saver off.
  lockDown.Perform(lockDown.display);
  // 18.
  return TRUE;
}

BOOL CExamoraApp::RefuseAfterLockDown() {
  lockDown.UndoAll();
  return FALSE;
}

int CExamoraApp::ExitInstance() {
  if (lockdownApplied) {
    // 1-6. The PC put back.
    lockDown.UndoAll();
    // 7.
    StartCursorRestorer();
    // 8.
    CleanUpLogs();
  }
  // 9-10.
  instanceMutex.Release();
  // 11.
  if (logWritable) WriteEventLog("", "App Event", "App terminated");
  // 12.
  return 0;
}

void CExamoraApp::EndSession() {
  if (mainWindow) mainWindow->Close();
  // A box open meanwhile (a start-up refusal, a question to the examinee)
  // ends with the loop around it, so the exit steps follow.
  platform::PostQuitMessage(0);
}

void CExamoraApp::AskToClose() {
  if (!mainWindow || closeAsked) {
    EndSession();
    return;
  }
  closeAsked = true;
  mainWindow->AskToClose();
}

int CExamoraApp::Run(const std::vector<std::string>& args) {
  // A signal that ends the session closes the frame, so the exit steps run.
  // Ctrl+C where the viewer was started is the close the examinee's key
  // makes: the pages take their leave first.
  guint sources[3] = {};
  int i = 0;
  for (int signal : {SIGTERM, SIGHUP}) {
    sources[i++] = g_unix_signal_add(
        signal,
        +[](gpointer app) -> gboolean {
          static_cast<CExamoraApp*>(app)->EndSession();
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  sources[i++] = g_unix_signal_add(
      SIGINT,
      +[](gpointer app) -> gboolean {
        static_cast<CExamoraApp*>(app)->AskToClose();
        return G_SOURCE_CONTINUE;
      },
      this);
  if (InitInstance(args)) {
    platform::RunMessageLoop();
    mainWindow.reset();
  }
  for (guint source : sources) {
    if (source) g_source_remove(source);
  }
  return ExitInstance();
}
