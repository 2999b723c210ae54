#include "ChildView.h"

#include "CalculatorDlg.h"
#include "EventLog.h"
#include "ExamData.h"
#include "HostDispatch.h"
#if __has_include("Sonvar.h")
#include "Sonvar.h"
#define EXAMORA_HAS_SONVAR 1
#else
#define EXAMORA_HAS_SONVAR 0
#endif
#include "HtmlCommand.h"
#include "NetworkClient.h"
#include "Utilities.h"
#include "platform/codepage.h"
#include "platform/fs.h"
#include "platform/mci.h"
#include "platform/window.h"

CChildView::CChildView(std::unique_ptr<platform::IBrowserControl> browserControl)
    : browser(std::move(browserControl)), browserHost(MakeBrowserHost(*this)) {
  if (browser) browser->SetEvents(browserHost.get());
  download.SetSilentEndMessage(WM_DOWNLOAD_ENDED_SILENTLY);
  GuardSharedFolders();
}

CChildView::~CChildView() {
  // The calculator pop-up goes with the view's window; one that has no
  // window of its own is freed here.
  if (hwnd) platform::DestroyWindow(hwnd);
  delete calculator;
  if (browser) browser->SetEvents(nullptr);
  platform::fs::SetGuardedFolders({});
}

BOOL CChildView::Create(HWND parent) {
  hwnd = platform::CreateWindow(parent, "ExamoraView", "",
                                [this](HWND, UINT message, WPARAM wParam, LPARAM lParam) {
                                  return WindowProc(message, wParam, lParam);
                                });
  return hwnd != nullptr;
}

void CChildView::OnInitialUpdate() {
#if EXAMORA_HAS_SONVAR
  // The audio library reports to this view; its result is not used.
  InitAudio(hwnd);
#endif
  if (!browser) return;
  // Files dropped on the browser are never opened.
  browser->SetRegisterAsDropTarget(false);
  browser->LoadFromResource(20000);
}

int CChildView::ExecScript(const std::string& script) {
  PageCall call{true, script, {}};
  if (HoldPageCall(call)) return 1;
  return MakePageCall(std::move(call)) == PageCallEnd::kNoPage ? 0 : 1;
}

BOOL CChildView::CallScriptFunction(std::string functionName, std::vector<std::string> arguments) {
  PageCall call{false, std::move(functionName), std::move(arguments)};
  if (HoldPageCall(call)) return TRUE;
  const PageCallEnd end = MakePageCall(std::move(call));
  return end == PageCallEnd::kRan || end == PageCallEnd::kPageGone ? TRUE : FALSE;
}

// A script has run whenever it reached the page; a function call has when
// the page has the function and it ran without an exception. A call that
// reached no page, or whose page went before it had run to its end, has not
// taken effect: the page shown is gone, and it comes back with a load.
CChildView::PageCallEnd CChildView::RunPageCall(const PageCall& call) {
  if (!browser) return PageCallEnd::kNoPage;
  if (!browser->HasDocument()) return browser->PageUnreachable() ? PageCallEnd::kPageGone : PageCallEnd::kNoPage;
  if (call.isScript) {
    browser->ExecScript(platform::AnsiToUtf8(call.text));
    return browser->PageUnreachable() ? PageCallEnd::kPageGone : PageCallEnd::kRan;
  }
  std::vector<std::string> utf8Arguments;
  utf8Arguments.reserve(call.arguments.size());
  for (const std::string& argument : call.arguments) utf8Arguments.push_back(platform::AnsiToUtf8(argument));
  if (browser->CallFunction(platform::AnsiToUtf8(call.text), utf8Arguments)) return PageCallEnd::kRan;
  return browser->PageUnreachable() ? PageCallEnd::kPageGone : PageCallEnd::kFailed;
}

LRESULT CChildView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_HTML_COMMAND: return OnHtmlCommand(wParam, lParam);
    case WM_PKG_DOWNLOAD_PROGRESS:
    case WM_FILE_DOWNLOAD_PROGRESS: return OnDownloadProgress(wParam, lParam);
    case WM_PKG_DOWNLOAD_DONE: return OnPkgDownloadDone(wParam, lParam);
    case WM_FILE_DOWNLOAD_DONE: return OnFileDownloadDone(wParam, lParam);
    case WM_DOWNLOAD_REFUSED: return OnDownloadRefused(wParam, lParam);
    case WM_DOWNLOAD_ENDED_SILENTLY: return OnDownloadEndedSilently(wParam, lParam);
    case platform::MM_MCINOTIFY: return OnMciNotify(wParam, lParam);
    case WM_PAGE_SWITCHED: return OnPageSwitched(wParam, lParam);
    case WM_TIMER: return wParam == kPageSwitchTimer ? OnPageSwitchTimer() : OnTimer(wParam);
    case WM_DESTROY:
      OnDestroy();
      hwnd = nullptr;
      return 0;
    default: return 0;
  }
}

LRESULT CChildView::OnHtmlCommand(WPARAM, LPARAM) {
  if (CHtmlCommand* command = g_commandQueue.Pop()) {
    command->Execute();
    delete command;
  }
  return 1;
}

void CChildView::OnDestroy() {
  // What no page will take now is written down, each call with its action.
  while (!heldPageCalls.empty()) {
    LogDroppedPageCall(heldPageCalls.front(), "the viewer ended before the page loaded");
    heldPageCalls.pop_front();
  }
  pageSwitching = false;
  platform::KillTimer(hwnd, kPageSwitchTimer);
  // The network thread ends before the client it runs goes away.
  StopNetwork();
  disconnect();
  delete client;
  client = nullptr;
#if EXAMORA_HAS_SONVAR
  DestoryAudio();
#endif
}
