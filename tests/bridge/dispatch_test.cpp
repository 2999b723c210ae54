// The window.external dispatch layer and the view's browser filters, over the
// fake browser.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ChildView.h"
#include "HostDispatch.h"
#include "TestSupport.h"
#include "platform/codepage.h"
#include "platform/fake_browser.h"
#include "platform/keystate.h"
#include "platform/types.h"

using platform::ScriptValue;

namespace {

const std::string kHangulUtf8 = "\xED\x95\x9C\xEA\xB8\x80";  // 한글
const std::string kHangulAnsi = "\xC7\xD1\xB1\xDB";          // 한글 in code page 949

ScriptValue Num(double n) { return ScriptValue::Number(n); }
ScriptValue Str(const std::string& s) { return ScriptValue::String(s); }

class ViewTest : public ::testing::Test {
 protected:
  // The view takes ownership of the fake browser, and the raw pointer is kept so the test can
  // drive and inspect it. Key state is process-wide in the platform layer, so it is reset here and
  // in TearDown to keep keys left down by one test out of the next.
  void SetUp() override {
    auto fake = std::make_unique<platform::FakeBrowserControl>();
    browser = fake.get();
    view = std::make_unique<CChildView>(std::move(fake));
    platform::KeyStateReset();
  }
  void TearDown() override { platform::KeyStateReset(); }

  // Owned by view and valid only while view exists.
  platform::FakeBrowserControl* browser = nullptr;
  std::unique_ptr<CChildView> view;
};

// Ids are positions in the table counted from one, and zero means no such method: "close" is id 1
// and "installCursorHook" is id 45.
TEST(HostTable, HoldsTheFortyFiveMethodsInDispatchOrder) {
  const std::vector<std::string> expected = {
      "close", "getProgramPath", "getAppPath", "getProgramVersion", "connect", "disconnect", "isConnected",
      "sendPacket", "loadData", "saveData", "loadFile", "loadAnsiFile", "saveFile", "eventLog", "deleteFile",
      "deleteDirectory", "getMasterVolume", "setMasterVolume", "downloadPkgFile", "downloadFile", "getConfig",
      "navigatePath", "setSessionData", "getSessionData", "clearSessionData", "playSound", "stopSound",
      "getPublicKey", "decryptAESKey", "updateProgram", "exitWindows", "unInstall", "nativeConfirm", "unzipFile",
      "browseFile", "decryptOfflinePkgFile", "copyFile", "checkFile", "moveFile", "openDirectory",
      "removeHwpCtrlBorder", "checkHwpCtrlEnv", "showCalculator", "setLogPath", "installCursorHook"};
  const auto& methods = HostMethods();
  ASSERT_EQ(methods.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(methods[i].name, expected[i]);
    EXPECT_EQ(HostMethodId(expected[i]), static_cast<int>(i) + 1);
  }
  EXPECT_EQ(HostMethodId("getPicturePath"), 0);
  EXPECT_EQ(HostMethodId("Close"), 0);  // names are case-sensitive, as the page's are

  // A few signatures that the pages rely on.
  EXPECT_EQ(methods[9].parameters.size(), 3u);  // saveData
  // The indexes here are the method's id minus one, so methods[17] is setMasterVolume (id 18) and
  // methods[16] is getMasterVolume (id 17).
  EXPECT_EQ(methods[17].parameters, std::vector<HostType>{HostType::kShort});  // setMasterVolume
  EXPECT_EQ(methods[16].result, HostType::kShort);                            // getMasterVolume
  EXPECT_EQ(methods[42].parameters, std::vector<HostType>{HostType::kBool});   // showCalculator
  EXPECT_EQ(methods[12].result, HostType::kBool);                             // saveFile
  // Paths and folder names are kept whole (a zero in them is refused);
  // texts end at their first zero.
  EXPECT_EQ(methods[9].parameters, (std::vector<HostType>{HostType::kPath, HostType::kPath, HostType::kString}));
  // methods[22] is setSessionData. Both of its parameters are kString texts rather than kPath, so
  // a zero in a key or value cuts it short instead of refusing the call.
  EXPECT_EQ(methods[22].parameters, (std::vector<HostType>{HostType::kString, HostType::kString}));
  EXPECT_EQ(methods[25].parameters, std::vector<HostType>{HostType::kPath});  // playSound
}

// Null is refused, but undefined becomes an empty string. Numbers print in their shortest form, so
// 12 gives "12" and not "12.0". An embedded zero survives this conversion whole, as in "a\0b".
TEST(HostConversions, StringsArriveInTheAnsiCodePage) {
  struct Case {
    ScriptValue value;
    bool ok;
    std::string ansi;
  } cases[] = {
      {Str(kHangulUtf8), true, kHangulAnsi},
      {Str("plain"), true, "plain"},
      {Str(std::string("a\0b", 3)), true, std::string("a\0b", 3)},
      {Str(""), true, ""},
      {Num(12), true, "12"},
      {Num(1.5), true, "1.5"},
      {ScriptValue::Boolean(true), true, "true"},
      {ScriptValue::Undefined(), true, ""},
      {ScriptValue::Null(), false, ""},
  };
  for (const Case& c : cases) {
    // The output is compared only when the conversion succeeds. What a refused conversion leaves
    // behind is not checked.
    std::string out = "unchanged";
    // The streamed text names the failing case, because the table itself has no case names.
    EXPECT_EQ(ToAnsiString(c.value, out), c.ok) << c.value.text;
    if (c.ok) {
      EXPECT_EQ(out, c.ansi);
    }
  }
}

// Rounding goes to the even neighbour, and the range check comes after rounding. So 32767.4 rounds
// to 32767 and is accepted, while 32767.5 rounds to 32768 and is refused. Strings are trimmed (" 7
// " gives 7) and may be hex ("0x10" gives 16), but an empty string is refused. true becomes -1 and
// undefined becomes 0.
TEST(HostConversions, NumbersBecomeShortsOrAreRefused) {
  struct Case {
    ScriptValue value;
    bool ok;
    short result;
  } cases[] = {
      {Num(0), true, 0},
      {Num(100), true, 100},
      {Num(-32768), true, -32768},
      {Num(32767), true, 32767},
      {Num(32768), false, 0},
      {Num(-32769), false, 0},
      {Num(70000), false, 0},
      {Num(2.5), true, 2},   // halves go to the even neighbour
      {Num(3.5), true, 4},
      {Num(-1.4), true, -1},
      {Num(32767.4), true, 32767},
      {Num(32767.5), false, 0},
      {Num(std::numeric_limits<double>::quiet_NaN()), false, 0},
      {Num(std::numeric_limits<double>::infinity()), false, 0},
      {Str("42"), true, 42},
      {Str(" 7 "), true, 7},
      {Str("0x10"), true, 16},
      {Str("abc"), false, 0},
      {Str(""), false, 0},
      {Str("40000"), false, 0},
      {ScriptValue::Boolean(true), true, -1},
      {ScriptValue::Boolean(false), true, 0},
      {ScriptValue::Undefined(), true, 0},
      {ScriptValue::Null(), false, 0},
  };
  for (const Case& c : cases) {
    // Seeded with 99 so that a success which never wrote its result shows up as a mismatch.
    short out = 99;
    EXPECT_EQ(ToShort(c.value, out), c.ok) << c.value.text;
    if (c.ok) {
      EXPECT_EQ(out, c.result) << c.value.text;
    }
  }
}

// Any non-zero number is TRUE (-3 included). Text matches true or false without regard to case, or
// is "1" or "0"; any other text, such as "yes", is refused. Undefined gives FALSE and null is
// refused.
TEST(HostConversions, BooleansBecomeBOOL) {
  struct Case {
    ScriptValue value;
    bool ok;
    BOOL result;
  } cases[] = {
      {ScriptValue::Boolean(true), true, TRUE},  {ScriptValue::Boolean(false), true, FALSE},
      {Num(1), true, TRUE},                      {Num(0), true, FALSE},
      {Num(-3), true, TRUE},                     {Str("true"), true, TRUE},
      {Str("False"), true, FALSE},               {Str("1"), true, TRUE},
      {Str("0"), true, FALSE},                   {Str("yes"), false, FALSE},
      {ScriptValue::Undefined(), true, FALSE},   {ScriptValue::Null(), false, FALSE},
  };
  for (const Case& c : cases) {
    // Seeded with 7, which is neither TRUE nor FALSE, so a success must write a proper BOOL.
    BOOL out = 7;
    EXPECT_EQ(ToBool(c.value, out), c.ok) << c.value.text;
    if (c.ok) {
      EXPECT_EQ(out, c.result) << c.value.text;
    }
  }
}

// Constructing the view installs it as the fake browser's event sink, which is how CallExternal
// reaches the dispatch table.
TEST_F(ViewTest, TheViewIsTheHostOfWindowExternal) {
  ASSERT_NE(browser->events, nullptr);
  // isConnected belongs to the TCP link: a fresh view has no connection.
  platform::ExternalResult result = browser->CallExternal("isConnected");
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.value.type, ScriptValue::Type::kBoolean);
  EXPECT_FALSE(result.value.boolean);
}

// The argument count must match exactly, and the message uses "argument" for one and "arguments"
// otherwise. A conversion failure names the argument by its one-based position together with its
// text. Null is refused both for a kBool parameter and for connect's.
TEST_F(ViewTest, CallsThatDoNotFitTheTableAreRefusedBeforeAnyMethodRuns) {
  struct Case {
    const char* method;
    std::vector<ScriptValue> args;
    const char* messagePart;
  } cases[] = {
      {"getPicturePath", {}, "no method getPicturePath"},
      {"", {}, "no method"},
      {"isConnected", {Num(1)}, "takes 0 arguments, 1 given"},
      {"saveData", {Str("plan"), Str("001")}, "takes 3 arguments, 2 given"},
      {"connect", {}, "takes 1 argument, 0 given"},
      {"setMasterVolume", {Num(40000)}, "argument 1 (40000) cannot be converted"},
      {"setMasterVolume", {Str("loud")}, "argument 1 (loud) cannot be converted"},
      {"showCalculator", {ScriptValue::Null()}, "argument 1"},
      {"connect", {ScriptValue::Null()}, "argument 1"},
  };
  for (const Case& c : cases) {
    platform::ExternalResult result = browser->CallExternal(c.method, c.args);
    EXPECT_FALSE(result.ok) << c.method;
    EXPECT_NE(result.error.find(c.messagePart), std::string::npos) << c.method << ": " << result.error;
  }
}

// The view cancels by prefix, ignoring case: any address starting with "http" or "mailto" is
// cancelled, so "httpx:whatever" is caught while "htt" and "mailt" are too short. res:, file:,
// about: and the empty address are allowed.
TEST_F(ViewTest, NavigationLeavesOnlyForTheViewersOwnPages) {
  struct Case {
    const char* url;
    bool cancel;
  } cases[] = {
      {"http://example.test/", true},
      {"HTTPS://example.test/", true},
      {"http", true},
      {"httpx:whatever", true},  // the first four letters decide
      {"htt", false},
      {"mailto:proctor@example.test", true},
      {"MailTo:x", true},
      {"mailt", false},
      {"res://Examora.exe/20000", false},
      {"file:///opt/examora/html/index.html", false},
      {"about:blank", false},
      {"", false},
  };
  for (const Case& c : cases) {
    // Seeded with 7 so that an allowed address must actively write FALSE rather than leave cancel
    // alone.
    BOOL cancel = 7;
    view->OnBeforeNavigate2(c.url, &cancel);
    EXPECT_EQ(cancel, c.cancel ? TRUE : FALSE) << c.url;
  }
  // While Backspace is down every navigation is refused.
  platform::KeyStateDown(platform::VK_BACK);
  for (const Case& c : cases) {
    BOOL cancel = FALSE;
    view->OnBeforeNavigate2(c.url, &cancel);
    EXPECT_EQ(cancel, TRUE) << c.url;
  }
  platform::KeyStateUp(platform::VK_BACK);
  // Seeded with TRUE, so the view must clear cancel itself. The queries in the loop above have
  // already spent Backspace's pressed-since-last-query bit, so the release takes effect at once.
  BOOL cancel = TRUE;
  view->OnBeforeNavigate2("res://Examora.exe/20005", &cancel);
  EXPECT_EQ(cancel, FALSE);
}

TEST_F(ViewTest, ContextMenusOnlyForFieldsAndSelectedText) {
  // Only kinds 2 and 4 return true; kinds 0, 1, 3, 5 and 6 get no menu.
  for (DWORD kind = 0; kind <= 6; ++kind) {
    EXPECT_EQ(view->OnShowContextMenu(kind), kind == 2 || kind == 4) << kind;
  }
}

TEST_F(ViewTest, BrowserShortcutKeysAreSwallowed) {
  using platform::KeyStateDown;
  using platform::KeyStateUp;
  // Ctrl with the browser's letters.
  KeyStateDown(platform::VK_LCONTROL);
  // A true result means the key is swallowed and never reaches the page.
  for (UINT key : {'A', 'C', 'F', 'L', 'M', 'N', 'O', 'P', 'V', 'X'})
    EXPECT_TRUE(view->OnTranslateAccelerator(WM_KEYDOWN, key)) << char(key);
  for (UINT key : {'B', 'Z', 'Q', '1'}) EXPECT_FALSE(view->OnTranslateAccelerator(WM_KEYDOWN, key)) << char(key);
  KeyStateUp(platform::VK_LCONTROL);
  // This query spends Ctrl's pressed-since-last-query bit. Without it, the released Ctrl would
  // still count once, and 'A' would be swallowed again.
  platform::GetAsyncKeyState(platform::VK_CONTROL);  // the release has been seen
  EXPECT_FALSE(view->OnTranslateAccelerator(WM_KEYDOWN, 'A'));

  // Alt with Left or Right.
  KeyStateDown(platform::VK_LMENU);
  // Alt combinations arrive as WM_SYSKEYDOWN, which the filter treats as a key-down message.
  KeyStateDown(platform::VK_LEFT);
  EXPECT_TRUE(view->OnTranslateAccelerator(WM_SYSKEYDOWN, platform::VK_LEFT));
  KeyStateUp(platform::VK_LEFT);
  KeyStateUp(platform::VK_LMENU);
  // The reset clears the pressed bits of Alt and Left, so the next call sees neither of them.
  platform::KeyStateReset();
  EXPECT_FALSE(view->OnTranslateAccelerator(WM_KEYDOWN, platform::VK_LEFT));

  // F5, F6, F12, and while F5 is held any other key too.
  for (UINT key : {platform::VK_F5, platform::VK_F6, platform::VK_F12}) {
    KeyStateDown(key);
    EXPECT_TRUE(view->OnTranslateAccelerator(WM_KEYDOWN, key));
    EXPECT_TRUE(view->OnTranslateAccelerator(WM_KEYDOWN, 'K'));
    KeyStateUp(key);
    platform::KeyStateReset();
  }
  EXPECT_FALSE(view->OnTranslateAccelerator(WM_KEYDOWN, 'K'));

  // Only key-down messages are looked at.
  KeyStateDown(platform::VK_F5);
  // A key-up message passes even with F5 held. TearDown releases F5.
  EXPECT_FALSE(view->OnTranslateAccelerator(0x0101 /* WM_KEYUP */, 'K'));
}

TEST_F(ViewTest, AKeyPressedSinceTheLastQueryStillCounts) {
  // Ctrl went down and up before anyone asked: the next query still sees it,
  // once.
  platform::KeyStateDown(platform::VK_CONTROL);
  platform::KeyStateUp(platform::VK_CONTROL);
  // The first query consumes the press recorded between the two key events, so the second query
  // sees no Ctrl.
  EXPECT_TRUE(view->OnTranslateAccelerator(WM_KEYDOWN, 'P'));
  EXPECT_FALSE(view->OnTranslateAccelerator(WM_KEYDOWN, 'P'));
}

TEST(KeyState, HeldAndPressedSinceTheLastQuery) {
  platform::KeyStateReset();
  EXPECT_EQ(platform::GetAsyncKeyState('A'), 0);
  platform::KeyStateDown('A');
  // The high bit means held and the low bit means pressed since the last query. The first query
  // returns both bits, 0x8001; the next returns only 0x8000.
  EXPECT_EQ(static_cast<unsigned short>(platform::GetAsyncKeyState('A')), 0x8001u);
  EXPECT_EQ(static_cast<unsigned short>(platform::GetAsyncKeyState('A')), 0x8000u);
  platform::KeyStateUp('A');
  EXPECT_EQ(platform::GetAsyncKeyState('A'), 0);
  platform::KeyStateDown('A');
  platform::KeyStateUp('A');
  // A press and release between queries reports 1 once, then 0.
  EXPECT_EQ(platform::GetAsyncKeyState('A'), 1);
  EXPECT_EQ(platform::GetAsyncKeyState('A'), 0);
  // Left and right modifiers count as the generic one.
  platform::KeyStateDown(platform::VK_RCONTROL);
  // A held right Ctrl answers a query for the generic VK_CONTROL.
  EXPECT_NE(platform::GetAsyncKeyState(platform::VK_CONTROL) & 0x8000, 0);
  EXPECT_EQ(platform::GenericVirtualKey(platform::VK_RCONTROL), platform::VK_CONTROL);
  EXPECT_EQ(platform::GenericVirtualKey('Q'), static_cast<UINT>('Q'));
  platform::KeyStateReset();
  EXPECT_EQ(platform::GetAsyncKeyState(platform::VK_CONTROL), 0);
  // Keys outside the table, 0 and 300, report 0 rather than failing.
  EXPECT_EQ(platform::GetAsyncKeyState(0), 0);
  EXPECT_EQ(platform::GetAsyncKeyState(300), 0);
}

TEST(KeyState, GdkKeysMapToVirtualKeys) {
  struct Case {
    unsigned keyval;
    UINT vk;
  } cases[] = {
      {0x061, 'A'}, {0x041, 'A'}, {0x07a, 'Z'}, {0x030, '0'}, {0xffc2, platform::VK_F5},
      {0xffc9, platform::VK_F12}, {0xff08, platform::VK_BACK}, {0xff51, platform::VK_LEFT},
      {0xff53, platform::VK_RIGHT}, {0xffe3, platform::VK_LCONTROL}, {0xffe9, platform::VK_LMENU},
      {0xff1b, platform::VK_ESCAPE}, {0xff61, platform::VK_SNAPSHOT},
  };
  // Lower-case and upper-case letter keyvals map to the same upper-case virtual key, as 0x061 and
  // 0x041 both give 'A'.
  for (const Case& c : cases) EXPECT_EQ(platform::VirtualKeyFromGdk(c.keyval, 0), c.vk) << std::hex << c.keyval;
}

TEST_F(ViewTest, PageCallsConvertBothWays) {
  // Korean from the host reaches the page as UTF-8, in argument order.
  browser->hasDocument = true;
  // Define makes the function exist on the fake page, and the fake records the arguments of each
  // call to it.
  browser->Define("onPacketReceived");
  // The host passes code-page strings; the page receives them converted to UTF-8, in the same
  // order.
  EXPECT_EQ(view->CallScriptFunction("onPacketReceived", {kHangulAnsi, "second"}), TRUE);
  auto calls = browser->CallsOf("onPacketReceived");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{kHangulUtf8, "second"}));
  // A function that the page does not define makes the call return FALSE.
  EXPECT_EQ(view->CallScriptFunction("undefinedFunction", {}), FALSE);
}

}  // namespace
