#include "CursorRestore.h"

#include <strings.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/settings.h"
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

std::string DailyLogPath(std::time_t now) {
  std::string program = fs::FromNative(platform::ProgramFileNative());
  const std::size_t separator = program.find_last_of('\\');
  program.resize(separator == std::string::npos ? 0 : separator + 1);
  return program + "log\\" + platform::FormatLocalTime(now, "%Y%m%d") + "_event.log";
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

void WriteLog(std::string_view category, std::string_view text) {
  const std::time_t now = platform::GetClock().Now();
  const std::string file = DailyLogPath(now);
  std::string line;
  line.append("[").append(category).append(" (").append(platform::FormatLocalTime(now, "%Y-%m-%d %H:%M:%S"));
  line.append(")] ").append(text).append("\n");
  // The viewer, ending meanwhile, holds the file for one line at a time:
  // a refused open is tried again a few times. Pointfix shows nothing, so a
  // line that cannot be written is dropped.
  for (int attempt = 0; attempt < 20; ++attempt) {
    fs::File log;
    if (log.Open(file, fs::File::kWrite, fs::File::kShareNone, fs::File::kOpenAlways, /*textMode=*/true)) {
      if (log.SeekToEnd()) log.Write(line);
      return;
    }
    const DWORD error = platform::GetLastError();
    if (error == ERROR_PATH_NOT_FOUND) {
      const std::string folder = file.substr(0, file.find_last_of('\\'));
      if (!fs::CreateDirectory(folder) && platform::GetLastError() != ERROR_ALREADY_EXISTS) return;
      continue;
    }
    if (error != ERROR_SHARING_VIOLATION) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

namespace {

void LogFailure(const std::string& what) {
  std::string reason = platform::FormatSystemMessage(platform::GetLastError());
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  WriteLog("App Error", what + ": " + reason);
}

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
  if (attributes == fs::INVALID_FILE_ATTRIBUTES) {
    WriteLog("App Event", "Pointfix: no backup of the cursor file, nothing restored: " + backup);
    return;
  }
  if (attributes & (fs::FILE_ATTRIBUTE_REPARSE_POINT | fs::FILE_ATTRIBUTE_DIRECTORY)) {
    WriteLog("App Error", "Pointfix: the backup of the cursor file is a link or a folder, nothing restored: " + backup);
    return;
  }
  fs::File source;
  std::string bytes;
  if (!source.Open(backup, fs::File::kRead, fs::File::kShareRead, fs::File::kOpenExisting, false,
                   /*followLinks=*/false) ||
      !source.ReadAll(bytes)) {
    LogFailure("Pointfix: the backup of the cursor file cannot be read: " + backup);
    return;
  }
  source.Close();
  std::string fresh;
  if (fs::GetTempFileName(folder, "MCK", fresh) == 0) {
    LogFailure("Pointfix: the cursor file cannot be restored: " + cursor);
    return;
  }
  if (!fs::WriteWholeFile(fresh, bytes) || !fs::MoveFileEx(fresh, cursor, fs::MOVEFILE_REPLACE_EXISTING)) {
    const DWORD error = platform::GetLastError();
    fs::DeleteFile(fresh);
    platform::SetLastError(error);
    LogFailure("Pointfix: the cursor file cannot be restored: " + cursor);
    return;
  }
  WriteLog("App Event", "Pointfix: the cursor file was restored from its backup: " + cursor);
}

}  // namespace

void RestoreCursorFile() {
  platform::HKEY key = nullptr;
  if (platform::RegOpenKeyEx(platform::HKEY_CLASSES_ROOT, kHwpServerKey, 0,
                             platform::KEY_READ | platform::KEY_WRITE, &key) != ERROR_SUCCESS) {
    WriteLog("App Event", "Pointfix: the HWP program's registration cannot be opened, nothing restored");
    return;
  }
  std::string programPath;
  if (ReadProgramPath(key, programPath)) {
    CopyBackBackup(HwpFolderOf(programPath));
  } else {
    WriteLog("App Event", "Pointfix: the HWP program's registered path cannot be read, nothing restored");
  }
  platform::RegCloseKey(key);
}

}  // namespace pointfix
