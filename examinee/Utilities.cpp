/*
 * Helpers for the viewer: code page conversions cut at the first zero, creating and deleting
 * folders, the program's own path cached behind a mutex, version numbers read from version
 * resources, and searches over child windows and running processes. The path cache is filled by
 * the first GetModulePath call and emptied only by ResetModulePathForTesting; GuardSharedFolders
 * builds its folder list on that cached path.
 */
#include "Utilities.h"

#include <unistd.h>

#include <boost/regex.hpp>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/codepage.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/settings.h"
#include "platform/version.h"
#include "platform/window.h"

namespace fs = platform::fs;

namespace {
// Keeps only the text before the first zero character; text without one comes back unchanged.
std::string CutAtZero(std::string text) {
  const auto zero = text.find('\0');
  if (zero != std::string::npos) text.resize(zero);
  return text;
}

// Lower case as the ANSI code page's own rule has it: the ASCII letters of
// single-byte characters; a lead byte (0x81 to 0xFE) and the trail byte it
// takes are left as they are, so two different Hangul characters never
// become one ("갂" is 81 41, "갵" 81 61).
std::string ToLowerAnsi(std::string_view text) {
  std::string lower(text);
  for (std::size_t i = 0; i < lower.size(); ++i) {
    const auto byte = static_cast<unsigned char>(lower[i]);
    if (byte >= 0x81 && byte <= 0xFE) {
      // Steps over the trail byte so it is never lowered; a lead byte as the last byte just ends
      // the loop.
      ++i;
    } else if (byte >= 'A' && byte <= 'Z') {
      lower[i] = static_cast<char>(byte - 'A' + 'a');
    }
  }
  return lower;
}

struct ModulePathCache {
  std::mutex mutex;
  std::string full;
  std::string folder;
};

ModulePathCache& Cache() {
  // Made on the first call, so every caller shares the one cache.
  static ModulePathCache cache;
  return cache;
}

// Removes every "\name\.." in one left-to-right pass.
std::string RemoveParentSteps(const std::string& path) {
  // Because the pass does not repeat, "\a\b\..\.." only loses "\b\.." and leaves "\a\..".
  static const boost::regex parentStep(R"(\\[^\\]+\\\.\.)");
  return boost::regex_replace(path, parentStep, "", boost::format_all);
}
}  // namespace

// Both conversions stop at the first zero character, as the text they are
// given is a C string.
std::string Utf8ToAnsi(std::string_view utf8) { return CutAtZero(platform::Utf8ToAnsi(utf8)); }

std::string AnsiToUtf8(std::string_view ansi) { return CutAtZero(platform::AnsiToUtf8(ansi)); }

BOOL CreateDirectories(std::string_view path) {
  // Only prefixes ending at a separator are created: for "C:\a\b\c" these are "C:\", "C:\a\" and
  // "C:\a\b\", so the last part "c" is made only when the path ends with a separator.
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (!fs::IsSeparator(path[i])) continue;
    const std::string_view prefix = path.substr(0, i + 1);
    if (fs::PathFileExists(prefix)) continue;
    // A folder that appears between the exists test and the create, for example from another
    // creator, still counts as success.
    if (!fs::CreateDirectory(prefix) && platform::GetLastError() != ERROR_ALREADY_EXISTS) return FALSE;
  }
  return TRUE;
}

BOOL DeleteDirectoryTree(std::string_view folder) {
  // A link to a folder is deleted as the link it is, never through it.
  const DWORD attributes = fs::GetFileAttributes(folder);
  if (attributes != fs::INVALID_FILE_ATTRIBUTES && (attributes & fs::FILE_ATTRIBUTE_REPARSE_POINT)) {
    return fs::DeleteFile(folder);
  }
  BOOL result = TRUE;
  std::vector<fs::FindData> entries;
  fs::ListDirectory(folder, entries);
  const std::string base = std::string(folder) + "\\";
  for (const fs::FindData& entry : entries) {
    const std::string path = base + entry.name;
    if (entry.attributes & fs::FILE_ATTRIBUTE_DIRECTORY) {
      // A subfolder that fails only marks the result and the walk goes on, while a file that fails
      // ends the whole call at once.
      if (!DeleteDirectoryTree(path)) result = FALSE;
    } else if (!DeleteFileRobust(path)) {
      return FALSE;
    }
  }
  // The folder itself can go only once its entries are gone, and a failure here wins over the
  // result.
  if (!fs::RemoveDirectory(folder)) return FALSE;
  return result;
}

BOOL DeleteFileRobust(std::string_view file) {
  const DWORD attributes = fs::GetFileAttributes(file);
  // The read-only flag is cleared first because both the move and the delete need a writable file.
  if (attributes != fs::INVALID_FILE_ATTRIBUTES && (attributes & fs::FILE_ATTRIBUTE_READONLY)) {
    fs::SetFileAttributes(file, attributes & ~fs::FILE_ATTRIBUTE_READONLY);
  }
  // Rename to a reserved name first, so the real name is free at once even
  // when the delete itself is held up.
  std::string folder(file);
  const auto separator = folder.find_last_of("\\/");
  folder.resize(separator == std::string::npos ? 0 : separator);
  std::string temporary;
  // The temporary file is made in the file's own folder, so the move stays within that folder.
  if (fs::GetTempFileName(folder, ".xX", temporary) == 0) return FALSE;
  if (!fs::MoveFileEx(file, temporary, fs::MOVEFILE_REPLACE_EXISTING)) {
    // The move failed, so only the empty temporary file is removed and the original stays where it
    // was.
    fs::DeleteFile(temporary);
    return FALSE;
  }
  return fs::DeleteFile(temporary);
}

const std::string& GetModulePath(int full) {
  ModulePathCache& cache = Cache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  // An empty folder counts as not cached yet, so a path with no backslash is read again on each
  // call.
  if (cache.folder.empty()) {
    const std::string path = fs::FromNative(platform::ProgramFileNative());
    cache.full = RemoveParentSteps(path);
    const auto separator = path.find_last_of('\\');
    // The folder is cut from the raw path before the clean-up: "C:\a\b\..\x.exe" gives full
    // "C:\a\x.exe" and folder "C:\a\b\.." cleaned to "C:\a".
    cache.folder = RemoveParentSteps(separator == std::string::npos ? std::string() : path.substr(0, separator));
  }
  return full ? cache.full : cache.folder;
}

void GuardSharedFolders() {
  const std::string& folder = GetModulePath();
  platform::fs::SetGuardedFolders({folder + "\\exam_data", folder + "\\offlineResult", folder + "\\log"});
}

void ResetModulePathForTesting() {
  ModulePathCache& cache = Cache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  cache.full.clear();
  cache.folder.clear();
}

std::string GetProgramVersionText() {
  platform::VS_FIXEDFILEINFO fixed;
  platform::VerQueryFixedFileInfo(platform::GetOwnVersionInfo(), fixed);
  char text[64];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", static_cast<int>(fixed.dwFileVersionMS >> 16),
                static_cast<int>(fixed.dwFileVersionMS & 0xFFFF), static_cast<int>(fixed.dwFileVersionLS >> 16),
                static_cast<int>(fixed.dwFileVersionLS & 0xFFFF));
  return text;
}

HWND FindChildWindow(HWND parent, const char* className, const char* title) {
  // Direct children are tried first, then each child's subtree in window order, so the match
  // nearest the parent wins.
  if (HWND direct = platform::FindWindowEx(parent, nullptr, className, title)) return direct;
  for (HWND child = platform::FindWindowEx(parent, nullptr, nullptr, nullptr); child;
       child = platform::GetWindow(child, platform::GW_HWNDNEXT)) {
    if (HWND found = FindChildWindow(child, className, title)) return found;
  }
  return nullptr;
}

BOOL IsProcessRunning(std::string_view exeName) {
  const std::string wanted = ToLowerAnsi(exeName);
  for (const std::string& name : platform::ListProcessImageNames()) {
    // Names are compared with ASCII letters lowered, so "App.EXE" matches "app.exe".
    if (ToLowerAnsi(name) == wanted) return TRUE;
  }
  return FALSE;
}

namespace {
// The longest leading part of the text that reads as a decimal number
// (blanks, sign, digits, point and digits, exponent), as a double; 0.0 when
// there is none.
double LeadingDecimal(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  const std::size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  }
  // A sign or point with no digit reads as no number, so "-." gives 0.0.
  if (digits == 0) return 0.0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    // An exponent is taken only with at least one digit, so "1.2e" reads as 1.2.
    if (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) {
      while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
      i = j;
    }
  }
  return std::strtod(text.substr(start, i - start).c_str(), nullptr);
}

std::string TrimSpaces(std::string field) {
  const auto first = field.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const auto last = field.find_last_not_of(' ');
  return field.substr(first, last - first + 1);
}
}  // namespace

double GetFileVersionNumber(std::string_view path) {
  platform::VersionInfo info;
  if (!platform::GetFileVersionInfo(path, info)) return 0.0;
  std::vector<platform::VersionTranslation> translations;
  if (!platform::VerQueryTranslations(info, translations)) return 0.0;
  char block[64];
  // Only the first translation's string table is read.
  std::snprintf(block, sizeof block, "\\StringFileInfo\\%04x%04x\\FileVersion", translations[0].language,
                translations[0].codePage);
  std::string version;
  if (!platform::VerQueryValueString(info, block, version)) return 0.0;
  std::string joined;
  std::size_t start = 0;
  for (int field = 0; field < 4; ++field) {
    if (start > version.size()) break;
    const auto comma = version.find(',', start);
    // The fields are trimmed and joined with nothing between them: "1, 2, 3, 4" becomes "1234" and
    // so 1234.0, and "1.2, 3" becomes "1.23".
    joined += TrimSpaces(version.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return LeadingDecimal(joined);
}
