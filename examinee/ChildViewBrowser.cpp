// The browser view's filters: navigation, context menus and browser
// shortcut keys, and the host object that the browser calls back.
#include <cctype>

#include "BrowserKeyFilter.h"
#include "ChildView.h"
#include "EventLog.h"
#include "HostDispatch.h"
#include "platform/keystate.h"

namespace {

// The first n characters of the URL in lower case (all of a shorter one).
std::string LowerPrefix(const std::string& url, std::size_t n) {
  std::string prefix = url.substr(0, n);
  for (char& c : prefix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return prefix;
}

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

 private:
  CChildView& view_;
};

}  // namespace

std::unique_ptr<platform::IBrowserEvents> MakeBrowserHost(CChildView& view) {
  return std::make_unique<CBrowserHost>(view);
}

void CChildView::OnBeforeNavigate2(const std::string& url, BOOL* cancel) {
  // No way out of the exam pages: web and mail addresses are refused, and so
  // is any navigation while Backspace is down (the browser's "back").
  bool refuse = LowerPrefix(url, 4) == "http" || LowerPrefix(url, 6) == "mailto" ||
                (platform::GetAsyncKeyState(static_cast<int>(platform::VK_BACK)) & 0x8000) != 0;
  if (cancel) *cancel = refuse ? TRUE : FALSE;
}

bool CChildView::OnShowContextMenu(DWORD kind) {
  // The browser's own menu only for form fields and selected text.
  return kind == platform::CONTEXT_MENU_CONTROL || kind == platform::CONTEXT_MENU_TEXTSELECT;
}

bool CChildView::OnTranslateAccelerator(UINT message, UINT virtualKey) {
  return BrowserKeySwallowed(message, virtualKey, Held, /*withCtrlQ=*/false);
}
