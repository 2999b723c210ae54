#include "platform/codepage.h"

#include <iconv.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace platform {
namespace {

// An iconv handle for one direction; it carries state, so one thread at a
// time uses it.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open failed");
  }
  ~Converter() { iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts one complete unit; false when the unit cannot be converted.
  bool Convert(const char* in, std::size_t inSize, std::string& out) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char buffer[16];
    char* inPtr = const_cast<char*>(in);
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    if (iconv(cd_, &inPtr, &inSize, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) return false;
    out.append(buffer, sizeof buffer - outLeft);
    return true;
  }

 private:
  iconv_t cd_;
};

// What the converters give for each two-byte sequence and each UTF-16 unit,
// kept in tables filled a block of 256 at a time when a block is first needed
// (about 80 microseconds a block): a conversion then costs a table look-up per
// character instead of a call of iconv. The tables hold what the converters
// answer for the unit alone, so the text converts as before.
class CodePageTables {
 public:
  static CodePageTables& Get() {
    static CodePageTables tables;
    return tables;
  }

  // The UTF-16 unit of lead and trail byte (lead 0x80 or above); 0 when the
  // pair is no character of the code page.
  char16_t Wide(unsigned char lead, unsigned char trail) {
    const std::size_t block = lead - 0x80u;
    if (!wideReady_[block].load(std::memory_order_acquire)) FillWide(block);
    return wide_[block][trail];
  }

  // The code page's bytes for a UTF-16 unit of 0x80 or above that is no
  // surrogate: kConverted unless the code page lacks the character, the
  // count of bytes in bits 16 and 17, the first byte in bits 0 to 7, the
  // second in bits 8 to 15.
  static constexpr std::uint32_t kConverted = 1u << 18;
  std::uint32_t Ansi(char16_t unit) {
    const std::size_t block = unit >> 8;
    if (!ansiReady_[block].load(std::memory_order_acquire)) FillAnsi(block);
    return ansi_[block][unit & 0xFF];
  }

 private:
  void FillWide(std::size_t block) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (wideReady_[block].load(std::memory_order_relaxed)) return;
    std::string unit;
    for (unsigned trail = 0; trail < 256; ++trail) {
      const char pair[2] = {static_cast<char>(block + 0x80u), static_cast<char>(trail)};
      unit.clear();
      char16_t value = 0;
      if (toWide_.Convert(pair, 2, unit) && unit.size() == 2) {
        value = static_cast<char16_t>(static_cast<unsigned char>(unit[0]) | (static_cast<unsigned char>(unit[1]) << 8));
      }
      wide_[block][trail] = value;
    }
    wideReady_[block].store(true, std::memory_order_release);
  }

  void FillAnsi(std::size_t block) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ansiReady_[block].load(std::memory_order_relaxed)) return;
    std::string bytes;
    for (unsigned low = 0; low < 256; ++low) {
      const char in[2] = {static_cast<char>(low), static_cast<char>(block)};
      bytes.clear();
      std::uint32_t value = 0;
      // Code page 949 gives one or two bytes a character.
      if (toAnsi_.Convert(in, 2, bytes) && bytes.size() <= 2) {
        value = kConverted | static_cast<std::uint32_t>(bytes.size()) << 16;
        for (std::size_t k = 0; k < bytes.size(); ++k) {
          value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])) << (8 * k);
        }
      }
      ansi_[block][low] = value;
    }
    ansiReady_[block].store(true, std::memory_order_release);
  }

  std::mutex mutex_;  // guards the converters and the filling of a block
  Converter toWide_{"UTF-16LE", "CP949"};
  Converter toAnsi_{"CP949", "UTF-16LE"};
  std::array<std::atomic<bool>, 128> wideReady_{};
  std::array<std::atomic<bool>, 256> ansiReady_{};
  char16_t wide_[128][256] = {};
  std::uint32_t ansi_[256][256] = {};
};

// How many bytes from `at` on are ASCII (below 0x80), eight at a time.
std::size_t AsciiRun(const unsigned char* bytes, std::size_t at, std::size_t size) {
  std::size_t i = at;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    if (word & 0x8080808080808080ull) break;
  }
  while (i < size && bytes[i] < 0x80) ++i;
  return i - at;
}

// Decodes the UTF-8 character at `i` and moves `i` past it (past the lead
// byte and the continuation bytes taken, for an invalid one). Gives U+FFFD
// for an invalid sequence, an overlong form, a surrogate or a value above
// U+10FFFF.
char32_t DecodeUtf8(const unsigned char* s, std::size_t n, std::size_t& i) {
  const unsigned char b = s[i];
  int extra = 0;
  char32_t c = 0;
  char32_t minimum = 0;
  if ((b & 0xE0) == 0xC0) {
    extra = 1, c = b & 0x1F, minimum = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    extra = 2, c = b & 0x0F, minimum = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    extra = 3, c = b & 0x07, minimum = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  std::size_t j = i + 1;
  bool valid = true;
  for (int k = 0; k < extra; ++k, ++j) {
    if (j >= n || (s[j] & 0xC0) != 0x80) {
      valid = false;
      break;
    }
    c = (c << 6) | (s[j] & 0x3F);
  }
  i = j;
  if (!valid || c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFD;
  return c;
}

// Appends the code page's bytes for a character of the basic plane (not a
// surrogate), or '?' when the code page lacks it.
char* PutAnsi(char* out, char16_t c) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
    return out;
  }
  const std::uint32_t bytes = CodePageTables::Get().Ansi(c);
  if (!(bytes & CodePageTables::kConverted)) {
    *out++ = '?';
    return out;
  }
  const std::uint32_t count = (bytes >> 16) & 3;
  if (count >= 1) *out++ = static_cast<char>(bytes & 0xFF);
  if (count == 2) *out++ = static_cast<char>((bytes >> 8) & 0xFF);
  return out;
}

char* PutUtf8(char* out, char32_t c) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// The UTF-16 unit of the code page's character at `i` (moving `i` past it):
// a lead byte takes a trail byte; a lone or invalid byte becomes '?'.
char16_t NextAnsiUnit(const unsigned char* s, std::size_t n, std::size_t& i) {
  const unsigned char byte = s[i];
  if (byte < 0x80) {
    ++i;
    return byte;
  }
  if (i + 1 < n) {
    if (const char16_t unit = CodePageTables::Get().Wide(byte, s[i + 1])) {
      i += 2;
      return unit;
    }
  }
  ++i;
  return u'?';
}

const unsigned char* Bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// Converts text whose ASCII bytes stand for themselves: the result is sized
// for the most it can give (`perByte` units a byte), runs of ASCII are copied
// as they are, and `other(s, n, i, put)` converts the character at a byte of
// 0x80 or above, moving i past it and put past what it gives.
template <typename Result, typename Other>
Result ConvertAsciiRuns(std::string_view text, std::size_t perByte, Other other) {
  Result out(text.size() * perByte, typename Result::value_type{});
  auto* put = out.data();
  const unsigned char* s = Bytes(text);
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const std::size_t ascii = AsciiRun(s, i, n);
    if constexpr (sizeof(typename Result::value_type) == 1) {
      std::memcpy(put, s + i, ascii);
      put += ascii;
    } else {
      for (std::size_t k = 0; k < ascii; ++k) *put++ = s[i + k];
    }
    i += ascii;
    if (i < n) put = other(s, n, i, put);
  }
  out.resize(static_cast<std::size_t>(put - out.data()));
  return out;
}

}  // namespace

unsigned AnsiCodePage() { return kAnsiCodePage; }

// Each conversion sizes its result for the most it can give, fills it through
// a pointer and cuts it to what it gave.

std::u16string AnsiToWide(std::string_view ansi) {
  // One unit at most a byte.
  return ConvertAsciiRuns<std::u16string>(ansi, 1, [](const unsigned char* s, std::size_t n, std::size_t& i,
                                                      char16_t* put) {
    *put++ = NextAnsiUnit(s, n, i);
    return put;
  });
}

std::string WideToAnsi(std::u16string_view wide) {
  // Two bytes at most a unit.
  std::string out(wide.size() * 2, '\0');
  char* put = out.data();
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const char16_t c = wide[i];
    if (c >= 0xD800 && c <= 0xDFFF) {
      // Code page 949 has no character outside the basic plane.
      if (c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) ++i;
      *put++ = '?';
      continue;
    }
    put = PutAnsi(put, c);
  }
  out.resize(static_cast<std::size_t>(put - out.data()));
  return out;
}

std::u16string Utf8ToWide(std::string_view utf8) {
  // One unit at most a byte (a character of four bytes gives two units).
  return ConvertAsciiRuns<std::u16string>(utf8, 1, [](const unsigned char* s, std::size_t n, std::size_t& i,
                                                      char16_t* put) {
    char32_t c = DecodeUtf8(s, n, i);
    if (c < 0x10000) {
      *put++ = static_cast<char16_t>(c);
    } else {
      c -= 0x10000;
      *put++ = static_cast<char16_t>(0xD800 + (c >> 10));
      *put++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
    return put;
  });
}

std::string WideToUtf8(std::u16string_view wide) {
  // Three bytes at most a unit (a surrogate pair gives four for two).
  std::string out(wide.size() * 3, '\0');
  char* put = out.data();
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char32_t c = wide[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    put = PutUtf8(put, c);
  }
  out.resize(static_cast<std::size_t>(put - out.data()));
  return out;
}

// The two conversions between the code page and UTF-8 give what going
// through UTF-16 gives, in one pass: the code page has no surrogates, and
// UTF-8 decoding never gives a lone one.

std::string AnsiToUtf8(std::string_view ansi) {
  // A character of one byte gives one byte, one of two at most three.
  return ConvertAsciiRuns<std::string>(ansi, 2, [](const unsigned char* s, std::size_t n, std::size_t& i, char* put) {
    return PutUtf8(put, NextAnsiUnit(s, n, i));
  });
}

std::string Utf8ToAnsi(std::string_view utf8) {
  // Two bytes at most a byte: an invalid byte stands for U+FFFD.
  return ConvertAsciiRuns<std::string>(utf8, 2, [](const unsigned char* s, std::size_t n, std::size_t& i, char* put) {
    const char32_t c = DecodeUtf8(s, n, i);
    if (c < 0x10000) return PutAnsi(put, static_cast<char16_t>(c));
    // Outside the basic plane: one '?' for the character, as for its pair.
    *put++ = '?';
    return put;
  });
}

}  // namespace platform
