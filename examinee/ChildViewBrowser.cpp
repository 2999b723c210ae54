// The browser view's filters: navigation, context menus and browser
// shortcut keys, the host object that the browser calls back, and the page
// switch, across which the page calls wait for the new page.
#include <algorithm>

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
  void OnLoadFailed() override { view_.OnLoadFailed(); }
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
    BeginPageSwitch(kReloadPage);
    return;
  }
  // No page will load: the calls held for one are dropped, each logged.
  pageGivenUp = true;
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
// once the page has loaded, or, when no page could be loaded, on the page
// shown.
//
// The same holds from the moment the page shown is found gone (its process
// killed: its link closes before the browser tells of the end): the calls
// wait for the page that is loaded in its place.
//
// A load can fail, or never end (the browser's network process ended under
// it): it is made again a few times, then the main page is loaded instead,
// so that the examinee is never left on a page that no longer follows the
// proctor.

void CChildView::BeginPageSwitch(int target, bool load) {
  pageSwitching = true;
  ++pageSwitchSerial;
  pageSwitchTarget = target;
  pageLoadTries = 1;
  pageLoadFailed = false;
  if (hwnd) platform::SetTimer(hwnd, kPageSwitchTimer, pageLoadTryMs);
  if (load) LoadSwitchTarget();
}

void CChildView::LoadSwitchTarget() {
  if (!browser) return;
  if (pageSwitchTarget == kReloadPage) browser->Reload();
  else browser->LoadFromResource(pageSwitchTarget);
}

bool CChildView::HoldPageCall(PageCall& call) {
  if (!pageSwitching && heldPageCalls.empty()) return false;
  heldPageCalls.push_back(std::move(call));
  return true;
}

CChildView::PageCallEnd CChildView::MakePageCall(PageCall call) {
  const PageCallEnd end = RunPageCall(call);
  if (end == PageCallEnd::kPageGone && pageGivenUp) {
    LogDroppedPageCall(call, "no page could be loaded");
  } else if (end == PageCallEnd::kPageGone) {
    // Made before every call held now (those were made while it ran).
    heldPageCalls.push_front(std::move(call));
    if (!pageSwitching) {
      WriteEventLog(logPath, "App Error", "The page is gone: the page calls wait until it is loaded again");
      // Its process's end loads it again; should that not be told, the
      // bound of the wait does.
      BeginPageSwitch(kReloadPage, /*load=*/false);
    }
  } else if (end == PageCallEnd::kNoPage) {
    LogDroppedPageCall(call, "no page is shown");
  }
  return end;
}

namespace {

// The start of an ANSI text, not cut inside a double-byte character.
std::string AnsiStart(const std::string& text, std::size_t most) {
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t next = end + (static_cast<unsigned char>(text[end]) >= 0x81 ? 2 : 1);
    if (next > most) break;
    end = next;
  }
  return text.substr(0, std::min(end, text.size()));
}

}  // namespace

void CChildView::LogDroppedPageCall(const PageCall& call, const std::string& why) {
  // The call's action: the function with the start of its first argument
  // (a proctor's packet names its action there), or the script.
  constexpr std::size_t kShown = 120;
  std::string action = call.isScript ? "a script: " + AnsiStart(call.text, kShown)
                                     : call.text + (call.arguments.empty() ? std::string()
                                                                           : " " + AnsiStart(call.arguments[0], kShown));
  WriteEventLog(logPath, "App Error", "A page call (" + action + ") was dropped: " + why);
}

void CChildView::OnLoadFailed() {
  if (pageSwitching) pageLoadFailed = true;
}

void CChildView::OnLoadEnded() {
  if (!pageSwitching) {
    pageGivenUp = false;
    return;
  }
  // The calls go out from the view's own message, not from inside the
  // browser's notification.
  if (hwnd) {
    platform::PostMessage(hwnd, WM_PAGE_SWITCHED, pageSwitchSerial, pageLoadFailed ? 1 : 0);
  } else if (!pageLoadFailed) {
    pageGivenUp = false;
    EndPageSwitch();
  }
  pageLoadFailed = false;
}

LRESULT CChildView::OnPageSwitched(WPARAM serial, LPARAM failed) {
  // A switch begun (or a load made again) after the load that posted this
  // waits for its own page.
  if (!pageSwitching || serial != pageSwitchSerial) return 0;
  if (failed) {
    RetryPageLoad("could not be loaded");
    return 0;
  }
  pageGivenUp = false;
  EndPageSwitch();
  return 0;
}

LRESULT CChildView::OnPageSwitchTimer() {
  if (!pageSwitching) {
    if (hwnd) platform::KillTimer(hwnd, kPageSwitchTimer);
    return 0;
  }
  RetryPageLoad("did not load in " + (pageLoadTryMs % 1000 ? std::to_string(pageLoadTryMs) + " ms"
                                                           : std::to_string(pageLoadTryMs / 1000) + " s"));
  return 0;
}

void CChildView::RetryPageLoad(const std::string& why) {
  const std::string page = pageSwitchTarget == kReloadPage ? "The page shown" : "The page asked for";
  if (pageLoadTries < kPageLoadTries) {
    ++pageLoadTries;
    WriteEventLog(logPath, "App Error",
                  page + " " + why + ": it is loaded again (try " + std::to_string(pageLoadTries) + " of " +
                      std::to_string(kPageLoadTries) + ")");
    // The end of the load given up on no longer counts.
    ++pageSwitchSerial;
    pageLoadFailed = false;
    if (hwnd) platform::SetTimer(hwnd, kPageSwitchTimer, pageLoadTryMs);
    LoadSwitchTarget();
    return;
  }
  if (pageSwitchTarget != kMainPage) {
    WriteEventLog(logPath, "App Error",
                  page + " " + why + " after " + std::to_string(kPageLoadTries) +
                      " tries: the main page is loaded instead");
    BeginPageSwitch(kMainPage);
    // The examinee learns why the screen changed; the page calls go on
    // behind the box.
    static const std::string text = platform::Utf8ToAnsi(
        "시험 화면을 불러오지 못하여 처음 화면으로 돌아갑니다. 시험감독위원에게 알려 주십시오.");
    platform::MessageBox(MainWindow(), text, "Examora", platform::MB_OK | platform::MB_ICONWARNING);
    return;
  }
  WriteEventLog(logPath, "App Error",
                "The main page " + why + " after " + std::to_string(kPageLoadTries) +
                    " tries: the page calls made meanwhile go to the page shown");
  pageGivenUp = true;
  EndPageSwitch();
}

void CChildView::EndPageSwitch() {
  pageSwitching = false;
  if (hwnd) platform::KillTimer(hwnd, kPageSwitchTimer);
  // One at a time from the front: a call may begin another switch (the rest
  // then wait for that page), find the page gone again (they wait with it),
  // or open a box whose loop ends this one again.
  while (!pageSwitching && !heldPageCalls.empty()) {
    PageCall call = std::move(heldPageCalls.front());
    heldPageCalls.pop_front();
    MakePageCall(std::move(call));
  }
}
