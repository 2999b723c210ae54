// The IP address control: four fields of 0 to 255 with dots between them.
// Only digits go into a field; a field that is full at three digits, or a dot
// typed after a digit, moves the caret to the next field; a field's number
// above 255 becomes 255 when the field is full or left. The control's value
// is one 32-bit number with the first field in the high byte (an empty field
// counts as 0); its window text is the four fields' texts joined by dots.
//
// These are the control's decisions; the dialog's toolkit glue
// (platform/dialog.h) applies them to its four entries.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace platform::ipaddress {

using Fields = std::array<std::string, 4>;

struct Typing {
  std::string text;           // the field's text afterwards
  std::size_t caret = 0;      // where the caret stands in it
  bool moveToNext = false;    // the caret goes on to the next field
};

// The field holds `before`; `typed` is typed (or pasted) at `caret`.
Typing TypeIntoField(std::string_view before, std::size_t caret, std::string_view typed);
// A field's text as the control shows it once the field is left: empty stays
// empty, else its number (at most 255) without leading zeros.
std::string SettleField(std::string_view text);
DWORD ValueOf(const Fields& fields);
Fields FieldsOf(DWORD address);
std::string TextOf(const Fields& fields);

}  // namespace platform::ipaddress
