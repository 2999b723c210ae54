// The calculator pop-up over fakes: its lifecycle as the view shows, hides
// and closes it, its own window.external, and its filters.
#include <gtest/gtest.h>

#include <set>

#include "BrowserKeyFilter.h"
#include "CalculatorDlg.h"
#include "ChildView.h"
#include "TestSupport.h"
#include "platform/fake_browser.h"
#include "platform/fake_popup.h"
#include "platform/keystate.h"
#include "platform/window.h"

using platform::ExternalResult;
using platform::FakeBrowserControl;
using platform::ScriptValue;

namespace {

// Each test gets a fresh fake view whose main browser is left in mainBrowser, while popups gathers
// every pop-up window the calculator makes, so tests can count windows and read their sizes, show
// calls and focus requests.
class CalculatorTest : public ::testing::Test {
 protected:
  void SetUp() override { view = testsupport::MakeFakeView(mainBrowser); }
  // ItsKeyFilterSitsOnItsWindowAndSwallowsCtrlQ presses Left Control in the fake key state;
  // without this reset a held Control would reach later tests.
  void TearDown() override { platform::KeyStateReset(); }

  // The pop-up's browser (a fake made by the view's).
  FakeBrowserControl* PopupBrowser() const {
    // Null before the first showing and after a close, because the view then has no calculator at
    // all.
    return view->Calculator() ? static_cast<FakeBrowserControl*>(view->Calculator()->Browser()) : nullptr;
  }

  testsupport::ProgramFolder folder;
  platform::fake::FakePopupWindows popups;
  FakeBrowserControl* mainBrowser = nullptr;
  // Declared last, so the view is destroyed before popups and folder, and ThePopupGoesWithTheView
  // can still read popups.made after view.reset().
  std::unique_ptr<CChildView> view;
};

// By the dialog-unit rule, 233 × 6 / 4 = 349.5 and 145 × 13 / 8 = 235.6, which round to the 350
// and 236 pixels checked.
TEST(CalculatorSize, TemplateDialogUnitsInPixels) {
  // 233 x 145 units of 8-point "MS Shell Dlg" (base units 6 x 13).
  EXPECT_EQ(CCalculatorDlg::WidthPixels(), 350);
  EXPECT_EQ(CCalculatorDlg::HeightPixels(), 236);
}

// showCalculator(FALSE) must not create a pop-up just to hide it, so popups.made stays empty.
TEST_F(CalculatorTest, HidingBeforeAnyShowingDoesNothing) {
  view->showCalculator(FALSE);
  EXPECT_EQ(view->Calculator(), nullptr);
  EXPECT_TRUE(popups.made.empty());
}

TEST_F(CalculatorTest, FirstShowingMakesTheCentredPopupWithItsPage) {
  view->showCalculator(TRUE);
  ASSERT_NE(view->Calculator(), nullptr);
  ASSERT_EQ(popups.made.size(), 1u);
  const auto& popup = *popups.made[0];
  EXPECT_TRUE(popup.created);
  EXPECT_EQ(popup.owner, view->GetSafeHwnd());
  EXPECT_EQ(platform::GetParent(popup.window), view->GetSafeHwnd());
  EXPECT_EQ(popup.width, 350);
  EXPECT_EQ(popup.height, 236);
  // Centred once, at creation; later showings keep the position the window already has.
  EXPECT_EQ(popup.centred, 1);
  EXPECT_EQ(popup.shows, std::vector<int>{platform::SW_SHOW});
  EXPECT_EQ(popup.focusRequests, 0);  // the first showing leaves the keyboard
  // Its own browser, not the view's, on the page beside the program.
  FakeBrowserControl* browser = PopupBrowser();
  ASSERT_NE(browser, nullptr);
  EXPECT_NE(browser, mainBrowser);
  ASSERT_EQ(browser->navigations.size(), 1u);
  EXPECT_EQ(browser->navigations[0], "pages:///viewer/calculator/calculator.html");
  // Only the pop-up's own browser is checked here; the view's browser makes no navigation for it.
  EXPECT_FALSE(browser->dropTarget);
  EXPECT_TRUE(mainBrowser->navigations.empty());
}

TEST_F(CalculatorTest, HiddenAndShownAgainKeepsThePopupAndItsPage) {
  view->showCalculator(TRUE);
  CCalculatorDlg* first = view->Calculator();
  FakeBrowserControl* browser = PopupBrowser();

  // The page hides its window; the view shows it again.
  EXPECT_TRUE(browser->CallExternal("hideWindow").ok);
  EXPECT_FALSE(first->IsWindowVisible());
  view->showCalculator(TRUE);
  EXPECT_EQ(view->Calculator(), first);
  EXPECT_TRUE(first->IsWindowVisible());
  // Only a showing of a window that already exists asks for focus; the first showing made none.
  EXPECT_EQ(popups.made[0]->focusRequests, 1);  // shown again, it gets the keyboard

  // The view hides it; a second showing is again the same pop-up.
  view->showCalculator(FALSE);
  EXPECT_FALSE(first->IsWindowVisible());
  view->showCalculator(TRUE);
  view->showCalculator(TRUE);
  EXPECT_EQ(view->Calculator(), first);
  EXPECT_EQ(popups.made.size(), 1u);
  // The page loads once per pop-up, so the calculator's state survives hiding.
  EXPECT_EQ(browser->navigations.size(), 1u);  // never reloaded
  EXPECT_EQ(popups.made[0]->centred, 1);
  // Traced: first showing SW_SHOW, the page's hideWindow SW_HIDE, the view's showing SW_SHOW,
  // showCalculator(FALSE) SW_HIDE, then two showings give two SW_SHOW, even though the second
  // finds the window already visible.
  EXPECT_EQ(popups.made[0]->shows, (std::vector<int>{platform::SW_SHOW, platform::SW_HIDE, platform::SW_SHOW,
                                                     platform::SW_HIDE, platform::SW_SHOW, platform::SW_SHOW}));
}

// WM_CLOSE destroys the window rather than hiding it, and the view forgets its calculator.
TEST_F(CalculatorTest, CloseDestroysItAndTheNextShowingMakesAFreshOne) {
  view->showCalculator(TRUE);
  HWND window = view->Calculator()->GetSafeHwnd();
  ASSERT_NE(window, nullptr);
  platform::SendMessage(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(view->Calculator(), nullptr);
  EXPECT_FALSE(platform::IsWindow(window));
  EXPECT_TRUE(popups.made[0]->destroyed);

  view->showCalculator(FALSE);  // nothing to hide
  view->showCalculator(TRUE);
  ASSERT_NE(view->Calculator(), nullptr);
  ASSERT_EQ(popups.made.size(), 2u);
  EXPECT_FALSE(popups.made[1]->destroyed);
  EXPECT_EQ(popups.made[1]->centred, 1);
  // A remade pop-up counts as a first showing again: centred once and given no focus.
  EXPECT_EQ(popups.made[1]->focusRequests, 0);
  EXPECT_EQ(PopupBrowser()->navigations.size(), 1u);
}

TEST_F(CalculatorTest, ThePopupGoesWithTheView) {
  view->showCalculator(TRUE);
  view.reset();
  EXPECT_TRUE(popups.made[0]->destroyed);
}

TEST_F(CalculatorTest, APopupWithoutABrowserStillShowsAndCloses) {
  // The main fake browser refuses to make a second browser, so the calculator is built without one
  // and must still show and close.
  mainBrowser->refuseAnother = true;
  view->showCalculator(TRUE);
  ASSERT_NE(view->Calculator(), nullptr);
  EXPECT_EQ(view->Calculator()->Browser(), nullptr);
  EXPECT_EQ(popups.made[0]->content, nullptr);
  platform::SendMessage(view->Calculator()->GetSafeHwnd(), WM_CLOSE, 0, 0);
  EXPECT_EQ(view->Calculator(), nullptr);
}

TEST_F(CalculatorTest, ItsPageHasOnlyMoveWindowAndHideWindow) {
  view->showCalculator(TRUE);
  FakeBrowserControl* browser = PopupBrowser();
  ASSERT_NE(browser->events, nullptr);
  EXPECT_EQ(browser->events->ExternalMethods(), (std::vector<std::string>{"moveWindow", "hideWindow"}));

  // None of the view's methods, and no wrong argument counts.
  for (const char* method : {"close", "getConfig", "showCalculator", "eventLog", "MoveWindow"}) {
    ExternalResult result = browser->CallExternal(method, {});
    EXPECT_FALSE(result.ok) << method;
    // Each refusal's error text names the method asked for.
    EXPECT_NE(result.error.find(method), std::string::npos) << result.error;
  }
  // hideWindow takes no arguments; a call with one is refused before it runs, which is why the
  // window is still visible.
  ExternalResult extra = browser->CallExternal("hideWindow", {ScriptValue::Boolean(true)});
  EXPECT_FALSE(extra.ok);
  EXPECT_TRUE(view->Calculator()->IsWindowVisible());  // refused before it ran

  EXPECT_TRUE(browser->CallExternal("moveWindow").ok);
  // Each moveWindow call starts one move drag on the pop-up window.
  EXPECT_EQ(popups.made[0]->moveDrags, 1);
  // The view's page still has its own table.
  EXPECT_EQ(mainBrowser->events->ExternalMethods().size(), 45u);
}

TEST_F(CalculatorTest, NeverAContextMenu) {
  view->showCalculator(TRUE);
  // Every kind from 0 through 6 is refused, so no context menu ever opens in the pop-up.
  for (int kind = 0; kind <= 6; ++kind) EXPECT_FALSE(PopupBrowser()->events->OnShowContextMenu(kind)) << kind;
}

TEST_F(CalculatorTest, ItsKeyFilterSitsOnItsWindowAndSwallowsCtrlQ) {
  view->showCalculator(TRUE);
  const platform::MessageFilter& filter = popups.made[0]->filter;
  ASSERT_TRUE(filter);
  platform::MSG msg;
  msg.message = WM_KEYDOWN;
  msg.wParam = 'Q';
  EXPECT_FALSE(filter(msg));
  platform::KeyStateDown(platform::VK_LCONTROL);
  EXPECT_TRUE(filter(msg));   // the pop-up's own
  // Ctrl+Q is the viewer's close request, so the view's filter passes it on while the pop-up's
  // swallows it.
  EXPECT_FALSE(view->OnTranslateAccelerator(WM_KEYDOWN, 'Q'));  // the view's lets it through
  msg.wParam = 'P';
  EXPECT_TRUE(filter(msg));
  msg.message = platform::WM_RBUTTONDOWN;
  // Mouse messages pass through the filter even with Control still held.
  EXPECT_FALSE(filter(msg));  // buttons are the frame's business
}

// The browser's shortcut keys: message, key, keys held, and what the view's
// and the pop-up's filters decide.
TEST(BrowserKeyFilter, Table) {
  // Key-up rows are never swallowed, even for keys swallowed on their way down.
  constexpr UINT KEYUP = 0x0101;
  using platform::VK_CONTROL;
  using platform::VK_F12;
  using platform::VK_F5;
  using platform::VK_F6;
  using platform::VK_LEFT;
  using platform::VK_MENU;
  using platform::VK_RIGHT;
  // view and popup are the answers expected from BrowserKeySwallowed with its last argument false
  // and true.
  struct Case {
    UINT message;
    UINT key;
    std::set<UINT> held;
    bool view;
    bool popup;
  };
  // Besides the pop-up taking Ctrl+Q (with or without Alt), both filters agree: Ctrl letters from
  // the set, Alt+arrows, F5, F6 and F12 are swallowed, and while F5 is held even '7' is.
  const Case cases[] = {
      {WM_KEYDOWN, 'A', {VK_CONTROL}, true, true},
      {WM_KEYDOWN, 'C', {VK_CONTROL}, true, true},
      {WM_KEYDOWN, 'F', {VK_CONTROL}, true, true},
      {WM_KEYDOWN, 'L', {VK_CONTROL}, true, true},
      {WM_KEYDOWN, 'M', {VK_CONTROL}, true, true},
      {WM_KEYDOWN, 'N', {VK_CONTROL}, true, true},
      {WM_KEYDOWN, 'O', {VK_CONTROL}, true, true},
      {WM_KEYDOWN, 'P', {VK_CONTROL}, true, true},
      {WM_KEYDOWN, 'V', {VK_CONTROL}, true, true},
      {WM_KEYDOWN, 'X', {VK_CONTROL}, true, true},
      {WM_KEYDOWN, 'Q', {VK_CONTROL}, false, true},
      {WM_SYSKEYDOWN, 'Q', {VK_CONTROL, VK_MENU}, false, true},
      {WM_KEYDOWN, 'Q', {}, false, false},
      {WM_KEYDOWN, 'B', {VK_CONTROL}, false, false},
      {WM_KEYDOWN, 'Z', {VK_CONTROL}, false, false},
      {WM_KEYDOWN, 'P', {}, false, false},
      {WM_SYSKEYDOWN, VK_LEFT, {VK_MENU, VK_LEFT}, true, true},
      {WM_SYSKEYDOWN, VK_RIGHT, {VK_MENU, VK_RIGHT}, true, true},
      {WM_KEYDOWN, VK_LEFT, {VK_LEFT}, false, false},
      {WM_KEYDOWN, VK_F5, {VK_F5}, true, true},
      {WM_KEYDOWN, VK_F6, {VK_F6}, true, true},
      {WM_KEYDOWN, VK_F12, {VK_F12}, true, true},
      {WM_KEYDOWN, '7', {VK_F5}, true, true},  // while F5 is held, any key
      {WM_KEYDOWN, '7', {}, false, false},
      {KEYUP, 'Q', {VK_CONTROL}, false, false},
      {KEYUP, VK_F5, {VK_F5}, false, false},
  };
  for (const Case& c : cases) {
    // Held keys are answered only from the case's set, so one table drives both filters.
    auto held = [&](UINT key) { return c.held.count(key) != 0; };
    EXPECT_EQ(BrowserKeySwallowed(c.message, c.key, held, false), c.view) << std::hex << c.message << " " << c.key;
    EXPECT_EQ(BrowserKeySwallowed(c.message, c.key, held, true), c.popup) << std::hex << c.message << " " << c.key;
  }
}

TEST(BrowserKeyFilter, AsksOnlyAsFarAsTheAnswerNeeds) {
  // GetAsyncKeyState forgets a press once asked: a swallowed Ctrl letter
  // leaves the other keys unasked.
  std::vector<UINT> asked;
  // Records every key asked about and reports only Control as held.
  auto held = [&](UINT key) {
    asked.push_back(key);
    return key == platform::VK_CONTROL;
  };
  EXPECT_TRUE(BrowserKeySwallowed(WM_KEYDOWN, 'C', held, false));
  EXPECT_EQ(asked, std::vector<UINT>{platform::VK_CONTROL});
  asked.clear();
  EXPECT_FALSE(BrowserKeySwallowed(WM_KEYDOWN, 'K', held, false));
  // For 'K' no answer decides early, so all five keys are asked in this order; for 'C' Control
  // alone settled it.
  EXPECT_EQ(asked, (std::vector<UINT>{platform::VK_CONTROL, platform::VK_MENU, platform::VK_F5, platform::VK_F12,
                                      platform::VK_F6}));
}

}  // namespace
