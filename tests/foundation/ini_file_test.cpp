/*
 * Tests CIniFile loading and lookup. The fixture writes raw bytes to a temporary file and loads
 * them, and each test checks what GetString, GetInt and Sections make of them: a size limit, line
 * syntax, 32-bit number reading, UTF-16 input with a byte-order mark, an unrecognised UTF-8 mark
 * and a zero byte.
 */
#include <gtest/gtest.h>

#include "IniFile.h"
#include "TestSupport.h"

using testsupport::TempDir;

namespace {

class IniFileTest : public ::testing::Test {
 protected:
  // Writes the bytes as t.ini, expects Load to succeed and returns the loaded object for chaining.
  CIniFile& LoadText(const std::string& bytes) {
    testsupport::WriteFile(dir.Native("t.ini"), bytes);
    EXPECT_TRUE(ini.Load(dir.Ansi("t.ini")));
    return ini;
  }
  TempDir dir;
  CIniFile ini;
};

TEST_F(IniFileTest, SizeLimitsAndMissingFile) {
  // A missing file fails Load, and lookups then return the default.
  EXPECT_FALSE(ini.Load(dir.Ansi("missing.ini")));
  EXPECT_EQ(ini.GetString("a", "b", "dflt"), "dflt");

  testsupport::WriteFile(dir.Native("empty.ini"), "");
  EXPECT_TRUE(ini.Load(dir.Ansi("empty.ini")));
  EXPECT_TRUE(ini.Sections().empty());

  std::string big = "[s]\nk=v\n";
  // Exactly 1000000 bytes load; one byte more is refused. The refused load leaves no sections
  // behind from the earlier successful one.
  big.resize(1000000, ' ');
  testsupport::WriteFile(dir.Native("max.ini"), big);
  EXPECT_TRUE(ini.Load(dir.Ansi("max.ini")));
  EXPECT_EQ(ini.GetString("s", "k", ""), "v");
  testsupport::WriteFile(dir.Native("over.ini"), big + " ");
  EXPECT_FALSE(ini.Load(dir.Ansi("over.ini")));
  EXPECT_TRUE(ini.Sections().empty());  // a failed load leaves the object empty
}

TEST_F(IniFileTest, LineSyntax) {
  LoadText(
      "orphan=1\r\n"
      "[server]\r\n"
      "port=1\n"
      "PORT=2\n"
      "ad\rdr = 10.0.0.1 ; the proctor\n"
      "word\n"
      "=nokey\n"
      "\"never closed=3\n"
      "\"two words\" = 4\n"
      "quoted = \"a;b\" ; note\n"
      "spaced = \" x \"\n"
      "empty =\n"
      "; comment\n"
      "[]\n"
      "lost=1\n"
      "[Server]\n"
      "late=5\n"
      "[app] ; note\n"
      "after=6\n"
      "last=7");
  // Only one section survives. "[server]" and "[Server]" merge because section names ignore case,
  // "[]" and "[app] ; note" start no section, and "orphan" before any header is dropped.
  ASSERT_EQ(ini.Sections().size(), 1u);
  EXPECT_EQ(ini.Sections().front().name, "server");
  struct Case {
    const char* key;
    const char* value;
  };
  // Keys ignore case and the first "port" wins over "PORT". The CR inside "ad\rdr" is removed. A
  // line without '=' is a key with an empty value, which is how "[app] ; note" ends up as a key. A
  // quoted key may hold spaces, and a quoted value keeps ';' and its spaces. An unquoted value is
  // trimmed and cut at ';'. The last line is read without a trailing newline.
  const Case cases[] = {
      {"port", "1"},        {"addr", "10.0.0.1"}, {"word", ""},     {"two words", "4"},
      {"quoted", "a;b"},    {"spaced", " x "},    {"empty", ""},    {"late", "5"},
      {"[app] ; note", ""}, {"after", "6"},       {"last", "7"},
  };
  for (const Case& c : cases) EXPECT_EQ(ini.GetString("SERVER", c.key, "<missing>"), c.value) << c.key;
  // "lost" follows the empty header "[]", so keys are dropped until the next valid header.
  // "=nokey" gives an empty key, which is not stored, and an unclosed quote drops its line.
  for (const char* dropped : {"orphan", "lost", "\"never closed", ""}) {
    EXPECT_EQ(ini.GetString("server", dropped, "<missing>"), "<missing>") << dropped;
  }
  EXPECT_EQ(ini.GetInt("server", "port", 9), 1);
}

TEST_F(IniFileTest, GetIntReadsLikeStrtoulOn32Bits) {
  LoadText("[n]\na=-1\nb=word\nc=4294967296\nd=  42abc\ne=\nf=4294967295\ng=+7\n");
  struct Case {
    const char* key;
    int value;
  };
  // "-1", "4294967296" and "4294967295" all give -1: the negation or the 32-bit saturation yields
  // 0xFFFFFFFF, read as int. Leading spaces are skipped and reading stops at "abc", so "  42abc"
  // gives 42. A value with no digits gives 0, and only a missing key or section gives the default.
  const Case cases[] = {{"a", -1}, {"b", 0}, {"c", -1}, {"d", 42}, {"e", 0}, {"f", -1}, {"g", 7}, {"missing", 99}};
  for (const Case& c : cases) EXPECT_EQ(ini.GetInt("n", c.key, 99), c.value) << c.key;
  EXPECT_EQ(ini.GetString("n", "e", "dflt"), "");
  EXPECT_EQ(ini.GetInt("nosection", "a", 5), 5);
}

TEST_F(IniFileTest, Utf16LittleEndianWithMarkIsConverted) {
  const std::u16string text = u"[app]\r\nlang=ko_KR\r\nname=한글 시험\r\nlast=끝";
  // FF FE marks little-endian UTF-16. Each unit is written low byte first, and the lookups expect
  // the converted narrow bytes.
  std::string bytes = "\xFF\xFE";
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  bytes.push_back('\x01');  // a trailing odd byte is ignored
  LoadText(bytes);
  EXPECT_EQ(ini.GetString("app", "lang", ""), "ko_KR");
  EXPECT_EQ(ini.GetString("app", "name", ""), "\xC7\xD1\xB1\xDB \xBD\xC3\xC7\xE8");
  EXPECT_EQ(ini.GetString("app", "last", ""), "\xB3\xA1");
}

TEST_F(IniFileTest, Utf8MarkIsNotRecognised) {
  // The three mark bytes stay at the front of the first line, so "[app]" is no header and "src" is
  // not found. Later sections load normally.
  LoadText("\xEF\xBB\xBF[app]\nsrc=x\n[seat]\nno=3\n");
  EXPECT_EQ(ini.GetString("app", "src", "<missing>"), "<missing>");
  EXPECT_EQ(ini.GetInt("seat", "no", 0), 3);
}

TEST_F(IniFileTest, ZeroByteEndsTheText) {
  // The length 18 counts both the zero in the middle and the literal's terminating zero. Nothing
  // after the first zero is parsed, so section "b" does not exist.
  LoadText(std::string("[a]\nk=v\n\0[b]\nx=y\n", 18));
  EXPECT_EQ(ini.GetString("a", "k", ""), "v");
  EXPECT_EQ(ini.GetString("b", "x", "<missing>"), "<missing>");
}

}  // namespace
