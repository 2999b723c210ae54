#include <gtest/gtest.h>

#include "Utilities.h"
#include "platform/codepage.h"

namespace {

// "한글" in code page 949 and in UTF-8.
const std::string kHangulAnsi = "\xC7\xD1\xB1\xDB";
const std::string kHangulUtf8 = "\xED\x95\x9C\xEA\xB8\x80";

TEST(CodePage, KoreanRoundTripsBetweenAnsiUtf8AndUtf16) {
  EXPECT_EQ(platform::AnsiCodePage(), 949u);
  EXPECT_EQ(platform::AnsiToUtf8(kHangulAnsi), kHangulUtf8);
  EXPECT_EQ(platform::Utf8ToAnsi(kHangulUtf8), kHangulAnsi);
  EXPECT_EQ(platform::AnsiToWide(kHangulAnsi), u"한글");
  EXPECT_EQ(platform::WideToAnsi(u"한글 abc"), kHangulAnsi + " abc");
  EXPECT_EQ(platform::WideToUtf8(platform::Utf8ToWide(kHangulUtf8)), kHangulUtf8);
}

TEST(CodePage, CharactersTheTargetLacksBecomeQuestionMarks) {
  struct Case {
    std::string utf8;
    std::string ansi;
  };
  const Case cases[] = {
      {"\xC3\xA9t\xC3\xA9", "?t?"},                  // é: not in code page 949
      {"\xF0\x9F\x98\x80!", "?!"},                   // outside the basic plane
      {"a\xFF" "b", "a?b"},                          // invalid UTF-8 byte
  };
  for (const Case& c : cases) EXPECT_EQ(platform::Utf8ToAnsi(c.utf8), c.ansi) << c.utf8;
  // A lone lead byte at the end of ANSI text cannot be decoded.
  EXPECT_EQ(platform::AnsiToUtf8("a\xC7"), "a?");
}

TEST(CodePage, EmbeddedZeroIsCarriedByTheLayerButCutByTheUtilities) {
  const std::string withZero("ab\0cd", 5);
  EXPECT_EQ(platform::AnsiToUtf8(withZero), withZero);
  EXPECT_EQ(AnsiToUtf8(withZero), "ab");
  EXPECT_EQ(Utf8ToAnsi(withZero), "ab");
  EXPECT_EQ(Utf8ToAnsi(""), "");
  EXPECT_EQ(Utf8ToAnsi(kHangulUtf8), kHangulAnsi);
}

}  // namespace
