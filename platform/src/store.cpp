/*
 * Keeps a Windows-like registry, desktop settings and named journals as files under the configured
 * store folder. A registry key is a folder whose name is %-encoded and matched without regard to
 * ASCII case. Its values are lines in a .values file, and a .protected file refuses writes and new
 * subkeys there. Handles are either the three hive constants or numbers handed out by NewHandle
 * and kept in g_openKeys. The taskbar, accessibility and screen-saver settings share one
 * name=value desktop file, read again on every call. Every file is replaced whole by writing a
 * temporary and renaming it.
 */
#include "platform/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <string_view>
#include <vector>

#include "platform/codepage.h"
#include "platform/error.h"
#include "platform/settings.h"

namespace platform {
namespace {

// One lock for every reader and writer of the store in the process, and for
// the table of open keys.
std::mutex g_storeMutex;

// Kept inside the key's folder; the leading dot keeps it apart from subkey folders, whose encoded
// names never start with '.'.
constexpr const char* kValuesFile = ".values";
// Its presence in a key's folder refuses write access and new subkeys there.
constexpr const char* kProtectedFile = ".protected";
// Asking for any of these bits makes opening a protected key fail.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | 0x10000 /* DELETE */ |
                                0x40000 /* WRITE_DAC */ | 0x80000 /* WRITE_OWNER */;

// ---- files ----

std::string StoreDir() { return GetSettings().systemStoreDir; }

// Makes each prefix ending at a '/' in turn, then checks that the whole path is a folder. Example:
// "/a/b" skips "", then makes "/a" and "/a/b". Existing folders are fine, but a file in the last
// place gives ERROR_PATH_NOT_FOUND.
DWORD MakeDirectories(const std::string& path) {
  std::string prefix;
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    prefix = path.substr(0, slash);
    at = slash + 1;
    if (prefix.empty()) continue;
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return ErrnoToWin32(errno);
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return ErrnoToWin32(errno);
  return S_ISDIR(st.st_mode) ? ERROR_SUCCESS : ERROR_PATH_NOT_FOUND;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Empty optional when the file is missing.
std::optional<std::string> ReadFile(const std::string& path) {
  // A missing or unopenable file gives nullopt; a read error after opening returns what was read
  // so far.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string data;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read cut short by a signal is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

// Writes the whole file aside and renames it over the old one, so a reader
// sees either the old or the new contents, never a part. With syncFolder the
// rename itself is flushed too, so it survives a power cut.
DWORD WriteFileAtomic(const std::string& path, const std::string& content, bool syncFolder = false) {
  // The pid suffix keeps processes from sharing a temporary, and within the process the store
  // mutex held by every caller does.
  const std::string temp = path + ".tmp" + std::to_string(::getpid());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return ErrnoToWin32(errno);
  std::size_t done = 0;
  int error = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // The data is flushed before the rename, so the name never points at contents that were not
  // written.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  // On any failure the temporary is removed and the old file stays as it was.
  if (error != 0) {
    ::unlink(temp.c_str());
    return ErrnoToWin32(error);
  }
  if (syncFolder) {
    const std::size_t slash = path.rfind('/');
    // The file's folder: "." for a bare name and "/" for a file at the root.
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
  }
  return ERROR_SUCCESS;
}

// ---- names ----

// Key names become folder names: '/', '%', a leading '.' (kept for the
// store's own files) and bytes outside printable ASCII are written as %XX.
std::string EncodeName(std::string_view name) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    // Example: ".cfg/x" becomes "%2Ecfg%2Fx", while a '.' after the first byte is kept.
    if (c < 0x20 || c >= 0x7F || c == '/' || c == '%' || (i == 0 && c == '.')) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reverses EncodeName; a '%' without two hex digits after it is kept as it is, so names written by
// hand still decode.
std::string DecodeName(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '%' && i + 2 < name.size() && HexDigit(name[i + 1]) >= 0 && HexDigit(name[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexDigit(name[i + 1]) * 16 + HexDigit(name[i + 2])));
      i += 2;
    } else {
      out.push_back(name[i]);
    }
  }
  return out;
}

// Names compare as the registry compares them: by character, without regard
// to case.
std::u16string Folded(std::string_view ansi) {
  // Only A to Z are folded, after conversion to UTF-16, so other letters compare by exact code
  // unit.
  std::u16string wide = AnsiToWide(ansi);
  for (char16_t& c : wide) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return wide;
}

bool SameName(std::string_view a, std::string_view b) { return Folded(a) == Folded(b); }

// The subfolder of dir that stands for the key name, found without regard to
// case; empty when there is none.
std::string FindChildFolder(const std::string& dir, const std::string& name) {
  // The exact encoding is tried first, which avoids a scan in the usual case. The scan skips
  // dot-entries, and when several case variants exist the first one met is taken.
  const std::string exact = EncodeName(name);
  if (IsDirectory(dir + "/" + exact)) return exact;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return {};
  std::string found;
  const std::u16string wanted = Folded(name);
  while (const dirent* entry = ::readdir(d)) {
    if (entry->d_name[0] == '.') continue;
    if (Folded(DecodeName(entry->d_name)) == wanted && IsDirectory(dir + "/" + entry->d_name)) {
      found = entry->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

// ---- keys ----

constexpr int kHiveCount = 3;
// Index i is the hive whose handle is 0x80000000 + i.
const char* const kHiveNames[kHiveCount] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"};

// Handles from 0x80000000 to 0x80000002 are the hive roots and give 0 to 2; anything else gives
// -1.
int HiveOf(HKEY key) {
  const auto value = reinterpret_cast<std::uintptr_t>(key);
  if (value >= 0x80000000U && value < 0x80000000U + kHiveCount) return static_cast<int>(value - 0x80000000U);
  return -1;
}

struct OpenKey {
  int hive = 0;
  std::vector<std::string> path;  // key names below the hive
  // The rights asked for at open, without the WOW64 bits; OpenKeyValues checks them.
  REGSAM access = 0;
};

std::map<std::uintptr_t, OpenKey> g_openKeys;
// Handed-out handles start here and step by 4, well away from the hive range, so every open gets a
// new number.
std::uintptr_t g_nextHandle = 0x1000;

// A hive handle always resolves to its root with full access without being opened; any other
// handle must be in g_openKeys.
bool LookUp(HKEY key, OpenKey& out) {
  const int hive = HiveOf(key);
  if (hive >= 0) {
    out = OpenKey{hive, {}, KEY_ALL_ACCESS};
    return true;
  }
  const auto it = g_openKeys.find(reinterpret_cast<std::uintptr_t>(key));
  if (it == g_openKeys.end()) return false;
  out = it->second;
  return true;
}

HKEY NewHandle(OpenKey key) {
  const std::uintptr_t handle = g_nextHandle;
  g_nextHandle += 4;
  g_openKeys[handle] = std::move(key);
  return reinterpret_cast<HKEY>(handle);
}

// Splits "a\\b\\c" into its names; a final backslash is allowed.
bool SplitSubKey(const char* subKey, std::vector<std::string>& names) {
  // A null or empty subKey names the key itself. An empty name before or between backslashes
  // fails, as in "\a" or "a\\b", while a single trailing backslash, as in "a\", is accepted.
  if (!subKey || !*subKey) return true;
  std::string_view rest(subKey);
  while (!rest.empty()) {
    const std::size_t slash = rest.find('\\');
    const std::string_view name = rest.substr(0, slash);
    if (name.empty()) return false;
    names.emplace_back(name);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return true;
}

// Example: hive 2 gives the store folder followed by /registry/HKEY_LOCAL_MACHINE.
std::string HiveDir(int hive) { return StoreDir() + "/registry/" + kHiveNames[hive]; }

struct Resolved {
  std::string folder;
  std::vector<std::string> path;  // names as stored
  // Set when at least one folder was made along the path.
  bool created = false;
};

// Finds (or, when create is set, makes) the folder of a key.
DWORD ResolveKey(int hive, const std::vector<std::string>& names, bool create, Resolved& out) {
  // With no store folder configured, every key is refused.
  if (StoreDir().empty()) return ERROR_PATH_NOT_FOUND;
  out.folder = HiveDir(hive);
  out.path.clear();
  out.created = false;
  if (create) {
    const DWORD made = MakeDirectories(out.folder);
    if (made != ERROR_SUCCESS) return made;
  }
  for (const std::string& name : names) {
    std::string child = FindChildFolder(out.folder, name);
    if (child.empty()) {
      if (!create) return ERROR_FILE_NOT_FOUND;
      // A protected parent refuses new subkeys, though existing ones are still found.
      if (FileExists(out.folder + "/" + kProtectedFile)) return ERROR_ACCESS_DENIED;
      child = EncodeName(name);
      // A folder made meanwhile by another process is accepted.
      if (::mkdir((out.folder + "/" + child).c_str(), 0755) != 0 && errno != EEXIST) return ErrnoToWin32(errno);
      out.created = true;
    }
    out.folder += "/" + child;
    // The path keeps the spelling found on disk, so titles and later opens use the stored case.
    out.path.push_back(DecodeName(child));
  }
  return ERROR_SUCCESS;
}

// Example: hive 1 with the path Software, App gives HKEY_CURRENT_USER\Software\App.
std::string KeyTitle(int hive, const std::vector<std::string>& path) {
  std::string title = kHiveNames[hive];
  for (const std::string& name : path) title += "\\" + name;
  return title;
}

// ---- values ----

struct Value {
  std::string name;  // empty: the default value
  DWORD type = REG_NONE;
  std::string data;
};

// Quotes the bytes, escapes quote, backslash, zero, line feed, return and tab by letter, and
// writes other non-printable bytes as \xNN, so each value fits on one line.
void AppendEscaped(std::string& out, std::string_view bytes) {
  static const char* kHex = "0123456789ABCDEF";
  out.push_back('"');
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\0': out += "\\0"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          out += "\\x";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

// Reads a quoted, escaped text at line[at]; moves at past it.
bool ParseEscaped(std::string_view line, std::size_t& at, std::string& out) {
  // Fails without an opening quote, on a lone trailing backslash, on a bad \x, or when the text
  // ends before the closing quote; any other escaped character stands for itself.
  if (at >= line.size() || line[at] != '"') return false;
  ++at;
  out.clear();
  while (at < line.size()) {
    const char c = line[at++];
    if (c == '"') return true;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (at >= line.size()) return false;
    const char e = line[at++];
    switch (e) {
      case '0': out.push_back('\0'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'x': {
        // Exactly two hex digits are needed; for example \x0A gives a line feed.
        if (at + 2 > line.size() || HexDigit(line[at]) < 0 || HexDigit(line[at + 1]) < 0) return false;
        out.push_back(static_cast<char>(HexDigit(line[at]) * 16 + HexDigit(line[at + 1])));
        at += 2;
        break;
      }
      default: out.push_back(e); break;  // '\\', '"'
    }
  }
  return false;
}

// A line is the name (or @ for the default value), '=', then type and data. Strings are quoted,
// and a 4-byte DWORD is "dword:" with 8 hex digits. Anything else, a DWORD of another size
// included, is hex(type) with comma-separated bytes. Example: DWORD 255 named n gives
// "n"=dword:000000ff.
std::string FormatValue(const Value& v) {
  std::string line;
  if (v.name.empty()) {
    line = "@";
  } else {
    AppendEscaped(line, v.name);
  }
  line.push_back('=');
  if (v.type == REG_SZ || v.type == REG_EXPAND_SZ) {
    line += v.type == REG_SZ ? "sz:" : "expand_sz:";
    AppendEscaped(line, v.data);
  } else if (v.type == REG_DWORD && v.data.size() == 4) {
    DWORD number = 0;
    // The bytes are taken in the machine's order, the same order ParseValue writes them back in.
    std::memcpy(&number, v.data.data(), 4);
    char text[16];
    std::snprintf(text, sizeof text, "dword:%08x", number);
    line += text;
  } else {
    line += "hex(" + std::to_string(v.type) + "):";
    char text[4];
    for (std::size_t i = 0; i < v.data.size(); ++i) {
      std::snprintf(text, sizeof text, "%02x", static_cast<unsigned char>(v.data[i]));
      if (i > 0) line.push_back(',');
      line += text;
    }
  }
  return line;
}

// The inverse of FormatValue; a quoted empty name is refused, since the default value is written
// as @.
bool ParseValue(std::string_view line, Value& v) {
  std::size_t at = 0;
  if (line.empty()) return false;
  if (line[0] == '@') {
    v.name.clear();
    at = 1;
  } else if (!ParseEscaped(line, at, v.name) || v.name.empty()) {
    return false;
  }
  if (at >= line.size() || line[at++] != '=') return false;
  const std::size_t colon = line.find(':', at);
  if (colon == std::string_view::npos) return false;
  const std::string_view kind = line.substr(at, colon - at);
  at = colon + 1;
  const std::string_view rest = line.substr(at);
  if (kind == "sz" || kind == "expand_sz") {
    v.type = kind == "sz" ? REG_SZ : REG_EXPAND_SZ;
    // Nothing may follow the closing quote.
    return ParseEscaped(line, at, v.data) && at == line.size();
  }
  if (kind == "dword") {
    // Exactly eight hex digits; fewer or more fail.
    if (rest.size() != 8) return false;
    DWORD number = 0;
    for (const char c : rest) {
      if (HexDigit(c) < 0) return false;
      number = number * 16 + static_cast<DWORD>(HexDigit(c));
    }
    v.type = REG_DWORD;
    v.data.assign(reinterpret_cast<const char*>(&number), 4);
    return true;
  }
  if (kind.size() > 5 && kind.substr(0, 4) == "hex(" && kind.back() == ')') {
    const std::string number(kind.substr(4, kind.size() - 5));
    char* end = nullptr;
    const unsigned long type = std::strtoul(number.c_str(), &end, 10);
    // strtoul must use all the text inside the parentheses, so hex() with no digits fails.
    if (number.empty() || *end != '\0' || type > 0xFFFFFFFFUL) return false;
    v.type = static_cast<DWORD>(type);
    v.data.clear();
    // Each byte is two hex digits followed by a comma unless it is last; an empty list gives empty
    // data. Example: "0a,ff" gives two bytes.
    for (std::size_t i = 0; i < rest.size(); i += 3) {
      if (i + 2 > rest.size() || HexDigit(rest[i]) < 0 || HexDigit(rest[i + 1]) < 0) return false;
      if (i + 2 < rest.size() && rest[i + 2] != ',') return false;
      v.data.push_back(static_cast<char>(HexDigit(rest[i]) * 16 + HexDigit(rest[i + 1])));
    }
    return true;
  }
  return false;
}

// Lines that cannot be read (a hand edit gone wrong) are passed over.
std::vector<Value> ReadValues(const std::string& folder) {
  std::vector<Value> values;
  const std::optional<std::string> text = ReadFile(folder + "/" + kValuesFile);
  if (!text) return values;
  std::string_view rest(*text);
  while (!rest.empty()) {
    const std::size_t eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 1);
    // A return before the line feed is dropped, so files saved with CRLF read the same.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Blank lines and lines starting with ';' or '#' are comments, which is where the key's title
    // line goes.
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    Value v;
    // Values keep file order, duplicates included; FindValue takes the first.
    if (ParseValue(line, v)) values.push_back(std::move(v));
  }
  return values;
}

DWORD WriteValues(const std::string& folder, const std::string& title, const std::vector<Value>& values) {
  // The key's name heads the file as a comment of one line: a control
  // character in the name (a line feed above all) is written as \xNN, so no
  // part of the name can be read back as a value.
  std::string text = "; ";
  for (const char ch : title) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      text += escaped;
    } else {
      text.push_back(ch);
    }
  }
  text += "\n";
  for (const Value& v : values) text += FormatValue(v) + "\n";
  // Rewrites the whole file with the values in the given order.
  return WriteFileAtomic(folder + "/" + kValuesFile, text);
}

// Matches without regard to case, as SameName does; the empty name finds the default value.
std::vector<Value>::iterator FindValue(std::vector<Value>& values, std::string_view name) {
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (SameName(it->name, name)) return it;
  }
  return values.end();
}

// ---- desktop ----

struct Desktop {
  // Defaults used when the desktop file is missing or one of its fields cannot be read.
  DWORD taskbarState = ABS_ALWAYSONTOP;
  DWORD screenSaverActive = TRUE;
  STICKYKEYS sticky{sizeof(STICKYKEYS), 0x1FE};
  TOGGLEKEYS toggle{sizeof(TOGGLEKEYS), 0x3E};
  FILTERKEYS filter{sizeof(FILTERKEYS), 0x7E, 1000, 1000, 500, 0};
};

// Maps each desktop-file name to its field, and unknown names give null, which reading ignores.
// kDesktopFields must list only names known here, since WriteDesktop uses the result unchecked.
DWORD* FieldOf(Desktop& d, std::string_view name) {
  if (name == "taskbar.state") return &d.taskbarState;
  if (name == "screensaver.active") return &d.screenSaverActive;
  if (name == "stickykeys.flags") return &d.sticky.dwFlags;
  if (name == "togglekeys.flags") return &d.toggle.dwFlags;
  if (name == "filterkeys.flags") return &d.filter.dwFlags;
  if (name == "filterkeys.wait") return &d.filter.iWaitMSec;
  if (name == "filterkeys.delay") return &d.filter.iDelayMSec;
  if (name == "filterkeys.repeat") return &d.filter.iRepeatMSec;
  if (name == "filterkeys.bounce") return &d.filter.iBounceMSec;
  return nullptr;
}

// The order in which the fields are written.
const char* const kDesktopFields[] = {"taskbar.state",    "screensaver.active", "stickykeys.flags",
                                      "togglekeys.flags", "filterkeys.flags",   "filterkeys.wait",
                                      "filterkeys.delay", "filterkeys.repeat",  "filterkeys.bounce"};

std::string DesktopFile() { return StoreDir() + "/desktop"; }

// The "name=value" lines of a text, each given to `take`; lines without '='
// are skipped.
template <typename Take>
void ForEachNameValue(std::string_view text, Take take) {
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    const std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    const std::size_t equals = line.find('=');
    // Split at the first '=', so a value may itself hold '='; a CRLF line keeps its '\r' on the
    // value.
    if (equals != std::string_view::npos) take(line.substr(0, equals), line.substr(equals + 1));
  }
}

Desktop ReadDesktop() {
  Desktop d;
  const std::optional<std::string> text = ReadFile(DesktopFile());
  if (!text) return d;
  ForEachNameValue(*text, [&d](std::string_view name, std::string_view valueText) {
    DWORD* field = FieldOf(d, name);
    if (!field) return;
    const std::string number(valueText);
    char* end = nullptr;
    errno = 0;
    // Base 0 accepts decimal, 0x-hex and leading-zero octal, which covers the 0x form written for
    // flags.
    const unsigned long value = std::strtoul(number.c_str(), &end, 0);
    // Empty text, overflow and trailing junk leave the default; only a trailing '\r' is allowed.
    if (number.empty() || errno != 0 || (*end != '\0' && *end != '\r') || value > 0xFFFFFFFFUL) return;
    *field = static_cast<DWORD>(value);
  });
  return d;
}

// Makes the store folder first, then writes every field, flags as 0x-hex and the rest as decimal,
// for example filterkeys.wait=1000.
DWORD WriteDesktop(Desktop d) {
  if (StoreDir().empty()) return ERROR_PATH_NOT_FOUND;
  const DWORD made = MakeDirectories(StoreDir());
  if (made != ERROR_SUCCESS) return made;
  std::string text;
  for (const char* name : kDesktopFields) {
    const DWORD value = *FieldOf(d, name);
    char line[64];
    const bool hex = std::string_view(name).ends_with(".flags");
    std::snprintf(line, sizeof line, hex ? "%s=0x%08X\n" : "%s=%u\n", name, value);
    text += line;
  }
  return WriteFileAtomic(DesktopFile(), text);
}

template <typename Record>
bool ValidRecord(UINT uiParam, const void* pvParam) {
  // Both the size passed in and the record's own cbSize must equal the structure's size.
  return pvParam && uiParam == sizeof(Record) && static_cast<const Record*>(pvParam)->cbSize == sizeof(Record);
}

// Finds (or, with create, makes) the key named by subKey below an open key.
// g_storeMutex must be held.
DWORD ResolveSubKey(HKEY key, const char* subKey, bool create, OpenKey& base, Resolved& resolved) {
  if (!LookUp(key, base)) return ERROR_INVALID_HANDLE;
  // The names are appended to the open key's stored path, so subKey is relative to it.
  std::vector<std::string> names = base.path;
  if (!SplitSubKey(subKey, names)) return ERROR_BAD_PATHNAME;
  return ResolveKey(base.hive, names, create, resolved);
}

// Opens (or, with create, makes) a key below an open one and hands out a
// handle with the rights asked for; a write-protected key opens for reading
// only.
LSTATUS OpenOrCreateKey(HKEY key, const char* subKey, REGSAM samDesired, bool create, HKEY* result,
                        DWORD* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(g_storeMutex);
  OpenKey base;
  Resolved resolved;
  const DWORD status = ResolveSubKey(key, subKey, create, base, resolved);
  if (status != ERROR_SUCCESS) return static_cast<LSTATUS>(status);
  // A protected key still opens when no write right is asked for; creating a child of a protected
  // key has already failed in ResolveKey.
  if ((samDesired & kWriteRights) != 0 && FileExists(resolved.folder + "/" + kProtectedFile)) {
    return ERROR_ACCESS_DENIED;
  }
  // The new handle keeps the path as stored on disk, with the WOW64 bits taken out of its access.
  if (disposition) *disposition = resolved.created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = NewHandle(OpenKey{base.hive, resolved.path, samDesired & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY)});
  return ERROR_SUCCESS;
}

// The values of an open key, for an operation that needs the access right;
// with makeRoot, a hive's root is made when it does not exist yet (the first
// write to it). g_storeMutex must be held.
DWORD OpenKeyValues(HKEY key, REGSAM right, bool makeRoot, OpenKey& open, Resolved& resolved,
                    std::vector<Value>& values) {
  if (!LookUp(key, open)) return ERROR_INVALID_HANDLE;
  // Rights are checked against what the handle was opened with; hive handles have all of them.
  if ((open.access & right) == 0) return ERROR_ACCESS_DENIED;
  DWORD result = ResolveKey(open.hive, open.path, false, resolved);
  // Only a hive root is made here, and only for writes; a missing subkey stays
  // ERROR_FILE_NOT_FOUND.
  if (result == ERROR_FILE_NOT_FOUND && open.path.empty() && makeRoot) {
    result = ResolveKey(open.hive, open.path, true, resolved);
  }
  // A key without a values file reads as having no values.
  if (result == ERROR_SUCCESS) values = ReadValues(resolved.folder);
  return result;
}

}  // namespace

// ---- registry ----

LSTATUS RegOpenKeyEx(HKEY key, const char* subKey, DWORD /*options*/, REGSAM samDesired, HKEY* result) {
  return OpenOrCreateKey(key, subKey, samDesired, false, result, nullptr);
}

LSTATUS RegCreateKeyEx(HKEY key, const char* subKey, DWORD /*reserved*/, const char* /*className*/,
                       DWORD /*options*/, REGSAM samDesired, const void* /*securityAttributes*/, HKEY* result,
                       DWORD* disposition) {
  return OpenOrCreateKey(key, subKey, samDesired, true, result, disposition);
}

LSTATUS RegQueryValueEx(HKEY key, const char* valueName, DWORD* /*reserved*/, DWORD* type, BYTE* data,
                        DWORD* dataSize) {
  // Data without a size to bound it is refused.
  if (data && !dataSize) return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(g_storeMutex);
  OpenKey open;
  Resolved resolved;
  std::vector<Value> values;
  const DWORD opened = OpenKeyValues(key, KEY_QUERY_VALUE, false, open, resolved, values);
  if (opened != ERROR_SUCCESS) return static_cast<LSTATUS>(opened);
  const auto it = FindValue(values, valueName ? valueName : "");
  if (it == values.end()) return ERROR_FILE_NOT_FOUND;
  if (type) *type = it->type;
  const auto size = static_cast<DWORD>(it->data.size());
  // With no dataSize the call only reports that the value exists, and its type.
  if (!dataSize) return ERROR_SUCCESS;
  if (data) {
    // Too small a buffer gets the needed size and ERROR_MORE_DATA, with nothing copied. A null
    // data pointer just receives the size. Example: a 10-byte value with *dataSize 4 sets it to
    // 10.
    if (*dataSize < size) {
      *dataSize = size;
      return ERROR_MORE_DATA;
    }
    std::memcpy(data, it->data.data(), size);
  }
  *dataSize = size;
  return ERROR_SUCCESS;
}

LSTATUS RegSetValueEx(HKEY key, const char* valueName, DWORD /*reserved*/, DWORD type, const BYTE* data,
                      DWORD dataSize) {
  // Zero-size data may be null, and the value then holds no bytes.
  if (!data && dataSize != 0) return ERROR_NOACCESS;
  std::lock_guard lock(g_storeMutex);
  OpenKey open;
  Resolved resolved;
  std::vector<Value> values;
  const DWORD opened = OpenKeyValues(key, KEY_SET_VALUE, true, open, resolved, values);
  if (opened != ERROR_SUCCESS) return static_cast<LSTATUS>(opened);
  const std::string name = valueName ? valueName : "";
  // A name matching in another case is overwritten and keeps its stored spelling; a new name is
  // appended.
  auto it = FindValue(values, name);
  if (it == values.end()) {
    values.push_back(Value{name, type, {}});
    it = values.end() - 1;
  }
  it->type = type;
  it->data.assign(reinterpret_cast<const char*>(data), dataSize);
  return static_cast<LSTATUS>(WriteValues(resolved.folder, KeyTitle(open.hive, resolved.path), values));
}

LSTATUS RegDeleteValue(HKEY key, const char* valueName) {
  std::lock_guard lock(g_storeMutex);
  OpenKey open;
  Resolved resolved;
  std::vector<Value> values;
  const DWORD opened = OpenKeyValues(key, KEY_SET_VALUE, false, open, resolved, values);
  if (opened != ERROR_SUCCESS) return static_cast<LSTATUS>(opened);
  const auto it = FindValue(values, valueName ? valueName : "");
  if (it == values.end()) return ERROR_FILE_NOT_FOUND;
  values.erase(it);
  return static_cast<LSTATUS>(WriteValues(resolved.folder, KeyTitle(open.hive, resolved.path), values));
}

LSTATUS RegCloseKey(HKEY key) {
  // Closing a hive handle does nothing and succeeds.
  if (HiveOf(key) >= 0) return ERROR_SUCCESS;
  std::lock_guard lock(g_storeMutex);
  // Closing a handle twice gives ERROR_INVALID_HANDLE the second time.
  return g_openKeys.erase(reinterpret_cast<std::uintptr_t>(key)) == 1 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegSetKeyWriteProtected(HKEY key, const char* subKey, bool writeProtected) {
  std::lock_guard lock(g_storeMutex);
  OpenKey base;
  Resolved resolved;
  // Only an existing key can be marked or unmarked.
  const DWORD found = ResolveSubKey(key, subKey, false, base, resolved);
  if (found != ERROR_SUCCESS) return static_cast<LSTATUS>(found);
  const std::string marker = resolved.folder + "/" + kProtectedFile;
  if (!writeProtected) {
    // Removing a marker that is not there succeeds.
    if (::unlink(marker.c_str()) != 0 && errno != ENOENT) return static_cast<LSTATUS>(ErrnoToWin32(errno));
    return ERROR_SUCCESS;
  }
  return static_cast<LSTATUS>(WriteFileAtomic(marker, "write-protected\n"));
}

// ---- taskbar ----

UINT_PTR SHAppBarMessage(DWORD message, APPBARDATA* data) {
  std::lock_guard lock(g_storeMutex);
  // Each call reads the desktop file, so a change made by another process is seen.
  if (message == ABM_GETSTATE) return ReadDesktop().taskbarState;
  if (message == ABM_SETSTATE && data) {
    Desktop d = ReadDesktop();
    // Only the auto-hide and always-on-top bits of lParam are kept.
    d.taskbarState = static_cast<DWORD>(data->lParam) & (ABS_AUTOHIDE | ABS_ALWAYSONTOP);
    WriteDesktop(d);
    return TRUE;
  }
  // Any other message, and ABM_SETSTATE without data, returns 0.
  return 0;
}

// ---- accessibility and screen saver ----

BOOL SystemParametersInfo(UINT action, UINT uiParam, void* pvParam, UINT /*winIni*/) {
  std::lock_guard lock(g_storeMutex);
  Desktop d = ReadDesktop();
  bool set = false;
  bool valid = true;
  // Each record is read into or written from the caller's structure after
  // its size has been checked.
  const auto getRecord = [&](const auto& field) {
    using Record = std::remove_cv_t<std::remove_reference_t<decltype(field)>>;
    // valid is set by this assignment, so a bad record fails the whole call.
    if ((valid = ValidRecord<Record>(uiParam, pvParam))) *static_cast<Record*>(pvParam) = field;
  };
  const auto setRecord = [&](auto& field) {
    using Record = std::remove_reference_t<decltype(field)>;
    // set is true only for a record that passed the check, so an invalid one writes nothing.
    if ((valid = set = ValidRecord<Record>(uiParam, pvParam))) field = *static_cast<Record*>(pvParam);
  };
  switch (action) {
    case SPI_GETSTICKYKEYS: getRecord(d.sticky); break;
    case SPI_SETSTICKYKEYS: setRecord(d.sticky); break;
    case SPI_GETTOGGLEKEYS: getRecord(d.toggle); break;
    case SPI_SETTOGGLEKEYS: setRecord(d.toggle); break;
    case SPI_GETFILTERKEYS: getRecord(d.filter); break;
    case SPI_SETFILTERKEYS: setRecord(d.filter); break;
    case SPI_GETSCREENSAVEACTIVE:
      if ((valid = pvParam != nullptr)) *static_cast<BOOL*>(pvParam) = d.screenSaverActive ? TRUE : FALSE;
      break;
    case SPI_SETSCREENSAVEACTIVE:
      // The new state comes from uiParam, not pvParam, and any nonzero value means active.
      d.screenSaverActive = uiParam ? TRUE : FALSE;
      set = true;
      break;
    default: valid = false; break;
  }
  if (!valid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The file is written only for a set; gets leave it as it is.
  if (set) {
    const DWORD written = WriteDesktop(d);
    if (written != ERROR_SUCCESS) {
      SetLastError(written);
      return FALSE;
    }
  }
  return TRUE;
}

// ---- journals ----

namespace {

// Journal names go into the file name unencoded.
std::string JournalFile(const std::string& name) { return StoreDir() + "/" + name + ".journal"; }

// Only printable ASCII is allowed. Names must also be nonempty and hold no '=', so each pair reads
// back as one line split at its first '='.
bool JournalText(std::string_view text, bool isName) {
  for (const char c : text) {
    if (c < 0x20 || c >= 0x7F || (isName && c == '=')) return false;
  }
  return !isName || !text.empty();
}

}  // namespace

bool WriteJournal(const std::string& name, const JournalEntries& entries) {
  std::string text;
  for (const auto& [key, value] : entries) {
    // Any bad pair fails the call before anything is written.
    if (!JournalText(key, true) || !JournalText(value, false)) return false;
    text += key + "=" + value + "\n";
  }
  std::lock_guard lock(g_storeMutex);
  if (StoreDir().empty() || MakeDirectories(StoreDir()) != ERROR_SUCCESS) return false;
  // An empty map writes an empty file, which reads back as an empty journal.
  return WriteFileAtomic(JournalFile(name), text, true) == ERROR_SUCCESS;
}

bool ReadJournal(const std::string& name, JournalEntries& entries) {
  std::optional<std::string> text;
  {
    std::lock_guard lock(g_storeMutex);
    if (StoreDir().empty()) return false;
    text = ReadFile(JournalFile(name));
  }
  // A missing file gives false and leaves entries untouched; a found one replaces them.
  if (!text) return false;
  entries.clear();
  ForEachNameValue(*text, [&entries](std::string_view key, std::string_view value) {
    // A later duplicate key overrides an earlier one.
    if (!key.empty()) entries[std::string(key)] = std::string(value);
  });
  return true;
}

bool DeleteJournal(const std::string& name) {
  std::lock_guard lock(g_storeMutex);
  if (StoreDir().empty()) return true;
  // A journal already gone counts as deleted, as does any journal when no store folder is set.
  return ::unlink(JournalFile(name).c_str()) == 0 || errno == ENOENT;
}

}  // namespace platform
