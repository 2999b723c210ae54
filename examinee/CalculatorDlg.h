// The calculator pop-up: a small modeless window without caption or border
// and without a taskbar button, kept above the main frame and centred over
// it, that shows the calculator page installed beside the program
// (viewer\calculator\calculator.html) in a browser control of its own. The
// view shows and hides it (showCalculator); the page moves and hides its
// window through a window.external of its own with exactly two methods,
// moveWindow and hideWindow. The view's host methods are not there.
//
// Lifecycle: made on the first showCalculator(TRUE); hidden and shown again
// with its page and state kept; a WM_CLOSE destroys the window, the object
// frees itself and clears the view's reference, so the next showing makes a
// fresh one. At exit it goes with its owner's window.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "PageProcessWatch.h"
#include "platform/browser.h"
#include "platform/popup.h"
#include "platform/types.h"

class CCalculatorDlg {
 public:
  // Dialog template 313: 233 x 145 dialog units in 8-point "MS Shell Dlg".
  static constexpr int kTemplateWidthDlu = 233;
  static constexpr int kTemplateHeightDlu = 145;
  // The template's size in pixels (client area).
  static int WidthPixels();
  static int HeightPixels();

  // The browser control is the pop-up's own (null: a pop-up without a page).
  explicit CCalculatorDlg(std::unique_ptr<platform::IBrowserControl> browser);
  ~CCalculatorDlg();
  CCalculatorDlg(const CCalculatorDlg&) = delete;
  CCalculatorDlg& operator=(const CCalculatorDlg&) = delete;

  // Creates the hidden window as a pop-up of `parent` (the view: it stays
  // above the frame that holds it) and loads the page (OnInitDialog).
  // `holder` is the reference to this object that is cleared when it frees
  // itself.
  BOOL Create(HWND parent, CCalculatorDlg** holder);
  // SW_SHOW or SW_HIDE.
  void ShowWindow(int showCommand);
  void SetFocus();
  // Centres the window over its owner, the main frame.
  void CenterWindow();
  BOOL IsWindowVisible() const;
  HWND GetSafeHwnd() const { return hwnd; }
  platform::IBrowserControl* Browser() const { return browser.get(); }

  // The page's window.external.
  void moveWindow();
  void hideWindow();

  // The browser's filters: the pop-up never shows a context menu; the key
  // filter answers true when it swallows the key message.
  bool ShowContextMenu(DWORD kind);
  bool TranslateAccelerator(UINT message, UINT virtualKey);
  // The navigation filter: the pop-up shows its own page only (true
  // refuses).
  bool OnBeforeNavigate(const std::string& url);
  // The process that ran the page ended: logged, and the page is loaded
  // again unless it ended shortly before too (the pop-up then stays empty).
  void OnPageProcessEnded(const std::string& reason);

 private:
  BOOL OnInitDialog();
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  void OnClose();
  // After the window is gone: clears the holder and frees the object.
  void PostNcDestroy();

  std::unique_ptr<platform::IBrowserControl> browser;
  std::unique_ptr<platform::IBrowserEvents> browserHost;
  CPageProcessWatch pageProcess;
  std::unique_ptr<platform::IPopupWindow> window;
  HWND hwnd = nullptr;
  CCalculatorDlg** holder = nullptr;
  bool inDestructor = false;
};

// The names of the calculator page's window.external, in dispatch order.
const std::vector<std::string>& CalculatorMethods();
