// The conversions between code page 949, UTF-16 and UTF-8 on any bytes, taken
// as each of the three encodings. Where a round trip holds it is checked:
// valid UTF-8 and UTF-16 come back unchanged, code page 949 text settles after
// one trip, and characters the code page lacks become '?', one per character.
// GLib's UTF-8 validator is the independent judge of valid UTF-8.
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "platform/codepage.h"

namespace {

using fuzzsupport::Check;

// Valid UTF-8 (zero bytes, which GLib refuses, are valid characters here).
bool IsUtf8(const std::string& text) {
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t zero = text.find('\0', at);
    if (zero == std::string::npos) zero = text.size();
    if (!g_utf8_validate(text.data() + at, static_cast<gssize>(zero - at), nullptr)) return false;
    at = zero + 1;
  }
  return true;
}

// The UTF-16 text as characters: a surrogate pair is one, a lone surrogate
// stands for U+FFFD.
std::u32string Characters(std::u16string_view wide) {
  std::u32string out;
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const char32_t c = wide[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      out.push_back(0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00));
      ++i;
    } else {
      out.push_back(c >= 0xD800 && c <= 0xDFFF ? 0xFFFD : c);
    }
  }
  return out;
}

void CheckAnsi(const std::string& ansi) {
  const std::u16string wide = platform::AnsiToWide(ansi);
  Check(wide.size() <= ansi.size(), "more characters than bytes");
  for (const char16_t c : wide) Check(c < 0xD800 || c > 0xDFFF, "a surrogate from code page 949");
  // One trip settles the text: what came back converts to the same characters.
  const std::string back = platform::WideToAnsi(wide);
  Check(platform::AnsiToWide(back) == wide, "code page 949 text does not settle after one round trip");
  const std::string utf8 = platform::AnsiToUtf8(ansi);
  Check(IsUtf8(utf8), "code page 949 to UTF-8 gives invalid UTF-8");
  Check(utf8 == platform::WideToUtf8(wide), "the two ways to UTF-8 differ");
  Check(platform::Utf8ToAnsi(utf8) == back, "UTF-8 back to code page 949 differs from UTF-16 back");
}

void CheckUtf8(const std::string& utf8) {
  const std::u16string wide = platform::Utf8ToWide(utf8);
  const std::string back = platform::WideToUtf8(wide);
  Check(IsUtf8(back), "UTF-8 through UTF-16 gives invalid UTF-8");
  if (IsUtf8(utf8)) Check(back == utf8, "valid UTF-8 does not survive a round trip through UTF-16");
  Check(platform::WideToUtf8(platform::Utf8ToWide(back)) == back, "UTF-8 does not settle after one round trip");
  const std::string ansi = platform::Utf8ToAnsi(utf8);
  Check(ansi == platform::WideToAnsi(wide), "the two ways to code page 949 differ");
}

void CheckWide(const std::u16string& wide) {
  const std::string utf8 = platform::WideToUtf8(wide);
  Check(IsUtf8(utf8), "UTF-16 to UTF-8 gives invalid UTF-8");
  const std::u32string characters = Characters(wide);
  Check(Characters(platform::Utf8ToWide(utf8)) == characters, "UTF-16 does not survive a round trip through UTF-8");

  // Each character comes back from code page 949 as itself or as '?'.
  const std::u32string back = Characters(platform::AnsiToWide(platform::WideToAnsi(wide)));
  Check(back.size() == characters.size(), "a round trip through code page 949 changes the number of characters");
  for (std::size_t i = 0; i < back.size(); ++i) {
    Check(back[i] == characters[i] || back[i] == U'?', "a character comes back from code page 949 as another");
    if (characters[i] < 0x80) Check(back[i] == characters[i], "an ASCII character lost in code page 949");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  CheckAnsi(bytes);
  CheckUtf8(bytes);
  std::u16string wide;
  for (std::size_t i = 0; i + 1 < size; i += 2) wide.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  CheckWide(wide);
  return 0;
}
