// Exam data, files and the session store: the host methods through which the
// pages keep their saved state (data.sav), read and write text files, write
// the event log, do their file and folder housekeeping (with the Open dialog
// and the file manager's folder window) and keep the session record that
// outlives a change of page.
//
// Text files are read and written in text mode (CR LF on disk, LF in memory)
// and without sharing; a file that cannot be opened reads as "". A write
// replaces the whole file at once: it never leaves a cut file behind.
#include "ChildView.h"
#include "Config.h"
#include "EventLog.h"
#include "ExamData.h"
#include "Utilities.h"
#include "platform/codepage.h"
#include "platform/error.h"
#include "platform/file_dialog.h"
#include "platform/folder_window.h"
#include "platform/fs.h"

namespace fs = platform::fs;

namespace {

enum class TextEncoding { kUtf8, kAnsi };

// A line as the pages get it: a text line ends at its first zero character.
std::string_view CutAtZero(std::string_view line) { return line.substr(0, line.find('\0')); }

// Calls fn(line) for each line of the bytes from `start` (each LF ends one, a
// last line without LF counts), as text mode reads it: the CR of a CR LF
// pair is not part of the line, and a line ends at its first zero character.
template <typename Fn>
void ForEachLine(std::string_view bytes, std::size_t start, Fn fn) {
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    std::size_t lineEnd = end;
    if (end < bytes.size() && lineEnd > start && bytes[lineEnd - 1] == '\r') --lineEnd;
    fn(CutAtZero(bytes.substr(start, lineEnd - start)));
    start = end + 1;
  }
}

enum class ReadOutcome { kRead, kFailed, kTooLarge };

// The open file's bytes. A file larger than kPageReadLimit is refused
// before a byte of it is read, and so is one that grows past it while it is
// read; `size` then says how large it was found.
ReadOutcome ReadWithinLimit(fs::File& file, std::string& bytes, std::uint64_t& size) {
  if (file.ReadAll(bytes, kPageReadLimit)) return ReadOutcome::kRead;
  if (platform::GetLastError() != ERROR_FILE_TOO_LARGE || !file.GetSize(size)) return ReadOutcome::kFailed;
  return ReadOutcome::kTooLarge;
}

// The whole file as lines: UTF-8 lines are converted to ANSI and joined
// without separators (after a leading byte-order mark EF BB BF); ANSI lines
// are each followed by "\n". A file larger than kPageReadLimit reads as ""
// with an App Error line (to the pages' log) that names the page's method.
std::string ReadTextFile(std::string_view path, TextEncoding encoding, const std::string& logPath,
                         const char* method) {
  fs::File file;
  if (!file.Open(path, fs::File::kRead, fs::File::kShareNone, fs::File::kOpenExisting)) return {};
  std::string bytes;
  std::uint64_t size = 0;
  const ReadOutcome outcome = ReadWithinLimit(file, bytes, size);
  file.Close();
  if (outcome == ReadOutcome::kTooLarge) {
    WriteEventLog(logPath, "App Error",
                  std::string(method) + " refused: " + std::string(path) + " holds " + std::to_string(size) +
                      " bytes, more than the " + std::to_string(kPageReadLimit >> 20) + " MiB a page may read");
  }
  if (outcome != ReadOutcome::kRead) return {};

  if (encoding == TextEncoding::kAnsi) {
    // The lines move down inside the buffer the file was read into (a line
    // and its "\n" never take more room than the line had on disk, but for
    // a last line without LF, for which the read left room): a large file
    // costs its own size in memory, once.
    std::size_t written = 0;
    ForEachLine(bytes, 0, [&](std::string_view line) {
      std::char_traits<char>::move(&bytes[written], line.data(), line.size());
      written += line.size();
      if (written < bytes.size()) bytes[written] = '\n';
      else bytes.push_back('\n');
      ++written;
    });
    bytes.resize(written);
    return bytes;
  }
  const std::size_t start = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  std::string result;
  result.reserve(bytes.size() - start + 1);
  ForEachLine(bytes, start, [&](std::string_view line) { result += Utf8ToAnsi(line); });
  return result;
}

// Replaces the file's content with the text, in text mode, so that a crash
// or a full disk leaves the old content or the new, never a cut (a new file
// flushed and renamed over the old one); a file that another handle holds
// without sharing is refused. FALSE with the last error set when the file
// could not be written: the old content then stays whole.
BOOL WriteTextFile(std::string_view path, std::string_view text) {
  return fs::ReplaceFileContent(path, text, /*textMode=*/true);
}

// The examinee's saved-state file; offline, the one file of exam_data\offline.
// Online, "" when the values cannot name the examinee's folder: two values
// never share one file, and none leads outside exam_data.
std::string SavedStatePath(const std::string& implPlanId, const std::string& suno) {
  if (CConfig::GetInstance()->isOffline) return GetModulePath() + "\\exam_data\\offline\\data.sav";
  if (!IsSafeExamDataName(implPlanId) || !IsSafeExamDataName(suno)) return {};
  return GetExamDataDir(implPlanId, suno) + "data.sav";
}

// Room kept aside beside data.sav: a file whose blocks are taken while the
// disk has room, and given back when a save fails for the lack of it, so
// that the saves that follow (the one that records the end of the exam
// above all) find room on a full disk. Far more than data.sav needs.
constexpr std::uint64_t kRoomKeptAside = 256 * 1024;

std::string RoomKeptAsidePath(const std::string& savedState) { return savedState + ".reserve"; }

// Takes the room when it is not taken yet (or only in part: a run killed
// while it took it); a disk without that much room is left as it was, and
// the next save tries again.
void KeepRoomAside(const std::string& reserve) {
  fs::File file;
  if (!file.Open(reserve, fs::File::kWrite, fs::File::kShareNone, fs::File::kOpenAlways, /*textMode=*/false,
                 /*followLinks=*/false)) {
    return;
  }
  std::uint64_t size = 0;
  if (file.GetSize(size) && size >= kRoomKeptAside) return;
  const bool taken = file.Allocate(kRoomKeptAside);
  file.Close();
  if (!taken) fs::DeleteFile(reserve);
}

// Gives the room kept aside back to the disk: true when there was some.
bool GiveRoomBack(const std::string& reserve) {
  return fs::GetFileAttributes(reserve) != fs::INVALID_FILE_ATTRIBUTES && fs::DeleteFile(reserve);
}

void LogRefusedNames(const std::string& logPath, const char* method, const std::string& implPlanId,
                     const std::string& suno) {
  WriteEventLog(logPath, "App Error",
                std::string(method) + " refused: implPlanId (" + implPlanId + ") or suno (" + suno +
                    ") is not one folder name");
}

// Whether the path names the folder or one of the folders above it.
bool IsFolderOrAbove(std::string_view folder, std::string_view path) {
  for (std::size_t end = path.size(); end > 0;) {
    if (fs::IsSameFile(folder, path.substr(0, end))) return true;
    end = path.find_last_of("\\/", end - 1);
    if (end == std::string_view::npos) break;
    // Several separators in a row name the same folder.
    while (end > 0 && fs::IsSeparator(path[end - 1])) --end;
  }
  return false;
}

}  // namespace

std::string CChildView::loadData(const std::string& implPlanId, const std::string& suno) {
  const std::string path = SavedStatePath(implPlanId, suno);
  if (path.empty()) {
    LogRefusedNames(logPath, "loadData", implPlanId, suno);
    return {};
  }
  return ReadTextFile(path, TextEncoding::kAnsi, logPath, "loadData");
}

BOOL CChildView::saveData(const std::string& implPlanId, const std::string& suno, const std::string& text) {
  const std::string path = SavedStatePath(implPlanId, suno);
  if (path.empty()) {
    LogRefusedNames(logPath, "saveData", implPlanId, suno);
    platform::SetLastError(ERROR_INVALID_NAME);
    saveFailureBoxes.Failed();
    return FALSE;
  }
  CreateDirectories(path);
  const std::string reserve = RoomKeptAsidePath(path);
  bool saved = WriteTextFile(path, text);
  DWORD error = saved ? ERROR_SUCCESS : platform::GetLastError();
  // A full disk: the room kept aside makes way for this save (the failure
  // told is the save's own, whether or not any room was kept).
  if (!saved && error == ERROR_DISK_FULL && GiveRoomBack(reserve)) {
    saved = WriteTextFile(path, text);
    if (!saved) error = platform::GetLastError();
  }
  if (saved) {
    saveFailureBoxes.Clear();
    KeepRoomAside(reserve);
    return TRUE;
  }
  // The page hears of the failure (FALSE) and tries again; the examinee sees
  // the box once for this kind of failure, which gives only the system's
  // reason, and the daily log says which file.
  platform::SetLastError(error);
  if (saveFailureBoxes.Failed()) {
    std::string reason = platform::FormatSystemMessage(error);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    WriteEventLog("", "App Error", "File Save Failed(" + path + "): " + reason);
  }
  platform::SetLastError(error);
  return FALSE;
}

std::string CChildView::loadFile(const std::string& path) {
  return ReadTextFile(path, TextEncoding::kUtf8, logPath, "loadFile");
}

std::string CChildView::loadAnsiFile(const std::string& path) {
  return ReadTextFile(path, TextEncoding::kAnsi, logPath, "loadAnsiFile");
}

BOOL CChildView::saveFile(const std::string& path, const std::string& text) {
  CreateDirectories(path);
  return WriteTextFile(path, AnsiToUtf8(text));
}

void CChildView::eventLog(const std::string& category, const std::string& text) {
  WriteEventLog(logPath, category, text);
}

void CChildView::deleteFile(const std::string& path) {
  WriteEventLog(logPath, "App Event", "File Delete (" + path + ")");
  if (!DeleteFileRobust(path)) WriteEventLog(logPath, "App Error", "File Delete Failed(" + path + ")");
}

void CChildView::deleteDirectory(const std::string& path) {
  WriteEventLog(logPath, "App Event", "Directory Delete (" + path + ")");
  if (!DeleteDirectoryTree(path)) WriteEventLog(logPath, "App Error", "Directory Delete Failed(" + path + ")");
}

void CChildView::setSessionData(const std::string& key, const std::string& value) { sessionData[key] = value; }

std::string CChildView::getSessionData(const std::string& key) {
  const auto found = sessionData.find(key);
  return found == sessionData.end() ? std::string() : found->second;
}

void CChildView::clearSessionData() { sessionData.clear(); }

BOOL CChildView::copyFile(const std::string& source, const std::string& destination) {
  CreateDirectories(destination);
  return fs::CopyFile(source, destination, FALSE);
}

BOOL CChildView::checkFile(const std::string& path) { return fs::PathFileExists(path); }

void CChildView::moveFile(const std::string& source, const std::string& destination) {
  // Whatever stands at the destination, file or folder, makes way for the
  // source, unless the source itself is there: clearing the way would delete
  // the very thing to be moved.
  if (!IsFolderOrAbove(destination, source)) {
    DeleteDirectoryTree(destination);
    fs::DeleteFile(destination);
  }
  fs::MoveFileEx(source, destination, fs::MOVEFILE_COPY_ALLOWED);
}

void CChildView::setLogPath(const std::string& path) { logPath = path; }

std::string CChildView::browseFile(const std::string& defaultExtension, const std::string& filter) {
  return platform::ShowOpenFileDialog(nullptr, defaultExtension, filter);
}

void CChildView::openDirectory(const std::string& path) { platform::ExploreFolder(path); }
