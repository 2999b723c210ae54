// The low-level keyboard hook chain: newest first, CallNextHookEx passes on,
// a non-zero answer swallows, removed hooks are no longer called.
#include <gtest/gtest.h>

#include <string>

#include "platform/hook.h"

namespace {

using namespace platform;

std::string g_trace;
HHOOK g_first = nullptr;
HHOOK g_second = nullptr;

LRESULT First(int code, WPARAM message, LPARAM record) {
  g_trace += "1";
  return CallNextHookEx(g_first, code, message, record);
}
// Swallows Tab, passes everything else on.
LRESULT Second(int code, WPARAM message, LPARAM record) {
  g_trace += "2";
  const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(record);
  if (code == HC_ACTION && key->vkCode == 0x09) return 1;
  return CallNextHookEx(g_second, code, message, record);
}

TEST(KeyboardHookChain, NewestFirstAndSwallowStopsTheChain) {
  g_trace.clear();
  EXPECT_FALSE(HasLowLevelKeyboardHook());
  EXPECT_FALSE(RunLowLevelKeyboardHooks(WM_KEYDOWN, KBDLLHOOKSTRUCT{0x09}));
  EXPECT_EQ(SetWindowsHookEx(2 /* WH_KEYBOARD */, First, nullptr, 0), nullptr);

  g_first = SetWindowsHookEx(WH_KEYBOARD_LL, First, nullptr, 0);
  g_second = SetWindowsHookEx(WH_KEYBOARD_LL, Second, nullptr, 0);
  ASSERT_NE(g_first, nullptr);
  ASSERT_NE(g_second, nullptr);
  EXPECT_TRUE(HasLowLevelKeyboardHook());

  EXPECT_TRUE(RunLowLevelKeyboardHooks(WM_KEYDOWN, KBDLLHOOKSTRUCT{0x09}));
  EXPECT_EQ(g_trace, "2");
  g_trace.clear();
  EXPECT_FALSE(RunLowLevelKeyboardHooks(WM_KEYDOWN, KBDLLHOOKSTRUCT{0x41}));
  EXPECT_EQ(g_trace, "21");

  EXPECT_TRUE(UnhookWindowsHookEx(g_second));
  EXPECT_FALSE(UnhookWindowsHookEx(g_second));
  g_trace.clear();
  EXPECT_FALSE(RunLowLevelKeyboardHooks(WM_KEYDOWN, KBDLLHOOKSTRUCT{0x09}));
  EXPECT_EQ(g_trace, "1");
  // A removed hook passing on reaches nothing.
  EXPECT_EQ(CallNextHookEx(g_second, HC_ACTION, WM_KEYDOWN, 0), 0);

  EXPECT_TRUE(UnhookWindowsHookEx(g_first));
  EXPECT_FALSE(HasLowLevelKeyboardHook());
}

}  // namespace
