#include "EventLog.h"

#include <mutex>
#include <string>

#include "GlobalLock.h"
#include "Utilities.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/msgbox.h"

namespace {
// A log that cannot be written (a full disk) fails on every line, from the
// UI thread and the link's thread alike: one box tells of it.
CErrorBoxGate& LogFileBoxes() {
  static CErrorBoxGate gate(platform::Utf8ToAnsi("로그 파일 오류"));
  return gate;
}
}  // namespace

BOOL WriteEventLog(std::string_view path, std::string_view category, std::string_view text) {
  {
    std::unique_lock<CCriticalSection> lock(g_globalLock);
    // One clock reading names the daily file and stamps the line, so a line
    // written at midnight lands in the file of its own date.
    const std::time_t now = platform::GetClock().Now();
    std::string file(path);
    if (file.empty()) {
      file = GetModulePath() + "\\log\\" + platform::FormatLocalTime(now, "%Y%m%d") + "_event.log";
    }
    // The folders are made only when the file cannot be opened for their
    // lack: a line costs its open, the share check, the write and the close.
    // The handle appends, so the write itself goes to the file's end.
    platform::fs::File log;
    const auto open = [&] {
      return log.Open(file, platform::fs::File::kWrite | platform::fs::File::kAppend, platform::fs::File::kShareNone,
                      platform::fs::File::kOpenAlways, /*textMode=*/true);
    };
    bool opened = open();
    if (!opened && platform::GetLastError() == ERROR_PATH_NOT_FOUND) opened = CreateDirectories(file) && open();
    if (opened) {
      std::string line;
      line.reserve(category.size() + text.size() + 32);
      line.append("[").append(category).append(" (");
      line.append(platform::FormatLocalTime(now, "%Y-%m-%d %H:%M:%S"));
      line.append(")] ").append(text).append("\n");
      if (log.Write(line)) {
        LogFileBoxes().Clear();
        return TRUE;
      }
    }
    // The lock is left before the box, so a box left open blocks only this
    // thread.
  }
  LogFileBoxes().Failed();
  return FALSE;
}

void ShowLastErrorBox(std::string_view caption) {
  const DWORD code = platform::GetLastError();
  const std::string text = platform::FormatSystemMessage(code);
  platform::PostMessageBox(nullptr, text, caption, platform::MB_OK | platform::MB_ICONERROR);
}

bool CErrorBoxGate::Failed() {
  const DWORD code = platform::GetLastError();
  {
    std::lock_guard lock(mutex_);
    if (failing_.load() && shown_ == code) return false;
    shown_ = code;
    failing_.store(true);
  }
  ShowLastErrorBox(caption_);
  return true;
}

void CErrorBoxGate::ClearSlow() {
  std::lock_guard lock(mutex_);
  failing_.store(false);
}
