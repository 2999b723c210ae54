#include "CursorRestore.h"

#include <strings.h>

#include <cstring>

#include "platform/fs.h"
#include "platform/store.h"

namespace pointfix {

namespace fs = platform::fs;

namespace {

constexpr const char* kProgramName = "hwp.exe";

// Where the text holds the word, ignoring case, searched character by
// character of the ANSI code page: a lead byte (0x81 to 0xFE) takes its trail
// byte with it, so a trail byte never starts a match.
std::size_t FindAnsiNoCase(std::string_view text, std::string_view word) {
  for (std::size_t i = 0; i < text.size();) {
    if (text.size() - i >= word.size() && strncasecmp(text.data() + i, word.data(), word.size()) == 0) return i;
    const auto byte = static_cast<unsigned char>(text[i]);
    i += byte >= 0x81 && byte <= 0xFE && i + 1 < text.size() ? 2 : 1;
  }
  return std::string_view::npos;
}

}  // namespace

std::string HwpFolderOf(std::string_view value) {
  const std::size_t program = FindAnsiNoCase(value, kProgramName);
  const std::string_view path = program == std::string_view::npos ? value : value.substr(0, program);
  for (std::size_t i = path.size(); i-- > 1;) {
    if (fs::IsSeparator(path[i])) return std::string(value.substr(0, i + 1));
  }
  return std::string(value);
}

namespace {

// The key's default value as text, or false when it is missing, too long,
// of another type or not terminated.
bool ReadProgramPath(platform::HKEY key, std::string& text) {
  BYTE buffer[kValueBufferSize] = {};
  DWORD size = sizeof(buffer);
  DWORD type = platform::REG_NONE;
  if (platform::RegQueryValueEx(key, nullptr, nullptr, &type, buffer, &size) != ERROR_SUCCESS) return false;
  if (type != platform::REG_SZ && type != platform::REG_EXPAND_SZ) return false;
  if (size > 0 && buffer[size - 1] != 0) return false;
  const char* chars = reinterpret_cast<const char*>(buffer);
  text.assign(chars, strnlen(chars, size));
  return true;
}

// Puts the backup's bytes in the cursor file's place. The backup is read
// without following a link; the new content goes into a new file of the
// folder that is then renamed over the cursor file, so a cursor file that
// is a link is replaced itself and nothing is written through it.
void CopyBackBackup(const std::string& folder) {
  const std::string backup = folder + kCursorBackup;
  const std::string cursor = folder + kCursorFile;
  const DWORD attributes = fs::GetFileAttributes(backup);
  // No backup, or a backup that is a link or a folder: nothing to restore.
  if (attributes == fs::INVALID_FILE_ATTRIBUTES ||
      (attributes & (fs::FILE_ATTRIBUTE_REPARSE_POINT | fs::FILE_ATTRIBUTE_DIRECTORY))) {
    return;
  }
  fs::File source;
  std::string bytes;
  if (!source.Open(backup, fs::File::kRead, fs::File::kShareRead, fs::File::kOpenExisting, false,
                   /*followLinks=*/false) ||
      !source.ReadAll(bytes)) {
    return;
  }
  source.Close();
  std::string fresh;
  if (fs::GetTempFileName(folder, "MCK", fresh) == 0) return;
  // A copy that cannot be put in place leaves no new file behind.
  if (!fs::WriteWholeFile(fresh, bytes) || !fs::MoveFileEx(fresh, cursor, fs::MOVEFILE_REPLACE_EXISTING)) {
    fs::DeleteFile(fresh);
  }
}

}  // namespace

void RestoreCursorFile() {
  platform::HKEY key = nullptr;
  if (platform::RegOpenKeyEx(platform::HKEY_CLASSES_ROOT, kHwpServerKey, 0,
                             platform::KEY_READ | platform::KEY_WRITE, &key) != ERROR_SUCCESS) {
    return;
  }
  std::string programPath;
  if (ReadProgramPath(key, programPath)) CopyBackBackup(HwpFolderOf(programPath));
  platform::RegCloseKey(key);
}

}  // namespace pointfix
