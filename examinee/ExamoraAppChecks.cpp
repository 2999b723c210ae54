// The start-up checks and the exit's clean-up: the forbidden-program list,
// removable media, the cursor-file restorer and old event-log files.
#include <boost/tokenizer.hpp>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "Config.h"
#include "EventLog.h"
#include "ExamoraApp.h"
#include "LockDownState.h"
#include "Utilities.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/devices.h"
#include "platform/fs.h"
#include "platform/msgbox.h"
#include "platform/process.h"

namespace {

using Separator = boost::escaped_list_separator<char>;

// The lines of a text read in text mode: split at each line feed, a carriage
// return right before it dropped; no line after a final line feed.
std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    const bool lastWithoutFeed = end == std::string::npos;
    if (lastWithoutFeed) end = text.size();
    std::string line = text.substr(from, end - from);
    if (!lastWithoutFeed && !line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    from = end + 1;
  }
  return lines;
}

// Whether this account can make a file in the folder: one is made and
// deleted at once. A missing folder is made and removed again.
bool CanWriteFolder(const std::string& folder) {
  namespace fs = platform::fs;
  if (fs::GetFileAttributes(folder) == fs::INVALID_FILE_ATTRIBUTES) {
    if (!fs::CreateDirectory(folder)) return false;
    fs::RemoveDirectory(folder);
    return true;
  }
  std::string probe;
  if (fs::GetTempFileName(folder, "wr", probe) == 0) return false;
  fs::DeleteFile(probe);
  return true;
}

}  // namespace

std::string FindUnwritableDataFolder(bool& logWritable) {
  const std::string& program = GetModulePath();
  logWritable = CanWriteFolder(program + "\\log");
  if (!logWritable) return program + "\\log";
  for (const char* name : {"exam_data", "offlineResult"}) {
    if (!CanWriteFolder(program + "\\" + name)) return program + "\\" + name;
  }
  return {};
}

void ReportUnwritableDataFolder(const std::string& folder, bool logWritable) {
  // The folder as the system names it (a link of the program folder leads to
  // where an install keeps it).
  std::string shown = platform::fs::ToNative(folder);
  if (char* real = ::realpath(shown.c_str(), nullptr)) {
    shown = real;
    std::free(real);
  }
  const std::string group = EXAMORA_DATA_GROUP_NAME;
  if (logWritable) {
    WriteEventLog("", "App Error",
                  "Not started: this account cannot write " + platform::Utf8ToAnsi(shown) +
                      "; it must be a member of the data group " + group);
  }
  std::fprintf(stderr, "Examora: not started: this account cannot write %s; it must be a member of the data group %s\n",
               shown.c_str(), group.c_str());
  platform::MessageBox(nullptr,
                       platform::Utf8ToAnsi(shown + " 폴더에 쓸 수 없어 Examora를 실행할 수 없습니다.\n이 계정을 " +
                                            group + " 그룹에 넣은 뒤 다시 로그인하여 실행해 주십시오."),
                       kAppTitle, platform::MB_OK | platform::MB_ICONEXCLAMATION);
}

void ReportUnusableConfig(const CConfig& config) {
  const std::string path = GetModulePath() + "\\config.ini";
  std::string text;
  std::string reason;
  if (!platform::fs::ReadWholeFile(path, text)) {
    reason = "config.ini cannot be read";
  } else {
    for (const auto& [missing, what] : {std::pair{config.src.empty(), "[app] src is empty"},
                                        std::pair{config.lang.empty(), "[app] lang is empty"},
                                        std::pair{config.serverAddr.empty(), "[server] addr is empty"},
                                        std::pair{config.seatNo == 0, "[seat] no is 0"}}) {
      if (!missing) continue;
      if (!reason.empty()) reason += ", ";
      reason += what;
    }
    reason = "config.ini is not set up (" + reason + ")";
  }
  const std::string native = platform::fs::ToNative(path);
  WriteEventLog("", "App Error",
                "Not started: " + reason + ": " + path + "; ExamoraPrefs sets the proctor PC's address and the seat");
  std::fprintf(stderr, "Examora: not started: %s: %s; ExamoraPrefs sets the proctor PC's address and the seat\n",
               reason.c_str(), native.c_str());
}

void LoadForbiddenProcessList(std::vector<ForbiddenProcessEntry>& list) {
  std::string text;
  if (!platform::fs::ReadWholeFile(GetModulePath() + "\\proclist", text)) return;
  int number = 0;
  for (const std::string& line : TextLines(text)) {
    ++number;
    if (line.rfind("--", 0) == 0) continue;
    std::vector<std::string> fields;
    try {
      boost::tokenizer<Separator> tokens(line, Separator('\\', ',', '"'));
      fields.assign(tokens.begin(), tokens.end());
    } catch (const boost::escaped_list_error& error) {
      // A '\' before a character it does not escape, or at the end of the
      // line: the line is left out and the rest of the list still counts.
      WriteEventLog("", "App Error", "proclist line " + std::to_string(number) + " skipped: " + error.what());
      continue;
    }
    if (fields.size() >= 2) list.push_back({fields[0], fields[1]});
  }
}

bool FindRunningForbiddenProcess(const std::vector<ForbiddenProcessEntry>& list, std::string& shownName) {
  for (const ForbiddenProcessEntry& entry : list) {
    if (IsProcessRunning(entry.imageName)) {
      shownName = entry.shownName;
      return true;
    }
  }
  return false;
}

BOOL CheckRemovableMedia() {
  for (const platform::BlockDevice& device : platform::GetDeviceTable().Devices()) {
    // A drive without a medium (or with no file system on it) passes.
    if (device.fileSystem.empty()) continue;
    const char* message = nullptr;
    if (device.type == platform::DriveType::kRemovable) {
      message = "이동식 디스크가 연결되어 있습니다. 이동식 디스크를 제거하고 다시 실행해 주시기 바랍니다.";
    } else if (device.type == platform::DriveType::kOptical) {
      message = "CD 혹은 DVD 드라이브에 매체가 들어있습니다. 매체를 제거하고 다시 실행해 주시기 바랍니다.";
    } else {
      continue;
    }
    platform::MessageBox(nullptr, platform::Utf8ToAnsi(message), kAppTitle,
                         platform::MB_OK | platform::MB_ICONEXCLAMATION);
    return FALSE;
  }
  return TRUE;
}

void StartCursorRestorer() {
  if (hwpFolder.empty()) return;
  // Not waited for, and its result not looked at.
  platform::StartProcess(GetModulePath() + "\\Pointfix", "", "");
}

namespace {

// The local midnight of the date at the head of a daily file's name
// ("YYYYMMDD..."), daylight saving not applied; false when the fields are no
// valid date (a year outside 1970-3000, a month outside 1-12, a day outside
// 1-31).
bool DateOfName(const std::string& name, std::time_t& midnight) {
  const int year = std::atoi(name.substr(0, 4).c_str());
  const int month = std::atoi(name.substr(4, 2).c_str());
  const int day = std::atoi(name.substr(6, 2).c_str());
  if (year < 1970 || year > 3000 || month < 1 || month > 12 || day < 1 || day > 31) return false;
  std::tm date{};
  date.tm_year = year - 1900;
  date.tm_mon = month - 1;
  date.tm_mday = day;
  date.tm_isdst = 0;
  midnight = std::mktime(&date);
  return midnight != static_cast<std::time_t>(-1);
}

bool StartsWithDigit(const std::string& name) { return !name.empty() && name[0] >= '0' && name[0] <= '9'; }

}  // namespace

void CleanUpLogs() {
  const std::int64_t threshold = static_cast<std::int64_t>(platform::GetClock().Now()) - 2592000;
  const std::string folder = GetModulePath();
  const std::string eventLog = folder + "\\event.log";
  if (platform::fs::GetFileAttributes(eventLog) != platform::fs::INVALID_FILE_ATTRIBUTES) {
    platform::fs::DeleteFile(eventLog);
  }
  std::vector<platform::fs::FindData> entries;
  if (!platform::fs::ListDirectory(folder + "\\log", entries)) return;
  for (const platform::fs::FindData& entry : entries) {
    if (entry.attributes & platform::fs::FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::string& name = entry.name;
    bool keep = false;
    std::time_t midnight = 0;
    // Names too short, not led by a digit, or led by no valid date are no
    // daily files: deleted. Daily files are kept from 30 days back on.
    if (name.size() >= 10 && StartsWithDigit(name) && DateOfName(name, midnight)) {
      keep = static_cast<std::int64_t>(midnight) >= threshold;
    }
    if (!keep) platform::fs::DeleteFile(folder + "\\log\\" + name);
  }
}
