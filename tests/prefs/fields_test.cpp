#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ExamoraPrefsDlg.h"
#include "platform/ipaddress.h"

namespace {

using namespace platform::ipaddress;

TEST(IpAddressField, TypingKeepsDigitsAndMovesOnWhenFull) {
  struct Case {
    const char* before;
    std::size_t caret;
    const char* typed;
    const char* after;
    std::size_t caretAfter;
    bool moveToNext;
  };
  const std::vector<Case> cases = {
      {"", 0, "1", "1", 1, false},
      {"1", 1, "9", "19", 2, false},
      {"19", 2, "2", "192", 3, true},   // full: on to the next field
      {"25", 2, "9", "255", 3, true},   // above 255 becomes 255
      {"99", 2, "9", "255", 3, true},
      {"01", 2, "0", "10", 2, true},    // settled without leading zeros
      {"", 0, "a-/x", "", 0, false},    // anything but digits is dropped
      {"1", 1, "a2", "12", 2, false},
      {"12", 2, ".", "12", 2, true},    // a dot after a digit moves on
      {"", 0, ".", "", 0, false},       // ... but not out of an empty field
      {"12", 2, " ", "12", 2, true},
      {"123", 3, "4", "123", 3, false}, // a full field takes nothing more
      {"13", 0, "2", "213", 1, false},  // inserted before the end: stays
      {"", 0, "10.", "10", 2, true},    // pasted text
      {"", 0, "1234", "123", 3, true},
  };
  for (const Case& c : cases) {
    const Typing typing = TypeIntoField(c.before, c.caret, c.typed);
    EXPECT_EQ(typing.text, c.after) << c.before << " + " << c.typed;
    EXPECT_EQ(typing.caret, c.caretAfter) << c.before << " + " << c.typed;
    EXPECT_EQ(typing.moveToNext, c.moveToNext) << c.before << " + " << c.typed;
  }
}

TEST(IpAddressField, ValueAndTextOfTheFields) {
  EXPECT_EQ(ValueOf({"192", "168", "0", "10"}), 0xC0A8000Au);
  EXPECT_EQ(ValueOf({"", "", "", "1"}), 1u);          // an empty field counts as 0
  EXPECT_EQ(ValueOf({"300", "0", "0", "0"}), 0xFF000000u);
  EXPECT_EQ(TextOf(FieldsOf(0xC0A8000Au)), "192.168.0.10");
  EXPECT_EQ(TextOf(FieldsOf(0xFFFFFFFFu)), "255.255.255.255");
  EXPECT_EQ(TextOf(FieldsOf(0)), "0.0.0.0");
  EXPECT_EQ(TextOf({"10", "", "0", "1"}), "10..0.1");  // the fields as they stand
  EXPECT_EQ(SettleField(""), "");
  EXPECT_EQ(SettleField("007"), "7");
  EXPECT_EQ(SettleField("256"), "255");
}

TEST(DialogInt, TheFrameworksIntegerReading) {
  struct Case {
    const char* text;
    bool ok;
    int value;
  };
  const std::vector<Case> cases = {
      {"7", true, 7},
      {"0", true, 0},
      {"  42", true, 42},
      {"-5", true, -5},
      {"+5", true, 5},
      {"007", true, 7},
      {"99999999999", true, 2147483647},
      {"-99999999999", true, -2147483647 - 1},
      {"", false, 0},
      {" ", false, 0},
      {"-", false, 0},
      {"12a", false, 0},
      {"1 2", false, 0},
      {"12 ", false, 0},
  };
  for (const Case& c : cases) {
    int value = -12345;
    EXPECT_EQ(prefs::ParseDialogInt(c.text, value), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(value, c.value) << '"' << c.text << '"';
    }
  }
}

}  // namespace
