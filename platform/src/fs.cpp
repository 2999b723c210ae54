#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/error.h"

namespace platform::fs {
namespace {

// Share modes are kept as open-file-description locks on one-byte ranges far
// past any real content, so that they hold across processes:
//   kLockBase + 0/1      the holder has read / write access;
//   kLockBase + 2/3/4    the holder denies others write / read / delete.
// The order puts what the usual opens probe and take next to each other, so
// each needs one probe and one lock call (a write without sharing probes
// bytes 0-2 and takes 1-4).
constexpr off_t kLockBase = static_cast<off_t>(0x7FFFFFFF00000000LL);
constexpr int kHasReadBit = 0;
constexpr int kHasWriteBit = 1;
constexpr int kDeniesWriteBit = 2;
constexpr int kDeniesReadBit = 3;
constexpr int kDeniesDeleteBit = 4;
constexpr off_t kDeniesDelete = kLockBase + kDeniesDeleteBit;

// A lock request over `length` bytes from the bit's byte.
struct flock LockRange(short type, int firstBit, int length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kLockBase + firstBit;
  lock.l_len = length;
  return lock;
}

bool IsLockedByOthers(int fd, off_t offset) {
  struct flock lock = LockRange(F_WRLCK, static_cast<int>(offset - kLockBase), 1);
  if (fcntl(fd, F_OFD_GETLK, &lock) != 0) return false;
  return lock.l_type != F_UNLCK;
}

// Calls fn(firstBit, length) for each run of set bits of the mask.
template <typename Fn>
void ForEachRun(unsigned mask, Fn fn) {
  for (int bit = 0; bit <= kDeniesDeleteBit;) {
    if (!(mask & (1u << bit))) {
      ++bit;
      continue;
    }
    int end = bit;
    while (end + 1 <= kDeniesDeleteBit && (mask & (1u << (end + 1)))) ++end;
    fn(bit, end - bit + 1);
    bit = end + 1;
  }
}

// Whether another handle holds a lock on any byte of the mask.
bool AnyLockedByOthers(int fd, unsigned mask) {
  bool locked = false;
  ForEachRun(mask, [&](int first, int length) {
    if (locked) return;
    struct flock lock = LockRange(F_WRLCK, first, length);
    if (fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK) locked = true;
  });
  return locked;
}

void TakeSharedLocks(int fd, unsigned mask) {
  ForEachRun(mask, [&](int first, int length) {
    struct flock lock = LockRange(F_RDLCK, first, length);
    fcntl(fd, F_OFD_SETLK, &lock);
  });
}

// A handle that shares nothing conflicts with every other handle, and every
// handle holds its access byte: one exclusive lock over all the bytes both
// checks and takes. False when another handle holds any of them.
bool TakeExclusiveLock(int fd) {
  struct flock lock = LockRange(F_WRLCK, 0, kDeniesDeleteBit + 1);
  return fcntl(fd, F_OFD_SETLK, &lock) == 0 || (errno != EAGAIN && errno != EACCES);
}

// Drops the handle's locks before its descriptor is closed. Closing alone
// may leave them held for a moment: the kernel keeps the open file, and its
// locks, while any other thread or process still refers to it (a thread in a
// system call on the descriptor, a child forked by another thread that has
// not reached exec yet), and a new open at that moment would see a sharing
// violation that no handle causes.
void CloseWithLocks(int fd) {
  struct flock lock = LockRange(F_UNLCK, 0, kDeniesDeleteBit + 1);
  fcntl(fd, F_OFD_SETLK, &lock);
  ::close(fd);
}

// Whether some open handle of the file denies deleting or renaming it.
bool DeleteDenied(const std::string& native) {
  const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  const bool denied = IsLockedByOthers(fd, kDeniesDelete);
  ::close(fd);
  return denied;
}

std::string ParentOf(const std::string& native) {
  const auto slash = native.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return native.substr(0, slash);
}

// ENOENT is "file not found" when the folder exists, "path not found" when
// it does not, as Windows tells the two apart.
DWORD MissingCode(const std::string& native) {
  struct stat st {};
  const std::string parent = ParentOf(native);
  if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
  return ERROR_FILE_NOT_FOUND;
}

BOOL FailErrno(int err, const std::string& native) {
  SetLastError(err == ENOENT ? MissingCode(native) : ErrnoToWin32(err));
  return FALSE;
}

BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

bool IsReadOnlyMode(mode_t mode) { return (mode & S_IWUSR) == 0; }

// An open of what is already there never waits: a FIFO would hold the open
// until a writer came, and a device's read may never end. Such entries are
// opened without blocking (nor taken as the controlling terminal), looked at,
// and refused unless they are regular files. A kept descriptor keeps the flag:
// it is always a regular file's, whose reads and writes the flag does not
// change (open(2)), so clearing it would only cost two more calls an open.
constexpr int kOpenWithoutWaiting = O_NONBLOCK | O_NOCTTY;

// A path with a zero character inside names no file: the system would see
// only the part before the zero.
bool HasZero(std::string_view path) { return path.find('\0') != std::string_view::npos; }

std::mutex g_guardedMutex;
std::vector<std::string> g_guarded;  // native, without a final '/'

enum class Guard { kNone, kGuarded, kThroughLink };

// Whether the native path lies below a guarded folder, and whether a folder
// between that folder and its last step (or, with lastToo, the last step
// itself) is a symbolic link.
Guard GuardOf(const std::string& native, bool lastToo) {
  std::vector<std::string> roots;
  {
    std::lock_guard<std::mutex> lock(g_guardedMutex);
    if (g_guarded.empty()) return Guard::kNone;
    roots = g_guarded;
  }
  std::string full = native;
  if (full.empty() || full[0] != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return Guard::kNone;
    full = std::string(cwd) + "/" + full;
  }
  for (const std::string& root : roots) {
    if (full.compare(0, root.size(), root) != 0 || full.size() <= root.size() || full[root.size()] != '/') continue;
    // Each step below the guarded folder, as the path names it.
    for (std::size_t at = root.size();;) {
      at = full.find_first_not_of('/', at);
      if (at == std::string::npos) break;
      std::size_t end = full.find('/', at);
      if (end == std::string::npos) end = full.size();
      const bool last = full.find_first_not_of('/', end) == std::string::npos;
      struct stat st {};
      if ((!last || lastToo) && ::lstat(full.substr(0, end).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        return Guard::kThroughLink;
      }
      at = end;
    }
    return Guard::kGuarded;
  }
  return Guard::kNone;
}

// Creation modes: private to owner and group below a guarded folder.
constexpr mode_t kFileMode = 0666;
constexpr mode_t kFolderMode = 0777;
mode_t CreationMode(mode_t mode, Guard guard) { return guard == Guard::kNone ? mode : (mode & 0770); }

// Below a guarded folder what is made gets its creation mode whatever the
// umask, so the other accounts of the group can write it too; a folder keeps
// the set-group-ID bit it inherited.
void GiveCreationMode(int fd, mode_t mode, Guard guard) {
  if (guard == Guard::kNone) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  ::fchmod(fd, (st.st_mode & S_ISGID) | mode);
}

}  // namespace

void SetGuardedFolders(const std::vector<std::string>& ansiFolders) {
  std::vector<std::string> roots;
  for (const std::string& folder : ansiFolders) {
    std::string native = ToNative(folder);
    while (native.size() > 1 && native.back() == '/') native.pop_back();
    if (native.empty()) continue;
    roots.push_back(native);
    // A relative path is judged from the current folder, which the system
    // gives with links resolved.
    if (char* resolved = ::realpath(native.c_str(), nullptr)) {
      if (native != resolved) roots.push_back(resolved);
      std::free(resolved);
    }
  }
  std::lock_guard<std::mutex> lock(g_guardedMutex);
  g_guarded = std::move(roots);
}

std::string ToNative(std::string_view ansiPath) {
  std::string native = AnsiToUtf8(ansiPath);
  for (char& c : native) {
    if (c == '\\') c = '/';
  }
  return native;
}

std::string FromNative(std::string_view nativePath) {
  std::string ansi = Utf8ToAnsi(nativePath);
  for (char& c : ansi) {
    if (c == '/') c = '\\';
  }
  return ansi;
}

DWORD GetFileAttributes(std::string_view path) {
  if (HasZero(path)) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_FILE_ATTRIBUTES;
  }
  const std::string native = ToNative(path);
  struct stat st {};
  if (::lstat(native.c_str(), &st) != 0) {
    FailErrno(errno, native);
    return INVALID_FILE_ATTRIBUTES;
  }
  if (S_ISLNK(st.st_mode)) {
    struct stat target {};
    const bool folder = ::stat(native.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
    return FILE_ATTRIBUTE_REPARSE_POINT | (folder ? FILE_ATTRIBUTE_DIRECTORY : 0);
  }
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  return IsReadOnlyMode(st.st_mode) ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
}

BOOL SetFileAttributes(std::string_view path, DWORD attributes) {
  if (HasZero(path)) return Fail(ERROR_INVALID_NAME);
  const std::string native = ToNative(path);
  struct stat st {};
  if (::stat(native.c_str(), &st) != 0) return FailErrno(errno, native);
  mode_t mode = st.st_mode & 07777;
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  } else {
    mode |= S_IWUSR;
  }
  if (::chmod(native.c_str(), mode) != 0) return FailErrno(errno, native);
  return TRUE;
}

std::string GetTempPath() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string folder = FromNative(tmpdir && *tmpdir ? tmpdir : "/tmp");
  if (folder.empty() || folder.back() != '\\') folder += '\\';
  return folder;
}

BOOL GetFileCreationTime(std::string_view path, std::time_t& created) {
  const std::string native = ToNative(path);
  struct statx st {};
  if (::statx(AT_FDCWD, native.c_str(), 0, STATX_BTIME | STATX_CTIME, &st) != 0) return FailErrno(errno, native);
  created = (st.stx_mask & STATX_BTIME) ? static_cast<std::time_t>(st.stx_btime.tv_sec)
                                        : static_cast<std::time_t>(st.stx_ctime.tv_sec);
  return TRUE;
}

BOOL SetOwnerExecutable(std::string_view path, bool executable) {
  const std::string native = ToNative(path);
  struct stat st {};
  if (::stat(native.c_str(), &st) != 0) return FailErrno(errno, native);
  mode_t mode = st.st_mode & 07777;
  mode = executable ? (mode | S_IXUSR) : (mode & ~static_cast<mode_t>(S_IXUSR));
  if (::chmod(native.c_str(), mode) != 0) return FailErrno(errno, native);
  return TRUE;
}

BOOL PathFileExists(std::string_view path) {
  if (HasZero(path)) return FALSE;
  struct stat st {};
  return ::stat(ToNative(path).c_str(), &st) == 0 ? TRUE : FALSE;
}

BOOL IsSameFile(std::string_view first, std::string_view second) {
  if (HasZero(first) || HasZero(second)) return FALSE;
  struct stat a {};
  struct stat b {};
  if (::stat(ToNative(first).c_str(), &a) != 0 || ::stat(ToNative(second).c_str(), &b) != 0) return FALSE;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino ? TRUE : FALSE;
}

BOOL CreateDirectory(std::string_view path) {
  if (HasZero(path)) return Fail(ERROR_INVALID_NAME);
  const std::string native = ToNative(path);
  const Guard guard = GuardOf(native, /*lastToo=*/false);
  if (guard == Guard::kThroughLink) return Fail(ERROR_ACCESS_DENIED);
  if (::mkdir(native.c_str(), CreationMode(kFolderMode, guard)) != 0) {
    if (errno == ENOENT) return Fail(ERROR_PATH_NOT_FOUND);
    return FailErrno(errno, native);
  }
  if (guard != Guard::kNone) {
    const int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      GiveCreationMode(fd, CreationMode(kFolderMode, guard), guard);
      ::close(fd);
    }
  }
  return TRUE;
}

BOOL RemoveDirectory(std::string_view path) {
  if (HasZero(path)) return Fail(ERROR_INVALID_NAME);
  const std::string native = ToNative(path);
  if (GuardOf(native, /*lastToo=*/false) == Guard::kThroughLink) return Fail(ERROR_ACCESS_DENIED);
  if (::rmdir(native.c_str()) != 0) {
    if (errno == ENOTDIR) return Fail(ERROR_DIRECTORY);
    return FailErrno(errno, native);
  }
  return TRUE;
}

BOOL DeleteFile(std::string_view path) {
  if (HasZero(path)) return Fail(ERROR_INVALID_NAME);
  const std::string native = ToNative(path);
  if (GuardOf(native, /*lastToo=*/false) == Guard::kThroughLink) return Fail(ERROR_ACCESS_DENIED);
  struct stat st {};
  if (::lstat(native.c_str(), &st) != 0) return FailErrno(errno, native);
  if (S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  if (S_ISREG(st.st_mode) && IsReadOnlyMode(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  if (S_ISREG(st.st_mode) && DeleteDenied(native)) return Fail(ERROR_SHARING_VIOLATION);
  if (::unlink(native.c_str()) != 0) return FailErrno(errno, native);
  return TRUE;
}

BOOL MoveFileEx(std::string_view from, std::string_view to, DWORD flags) {
  if (HasZero(from) || HasZero(to)) return Fail(ERROR_INVALID_NAME);
  const std::string source = ToNative(from);
  const std::string target = ToNative(to);
  if (GuardOf(source, /*lastToo=*/false) == Guard::kThroughLink ||
      GuardOf(target, /*lastToo=*/false) == Guard::kThroughLink) {
    return Fail(ERROR_ACCESS_DENIED);
  }
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) return FailErrno(errno, source);
  if (S_ISREG(st.st_mode) && DeleteDenied(source)) return Fail(ERROR_SHARING_VIOLATION);
  struct stat targetSt {};
  if (::lstat(target.c_str(), &targetSt) == 0) {
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) return Fail(ERROR_ALREADY_EXISTS);
    if (S_ISDIR(targetSt.st_mode) || S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    if (IsReadOnlyMode(targetSt.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    if (DeleteDenied(target)) return Fail(ERROR_SHARING_VIOLATION);
  }
  if (::rename(source.c_str(), target.c_str()) == 0) return TRUE;
  const int err = errno;
  if (err == EXDEV && (flags & MOVEFILE_COPY_ALLOWED) && S_ISREG(st.st_mode)) {
    if (!CopyFile(from, to, FALSE)) return FALSE;
    return DeleteFile(from);
  }
  if (err == ENOENT) return Fail(ERROR_PATH_NOT_FOUND);
  return FailErrno(err, target);
}

BOOL CopyFile(std::string_view from, std::string_view to, BOOL failIfExists) {
  if (HasZero(from) || HasZero(to)) return Fail(ERROR_INVALID_NAME);
  File source;
  if (!source.Open(from, File::kRead, File::kShareRead, File::kOpenExisting)) return FALSE;
  const std::string target = ToNative(to);
  struct stat sourceSt {};
  if (::stat(ToNative(from).c_str(), &sourceSt) != 0) return FailErrno(errno, target);
  File destination;
  if (!destination.Open(to, File::kWrite, File::kShareNone, failIfExists ? File::kCreateNew : File::kCreateAlways)) {
    return FALSE;
  }
  char buffer[64 * 1024];
  for (;;) {
    std::size_t got = 0;
    if (!source.Read(buffer, sizeof buffer, got)) return FALSE;
    if (got == 0) break;
    if (!destination.Write(buffer, got)) return FALSE;
  }
  destination.Close();
  // Windows copies the attributes and the last-write time with the data;
  // below a guarded folder a file its owner may write is the group's to
  // write too.
  const Guard guard = GuardOf(target, /*lastToo=*/true);
  mode_t mode = sourceSt.st_mode & 07777;
  if (guard != Guard::kNone && (mode & S_IWUSR)) mode |= S_IRGRP | S_IWGRP;
  ::chmod(target.c_str(), CreationMode(mode, guard));
  struct timespec times[2] = {sourceSt.st_atim, sourceSt.st_mtim};
  ::utimensat(AT_FDCWD, target.c_str(), times, 0);
  return TRUE;
}

UINT GetTempFileName(std::string_view folder, std::string_view prefix, std::string& path) {
  if (HasZero(folder) || HasZero(prefix)) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  std::string base(folder);
  if (!base.empty() && !IsSeparator(base.back())) base.push_back('\\');
  const std::string shortPrefix(prefix.substr(0, 3));
  UINT unique = (GetTickCount() & 0xFFFF);
  for (int attempt = 0; attempt < 0x10000; ++attempt) {
    unique = (unique + 1) & 0xFFFF;
    if (unique == 0) unique = 1;
    char hex[8];
    std::snprintf(hex, sizeof hex, "%X", unique);
    const std::string candidate = base + shortPrefix + hex + ".tmp";
    const std::string native = ToNative(candidate);
    const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      path = candidate;
      return unique;
    }
    if (errno != EEXIST) {
      if (errno == ENOENT) SetLastError(ERROR_DIRECTORY);
      else FailErrno(errno, native);
      return 0;
    }
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

std::string GetCurrentDirectory() {
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof buffer) == nullptr) return {};
  return FromNative(buffer);
}

BOOL SetCurrentDirectory(std::string_view path) {
  if (HasZero(path)) return Fail(ERROR_INVALID_NAME);
  const std::string native = ToNative(path);
  // What is later made relative to the folder would land where the link leads.
  if (GuardOf(native, /*lastToo=*/true) == Guard::kThroughLink) return Fail(ERROR_ACCESS_DENIED);
  if (::chdir(native.c_str()) != 0) return FailErrno(errno, native);
  return TRUE;
}

BOOL SetFileTimes(std::string_view path, std::time_t lastAccess, std::time_t lastWrite) {
  if (HasZero(path)) return Fail(ERROR_INVALID_NAME);
  const std::string native = ToNative(path);
  struct timespec times[2] = {{lastAccess, 0}, {lastWrite, 0}};
  if (::utimensat(AT_FDCWD, native.c_str(), times, 0) != 0) return FailErrno(errno, native);
  return TRUE;
}

BOOL ListDirectory(std::string_view folder, std::vector<FindData>& entries) {
  entries.clear();
  if (HasZero(folder)) return Fail(ERROR_INVALID_NAME);
  const std::string native = ToNative(folder);
  DIR* dir = ::opendir(native.c_str());
  if (dir == nullptr) {
    if (errno == ENOENT || errno == ENOTDIR) return Fail(ERROR_PATH_NOT_FOUND);
    return FailErrno(errno, native);
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    FindData data;
    data.name = Utf8ToAnsi(name);
    // A symbolic link is listed as a file, never followed: deleting a tree
    // must not reach into what a link points at.
    struct stat st {};
    const std::string full = native + "/" + name;
    if (::lstat(full.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      data.attributes = FILE_ATTRIBUTE_DIRECTORY;
    } else {
      data.attributes = IsReadOnlyMode(st.st_mode) ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
      data.size = static_cast<std::uint64_t>(st.st_size);
    }
    data.lastWrite = st.st_mtim.tv_sec;
    entries.push_back(std::move(data));
  }
  ::closedir(dir);
  return TRUE;
}

File::~File() { Close(); }

File::File(File&& other) noexcept
    : fd_(other.fd_), lockFd_(other.lockFd_), access_(other.access_), textMode_(other.textMode_) {
  other.fd_ = -1;
  other.lockFd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    lockFd_ = other.lockFd_;
    access_ = other.access_;
    textMode_ = other.textMode_;
    other.fd_ = -1;
    other.lockFd_ = -1;
  }
  return *this;
}

namespace {

// The share-mode bytes that an open must find free, and those it then holds.
unsigned ConflictMask(unsigned access, unsigned share) {
  unsigned mask = 0;
  if (access & File::kRead) mask |= 1u << kDeniesReadBit;
  if (access & File::kWrite) mask |= 1u << kDeniesWriteBit;
  if (!(share & File::kShareRead)) mask |= 1u << kHasReadBit;
  if (!(share & File::kShareWrite)) mask |= 1u << kHasWriteBit;
  return mask;
}

unsigned HeldMask(unsigned access, unsigned share) {
  unsigned mask = 0;
  if (access & File::kRead) mask |= 1u << kHasReadBit;
  if (access & File::kWrite) mask |= 1u << kHasWriteBit;
  if (!(share & File::kShareRead)) mask |= 1u << kDeniesReadBit;
  if (!(share & File::kShareWrite)) mask |= 1u << kDeniesWriteBit;
  if (!(share & File::kShareDelete)) mask |= 1u << kDeniesDeleteBit;
  return mask;
}

}  // namespace

bool File::Open(std::string_view path, unsigned access, unsigned share, Disposition disposition, bool textMode,
                bool followLinks) {
  Close();
  if (HasZero(path)) return Fail(ERROR_INVALID_NAME);
  textMode_ = textMode;
  access_ = access;
  const std::string native = ToNative(path);
  const bool wantsWrite = (access & kWrite) != 0 || disposition == kCreateAlways || disposition == kTruncateExisting;
  const bool mayCreate = disposition == kCreateNew || disposition == kCreateAlways || disposition == kOpenAlways;
  const Guard guard = GuardOf(native, /*lastToo=*/false);
  if (guard == Guard::kThroughLink) return Fail(ERROR_ACCESS_DENIED);
  const int noFollow = followLinks && guard == Guard::kNone ? 0 : O_NOFOLLOW;
  const mode_t mode = CreationMode(kFileMode, guard);
  const int append = (access & kAppend) ? O_APPEND : 0;

  // One descriptor serves the data and the share-mode locks, which need read
  // access on it: it is opened for reading too (Read still refuses what the
  // handle was not opened for). The file's state comes from the descriptor.
  int fd = -1;
  bool existed = false;
  bool created = false;
  // A creating open tries the new file first: one call where nothing stands
  // at the path (unpacking, saving). O_EXCL never follows a link.
  if (disposition == kCreateNew || disposition == kCreateAlways) {
    fd = ::open(native.c_str(), O_RDWR | append | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    created = fd >= 0;
  }
  for (int attempt = 0; attempt < 4 && fd < 0; ++attempt) {
    fd = ::open(native.c_str(), ((access & kWrite) ? O_RDWR : O_RDONLY) | append | O_CLOEXEC | noFollow | kOpenWithoutWaiting);
    if (fd >= 0) {
      existed = true;
      break;
    }
    if (errno == ELOOP && noFollow) return Fail(ERROR_ACCESS_DENIED);
    if (errno != ENOENT) break;
    if (!mayCreate) return FailErrno(ENOENT, native);
    fd = ::open(native.c_str(), O_RDWR | append | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) {
      if (errno == ENOENT) return Fail(ERROR_PATH_NOT_FOUND);
      return FailErrno(errno, native);
    }
    created = fd >= 0;
  }
  if (fd < 0) return OpenSeparately(native, access, share, disposition, noFollow, mode);
  if (created) GiveCreationMode(fd, mode, guard);

  if (existed) {
    struct stat st {};
    const bool gotState = ::fstat(fd, &st) == 0;
    DWORD refusal = ERROR_SUCCESS;
    if (!gotState) refusal = ErrnoToWin32(errno);
    else if (!S_ISREG(st.st_mode)) refusal = ERROR_ACCESS_DENIED;  // a folder, FIFO, device or socket
    else if (disposition == kCreateNew) refusal = ERROR_FILE_EXISTS;
    else if (wantsWrite && IsReadOnlyMode(st.st_mode)) refusal = ERROR_ACCESS_DENIED;
    if (refusal != ERROR_SUCCESS) {
      ::close(fd);
      return Fail(refusal);
    }
  }

  // The share-mode check comes before any truncation, as on Windows. A file
  // this open has just made has no other handle to ask. A writing handle that
  // shares nothing (the logs, saved answers) checks and locks in one call.
  if ((access & kWrite) && share == kShareNone) {
    if (!TakeExclusiveLock(fd) && !created) {
      ::close(fd);
      return Fail(ERROR_SHARING_VIOLATION);
    }
  } else {
    if (!created && AnyLockedByOthers(fd, ConflictMask(access, share))) {
      ::close(fd);
      return Fail(ERROR_SHARING_VIOLATION);
    }
    TakeSharedLocks(fd, HeldMask(access, share));
  }
  if (existed && (disposition == kCreateAlways || disposition == kTruncateExisting) && ::ftruncate(fd, 0) != 0) {
    const int err = errno;
    CloseWithLocks(fd);
    return FailErrno(err, native);
  }
  fd_ = fd;
  return true;
}

// The open of a file that this account cannot open for reading and writing at
// once: a descriptor for the data, and a second one (when the file can be
// read at all) for the share-mode locks.
bool File::OpenSeparately(const std::string& native, unsigned access, unsigned share, Disposition disposition,
                          int noFollow, unsigned mode) {
  struct stat st {};
  const bool exists = (noFollow ? ::lstat(native.c_str(), &st) : ::stat(native.c_str(), &st)) == 0;
  if (exists && noFollow && S_ISLNK(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  if (exists && !S_ISREG(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  if (exists && disposition == kCreateNew) return Fail(ERROR_FILE_EXISTS);
  if (!exists && (disposition == kOpenExisting || disposition == kTruncateExisting)) {
    return FailErrno(ENOENT, native);
  }
  const bool wantsWrite = (access & kWrite) != 0 || disposition == kCreateAlways || disposition == kTruncateExisting;
  if (exists && wantsWrite && IsReadOnlyMode(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);

  int flags = O_CLOEXEC;
  if ((access & kRead) && (access & kWrite)) flags |= O_RDWR;
  else if (access & kWrite) flags |= O_WRONLY;
  else flags |= O_RDONLY;
  if (access & kAppend) flags |= O_APPEND;
  if (disposition == kCreateNew) flags |= O_CREAT | O_EXCL;
  if (disposition == kCreateAlways || disposition == kOpenAlways) flags |= O_CREAT;
  const int fd = ::open(native.c_str(), flags | noFollow | kOpenWithoutWaiting, static_cast<mode_t>(mode));
  if (fd < 0) {
    if (errno == EEXIST) return Fail(ERROR_FILE_EXISTS);
    if (errno == ELOOP && noFollow) return Fail(ERROR_ACCESS_DENIED);
    if (errno == ENXIO) return Fail(ERROR_ACCESS_DENIED);  // a FIFO nobody reads, a device
    return FailErrno(errno, native);
  }
  // What the path names may have changed since it was looked at.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(ERROR_ACCESS_DENIED);
  }
  const int lockFd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | noFollow | kOpenWithoutWaiting);
  if (lockFd >= 0) {
    if (AnyLockedByOthers(lockFd, ConflictMask(access, share))) {
      ::close(lockFd);
      ::close(fd);
      return Fail(ERROR_SHARING_VIOLATION);
    }
    TakeSharedLocks(lockFd, HeldMask(access, share));
  }
  if (exists && (disposition == kCreateAlways || disposition == kTruncateExisting)) {
    if (::ftruncate(fd, 0) != 0) {
      const int err = errno;
      if (lockFd >= 0) CloseWithLocks(lockFd);
      ::close(fd);
      return FailErrno(err, native);
    }
  }
  fd_ = fd;
  lockFd_ = lockFd;
  return true;
}

void File::Close() {
  if (lockFd_ >= 0) {
    CloseWithLocks(lockFd_);
    if (fd_ >= 0) ::close(fd_);
  } else if (fd_ >= 0) {
    CloseWithLocks(fd_);
  }
  fd_ = -1;
  lockFd_ = -1;
}

namespace {
// One read call, made again while a signal interrupts it.
template <typename ReadCall>
bool ReadRetried(ReadCall call, std::size_t& got) {
  for (;;) {
    const ssize_t n = call();
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      return true;
    }
    if (errno != EINTR) {
      SetLastError(errno == EISDIR ? ERROR_ACCESS_DENIED : ErrnoToWin32(errno));
      return false;
    }
  }
}
}  // namespace

bool File::Read(void* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  if (fd_ < 0) return Fail(ERROR_INVALID_HANDLE);
  if (!(access_ & kRead)) return Fail(ERROR_ACCESS_DENIED);
  return ReadRetried([&] { return ::read(fd_, buffer, size); }, got);
}

bool File::ReadAt(std::uint64_t offset, void* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  if (fd_ < 0) return Fail(ERROR_INVALID_HANDLE);
  if (!(access_ & kRead)) return Fail(ERROR_ACCESS_DENIED);
  return ReadRetried([&] { return ::pread(fd_, buffer, size, static_cast<off_t>(offset)); }, got);
}

namespace {

// The bytes as a text-mode write puts them in the file: each LF as CR LF
// (also one that a CR precedes, as the C library's text mode does). The text
// between line breaks is copied a run at a time.
std::string TextModeBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t from = 0;
  for (std::size_t lf; (lf = text.find('\n', from)) != std::string_view::npos; from = lf + 1) {
    out.append(text.data() + from, lf - from).append("\r\n", 2);
  }
  out.append(text.data() + from, text.size() - from);
  return out;
}

// Text read in text mode: each CR LF becomes LF, in place; a CR alone stays.
void CollapseCrLf(std::string& text) {
  char* const begin = text.data();
  const std::size_t size = text.size();
  std::size_t put = 0;
  std::size_t from = 0;
  for (;;) {
    const void* cr = from < size ? std::memchr(begin + from, '\r', size - from) : nullptr;
    const std::size_t at = cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - begin) : size;
    // The run before the CR (or to the end) moves down to where the output is.
    if (put != from) std::memmove(begin + put, begin + from, at - from);
    put += at - from;
    if (at == size) break;
    // A CR that an LF follows is dropped; any other is kept.
    if (at + 1 == size || begin[at + 1] != '\n') begin[put++] = '\r';
    from = at + 1;
  }
  text.resize(put);
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastError(ErrnoToWin32(errno));
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}
}  // namespace

bool File::Write(const void* data, std::size_t size) {
  if (fd_ < 0) return Fail(ERROR_INVALID_HANDLE);
  const char* bytes = static_cast<const char*>(data);
  if (!textMode_) return WriteAll(fd_, bytes, size);
  const std::string converted = TextModeBytes({bytes, size});
  return WriteAll(fd_, converted.data(), converted.size());
}

bool File::SeekToEnd() {
  if (fd_ < 0) return Fail(ERROR_INVALID_HANDLE);
  if (::lseek(fd_, 0, SEEK_END) < 0) {
    SetLastError(ErrnoToWin32(errno));
    return false;
  }
  return true;
}

bool File::Seek(std::int64_t offset) {
  if (fd_ < 0) return Fail(ERROR_INVALID_HANDLE);
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    SetLastError(ErrnoToWin32(errno));
    return false;
  }
  return true;
}

bool File::GetSize(std::uint64_t& size) {
  if (fd_ < 0) return Fail(ERROR_INVALID_HANDLE);
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    SetLastError(ErrnoToWin32(errno));
    return false;
  }
  size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool File::SetSize(std::uint64_t size) {
  if (fd_ < 0) return Fail(ERROR_INVALID_HANDLE);
  if (!(access_ & kWrite)) return Fail(ERROR_ACCESS_DENIED);
  for (;;) {
    if (::ftruncate(fd_, static_cast<off_t>(size)) == 0) return true;
    if (errno != EINTR) {
      SetLastError(ErrnoToWin32(errno));
      return false;
    }
  }
}

bool File::ReadAll(std::string& out) {
  out.clear();
  // What is left of the file is read straight into a buffer of its size
  // (with room for one character more, which a caller may add): a large file
  // costs its own size in memory once, not again for each growth.
  struct stat st {};
  const off_t position = fd_ >= 0 ? ::lseek(fd_, 0, SEEK_CUR) : -1;
  std::size_t expected = 0;
  if (position >= 0 && ::fstat(fd_, &st) == 0 && st.st_size > position) {
    expected = static_cast<std::size_t>(st.st_size - position);
  }
  out.reserve(expected + 1);
  out.resize(expected);
  std::size_t have = 0;
  while (have < expected) {
    std::size_t got = 0;
    if (!Read(&out[have], expected - have, got)) return false;
    if (got == 0) break;
    have += got;
  }
  out.resize(have);
  // A file that grew while it was read: the rest as it comes.
  char buffer[64 * 1024];
  for (;;) {
    std::size_t got = 0;
    if (!Read(buffer, sizeof buffer, got)) return false;
    if (got == 0) break;
    out.append(buffer, got);
  }
  if (textMode_) CollapseCrLf(out);
  return true;
}

bool File::Flush() {
  if (fd_ < 0) return Fail(ERROR_INVALID_HANDLE);
  return ::fdatasync(fd_) == 0 || errno == EINVAL;
}

bool File::SetTimes(std::time_t lastAccess, std::time_t lastWrite) {
  if (fd_ < 0) return Fail(ERROR_INVALID_HANDLE);
  const struct timespec times[2] = {{lastAccess, 0}, {lastWrite, 0}};
  if (::futimens(fd_, times) != 0) {
    SetLastError(ErrnoToWin32(errno));
    return false;
  }
  return true;
}

BOOL ReadWholeFile(std::string_view path, std::string& out) {
  File file;
  if (!file.Open(path, File::kRead, File::kShareRead, File::kOpenExisting)) return FALSE;
  return file.ReadAll(out) ? TRUE : FALSE;
}

BOOL WriteWholeFile(std::string_view path, std::string_view bytes) {
  File file;
  if (!file.Open(path, File::kWrite, File::kShareNone, File::kCreateAlways)) return FALSE;
  return file.Write(bytes.data(), bytes.size()) ? TRUE : FALSE;
}

namespace {

// Flushes a folder's entries (a rename in it) to disk.
void FlushFolder(const std::string& native) {
  const int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// A hidden name beside the file, for its new content.
std::string NewContentName(const std::string& folder, const std::string& base) {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%X%04X.new", static_cast<unsigned>(::getpid()),
                static_cast<unsigned>(std::rand() & 0xFFFF));
  return folder + "/." + base + suffix;
}

// The process that made a file named as NewContentName names them
// (".<name>.<process in hex><4 hex digits>.new"), or 0 for any other name.
pid_t NewContentMaker(std::string_view name) {
  constexpr std::string_view kEnd = ".new";
  if (name.size() < 2 + kEnd.size() || name[0] != '.' || name.substr(name.size() - kEnd.size()) != kEnd) return 0;
  name.remove_suffix(kEnd.size());
  const std::size_t dot = name.find_last_of('.');
  // A hidden name, a dot, then the digits.
  if (dot == 0 || dot == 1) return 0;
  const std::string_view digits = name.substr(dot + 1);
  if (digits.size() < 5 || digits.size() > 12) return 0;
  unsigned long long pid = 0;
  for (const char c : digits.substr(0, digits.size() - 4)) {
    if (c >= '0' && c <= '9') pid = pid * 16 + static_cast<unsigned>(c - '0');
    else if (c >= 'A' && c <= 'F') pid = pid * 16 + static_cast<unsigned>(c - 'A' + 10);
    else return 0;
  }
  for (const char c : digits.substr(digits.size() - 4)) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return 0;
  }
  return pid > 0 && pid <= INT_MAX ? static_cast<pid_t>(pid) : 0;
}

// How long a save's new-content file may stand unwritten before it counts as
// left behind whoever made it: a save writes and renames it within moments,
// and a process number of a killed save may since belong to another process.
constexpr time_t kNewContentFileAge = 60 * 60;

// Removes from the open folder what saves killed between naming their new
// content and the rename left there: regular files named as NewContentName
// names them whose process no longer runs, or that nobody has written for
// an hour. A save under way (in another thread, or in another process of the
// data group) is left alone: its process runs and its file is fresh. Links,
// folders and other names are never touched.
void RemoveStaleNewContentFilesAt(int folderFd) {
  const int listFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return;
  DIR* const list = ::fdopendir(listFd);
  if (list == nullptr) {
    ::close(listFd);
    return;
  }
  std::vector<std::string> stale;
  const time_t now = ::time(nullptr);
  while (const dirent* entry = ::readdir(list)) {
    const pid_t maker = NewContentMaker(entry->d_name);
    if (maker == 0) continue;
    struct stat st {};
    if (::fstatat(folderFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    const bool makerGone = maker != ::getpid() && ::kill(maker, 0) != 0 && errno == ESRCH;
    if (makerGone || now - st.st_mtime > kNewContentFileAge) stale.emplace_back(entry->d_name);
  }
  ::closedir(list);
  for (const std::string& name : stale) ::unlinkat(folderFd, name.c_str(), 0);
}

void RemoveStaleNewContentFiles(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  RemoveStaleNewContentFilesAt(fd);
  ::close(fd);
}

// The new content's file in the folder: unnamed while it is written where the
// file system allows (a crash then leaves nothing behind), else a hidden name
// beside the file. fd < 0 when none could be made (errno set).
struct NewContentFile {
  int fd = -1;
  std::string name;  // empty while unnamed

  NewContentFile(const std::string& folder, const std::string& base, mode_t mode) {
    fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd >= 0) return;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      name = NewContentName(folder, base);
      fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) name.clear();
  }
  ~NewContentFile() {
    if (fd >= 0) ::close(fd);
    if (!name.empty()) ::unlink(name.c_str());
  }
  // Gives the unnamed file a hidden name beside the file, for the rename.
  bool Name(const std::string& folder, const std::string& base) {
    if (!name.empty()) return true;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string candidate = NewContentName(folder, base);
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        name = candidate;
        return true;
      }
      if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
  }
};

}  // namespace

BOOL ReplaceFileContent(std::string_view path, std::string_view bytes, bool textMode, bool followLinks) {
  if (HasZero(path)) return Fail(ERROR_INVALID_NAME);
  std::string native = ToNative(path);
  const Guard guard = GuardOf(native, /*lastToo=*/false);
  if (guard == Guard::kThroughLink) return Fail(ERROR_ACCESS_DENIED);
  struct stat st {};
  bool exists = ::lstat(native.c_str(), &st) == 0;
  if (exists && S_ISLNK(st.st_mode) && (!followLinks || guard != Guard::kNone)) return Fail(ERROR_ACCESS_DENIED);
  // The content replaces the file the link leads to, made there when the
  // link leads nowhere yet; the link stays.
  for (int hops = 0; exists && S_ISLNK(st.st_mode); ++hops) {
    if (hops == 40) return FailErrno(ELOOP, native);
    char target[PATH_MAX];
    const ssize_t length = ::readlink(native.c_str(), target, sizeof target);
    if (length < 0) return FailErrno(errno, native);
    if (static_cast<std::size_t>(length) == sizeof target) return FailErrno(ENAMETOOLONG, native);
    const std::string next(target, static_cast<std::size_t>(length));
    native = next[0] == '/' ? next : ParentOf(native) + "/" + next;
    exists = ::lstat(native.c_str(), &st) == 0;
  }
  if (!exists && errno != ENOENT) return FailErrno(errno, native);
  if (exists) {
    if (S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    if (S_ISREG(st.st_mode) && IsReadOnlyMode(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    // A handle that shares nothing here would find any other handle in its
    // way; so does this replacement.
    const int probe = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (probe >= 0) {
      const bool held = AnyLockedByOthers(probe, (1u << (kDeniesDeleteBit + 1)) - 1);
      ::close(probe);
      if (held) return Fail(ERROR_SHARING_VIOLATION);
    }
  }
  const std::string folder = ParentOf(native);
  const auto slash = native.find_last_of('/');
  const std::string base = slash == std::string::npos ? native : native.substr(slash + 1);
  const mode_t mode = CreationMode(exists ? (st.st_mode & 07777) : kFileMode, guard);

  // What killed saves left in the folder goes before this one adds its own.
  RemoveStaleNewContentFiles(folder);
  NewContentFile content(folder, base, mode);
  if (content.fd < 0) {
    if (errno == ENOENT) return Fail(ERROR_PATH_NOT_FOUND);
    return FailErrno(errno, native);
  }
  // The creation mode is cut by the umask; a replaced file keeps its own.
  if (exists) ::fchmod(content.fd, mode);
  else GiveCreationMode(content.fd, mode, guard);
  std::string converted;
  if (textMode) {
    converted = TextModeBytes(bytes);
    bytes = converted;
  }
  if (!WriteAll(content.fd, bytes.data(), bytes.size())) return FALSE;
  if (::fsync(content.fd) != 0) return FailErrno(errno, native);
  if (!content.Name(folder, base)) return FailErrno(errno, native);
  if (::rename(content.name.c_str(), native.c_str()) != 0) return FailErrno(errno, native);
  content.name.clear();
  FlushFolder(folder);
  return TRUE;
}

}  // namespace platform::fs
