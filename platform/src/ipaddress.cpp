/*
 * Edits one field of a dotted four-field address as keys are typed, and converts between the
 * fields, their 32-bit value and their dotted text. TypeIntoField inserts digits at the caret and
 * settles the field, clamping it to 255 through SettleField, when a separator or a third digit
 * asks to move on.
 */
#include "platform/ipaddress.h"

namespace platform::ipaddress {

namespace {
constexpr std::size_t kFieldDigits = 3;
constexpr unsigned kFieldMax = 255;

// Empty text gives 0.
unsigned NumberOf(std::string_view text) {
  unsigned value = 0;
  for (char c : text) value = value * 10 + static_cast<unsigned>(c - '0');
  return value;
}
}  // namespace

Typing TypeIntoField(std::string_view before, std::size_t caret, std::string_view typed) {
  Typing result{std::string(before), caret > before.size() ? before.size() : caret, false};
  for (char c : typed) {
    if (c >= '0' && c <= '9') {
      if (result.text.size() >= kFieldDigits) break;
      result.text.insert(result.caret, 1, c);
      ++result.caret;
    } else if ((c == '.' || c == ' ') && !result.text.empty()) {
      result.text = SettleField(result.text);
      result.caret = result.text.size();
      result.moveToNext = true;
      return result;
    }
  }
  // Auto-advance only when this call's typing filled the third digit at the end: before "12",
  // caret 2, typed "3" gives "123" and moves on, while an unchanged full field stays.
  if (result.text.size() == kFieldDigits && result.caret == kFieldDigits && result.text != before) {
    result.text = SettleField(result.text);
    result.caret = result.text.size();
    result.moveToNext = true;
  }
  return result;
}

std::string SettleField(std::string_view text) {
  if (text.empty()) return {};
  const unsigned value = NumberOf(text);
  return std::to_string(value > kFieldMax ? kFieldMax : value);
}

DWORD ValueOf(const Fields& fields) {
  DWORD value = 0;
  for (const std::string& field : fields) {
    const unsigned number = NumberOf(field);
    // The first field lands in the top byte: "192","168","0","1" gives 0xC0A80001.
    value = (value << 8) | (number > kFieldMax ? kFieldMax : number);
  }
  return value;
}

Fields FieldsOf(DWORD address) {
  Fields fields;
  for (int i = 0; i < 4; ++i) fields[static_cast<std::size_t>(i)] = std::to_string((address >> (24 - 8 * i)) & 0xFF);
  return fields;
}

std::string TextOf(const Fields& fields) {
  return fields[0] + "." + fields[1] + "." + fields[2] + "." + fields[3];
}

}  // namespace platform::ipaddress
