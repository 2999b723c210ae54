#include "CalculatorDlg.h"

#include <algorithm>
#include <exception>

#include "BrowserKeyFilter.h"
#include "EventLog.h"
#include "platform/clock.h"
#include "platform/keystate.h"
#include "platform/window.h"

namespace {

// Dialog units to pixels. A dialog unit is a quarter of the dialog font's
// average character width across and an eighth of its height down. The
// template's font, 8-point "MS Shell Dlg" at 96 dots per inch, has the base
// units 6 x 13 pixels: 1.5 pixels per horizontal unit and 1.625 per vertical
// unit, rounded as MulDiv rounds (233 x 145 units: 350 x 236 pixels).
constexpr int kBaseUnitX = 6;
constexpr int kBaseUnitY = 13;

constexpr int MulDiv(int number, int numerator, int denominator) {
  return (number * numerator + denominator / 2) / denominator;
}

// The page beside the program, below the program folder.
constexpr const char* kCalculatorPage = "viewer\\calculator\\calculator.html";

bool Held(UINT virtualKey) { return platform::GetAsyncKeyState(static_cast<int>(virtualKey)) != 0; }

class CCalculatorHost : public platform::IBrowserEvents {
 public:
  explicit CCalculatorHost(CCalculatorDlg& dialog) : dialog_(dialog) {}

  std::vector<std::string> ExternalMethods() const override { return CalculatorMethods(); }

  // Names outside the table and wrong argument counts are refused before
  // any method runs.
  platform::ExternalResult OnExternalCall(const std::string& method,
                                          const std::vector<platform::ScriptValue>& args) override {
    const auto& names = CalculatorMethods();
    if (std::find(names.begin(), names.end(), method) == names.end())
      return platform::ExternalResult::Exception("window.external has no method " + method);
    if (!args.empty()) {
      return platform::ExternalResult::Exception("window.external." + method + " takes 0 arguments, " +
                                                 std::to_string(args.size()) + " given");
    }
    try {
      if (method == "moveWindow") dialog_.moveWindow();
      else dialog_.hideWindow();
    } catch (const std::exception& e) {
      return platform::ExternalResult::Exception("window.external." + method + " failed: " + e.what());
    }
    return platform::ExternalResult::Value({});
  }

  bool OnBeforeNavigate(const std::string& url) override { return dialog_.OnBeforeNavigate(url); }
  bool OnShowContextMenu(int kind) override { return dialog_.ShowContextMenu(static_cast<DWORD>(kind)); }
  // The pop-up's key filter has run already, on the window's input before
  // the frame's filter (see Create); the browser asks again too late.
  bool OnTranslateAccelerator(UINT, UINT) override { return false; }
  void OnBrowserError(const std::string& text) override { WriteEventLog("", "App Error", text); }
  void OnPageProcessEnded(const std::string& reason) override { dialog_.OnPageProcessEnded(reason); }

 private:
  CCalculatorDlg& dialog_;
};

}  // namespace

const std::vector<std::string>& CalculatorMethods() {
  static const std::vector<std::string> names = {"moveWindow", "hideWindow"};
  return names;
}

int CCalculatorDlg::WidthPixels() { return MulDiv(kTemplateWidthDlu, kBaseUnitX, 4); }
int CCalculatorDlg::HeightPixels() { return MulDiv(kTemplateHeightDlu, kBaseUnitY, 8); }

CCalculatorDlg::CCalculatorDlg(std::unique_ptr<platform::IBrowserControl> browserControl)
    : browser(std::move(browserControl)), browserHost(std::make_unique<CCalculatorHost>(*this)) {
  if (browser) browser->SetEvents(browserHost.get());
}

CCalculatorDlg::~CCalculatorDlg() {
  // Freed with its window still there (the view going first): the window
  // goes now, without freeing the object a second time.
  holder = nullptr;
  inDestructor = true;
  if (hwnd) platform::DestroyWindow(hwnd);
  if (window) window->Destroy();
  if (browser) browser->SetEvents(nullptr);
}

BOOL CCalculatorDlg::Create(HWND parent, CCalculatorDlg** reference) {
  holder = reference;
  hwnd = platform::CreateWindow(parent, "ExamoraCalculator", "",
                                [this](HWND, UINT message, WPARAM wParam, LPARAM lParam) {
                                  return WindowProc(message, wParam, lParam);
                                });
  if (!hwnd) return FALSE;
  window = platform::MakePopupWindow(browser ? browser->NativeWidget() : nullptr);
  // The pop-up's key filter sees its keys before the main frame's filter: a
  // key that it swallows reaches neither the frame nor the page.
  window->SetMessageFilter(
      [this](const platform::MSG& msg) { return TranslateAccelerator(msg.message, static_cast<UINT>(msg.wParam)); });
  if (!window->Create(hwnd, parent, WidthPixels(), HeightPixels())) return FALSE;
  return OnInitDialog();
}

BOOL CCalculatorDlg::OnInitDialog() {
  if (!browser) return TRUE;
  // A file dropped on the pop-up would replace its page.
  browser->SetRegisterAsDropTarget(false);
  // Through the browser's scheme for the program's page folders, which reads
  // the program folder's own file and gives its page window.external.
  browser->Navigate(platform::ProgramPageUrl(kCalculatorPage));
  return TRUE;
}

void CCalculatorDlg::ShowWindow(int showCommand) {
  if (window && hwnd) window->Show(showCommand);
}

void CCalculatorDlg::SetFocus() {
  if (window && hwnd) window->Focus();
}

void CCalculatorDlg::CenterWindow() {
  if (window && hwnd) window->CenterOverOwner();
}

BOOL CCalculatorDlg::IsWindowVisible() const { return window && hwnd && window->IsVisible() ? TRUE : FALSE; }

void CCalculatorDlg::moveWindow() {
  if (window && hwnd) window->BeginMoveDrag();
}

void CCalculatorDlg::hideWindow() { ShowWindow(platform::SW_HIDE); }

bool CCalculatorDlg::ShowContextMenu(DWORD) { return false; }

bool CCalculatorDlg::OnBeforeNavigate(const std::string& url) {
  // The view's filter, and then nothing but the pop-up's own page (its
  // query and fragment aside): the page can lead nowhere else.
  if (NavigationRefused(url)) return true;
  return url.substr(0, url.find_first_of("?#")) != platform::ProgramPageUrl(kCalculatorPage);
}

void CCalculatorDlg::OnPageProcessEnded(const std::string& reason) {
  const bool restart = pageProcess.RestartAfterEnd(platform::GetClock().Now());
  WriteEventLog("", "App Error",
                "The calculator page's process ended (" + reason + ")" +
                    (restart ? ": the page is loaded again" : " again shortly after the last time"));
  if (restart && browser) browser->Reload();
}

bool CCalculatorDlg::TranslateAccelerator(UINT message, UINT virtualKey) {
  return BrowserKeySwallowed(message, virtualKey, Held, /*withCtrlQ=*/true);
}

LRESULT CCalculatorDlg::WindowProc(UINT message, WPARAM, LPARAM) {
  switch (message) {
    case WM_CLOSE: OnClose(); return 0;
    case WM_DESTROY: PostNcDestroy(); return 0;
    default: return 0;
  }
}

void CCalculatorDlg::OnClose() {
  if (hwnd) platform::DestroyWindow(hwnd);
}

void CCalculatorDlg::PostNcDestroy() {
  if (window) window->Destroy();
  hwnd = nullptr;
  if (inDestructor) return;
  if (holder && *holder == this) *holder = nullptr;
  delete this;
}
