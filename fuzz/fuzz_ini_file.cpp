// The INI reader (config.ini, the companion programs' settings) on any bytes:
// 8-bit text or UTF-16LE with its mark, and the viewer's settings read from it
// as config.ini and handed to the pages as JSON, which must parse and carry
// the values read. Every section and key the reader reports must
// be found again by the look-ups, and what it saves must load again.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <json/json.h>

#include "Config.h"
#include "FuzzSupport.h"
#include "IniFile.h"
#include "platform/settings.h"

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
  // No value read from a file holds a line feed.
  const std::string missing = "\nmissing\n";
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

bool IsWhite(char c) { return c == ' ' || (c >= 9 && c <= 13); }

bool Plain(const std::string& text, bool key) {
  if (text.empty()) return !key;
  if (IsWhite(text.front()) || IsWhite(text.back()) || text.front() == '"') return false;
  if (key) return text.find('=') == std::string::npos && text.front() != ';' && text.front() != '[';
  return text.find(';') == std::string::npos;
}

bool AllPlain(const CIniFile& ini) {
  for (const auto& section : ini.Sections()) {
    for (const auto& entry : section.entries) {
      if (!Plain(entry.key, true) || !Plain(entry.value, false)) return false;
    }
  }
  return true;
}

bool SameContent(const CIniFile& a, const CIniFile& b) {
  if (a.Sections().size() != b.Sections().size()) return false;
  for (auto x = a.Sections().begin(), y = b.Sections().begin(); x != a.Sections().end(); ++x, ++y) {
    if (x->name != y->name || x->entries.size() != y->entries.size()) return false;
    for (auto e = x->entries.begin(), f = y->entries.begin(); e != x->entries.end(); ++e, ++f) {
      if (e->key != f->key || e->value != f->value) return false;
    }
  }
  return true;
}

// The settings as the pages get them carry the values config.ini gave.
void CheckSettings(const CIniFile& ini) {
  CConfig& config = *CConfig::GetInstance();
  config.Load();
  fuzzsupport::Check(config.serverAddr == ini.GetString("server", "addr", "") &&
                         config.renderMethod == ini.GetString("render", "method", "hwp"),
                     "the settings differ from the file");
  Json::Value root;
  std::string errors;
  const std::string text = config.ToJson();
  const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  fuzzsupport::Check(reader->parse(text.data(), text.data() + text.size(), &root, &errors) && root.isObject(),
                     "the settings' JSON does not parse: " + text);
  fuzzsupport::Check(root["serverAddr"].asString() == config.serverAddr && root["lang"].asString() == config.lang &&
                         root["renderMethod"].asString() == config.renderMethod &&
                         root["serverPort"].asInt() == config.serverPort && root["seatNo"].asInt() == config.seatNo,
                     "the settings' JSON carries other values: " + text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // config.ini is read from the program folder: the folder the input goes to.
  platform::GetSettings().programFile = fuzzsupport::FreshFolder("ini") + "/Examora";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string folder = fuzzsupport::Scratch() + "/ini";
  const std::string input = folder + "/config.ini";
  fuzzsupport::WriteFile(input, std::string_view(reinterpret_cast<const char*>(data), size));

  CIniFile ini;
  const bool loaded = ini.Load(input);
  fuzzsupport::Check(loaded == (size <= CIniFile::kMaxFileSize), "a readable file did not load");
  CheckLookups(ini);
  CheckSettings(ini);

  // What is saved loads again. Save writes keys and values as they stand, so
  // the content comes back unchanged where no key or value holds what the
  // reader takes for syntax (an '=' in a key, a quote, a ';', white space at
  // either end, a line that looks like a comment or a section).
  const std::string saved = folder + "/saved.ini";
  fuzzsupport::Check(ini.Save(saved), "cannot save");
  CIniFile reloaded;
  fuzzsupport::Check(reloaded.Load(saved), "the saved file does not load");
  CheckLookups(reloaded);
  if (AllPlain(ini)) fuzzsupport::Check(SameContent(ini, reloaded), "plain content changed through a save");
  return 0;
}
