#include <gtest/gtest.h>
#include <iconv.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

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

// Where a character sits in the text: after runs of ASCII of every length
// (the conversions copy ASCII eight bytes at a time), and at the very end,
// where a lead byte has no trail byte.
TEST(CodePage, CharactersConvertWhereverTheyStandInTheText) {
  struct Case {
    const char* name;
    std::string ansi;
    std::string utf8;
  };
  const Case cases[] = {
      {"Hangul", kHangulAnsi, kHangulUtf8},
      {"extended Hangul with an ASCII trail byte", "\x81\x41", "\xEA\xB0\x82"},  // 갂
      {"lead byte with an invalid trail byte", "\xC7\x20", "? "},
      {"lone lead byte at the end", "\xC7\xD1\xC7", "\xED\x95\x9C?"},
      {"byte that leads nothing", "\x80" "a\xFF", "?a?"},
      {"a trail byte that could lead", "\xB0\xA1\xB0\xA1", "\xEA\xB0\x80\xEA\xB0\x80"},  // 가가
      {"ASCII only", "plain {\"json\": 1}", "plain {\"json\": 1}"},
  };
  for (const Case& c : cases) {
    for (std::size_t before = 0; before <= 17; ++before) {
      for (const std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{9}}) {
        const std::string pad(before, 'a'), tail(after, 'z');
        const std::string ansi = pad + c.ansi + tail;
        const std::string utf8 = pad + c.utf8 + tail;
        EXPECT_EQ(platform::AnsiToUtf8(ansi), utf8) << c.name << " after " << before;
        EXPECT_EQ(platform::WideToUtf8(platform::AnsiToWide(ansi)), utf8) << c.name << " after " << before;
        // Back to the code page: what was a character comes back as itself.
        const std::string back = platform::Utf8ToAnsi(utf8);
        EXPECT_EQ(back, platform::WideToAnsi(platform::Utf8ToWide(utf8))) << c.name << " after " << before;
        if (utf8.find('?') == std::string::npos) {
          EXPECT_EQ(back, ansi) << c.name << " after " << before;
        }
      }
    }
  }
}

// iconv itself, called for one unit alone, as the oracle of the conversions'
// tables: every two-byte sequence of the code page and every UTF-16 unit.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() { iconv_close(cd_); }
  bool Ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  // The output for the whole input, or nothing when iconv refuses it.
  std::optional<std::string> Convert(std::string_view in) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char buffer[16];
    char* inPtr = const_cast<char*>(in.data());
    std::size_t inLeft = in.size();
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    if (iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0) {
      return std::nullopt;
    }
    return std::string(buffer, sizeof buffer - outLeft);
  }

 private:
  iconv_t cd_;
};

// The text of a byte string, as code page 949 reads it when a lead byte
// stands alone: one '?' for it.
std::u16string ByteAlone(unsigned char byte) { return byte < 0x80 ? std::u16string(1, byte) : u"?"; }

TEST(CodePage, EveryTwoByteSequenceAndEveryUnitConvertAsIconvConvertsItAlone) {
  Iconv toWide("UTF-16LE", "CP949"), toAnsi("CP949", "UTF-16LE");
  ASSERT_TRUE(toWide.Ok() && toAnsi.Ok());
  for (unsigned lead = 0x80; lead < 0x100; ++lead) {
    for (unsigned trail = 0; trail < 0x100; ++trail) {
      const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
      std::u16string expected;
      const auto unit = toWide.Convert(pair);
      if (unit && unit->size() == 2) {
        expected.push_back(static_cast<char16_t>(static_cast<unsigned char>((*unit)[0]) |
                                                 static_cast<unsigned char>((*unit)[1]) << 8));
      } else {
        expected = u"?" + ByteAlone(static_cast<unsigned char>(trail));
      }
      ASSERT_EQ(platform::AnsiToWide(pair), expected) << std::hex << lead << " " << trail;
      ASSERT_EQ(platform::AnsiToUtf8(pair), platform::WideToUtf8(expected)) << std::hex << lead << " " << trail;
    }
  }
  for (unsigned c = 0x80; c < 0x10000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::u16string wide(1, static_cast<char16_t>(c));
    const char in[2] = {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    const std::string expected = toAnsi.Convert({in, 2}).value_or("?");
    ASSERT_EQ(platform::WideToAnsi(wide), expected) << std::hex << c;
    ASSERT_EQ(platform::Utf8ToAnsi(platform::WideToUtf8(wide)), expected) << std::hex << c;
  }
}

// Threads that meet the code page for the first time at once all get the
// same answers (the conversions fill their tables when first needed).
TEST(CodePage, ThreadsConvertingAtOnceGetTheSameText) {
  std::string ansi;
  for (unsigned lead = 0x81; lead < 0xFF; lead += 3) ansi += {static_cast<char>(lead), static_cast<char>(0xA1 + lead % 90)};
  const std::string utf8 = platform::WideToUtf8(platform::AnsiToWide(ansi));
  std::vector<std::string> results(6);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&, t] {
      const std::string forth = platform::AnsiToUtf8(ansi);
      results[t] = forth + "|" + platform::Utf8ToAnsi(forth);
    });
  }
  for (auto& thread : threads) thread.join();
  for (const std::string& result : results) EXPECT_EQ(result, utf8 + "|" + platform::WideToAnsi(platform::Utf8ToWide(utf8)));
}

}  // namespace
