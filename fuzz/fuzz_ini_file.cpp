// The INI reader (config.ini, the companion programs' settings) on any bytes:
// 8-bit text or UTF-16LE with its mark. Every section and key it reports must
// be found again by the look-ups, and what it saves must load again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "IniFile.h"

namespace {

bool EqualsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Every section name once (letter case aside), and each key's look-up gives
// the value of its first entry.
void CheckLookups(const CIniFile& ini) {
  const std::string missing("\x01missing", 8);
  const auto& sections = ini.Sections();
  for (auto a = sections.begin(); a != sections.end(); ++a) {
    fuzzsupport::Check(!a->name.empty(), "a section without a name");
    for (auto b = std::next(a); b != sections.end(); ++b) {
      fuzzsupport::Check(!EqualsNoCase(a->name, b->name), "a section twice: " + a->name);
    }
    for (auto entry = a->entries.begin(); entry != a->entries.end(); ++entry) {
      bool first = true;
      for (auto earlier = a->entries.begin(); earlier != entry; ++earlier) {
        if (EqualsNoCase(earlier->key, entry->key)) first = false;
      }
      const std::string found = ini.GetString(a->name, entry->key, missing);
      if (first) {
        fuzzsupport::Check(found == entry->value, "the look-up of " + entry->key + " gives another value");
      } else {
        fuzzsupport::Check(found != missing, "the look-up of " + entry->key + " finds nothing");
      }
      ini.GetInt(a->name, entry->key, -1);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string folder = fuzzsupport::FreshFolder("ini");
  const std::string input = folder + "/config.ini";
  fuzzsupport::WriteFile(input, std::string_view(reinterpret_cast<const char*>(data), size));

  CIniFile ini;
  const bool loaded = ini.Load(input);
  fuzzsupport::Check(loaded == (size <= CIniFile::kMaxFileSize), "a readable file did not load");
  CheckLookups(ini);

  // What is saved loads again, and saving that gives the same text: one pass
  // settles whatever the first load made of the input.
  const std::string saved = folder + "/saved.ini";
  const std::string again = folder + "/again.ini";
  fuzzsupport::Check(ini.Save(saved), "cannot save");
  CIniFile reloaded;
  fuzzsupport::Check(reloaded.Load(saved), "the saved file does not load");
  CheckLookups(reloaded);
  fuzzsupport::Check(reloaded.Save(again), "cannot save again");
  CIniFile settled;
  fuzzsupport::Check(settled.Load(again), "the file saved again does not load");
  const std::string third = folder + "/third.ini";
  fuzzsupport::Check(settled.Save(third), "cannot save a third time");
  fuzzsupport::Check(fuzzsupport::ReadFile(again) == fuzzsupport::ReadFile(third),
                     "saving what was loaded from a saved file changes it");
  return 0;
}
