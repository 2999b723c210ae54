// The calculator pop-up as the pages show and hide it (showCalculator).
#include "CalculatorDlg.h"
#include "ChildView.h"

void CChildView::showCalculator(BOOL show) {
  if (!show) {
    if (calculator) calculator->ShowWindow(platform::SW_HIDE);
    return;
  }
  if (calculator) {
    // Shown again as it was left: same page, same state, and the keyboard.
    calculator->ShowWindow(platform::SW_SHOW);
    calculator->SetFocus();
    return;
  }
  // The first showing: a pop-up of the view, above the frame and centred
  // over it, without taking the keyboard. A failed creation is not looked
  // at: the pop-up then shows nothing.
  calculator = new CCalculatorDlg(browser ? browser->MakeAnother() : nullptr);
  calculator->Create(hwnd, &calculator);
  if (!calculator) return;
  calculator->CenterWindow();
  calculator->ShowWindow(platform::SW_SHOW);
}
