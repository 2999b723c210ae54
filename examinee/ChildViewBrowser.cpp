// The browser view's filters: navigation, context menus and browser
// shortcut keys, and the host object that the browser calls back.
#include "BrowserKeyFilter.h"
#include "ChildView.h"
#include "EventLog.h"
#include "HostDispatch.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/keystate.h"
#include "platform/msgbox.h"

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
  const bool restart = pageProcess.RestartAfterEnd(platform::GetClock().Now());
  WriteEventLog("", "App Error",
                "The page's process ended (" + reason + ")" +
                    (restart ? ": the page is loaded again" : " again shortly after the last time: the viewer ends"));
  if (!browser) return;
  if (restart) {
    // The pages resume from their saved state, as after a restart.
    browser->Reload();
    return;
  }
  // Nothing can be shown: the examinee is told, and the viewer ends as at a
  // normal exit, so the PC is put back.
  static const std::string text =
      platform::Utf8ToAnsi("시험 화면을 표시하는 프로세스가 거듭 종료되었습니다. Examora를 종료합니다.");
  platform::MessageBox(MainWindow(), text, "Examora", platform::MB_OK | platform::MB_ICONERROR);
  close();
}
