// The ANSI code page of the viewer (a setting fixed at 949) and the
// conversions between it, UTF-8 and UTF-16. Characters that the target lacks
// become '?', as Windows' default character; invalid input sequences too.
// Embedded zero bytes are carried through like any other character.
#pragma once

#include <string>
#include <string_view>

namespace platform {

constexpr unsigned kAnsiCodePage = 949;

// The code page host strings are in.
unsigned AnsiCodePage();

std::u16string AnsiToWide(std::string_view ansi);
std::string WideToAnsi(std::u16string_view wide);
std::u16string Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::u16string_view wide);
std::string AnsiToUtf8(std::string_view ansi);
std::string Utf8ToAnsi(std::string_view utf8);

}  // namespace platform
