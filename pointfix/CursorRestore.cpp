#include "CursorRestore.h"

#include <cstring>

#include "platform/fs.h"
#include "platform/store.h"

namespace pointfix {

std::string HwpFolderOf(std::string_view value) {
  for (std::size_t i = value.size(); i-- > 1;) {
    if (value[i] == '\\') return std::string(value.substr(0, i + 1));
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

}  // namespace

void RestoreCursorFile() {
  platform::HKEY key = nullptr;
  if (platform::RegOpenKeyEx(platform::HKEY_CLASSES_ROOT, kHwpServerKey, 0,
                             platform::KEY_READ | platform::KEY_WRITE, &key) != ERROR_SUCCESS) {
    return;
  }
  std::string programPath;
  if (ReadProgramPath(key, programPath)) {
    const std::string folder = HwpFolderOf(programPath);
    const std::string backup = folder + kCursorBackup;
    if (platform::fs::PathFileExists(backup)) {
      platform::fs::CopyFile(backup, folder + kCursorFile, FALSE);
    }
  }
  platform::RegCloseKey(key);
}

}  // namespace pointfix
