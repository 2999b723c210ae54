// The event log: one line per call, "[category (local time)] text" and CR LF,
// appended to the daily file log\YYYYMMDD_event.log under the program folder
// or to a file that the caller names.
#pragma once

#include <string_view>

#include "platform/types.h"

// path empty = the daily file. Returns FALSE (after an error box) when the
// file could not be written.
BOOL WriteEventLog(std::string_view path, std::string_view category, std::string_view text);

// Shows the system's text for the calling thread's last Win32 error in an
// error box with the given caption.
void ShowLastErrorBox(std::string_view caption);
