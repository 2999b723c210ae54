// Files and folders addressed by ANSI paths (code page 949), the way the
// viewer's code addresses them on Windows: '\\' and '/' both separate, and
// paths the layer hands out use '\\' ("\\home\\exam\\Examora" for
// /home/exam/Examora). Names are converted to the file system's UTF-8 at every
// system call. Failures set the thread's last error to the Win32 code Windows
// would give (see platform/error.h).
//
// Windows semantics that Linux lacks are emulated here:
//  - the read-only attribute is "no write bit for the owner", and it is
//    enforced by the layer itself (writing, deleting or replacing a read-only
//    file fails with ERROR_ACCESS_DENIED even for root);
//  - a path with a zero character inside is refused with ERROR_INVALID_NAME
//    (the system would take only the part before the zero);
//  - share modes: an open file keeps what it denies others, and a conflicting
//    open, delete or rename fails with ERROR_SHARING_VIOLATION, across
//    processes (open-file-description locks on the file).
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace platform::fs {

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x04;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
// A symbolic link: its own attributes, with DIRECTORY when it leads to a folder.
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;

// The longest path the file system takes (its PATH_MAX less the final zero);
// everything that checks a path's length uses this one limit.
constexpr std::size_t kMaxPathChars = 4095;

// Folders of exam data that other accounts of the machine may also write
// (they share a group, and may rename and swap what is inside them at any
// moment): below each, nothing is reached through a symbolic link, and what
// is made there is private to its owner and group. Every operation of this
// layer that opens, creates, replaces, moves, deletes, lists or changes a
// path below one walks to it from the guarded folder one step at a time,
// each folder opened from the one before without following a link, and then
// acts relative to the last folder it holds open, never again by the whole
// path: a link as any folder between the guarded folder and the last step is
// refused (ERROR_ACCESS_DENIED), and so is one as the last step itself, even
// when it is swapped in while the operation runs. Files are made 0660 and
// folders 0770 (a folder made in a set-group-ID folder keeps that bit), with
// no bits for others. The guarded folder itself may be a link. A relative
// path counts from the current folder; "." and ".." steps are taken by their
// names first, as Windows takes them (a path that leaves the guarded folder
// through ".." is not below it). Replaces the earlier list.
void SetGuardedFolders(const std::vector<std::string>& ansiFolders);

// The walks above open each step with openat2 where the kernel has it and
// with openat one step at a time where it has not; true makes them take the
// second way always, so that tests can check both.
void UseStepByStepWalkForTesting(bool stepByStep);

struct Place;
class Dir;

// Path conversion between the layer's ANSI form and the native UTF-8 form.
std::string ToNative(std::string_view ansiPath);
std::string FromNative(std::string_view nativePath);
// True for '\\' and '/'.
inline bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The attributes of the named entry itself: a symbolic link is not followed.
DWORD GetFileAttributes(std::string_view path);
BOOL SetFileAttributes(std::string_view path, DWORD attributes);
BOOL PathFileExists(std::string_view path);
// Whether both paths exist and lead to the same file or folder.
BOOL IsSameFile(std::string_view first, std::string_view second);
BOOL CreateDirectory(std::string_view path);
BOOL RemoveDirectory(std::string_view path);
BOOL DeleteFile(std::string_view path);
BOOL MoveFileEx(std::string_view from, std::string_view to, DWORD flags);
BOOL CopyFile(std::string_view from, std::string_view to, BOOL failIfExists);
// Creates an empty file "<prefix><hex>.tmp" in the folder and gives its path;
// returns the unique number, 0 on failure.
UINT GetTempFileName(std::string_view folder, std::string_view prefix, std::string& path);

std::string GetCurrentDirectory();
BOOL SetCurrentDirectory(std::string_view path);

// The temporary folder (GetTempPath): $TMPDIR when set, else /tmp, in the
// layer's form with a trailing backslash.
std::string GetTempPath();

// When the file was created, in seconds since the epoch: its birth time where
// the file system records one (statx), else the time of its last status
// change, the nearest that Linux keeps.
BOOL GetFileCreationTime(std::string_view path, std::time_t& created);

// Lets the file's owner run it (or no longer), beside the other mode bits.
BOOL SetOwnerExecutable(std::string_view path, bool executable);

// Seconds since the epoch (UTC).
BOOL SetFileTimes(std::string_view path, std::time_t lastAccess, std::time_t lastWrite);

struct FindData {
  std::string name;  // ANSI, without folder
  DWORD attributes = 0;
  std::uint64_t size = 0;
  std::time_t lastWrite = 0;
};
// The entries of a folder ("." and ".." left out), in the order the file
// system gives them. FALSE with ERROR_PATH_NOT_FOUND when it cannot be read.
BOOL ListDirectory(std::string_view folder, std::vector<FindData>& entries);

// A file handle with Windows' access, share and creation semantics.
class File {
 public:
  // kAppend (with kWrite): every write lands at the file's end as it is at
  // that moment, as after SeekToEnd, without a seek of its own.
  enum Access : unsigned { kRead = 1, kWrite = 2, kAppend = 4 };
  enum Share : unsigned { kShareNone = 0, kShareRead = 1, kShareWrite = 2, kShareDelete = 4 };
  enum Disposition { kCreateNew, kCreateAlways, kOpenExisting, kOpenAlways, kTruncateExisting };

  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;

  // textMode: "\n" is written as CR LF; ReadAll gives CR LF back as "\n"
  // (Read always gives the bytes as they are). followLinks false: a symbolic
  // link as the path's last step is neither opened nor replaced
  // (ERROR_ACCESS_DENIED).
  bool Open(std::string_view path, unsigned access, unsigned share, Disposition disposition,
            bool textMode = false, bool followLinks = true);
  // The file at a relative name beneath an open folder ("a\\b.txt"): each
  // folder on the way is opened from the one before, and a symbolic link on
  // the way or as the file itself is refused (ERROR_ACCESS_DENIED), as is a
  // ".." step; an empty or absolute name is ERROR_INVALID_NAME.
  bool Open(const Dir& folder, std::string_view name, unsigned access, unsigned share, Disposition disposition,
            bool textMode = false);
  bool IsOpen() const { return fd_ >= 0; }
  void Close();

  // Reads up to size bytes; got is 0 at the end of the file.
  bool Read(void* buffer, std::size_t size, std::size_t& got);
  // Reads up to size bytes from the offset, leaving the file position alone.
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size, std::size_t& got);
  bool Write(const void* data, std::size_t size);
  bool Write(std::string_view text) { return Write(text.data(), text.size()); }
  bool SeekToEnd();
  bool Seek(std::int64_t offset);
  bool GetSize(std::uint64_t& size);
  // Cuts the file to the size (or extends it with zeros), as SetEndOfFile at
  // that offset; the file position stays where it was.
  bool SetSize(std::uint64_t size);
  // Takes room on the disk for the file's first `size` bytes at once (the
  // file grows to that size where it is shorter), so that a later write
  // there needs no free space and deleting the file gives the room back.
  // ERROR_DISK_FULL when the disk has not that much room.
  bool Allocate(std::uint64_t size);
  // The rest of the file. A file with more than `limit` bytes left is
  // refused with ERROR_FILE_TOO_LARGE before a byte of it is read, and so is
  // one that grows past the limit while it is read (out is then empty).
  bool ReadAll(std::string& out, std::uint64_t limit = UINT64_MAX);
  bool Flush();
  // Seconds since the epoch (UTC), as SetFileTimes, on the open file.
  bool SetTimes(std::time_t lastAccess, std::time_t lastWrite);

 private:
  friend BOOL CopyFile(std::string_view from, std::string_view to, BOOL failIfExists);
  bool OpenPlace(const Place& place, unsigned access, unsigned share, Disposition disposition, bool textMode);
  bool OpenSeparately(const Place& place, unsigned access, unsigned share, Disposition disposition, int noFollow,
                      unsigned mode);

  int fd_ = -1;
  int lockFd_ = -1;
  unsigned access_ = 0;
  bool textMode_ = false;
};

// A folder held open. What is opened, made, replaced, listed or deleted
// through it lands in that very folder, whatever is renamed or swapped along
// its path after it was opened: a folder that other accounts can write is
// opened once, step by step, and worked in from then on.
class Dir {
 public:
  Dir() = default;
  ~Dir();
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  Dir(Dir&& other) noexcept;
  Dir& operator=(Dir&& other) noexcept;

  // Opens the folder at the path. Below a guarded folder each step is opened
  // from the one before and none may be a symbolic link, the folder itself
  // neither (ERROR_ACCESS_DENIED); elsewhere the path is taken as the system
  // finds it. create: missing folders along the path are made (below a
  // guarded folder with its creation mode). A missing folder is
  // ERROR_FILE_NOT_FOUND, a missing folder above it ERROR_PATH_NOT_FOUND.
  // "." is the current folder itself, wherever its path leads by now.
  bool Open(std::string_view path, bool create = false);
  // The folder at a relative name beneath an open one, step by step, never
  // through a symbolic link nor above it (ERROR_ACCESS_DENIED).
  bool Open(const Dir& parent, std::string_view name, bool create = false);
  bool IsOpen() const { return fd_ >= 0; }
  void Close();
  // Whether the held folder has been deleted since it was opened.
  bool IsGone() const;
  // Makes the held folder the current one.
  bool MakeCurrent() const;

 private:
  friend struct DirAccess;
  int fd_ = -1;
  bool guarded_ = false;  // below (or at) a guarded folder: what is made is private
};

// The same as the path-taking calls of the same names, for a relative name
// beneath an open folder: no symbolic link is followed on the way or at the
// end (ERROR_ACCESS_DENIED), and no ".." step is taken.
BOOL ReplaceFileContent(const Dir& folder, std::string_view name, std::string_view bytes, bool textMode = false);
BOOL SetFileAttributes(const Dir& folder, std::string_view name, DWORD attributes);
BOOL DeleteFile(const Dir& folder, std::string_view name);
BOOL ListDirectory(const Dir& folder, std::vector<FindData>& entries);

// Reads a whole file in binary form. FALSE with the last error set on failure.
BOOL ReadWholeFile(std::string_view path, std::string& out);
// Creates or truncates a file and writes the bytes.
BOOL WriteWholeFile(std::string_view path, std::string_view bytes);

// Gives the file the bytes as its whole new content so that no crash, kill
// or full disk can leave it cut: they go into a new file in the same folder,
// which is flushed to disk and then renamed over the file (the folder is
// flushed too); a reader sees the old content or the new, never a part. A
// file that existed keeps its permission bits. textMode: "\n" is written as
// CR LF. A symbolic link at the path stays: the file it leads to is
// replaced (made, when the link leads nowhere yet). followLinks false: such
// a link is refused (ERROR_ACCESS_DENIED) rather than written through. Refused as a plain
// write would be: a folder or a read-only file (ERROR_ACCESS_DENIED), a file
// that another handle holds open without sharing (ERROR_SHARING_VIOLATION).
// On any failure the file keeps its old content, no new file is left behind,
// and the last error is set.
// Before it writes, it removes from the folder what earlier replacements
// killed between naming their new file and the rename left there (hidden
// ".<name>.<process><n>.new" regular files whose process has ended or that
// nobody has written for an hour); a replacement under way keeps its file.
BOOL ReplaceFileContent(std::string_view path, std::string_view bytes, bool textMode = false,
                        bool followLinks = true);

}  // namespace platform::fs
