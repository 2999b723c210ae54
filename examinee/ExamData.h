// The examinee's folder under the program folder's exam_data folder, and the
// view's messages for package and file downloads.
#pragma once

#include <string>
#include <string_view>

#include "platform/types.h"

// Download progress (wParam: progress word, lParam: percent; an answer of 0
// cancels) and completion (wParam: Win32 result code, lParam: 1 when the body
// was read to its end).
constexpr UINT WM_PKG_DOWNLOAD_PROGRESS = WM_USER + 1002;
constexpr UINT WM_PKG_DOWNLOAD_DONE = WM_USER + 1003;
constexpr UINT WM_FILE_DOWNLOAD_PROGRESS = WM_USER + 1004;
constexpr UINT WM_FILE_DOWNLOAD_DONE = WM_USER + 1005;
// A package or file request that never started a transfer (the view posts it
// to itself so that the page hears of it after its call has returned).
// wParam: the Win32 code; lParam: the done message the request would have had.
constexpr UINT WM_DOWNLOAD_REFUSED = WM_USER + 1006;
// A request whose run ended without its done message (the job's silent end):
// the run is dropped and the page hears of the failure. wParam and lParam as
// for WM_DOWNLOAD_REFUSED.
constexpr UINT WM_DOWNLOAD_ENDED_SILENTLY = WM_USER + 1007;

// Whether a value from the page (an exam plan id, an examinee number) can be
// used as one folder name under exam_data: not empty, not "." or "..", and
// without separators, drive colons, wildcards or control characters.
bool IsSafeExamDataName(std::string_view name);

// The program folder + "\exam_data\" + implPlanId + "\" + suno + "\". Every
// caller refuses a value that is not a safe folder name before it gets here
// (two values must never share one folder); should one slip through, it is
// neutralised (every forbidden character becomes '_', and an empty, "." or
// ".." value becomes "_", "_" or "__"), so the path never leads outside
// exam_data.
std::string GetExamDataDir(std::string_view implPlanId, std::string_view suno);
