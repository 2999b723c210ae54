// Reader (and, for the configuration tool, writer) of INI-style text files:
// sections of key/value pairs, looked up without regard to letter case. Text
// is 8-bit in the ANSI code page; a UTF-16LE file with the mark FF FE is
// converted on load.
#pragma once

#include <list>
#include <string>
#include <string_view>

#include "platform/types.h"

struct CIniEntry {
  std::string key;
  std::string value;
};

struct CIniSection {
  std::string name;
  std::list<CIniEntry> entries;
};

class CIniFile {
 public:
  static constexpr unsigned long kMaxFileSize = 1000000;

  CIniFile() = default;
  ~CIniFile();
  CIniFile(const CIniFile&) = delete;
  CIniFile& operator=(const CIniFile&) = delete;

  BOOL Load(std::string_view path);
  std::string GetString(std::string_view section, std::string_view key,
                        std::string_view defaultValue) const;
  int GetInt(std::string_view section, std::string_view key, int defaultValue) const;
  // Sets the first entry of the section whose key equals the key ignoring
  // case (its key text takes the given letter case), or appends the pair to
  // the section; a missing section is appended at the end. Always TRUE.
  BOOL Set(const std::string& section, const std::string& key, const std::string& value);
  // Writes the whole content, in list order, as 8-bit text with CR LF line
  // ends: "[name]", then "key = value" per entry, then an empty line after
  // every section. Nothing is quoted or escaped, and no byte-order mark is
  // written. The text replaces the file whole, through a new file renamed
  // over it (a link keeps leading there: the file it names is replaced).
  // FALSE, with the last error set and the file as it was, when the file
  // cannot be written or the writing fails (a full disk).
  BOOL Save(std::string_view path) const;
  void Clear();

  const std::list<CIniSection>& Sections() const { return sections_; }

 private:
  enum class LineKind { kEmpty, kSection, kComment, kKeyValue, kOther };

  void Decode(const char* buffer, std::size_t size);
  void Parse(const char* text, std::size_t length);
  bool ReadLine();
  static LineKind ClassifyLine(const std::string& line);
  static std::string ParseSectionName(const std::string& line);
  CIniSection* FindSection(std::string_view name);
  const CIniSection* FindSection(std::string_view name) const;
  CIniSection* GetOrAddSection(const std::string& name);
  static bool ParseKeyValue(const std::string& line, std::string& key, std::string& value);
  static bool FindKey(const CIniSection& section, std::string_view key, std::string& foundKey,
                      std::string& value);

  std::list<CIniSection> sections_;
  unsigned codePage_ = 0;  // 0 = the ANSI code page
  std::string currentLine_;
  const char* cursor_ = nullptr;
  long textLength_ = 0;
  long consumed_ = 0;
};
