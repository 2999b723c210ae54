/*
 * Turns an INI-style text file into an in-memory list of sections, each holding an ordered list of
 * key/value entries, answers lookups that ignore ASCII letter case, and can write the list back.
 * Load reads the whole file, Decode turns a UTF-16LE file marked FF FE into 8-bit text, and Parse
 * pulls one line at a time through ReadLine. ReadLine moves cursor_ and consumed_ over that text.
 * ClassifyLine decides where each line goes, and it is attached to the most recent section header.
 * Set changes the in-memory lists, and Save writes them out again.
 */
#include "IniFile.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/codepage.h"
#include "platform/error.h"
#include "platform/fs.h"

namespace {
// Space plus character codes 9 to 13 (tab, line feed, vertical tab, form feed, carriage return).
bool IsWhite(char c) { return c == ' ' || (c >= 9 && c <= 13); }

std::string Trim(std::string_view text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && IsWhite(text[first])) ++first;
  while (last > first && IsWhite(text[last - 1])) --last;
  return std::string(text.substr(first, last - first));
}

// Folds only A-Z, so bytes above 127 must match exactly.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// strtoul in base 10 with the 32-bit unsigned long of Windows: white space,
// an optional sign, digits; a value past 4294967295 gives 4294967295, and a
// minus sign negates the unsigned result.
unsigned long StrToUl32(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && IsWhite(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  unsigned long long value = 0;
  bool overflow = false;
  bool anyDigit = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    anyDigit = true;
    if (!overflow) {
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      // Once the value passes 32 bits it is frozen, so a long run of digits cannot overflow the
      // 64-bit sum; the loop still consumes the remaining digits.
      if (value > 0xFFFFFFFFULL) overflow = true;
    }
  }
  // Text with no digits, such as "abc" or a lone "-", gives 0.
  if (!anyDigit) return 0;
  if (overflow) return 0xFFFFFFFFUL;
  const auto result = static_cast<std::uint32_t>(value);
  // For example, "-1" gives result 1, and 0u - 1 is 4294967295.
  return negative ? static_cast<std::uint32_t>(0u - result) : result;
}
}  // namespace

CIniFile::~CIniFile() { Clear(); }

void CIniFile::Clear() {
  sections_.clear();
  currentLine_.clear();
  cursor_ = nullptr;
  textLength_ = 0;
  consumed_ = 0;
}

BOOL CIniFile::Load(std::string_view path) {
  Clear();
  platform::fs::File file;
  if (!file.Open(path, platform::fs::File::kRead, platform::fs::File::kShareRead,
                 platform::fs::File::kOpenExisting)) {
    return FALSE;
  }
  std::uint64_t size = 0;
  if (!file.GetSize(size)) return FALSE;
  if (size > kMaxFileSize) return FALSE;
  // An empty file loads as no sections and still succeeds.
  if (size == 0) return TRUE;
  // Two zero bytes after the text end it for either width.
  std::string buffer(static_cast<std::size_t>(size) + 2, '\0');
  std::size_t total = 0;
  while (total < size) {
    std::size_t got = 0;
    if (!file.Read(buffer.data() + total, static_cast<std::size_t>(size) - total, got)) return FALSE;
    if (got == 0) break;
    total += got;
  }
  // A read that returns 0 bytes before size is reached counts as a failed load.
  if (total < size) return FALSE;
  Decode(buffer.data(), static_cast<std::size_t>(size));
  return TRUE;
}

void CIniFile::Decode(const char* buffer, std::size_t size) {
  // A file of one byte parses nothing.
  if (size < 2) return;
  // No other mark is removed, so the bytes of any other mark stay at the front of the first line.
  if (static_cast<unsigned char>(buffer[0]) == 0xFF && static_cast<unsigned char>(buffer[1]) == 0xFE) {
    std::u16string wide;
    // Units are read as little-endian pairs after the mark. A trailing odd byte is dropped, and
    // the first zero unit ends the text.
    for (std::size_t i = 2; i + 1 < size; i += 2) {
      const char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(buffer[i]) |
                                                  (static_cast<unsigned char>(buffer[i + 1]) << 8));
      if (unit == 0) break;
      wide.push_back(unit);
    }
    const std::string text = platform::WideToAnsi(wide);
    Parse(text.c_str(), text.size());
    return;
  }
  Parse(buffer, size);
}

void CIniFile::Parse(const char* text, std::size_t length) {
  cursor_ = text;
  textLength_ = static_cast<long>(length);
  consumed_ = 0;
  // Lines before the first usable header are dropped. A header such as "[ ]" has an empty name, so
  // it sets current to null and the lines after it are dropped until the next header.
  CIniSection* current = nullptr;
  while (ReadLine()) {
    switch (ClassifyLine(currentLine_)) {
      case LineKind::kSection: {
        const std::string name = ParseSectionName(currentLine_);
        // Headers whose names differ only in case merge into the first section with that name.
        current = name.empty() ? nullptr : GetOrAddSection(name);
        break;
      }
      case LineKind::kKeyValue: {
        std::string key;
        std::string value;
        if (current && ParseKeyValue(currentLine_, key, value)) current->entries.push_back({key, value});
        break;
      }
      case LineKind::kOther:
        // Other lines are kept with the whole line as the key and an empty value.
        if (current) current->entries.push_back({currentLine_, ""});
        break;
      case LineKind::kComment:
      case LineKind::kEmpty: break;
    }
  }
}

// Returns false only when nothing was read and no line feed was found, so a blank line still
// yields an empty line. For example, "a\r\nb" yields "a", then "b", then false. A carriage return
// is dropped wherever it appears.
bool CIniFile::ReadLine() {
  currentLine_.clear();
  bool endedByText = true;
  while (consumed_ < textLength_) {
    const char c = cursor_[consumed_];
    if (c == '\0') break;  // ends the text; every later call stops here too
    ++consumed_;
    if (c == '\n') {
      endedByText = false;
      break;
    }
    if (c == '\r') continue;
    currentLine_.push_back(c);
  }
  if (currentLine_.empty() && endedByText) return false;
  currentLine_ = Trim(currentLine_);
  return true;
}

CIniFile::LineKind CIniFile::ClassifyLine(const std::string& line) {
  if (line.empty()) return LineKind::kEmpty;
  if (line.front() == '[' && line.back() == ']' && line.size() >= 2) return LineKind::kSection;
  // Tested after the section check, and only at the start of a line.
  if (line.front() == ';') return LineKind::kComment;
  // Any '=' counts, even one inside a quoted key.
  if (line.find('=') != std::string::npos) return LineKind::kKeyValue;
  return LineKind::kOther;
}

std::string CIniFile::ParseSectionName(const std::string& line) {
  return Trim(std::string_view(line).substr(1, line.size() - 2));
}

CIniSection* CIniFile::FindSection(std::string_view name) {
  for (CIniSection& section : sections_) {
    if (EqualsNoCase(section.name, name)) return &section;
  }
  return nullptr;
}

const CIniSection* CIniFile::FindSection(std::string_view name) const {
  for (const CIniSection& section : sections_) {
    if (EqualsNoCase(section.name, name)) return &section;
  }
  return nullptr;
}

CIniSection* CIniFile::GetOrAddSection(const std::string& name) {
  if (CIniSection* section = FindSection(name)) return section;
  sections_.push_back({name, {}});
  return &sections_.back();
}

// A quoted key may hold '=': "\"a=b\" = 1" gives the key a=b. The closing quote must not be the
// last character. A quoted value ends at its closing quote, or at the end of the line if there is
// none. An unquoted value stops at the first ';' and is trimmed, so "k = 5 ; note" gives "5".
bool CIniFile::ParseKeyValue(const std::string& line, std::string& key, std::string& value) {
  key.clear();
  value.clear();
  std::size_t i = 0;
  if (line[0] == '"') {
    const auto close = line.find('"', 1);
    // A key made only of quotes ("") passes here but fails the empty check below.
    if (close == std::string::npos || close + 1 >= line.size()) return false;
    key = line.substr(1, close - 1);
    i = close + 1;
  } else {
    const auto equals = line.find('=');
    key = Trim(std::string_view(line).substr(0, equals));
    i = equals;
  }
  if (key.empty()) return false;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i >= line.size() || line[i] != '=') return false;
  ++i;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i < line.size() && line[i] == '"') {
    const auto close = line.find('"', i + 1);
    value = line.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
  } else {
    const auto semicolon = line.find(';', i);
    value = Trim(std::string_view(line).substr(i, semicolon == std::string::npos ? std::string::npos : semicolon - i));
  }
  return true;
}

// When several entries share a key ignoring case, the first one wins.
bool CIniFile::FindKey(const CIniSection& section, std::string_view key, std::string& foundKey,
                       std::string& value) {
  for (const CIniEntry& entry : section.entries) {
    if (EqualsNoCase(entry.key, key)) {
      foundKey = entry.key;
      value = entry.value;
      return true;
    }
  }
  return false;
}

std::string CIniFile::GetString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const {
  const CIniSection* found = FindSection(section);
  std::string foundKey;
  std::string value;
  if (found && FindKey(*found, key, foundKey, value)) return value;
  return std::string(defaultValue);
}

int CIniFile::GetInt(std::string_view section, std::string_view key, int defaultValue) const {
  const CIniSection* found = FindSection(section);
  std::string foundKey;
  std::string value;
  if (!found || !FindKey(*found, key, foundKey, value)) return defaultValue;
  // The cast keeps all 32 bits, so "4294967295" and overflowing text both give -1, and "12abc"
  // gives 12.
  return static_cast<int>(static_cast<std::uint32_t>(StrToUl32(value)));
}

BOOL CIniFile::Set(const std::string& section, const std::string& key, const std::string& value) {
  // An unknown section is added even when the key is new to it.
  CIniSection* target = GetOrAddSection(section);
  for (CIniEntry& entry : target->entries) {
    if (EqualsNoCase(entry.key, key)) {
      entry.key = key;
      entry.value = value;
      return TRUE;
    }
  }
  target->entries.push_back({key, value});
  return TRUE;
}

BOOL CIniFile::Save(std::string_view path) const {
  std::string text;
  for (const CIniSection& section : sections_) {
    text += "[" + section.name + "]\r\n";
    // The value is written unquoted, so a value holding ';' is read back only up to that
    // character.
    for (const CIniEntry& entry : section.entries) text += entry.key + " = " + entry.value + "\r\n";
    text += "\r\n";
  }
  // The text replaces the file whole (a new file renamed over it), so a
  // save that fails part-way (a full disk) leaves the settings as they were,
  // and reports why in the last error. A link (the installed program
  // folder's config.ini) stays: the file it leads to is replaced.
  return platform::fs::ReplaceFileContent(path, text);
}
