// The examinee's folder under the program folder's exam_data folder, and the
// view's messages for package and file downloads.
#pragma once

#include <cstdint>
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

// The code of a downloadFile refused because its target names a file the
// viewer or the pages keep (an application's own code: bit 29 set, apart
// from the system's); the page hears the reason "reserved_name".
constexpr DWORD ERROR_VIEWER_OWN_FILE = 0x20000001;

// The largest file that loadData, loadFile and loadAnsiFile read for a page
// (64 MiB, far above any saved state, question paper or package record): a
// larger one would hold the page's thread and as much memory as it is large,
// so it is refused before a byte of it is read.
constexpr std::uint64_t kPageReadLimit = std::uint64_t{64} << 20;

// The longest name one folder may have on disk, in bytes of UTF-8.
constexpr std::size_t kMaxFolderNameBytes = 255;

// Whether a value from the page (an exam plan id, an examinee number) can be
// used as one folder name under exam_data: not empty, not "." or "..",
// without separators, drive colons, wildcards or control characters, and no
// longer on disk than a folder's name may be.
bool IsSafeExamDataName(std::string_view name);

// Whether the last name of the path (after its last '\\' or '/') is one of
// the files and folders that the viewer and the pages keep in the exam data,
// compared without regard to case: data.sav (and the room kept aside beside
// it, data.sav.reserve), package.bin, package.zip,
// test.json, test_hwp.json, user.json, offline.zip, the pages' log (the
// folder log and its vwr_log.txt), an offline result (result_*.json) and a
// save's temporary file (a hidden name ending in .new). A download never
// takes such a name: a transfer that fails after its target was emptied
// would leave, say, data.sav empty and the exam's saved state gone.
bool IsViewerOwnFileName(std::string_view path);

// The program folder + "\exam_data\" + implPlanId + "\" + suno + "\". Every
// caller refuses a value that is not a safe folder name before it gets here
// (two values must never share one folder); should one slip through, it is
// neutralised (every forbidden character becomes '_', and an empty, "." or
// ".." value becomes "_", "_" or "__"), so the path never leads outside
// exam_data.
std::string GetExamDataDir(std::string_view implPlanId, std::string_view suno);
