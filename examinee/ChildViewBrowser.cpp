// The browser view's filters: navigation, context menus and browser
// shortcut keys, the host object that the browser calls back, and the page
// switch, across which the page calls wait for the new page.
#include "BrowserKeyFilter.h"
#include "ChildView.h"
#include "EventLog.h"
#include "HostDispatch.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/keystate.h"
#include "platform/msgbox.h"
#include "platform/window.h"

namespace {

bool Held(UINT virtualKey) { return platform::GetAsyncKeyState(static_cast<int>(virtualKey)) != 0; }

class CBrowserHost : public platform::IBrowserEvents {
 public:
  explicit CBrowserHost(CChildView& view) : view_(view) {}

  std::vector<std::string> ExternalMethods() const override {
    std::vector<std::string> names;
    for (const auto& m : HostMethods()) names.emplace_back(m.name);
    return names;
  }
  platform::ExternalResult OnExternalCall(const std::string& method,
                                          const std::vector<platform::ScriptValue>& args) override {
    return DispatchHostCall(view_, method, args);
  }
  bool OnBeforeNavigate(const std::string& url) override {
    BOOL cancel = FALSE;
    view_.OnBeforeNavigate2(url, &cancel);
    return cancel != FALSE;
  }
  bool OnShowContextMenu(int kind) override { return view_.OnShowContextMenu(static_cast<DWORD>(kind)); }
  bool OnTranslateAccelerator(UINT message, UINT virtualKey) override {
    return view_.OnTranslateAccelerator(message, virtualKey);
  }
  // A page that did not answer in time, a refused page connection ...
  void OnBrowserError(const std::string& text) override { WriteEventLog("", "App Error", text); }
  void OnPageProcessEnded(const std::string& reason) override { view_.OnPageProcessEnded(reason); }
  void OnLoadEnded() override { view_.OnLoadEnded(); }

 private:
  CChildView& view_;
};

}  // namespace

std::unique_ptr<platform::IBrowserEvents> MakeBrowserHost(CChildView& view) {
  return std::make_unique<CBrowserHost>(view);
}

void CChildView::OnBeforeNavigate2(const std::string& url, BOOL* cancel) {
  // No way out of the exam pages.
  if (cancel) *cancel = NavigationRefused(url) ? TRUE : FALSE;
}

bool CChildView::OnShowContextMenu(DWORD kind) {
  // The browser's own menu only for form fields and selected text.
  return kind == platform::CONTEXT_MENU_CONTROL || kind == platform::CONTEXT_MENU_TEXTSELECT;
}

bool CChildView::OnTranslateAccelerator(UINT message, UINT virtualKey) {
  return BrowserKeySwallowed(message, virtualKey, Held, /*withCtrlQ=*/false);
}

void CChildView::OnPageProcessEnded(const std::string& reason) {
  // A closing viewer loads no page again: the run ends with the exit delay.
  if (exitTimer != 0) {
    WriteEventLog("", "App Event", "The page's process ended (" + reason + ") while the viewer closes");
    return;
  }
  const bool restart = pageProcess.RestartAfterEnd(platform::GetClock().Now());
  WriteEventLog("", "App Error",
                "The page's process ended (" + reason + ")" +
                    (restart ? ": the page is loaded again" : " again shortly after the last time: the viewer ends"));
  if (!browser) return;
  if (restart) {
    // The pages resume from their saved state, as after a restart; what the
    // page is called with meanwhile waits for the page.
    BeginPageSwitch();
    browser->Reload();
    return;
  }
  // No page will load: the calls held for one are dropped, each logged.
  EndPageSwitch();
  // Nothing can be shown: the examinee is told, and the viewer ends as at a
  // normal exit, so the PC is put back.
  static const std::string text =
      platform::Utf8ToAnsi("시험 화면을 표시하는 프로세스가 거듭 종료되었습니다. Examora를 종료합니다.");
  platform::MessageBox(MainWindow(), text, "Examora", platform::MB_OK | platform::MB_ICONERROR);
  close();
}

// ---- The page switch ----
//
// Between the view's request for another page and that page's load, the old
// document is going or gone and the new one's script has not run: a page
// function called then would be missing (a proctor's command lost). The
// calls wait for the new page instead. The page calls are synchronous and
// may nest (a call opens a box whose loop runs the next), so nothing waits
// here for the page: the calls are kept and run from the view's message
// once the page has loaded, or, after a load that failed, on the page shown.

void CChildView::BeginPageSwitch() {
  pageSwitching = true;
  ++pageSwitchSerial;
  // A load that never ends (its page process taken) holds nothing for ever.
  if (hwnd) platform::SetTimer(hwnd, kPageSwitchTimer, kPageSwitchBoundMs);
}

bool CChildView::HoldPageCall(PageCall& call) {
  if (!pageSwitching && heldPageCalls.empty()) return false;
  heldPageCalls.push_back(std::move(call));
  return true;
}

void CChildView::OnLoadEnded() {
  if (!pageSwitching) return;
  // The calls go out from the view's own message, not from inside the
  // browser's notification.
  if (hwnd) platform::PostMessage(hwnd, WM_PAGE_SWITCHED, pageSwitchSerial, 0);
  else EndPageSwitch();
}

LRESULT CChildView::OnPageSwitched(WPARAM serial) {
  // A switch begun after the load that posted this waits for its own page.
  if (pageSwitching && serial == pageSwitchSerial) EndPageSwitch();
  return 0;
}

LRESULT CChildView::OnPageSwitchTimer() {
  if (pageSwitching) {
    WriteEventLog(logPath, "App Error",
                  "The page asked for did not load in " + std::to_string(kPageSwitchBoundMs / 1000) +
                      " s: the page calls made meanwhile go to the page shown");
  }
  EndPageSwitch();
  return 0;
}

void CChildView::EndPageSwitch() {
  pageSwitching = false;
  if (hwnd) platform::KillTimer(hwnd, kPageSwitchTimer);
  // One at a time from the front: a call may begin another switch (the rest
  // then wait for that page), or open a box whose loop ends this one again.
  while (!pageSwitching && !heldPageCalls.empty()) {
    const PageCall call = std::move(heldPageCalls.front());
    heldPageCalls.pop_front();
    if (!browser || !browser->HasDocument()) {
      WriteEventLog(logPath, "App Error",
                    "A page call (" + (call.isScript ? std::string("a script") : call.text) +
                        ") made while the page switched was dropped: no page is shown");
      continue;
    }
    RunPageCall(call);
  }
}
