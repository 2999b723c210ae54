#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

// A guarded folder: its native path, without a final '/', and its steps.
struct GuardedRoot {
  std::string native;
  std::vector<std::string> steps;
};

std::mutex g_guardedMutex;
std::vector<GuardedRoot> g_guarded;
std::atomic<bool> g_stepByStep{false};

enum class Guard { kNone, kGuarded };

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

// The steps of a native path, as Windows reads them: empty and "." steps
// left out, ".." taking back the step before it (never above the top).
std::vector<std::string> Steps(std::string_view path) {
  std::vector<std::string> steps;
  for (std::size_t at = 0; at < path.size();) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view step = path.substr(at, end - at);
    if (step == "..") {
      if (!steps.empty()) steps.pop_back();
    } else if (!step.empty() && step != ".") {
      steps.emplace_back(step);
    }
    at = end + 1;
  }
  return steps;
}

std::string JoinSteps(const std::vector<std::string>& steps, std::size_t count) {
  std::string joined;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) joined += '/';
    joined += steps[i];
  }
  return joined;
}

// The steps of a name relative to an open folder; false (with the last
// error) for an empty or absolute name or one with a ".." step.
bool RelativeSteps(std::string_view ansiName, std::vector<std::string>& steps) {
  if (HasZero(ansiName)) return Fail(ERROR_INVALID_NAME);
  const std::string native = ToNative(ansiName);
  if (native.empty() || native[0] == '/') return Fail(ERROR_INVALID_NAME);
  steps.clear();
  for (std::size_t at = 0; at < native.size();) {
    std::size_t end = native.find('/', at);
    if (end == std::string::npos) end = native.size();
    const std::string_view step(native.data() + at, end - at);
    if (step == "..") return Fail(ERROR_ACCESS_DENIED);
    if (!step.empty() && step != ".") steps.emplace_back(step);
    at = end + 1;
  }
  if (steps.empty()) return Fail(ERROR_INVALID_NAME);
  return true;
}

// Where a path leads with respect to the guarded folders.
struct Resolution {
  Guard guard = Guard::kNone;
  std::string root;                // the guarded folder it lies at or below
  std::vector<std::string> below;  // its steps below that folder (none: the folder itself)
  std::string byName;              // the path to use by name when it is not guarded
};

Resolution Resolve(const std::string& native) {
  Resolution resolution;
  resolution.byName = native;
  std::vector<GuardedRoot> roots;
  {
    std::lock_guard<std::mutex> lock(g_guardedMutex);
    if (g_guarded.empty()) return resolution;
    roots = g_guarded;
  }
  std::string full = native;
  if (full.empty() || full[0] != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return resolution;
    full = std::string(cwd) + "/" + full;
  }
  const std::vector<std::string> steps = Steps(full);
  bool passes = false;
  for (const GuardedRoot& root : roots) {
    if (steps.size() >= root.steps.size() && std::equal(root.steps.begin(), root.steps.end(), steps.begin())) {
      resolution.guard = Guard::kGuarded;
      resolution.root = root.native;
      resolution.below.assign(steps.begin() + static_cast<std::ptrdiff_t>(root.steps.size()), steps.end());
      return resolution;
    }
    if (full.compare(0, root.native.size(), root.native) == 0 && full.size() > root.native.size() &&
        full[root.native.size()] == '/') {
      passes = true;
    }
  }
  // A path that names a guarded folder and leaves it through "..": taken by
  // its steps, not through whatever the folders it names lead to by now.
  if (passes) resolution.byName = "/" + JoinSteps(steps, steps.size());
  return resolution;
}

// The code for a step of a walk that failed with err. A link is refused; a
// missing step is a missing path (ERROR_FILE_NOT_FOUND when it was the
// folder asked for itself, as Windows has it).
DWORD StepError(int err, int from, const std::string& step, bool lastAskedFor) {
  if (err == ELOOP || err == EXDEV) return ERROR_ACCESS_DENIED;
  if (err == ENOTDIR) {
    struct stat st {};
    if (from >= 0 && !step.empty() && ::fstatat(from, step.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      return ERROR_ACCESS_DENIED;
    }
    return ERROR_PATH_NOT_FOUND;
  }
  if (err == ENOENT) return lastAskedFor ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
  return ErrnoToWin32(err);
}

constexpr int kFolderOpen = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Opens the folder that the first `count` steps lead to from the open folder
// `from` (which stays open), each step opened from the one before without
// following a symbolic link. create: a missing step is made, with the
// creation mode of the guard. -1 with the Win32 code in `error` on failure;
// lastAskedFor: the last step is the folder the caller asked for.
int OpenSteps(int from, const std::vector<std::string>& steps, std::size_t count, bool create, Guard guard,
              bool lastAskedFor, DWORD& error) {
  if (count == 0) {
    const int fd = ::openat(from, ".", kFolderOpen);
    if (fd < 0) error = ErrnoToWin32(errno);
    return fd;
  }
  if (!create && !g_stepByStep.load(std::memory_order_relaxed)) {
    // The whole walk in one call, where the kernel has it: no link anywhere,
    // nothing above the folder it starts from.
    struct open_how how {};
    how.flags = kFolderOpen;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const std::string joined = JoinSteps(steps, count);
    const long fd = ::syscall(SYS_openat2, from, joined.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno != ENOSYS && errno != EPERM && errno != E2BIG && errno != EINVAL) {
      // Which step failed decides the code only for a missing one: a second
      // look one step at a time below tells them apart.
      if (errno != ENOENT && errno != ENOTDIR) {
        error = StepError(errno, -1, {}, false);
        return -1;
      }
    }
  }
  int fd = from;
  for (std::size_t i = 0; i < count; ++i) {
    const char* step = steps[i].c_str();
    int next = ::openat(fd, step, kFolderOpen | O_NOFOLLOW);
    if (next < 0 && errno == ENOENT && create) {
      const bool made = ::mkdirat(fd, step, CreationMode(kFolderMode, guard)) == 0;
      if (made || errno == EEXIST) {
        next = ::openat(fd, step, kFolderOpen | O_NOFOLLOW);
        if (next >= 0 && made) GiveCreationMode(next, CreationMode(kFolderMode, guard), guard);
      }
    }
    if (next < 0) {
      error = StepError(errno, fd, steps[i], lastAskedFor && i + 1 == count);
      if (fd != from) ::close(fd);
      return -1;
    }
    if (fd != from) ::close(fd);
    fd = next;
  }
  return fd;
}

// Opens a folder by its path as the system finds it (links followed); with
// create, the missing folders along it are made first.
// The descriptor is a path descriptor: it reaches the folder's entries, and
// the folder needs no read permission for it.
int OpenByName(const std::string& native, bool create, DWORD& error) {
  constexpr int kByName = O_PATH | O_DIRECTORY | O_CLOEXEC;
  int fd = ::open(native.c_str(), kByName);
  if (fd < 0 && errno == ENOENT && create) {
    for (std::size_t at = 1; at <= native.size(); ++at) {
      if (at < native.size() && native[at] != '/') continue;
      ::mkdir(native.substr(0, at).c_str(), kFolderMode);
    }
    fd = ::open(native.c_str(), kByName);
  }
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) error = MissingCode(native);
    else if (err == ENOTDIR) error = ERROR_DIRECTORY;
    else error = ErrnoToWin32(err);
  }
  return fd;
}

}  // namespace

// A path made ready for one operation. Outside the guarded folders it is
// used by name from the current folder (at is AT_FDCWD, name the path).
// Below one, at holds the folder of its last step, opened from the guarded
// folder step by step without following a link, and name is that last step:
// the operation acts relative to the open folder and nothing looks the path
// up again.
struct Place {
  int at = AT_FDCWD;
  std::string name;
  Guard guard = Guard::kNone;
  bool noLinks = false;  // a link as the last step is refused, not followed
  bool ownsAt = true;    // false: at is an open folder's own descriptor

  Place() = default;
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;
  ~Place() {
    if (at >= 0 && ownsAt) ::close(at);
  }
  bool Held() const { return at != AT_FDCWD; }
};

struct DirAccess {
  static int Fd(const Dir& dir) { return dir.fd_; }
  static bool Guarded(const Dir& dir) { return dir.guarded_; }
  static void Set(Dir& dir, int fd, bool guarded) {
    dir.Close();
    dir.fd_ = fd;
    dir.guarded_ = guarded;
  }
};

namespace {

// Makes the place of a path (ANSI) for one operation; false with the last
// error set when a folder on the way cannot be opened.
bool Locate(std::string_view path, Place& place) {
  if (HasZero(path)) return Fail(ERROR_INVALID_NAME);
  Resolution resolution = Resolve(ToNative(path));
  if (resolution.guard == Guard::kNone || resolution.below.empty()) {
    place.name = std::move(resolution.byName);
    return true;
  }
  DWORD error = ERROR_SUCCESS;
  const int root = ::open(resolution.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return Fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrnoToWin32(errno));
  const std::size_t folders = resolution.below.size() - 1;
  const int at = folders == 0 ? root
                              : OpenSteps(root, resolution.below, folders, /*create=*/false, Guard::kGuarded,
                                          /*lastAskedFor=*/false, error);
  if (at != root) ::close(root);
  if (at < 0) return Fail(error);
  place.at = at;
  place.name = std::move(resolution.below.back());
  place.guard = Guard::kGuarded;
  place.noLinks = true;
  return true;
}

// The place of a relative name beneath an open folder.
bool LocateIn(const Dir& folder, std::string_view name, Place& place) {
  if (DirAccess::Fd(folder) < 0) return Fail(ERROR_INVALID_HANDLE);
  std::vector<std::string> steps;
  if (!RelativeSteps(name, steps)) return false;
  const Guard guard = DirAccess::Guarded(folder) ? Guard::kGuarded : Guard::kNone;
  if (steps.size() == 1) {
    // A name in the open folder itself: its own descriptor serves.
    place.at = DirAccess::Fd(folder);
    place.ownsAt = false;
  } else {
    DWORD error = ERROR_SUCCESS;
    const int at = OpenSteps(DirAccess::Fd(folder), steps, steps.size() - 1, /*create=*/false, guard,
                             /*lastAskedFor=*/false, error);
    if (at < 0) return Fail(error);
    place.at = at;
  }
  place.name = std::move(steps.back());
  place.guard = guard;
  place.noLinks = true;
  return true;
}

// A failure of a call on the place: a missing entry in a held folder is a
// missing file (the folder is there: it is held open).
BOOL FailAt(int err, const Place& place) {
  if (err == ENOENT && place.Held()) return Fail(ERROR_FILE_NOT_FOUND);
  return FailErrno(err, place.name);
}

// Whether some open handle of the file denies deleting or renaming it.
bool DeleteDenied(const Place& place) {
  const int fd = ::openat(place.at, place.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  const bool denied = IsLockedByOthers(fd, kDeniesDelete);
  ::close(fd);
  return denied;
}

}  // namespace

void UseStepByStepWalkForTesting(bool stepByStep) { g_stepByStep.store(stepByStep); }

void SetGuardedFolders(const std::vector<std::string>& ansiFolders) {
  std::vector<GuardedRoot> roots;
  for (const std::string& folder : ansiFolders) {
    std::string native = ToNative(folder);
    while (native.size() > 1 && native.back() == '/') native.pop_back();
    if (native.empty()) continue;
    roots.push_back({native, Steps(native)});
    // A relative path is judged from the current folder, which the system
    // gives with links resolved.
    if (char* resolved = ::realpath(native.c_str(), nullptr)) {
      if (native != resolved) roots.push_back({resolved, Steps(resolved)});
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

namespace {
BOOL SetAttributesAt(const Place& place, DWORD attributes) {
  const int follow = place.noLinks ? AT_SYMLINK_NOFOLLOW : 0;
  struct stat st {};
  if (::fstatat(place.at, place.name.c_str(), &st, follow) != 0) return FailAt(errno, place);
  if (S_ISLNK(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  mode_t mode = st.st_mode & 07777;
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  } else {
    mode |= S_IWUSR;
  }
  if (::fchmodat(place.at, place.name.c_str(), mode, follow) != 0) {
    if (errno == EOPNOTSUPP) return Fail(ERROR_ACCESS_DENIED);  // a link swapped in meanwhile
    return FailAt(errno, place);
  }
  return TRUE;
}
}  // namespace

BOOL SetFileAttributes(std::string_view path, DWORD attributes) {
  Place place;
  if (!Locate(path, place)) return FALSE;
  return SetAttributesAt(place, attributes);
}

BOOL SetFileAttributes(const Dir& folder, std::string_view name, DWORD attributes) {
  Place place;
  if (!LocateIn(folder, name, place)) return FALSE;
  return SetAttributesAt(place, attributes);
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
  Place place;
  if (!Locate(path, place)) return FALSE;
  const int follow = place.noLinks ? AT_SYMLINK_NOFOLLOW : 0;
  struct stat st {};
  if (::fstatat(place.at, place.name.c_str(), &st, follow) != 0) return FailAt(errno, place);
  if (S_ISLNK(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  mode_t mode = st.st_mode & 07777;
  mode = executable ? (mode | S_IXUSR) : (mode & ~static_cast<mode_t>(S_IXUSR));
  if (::fchmodat(place.at, place.name.c_str(), mode, follow) != 0) return FailAt(errno, place);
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
  Place place;
  if (!Locate(path, place)) return FALSE;
  const char* name = place.name.c_str();
  if (::mkdirat(place.at, name, CreationMode(kFolderMode, place.guard)) != 0) {
    if (errno == ENOENT) return Fail(ERROR_PATH_NOT_FOUND);
    return FailAt(errno, place);
  }
  if (place.guard != Guard::kNone) {
    const int fd = ::openat(place.at, name, kFolderOpen | O_NOFOLLOW);
    if (fd >= 0) {
      GiveCreationMode(fd, CreationMode(kFolderMode, place.guard), place.guard);
      ::close(fd);
    }
  }
  return TRUE;
}

BOOL RemoveDirectory(std::string_view path) {
  Place place;
  if (!Locate(path, place)) return FALSE;
  if (::unlinkat(place.at, place.name.c_str(), AT_REMOVEDIR) != 0) {
    if (errno == ENOTDIR) return Fail(ERROR_DIRECTORY);
    return FailAt(errno, place);
  }
  return TRUE;
}

namespace {
BOOL DeleteAt(const Place& place) {
  const char* name = place.name.c_str();
  struct stat st {};
  if (::fstatat(place.at, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return FailAt(errno, place);
  if (S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  if (S_ISREG(st.st_mode) && IsReadOnlyMode(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  if (S_ISREG(st.st_mode) && DeleteDenied(place)) return Fail(ERROR_SHARING_VIOLATION);
  if (::unlinkat(place.at, name, 0) != 0) {
    if (errno == EISDIR) return Fail(ERROR_ACCESS_DENIED);
    return FailAt(errno, place);
  }
  return TRUE;
}
}  // namespace

BOOL DeleteFile(std::string_view path) {
  Place place;
  if (!Locate(path, place)) return FALSE;
  return DeleteAt(place);
}

BOOL DeleteFile(const Dir& folder, std::string_view name) {
  Place place;
  if (!LocateIn(folder, name, place)) return FALSE;
  return DeleteAt(place);
}

BOOL MoveFileEx(std::string_view from, std::string_view to, DWORD flags) {
  Place source;
  Place target;
  if (!Locate(from, source) || !Locate(to, target)) return FALSE;
  struct stat st {};
  if (::fstatat(source.at, source.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return FailAt(errno, source);
  if (S_ISREG(st.st_mode) && DeleteDenied(source)) return Fail(ERROR_SHARING_VIOLATION);
  struct stat targetSt {};
  if (::fstatat(target.at, target.name.c_str(), &targetSt, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) return Fail(ERROR_ALREADY_EXISTS);
    if (S_ISDIR(targetSt.st_mode) || S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    if (IsReadOnlyMode(targetSt.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    if (DeleteDenied(target)) return Fail(ERROR_SHARING_VIOLATION);
  }
  if (::renameat(source.at, source.name.c_str(), target.at, target.name.c_str()) == 0) return TRUE;
  const int err = errno;
  if (err == EXDEV && (flags & MOVEFILE_COPY_ALLOWED) && S_ISREG(st.st_mode)) {
    if (!CopyFile(from, to, FALSE)) return FALSE;
    return DeleteFile(from);
  }
  if (err == ENOENT) return Fail(ERROR_PATH_NOT_FOUND);
  return FailAt(err, target);
}

BOOL CopyFile(std::string_view from, std::string_view to, BOOL failIfExists) {
  if (HasZero(from) || HasZero(to)) return Fail(ERROR_INVALID_NAME);
  File source;
  if (!source.Open(from, File::kRead, File::kShareRead, File::kOpenExisting)) return FALSE;
  struct stat sourceSt {};
  if (::fstat(source.fd_, &sourceSt) != 0) return Fail(ErrnoToWin32(errno));
  Place target;
  if (!Locate(to, target)) return FALSE;
  File destination;
  if (!destination.OpenPlace(target, File::kWrite, File::kShareNone,
                             failIfExists ? File::kCreateNew : File::kCreateAlways, /*textMode=*/false)) {
    return FALSE;
  }
  char buffer[64 * 1024];
  for (;;) {
    std::size_t got = 0;
    if (!source.Read(buffer, sizeof buffer, got)) return FALSE;
    if (got == 0) break;
    if (!destination.Write(buffer, got)) return FALSE;
  }
  // Windows copies the attributes and the last-write time with the data;
  // below a guarded folder a file its owner may write is the group's to
  // write too. Both go to the file written, through its handle.
  mode_t mode = sourceSt.st_mode & 07777;
  if (target.guard != Guard::kNone && (mode & S_IWUSR)) mode |= S_IRGRP | S_IWGRP;
  ::fchmod(destination.fd_, CreationMode(mode, target.guard));
  struct timespec times[2] = {sourceSt.st_atim, sourceSt.st_mtim};
  ::futimens(destination.fd_, times);
  return TRUE;
}

UINT GetTempFileName(std::string_view folder, std::string_view prefix, std::string& path) {
  if (HasZero(folder) || HasZero(prefix)) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  std::string base(folder);
  if (!base.empty() && !IsSeparator(base.back())) base.push_back('\\');
  // The names are tried in the folder held open.
  Dir held;
  if (!held.Open(base.empty() ? std::string_view(".") : std::string_view(base))) {
    const DWORD error = GetLastError();
    SetLastError(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ERROR_DIRECTORY : error);
    return 0;
  }
  const int at = DirAccess::Fd(held);
  const Guard guard = DirAccess::Guarded(held) ? Guard::kGuarded : Guard::kNone;
  const std::string shortPrefix(prefix.substr(0, 3));
  const std::string nativePrefix = ToNative(shortPrefix);
  UINT unique = (GetTickCount() & 0xFFFF);
  for (int attempt = 0; attempt < 0x10000; ++attempt) {
    unique = (unique + 1) & 0xFFFF;
    if (unique == 0) unique = 1;
    char hex[8];
    std::snprintf(hex, sizeof hex, "%X", unique);
    const std::string name = nativePrefix + hex + ".tmp";
    const int fd = ::openat(at, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, CreationMode(kFileMode, guard));
    if (fd >= 0) {
      GiveCreationMode(fd, CreationMode(kFileMode, guard), guard);
      ::close(fd);
      path = base + shortPrefix + hex + ".tmp";
      return unique;
    }
    if (errno != EEXIST) {
      if (errno == ENOENT) SetLastError(ERROR_DIRECTORY);
      else SetLastError(ErrnoToWin32(errno));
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
  // What is later made relative to the folder lands in the folder entered,
  // never where a link swapped in after a look at its path leads.
  Dir folder;
  if (!folder.Open(path)) return FALSE;
  return folder.MakeCurrent() ? TRUE : FALSE;
}

BOOL SetFileTimes(std::string_view path, std::time_t lastAccess, std::time_t lastWrite) {
  Place place;
  if (!Locate(path, place)) return FALSE;
  struct timespec times[2] = {{lastAccess, 0}, {lastWrite, 0}};
  if (::utimensat(place.at, place.name.c_str(), times, place.noLinks ? AT_SYMLINK_NOFOLLOW : 0) != 0) {
    return FailAt(errno, place);
  }
  return TRUE;
}

namespace {
// The entries of the open folder (which the listing closes).
BOOL ListHeld(int fd, std::vector<FindData>& entries) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(fd);
    return Fail(ErrnoToWin32(err));
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    FindData data;
    data.name = Utf8ToAnsi(name);
    // A symbolic link is listed as a file, never followed: deleting a tree
    // must not reach into what a link points at.
    struct stat st {};
    if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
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
}  // namespace

BOOL ListDirectory(std::string_view folder, std::vector<FindData>& entries) {
  entries.clear();
  if (HasZero(folder)) return Fail(ERROR_INVALID_NAME);
  Dir held;
  if (!held.Open(folder)) {
    const DWORD error = GetLastError();
    const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_DIRECTORY;
    return Fail(missing ? ERROR_PATH_NOT_FOUND : error);
  }
  const int fd = ::openat(DirAccess::Fd(held), ".", kFolderOpen);
  if (fd < 0) return Fail(ErrnoToWin32(errno));
  return ListHeld(fd, entries);
}

BOOL ListDirectory(const Dir& folder, std::vector<FindData>& entries) {
  entries.clear();
  if (DirAccess::Fd(folder) < 0) return Fail(ERROR_INVALID_HANDLE);
  const int fd = ::openat(DirAccess::Fd(folder), ".", kFolderOpen);
  if (fd < 0) return Fail(ErrnoToWin32(errno));
  return ListHeld(fd, entries);
}

Dir::~Dir() { Close(); }

Dir::Dir(Dir&& other) noexcept : fd_(other.fd_), guarded_(other.guarded_) { other.fd_ = -1; }

Dir& Dir::operator=(Dir&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    guarded_ = other.guarded_;
    other.fd_ = -1;
  }
  return *this;
}

void Dir::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  guarded_ = false;
}

bool Dir::Open(std::string_view path, bool create) {
  Close();
  if (HasZero(path)) return Fail(ERROR_INVALID_NAME);
  const Resolution resolution = Resolve(ToNative(path));
  DWORD error = ERROR_SUCCESS;
  if (path == ".") {
    // The current folder itself, wherever its path leads by now.
    const int fd = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Fail(ErrnoToWin32(errno));
    DirAccess::Set(*this, fd, resolution.guard != Guard::kNone);
    return true;
  }
  if (resolution.guard == Guard::kNone) {
    const int fd = OpenByName(resolution.byName, create, error);
    if (fd < 0) return Fail(error);
    DirAccess::Set(*this, fd, false);
    return true;
  }
  // The guarded folder itself may be a link; below it, step by step.
  const int root = OpenByName(resolution.root, create, error);
  if (root < 0) return Fail(resolution.below.empty() ? error : ERROR_PATH_NOT_FOUND);
  if (resolution.below.empty()) {
    DirAccess::Set(*this, root, true);
    return true;
  }
  const int fd = OpenSteps(root, resolution.below, resolution.below.size(), create, Guard::kGuarded,
                           /*lastAskedFor=*/true, error);
  ::close(root);
  if (fd < 0) return Fail(error);
  DirAccess::Set(*this, fd, true);
  return true;
}

bool Dir::Open(const Dir& parent, std::string_view name, bool create) {
  if (parent.fd_ < 0) return Fail(ERROR_INVALID_HANDLE);
  std::vector<std::string> steps;
  if (!RelativeSteps(name, steps)) return false;
  const bool guarded = parent.guarded_;
  DWORD error = ERROR_SUCCESS;
  const int fd = OpenSteps(parent.fd_, steps, steps.size(), create, guarded ? Guard::kGuarded : Guard::kNone,
                           /*lastAskedFor=*/true, error);
  if (fd < 0) return Fail(error);
  DirAccess::Set(*this, fd, guarded);
  return true;
}

bool Dir::IsGone() const {
  struct stat st {};
  return fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_nlink == 0;
}

bool Dir::MakeCurrent() const {
  if (fd_ < 0) return Fail(ERROR_INVALID_HANDLE);
  if (::fchdir(fd_) != 0) return Fail(ErrnoToWin32(errno));
  return true;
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
  Place place;
  if (!Locate(path, place)) return false;
  if (!followLinks) place.noLinks = true;
  return OpenPlace(place, access, share, disposition, textMode);
}

bool File::Open(const Dir& folder, std::string_view name, unsigned access, unsigned share, Disposition disposition,
                bool textMode) {
  Close();
  Place place;
  if (!LocateIn(folder, name, place)) return false;
  return OpenPlace(place, access, share, disposition, textMode);
}

bool File::OpenPlace(const Place& place, unsigned access, unsigned share, Disposition disposition, bool textMode) {
  Close();
  textMode_ = textMode;
  access_ = access;
  const int at = place.at;
  const char* name = place.name.c_str();
  const bool wantsWrite = (access & kWrite) != 0 || disposition == kCreateAlways || disposition == kTruncateExisting;
  const bool mayCreate = disposition == kCreateNew || disposition == kCreateAlways || disposition == kOpenAlways;
  const Guard guard = place.guard;
  const int noFollow = place.noLinks ? O_NOFOLLOW : 0;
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
    fd = ::openat(at, name, O_RDWR | append | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    created = fd >= 0;
  }
  for (int attempt = 0; attempt < 4 && fd < 0; ++attempt) {
    fd = ::openat(at, name, ((access & kWrite) ? O_RDWR : O_RDONLY) | append | O_CLOEXEC | noFollow | kOpenWithoutWaiting);
    if (fd >= 0) {
      existed = true;
      break;
    }
    if (errno == ELOOP && noFollow) return Fail(ERROR_ACCESS_DENIED);
    if (errno != ENOENT) break;
    if (!mayCreate) return FailAt(ENOENT, place);
    fd = ::openat(at, name, O_RDWR | append | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) {
      if (errno == ENOENT) return Fail(ERROR_PATH_NOT_FOUND);
      return FailAt(errno, place);
    }
    created = fd >= 0;
  }
  if (fd < 0) return OpenSeparately(place, access, share, disposition, noFollow, mode);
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
    return FailAt(err, place);
  }
  fd_ = fd;
  return true;
}

// The open of a file that this account cannot open for reading and writing at
// once: a descriptor for the data, and a second one (when the file can be
// read at all) for the share-mode locks.
bool File::OpenSeparately(const Place& place, unsigned access, unsigned share, Disposition disposition,
                          int noFollow, unsigned mode) {
  const int at = place.at;
  const char* name = place.name.c_str();
  struct stat st {};
  const bool exists = ::fstatat(at, name, &st, noFollow ? AT_SYMLINK_NOFOLLOW : 0) == 0;
  if (exists && noFollow && S_ISLNK(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  if (exists && !S_ISREG(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  if (exists && disposition == kCreateNew) return Fail(ERROR_FILE_EXISTS);
  if (!exists && (disposition == kOpenExisting || disposition == kTruncateExisting)) {
    return FailAt(ENOENT, place);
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
  const int fd = ::openat(at, name, flags | noFollow | kOpenWithoutWaiting, static_cast<mode_t>(mode));
  if (fd < 0) {
    if (errno == EEXIST) return Fail(ERROR_FILE_EXISTS);
    if (errno == ELOOP && noFollow) return Fail(ERROR_ACCESS_DENIED);
    if (errno == ENXIO) return Fail(ERROR_ACCESS_DENIED);  // a FIFO nobody reads, a device
    return FailAt(errno, place);
  }
  // What the path names may have changed since it was looked at.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(ERROR_ACCESS_DENIED);
  }
  const int lockFd = ::openat(at, name, O_RDONLY | O_CLOEXEC | noFollow | kOpenWithoutWaiting);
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
      return FailAt(err, place);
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

bool File::Allocate(std::uint64_t size) {
  if (fd_ < 0) return Fail(ERROR_INVALID_HANDLE);
  if (!(access_ & kWrite)) return Fail(ERROR_ACCESS_DENIED);
  // posix_fallocate gives the error back rather than in errno, and retries
  // an interrupted call itself.
  const int error = ::posix_fallocate(fd_, 0, static_cast<off_t>(size));
  if (error == 0) return true;
  SetLastError(ErrnoToWin32(error));
  return false;
}

bool File::ReadAll(std::string& out, std::uint64_t limit) {
  out.clear();
  // What is left of the file is read straight into a buffer of its size
  // (with room for one character more, which a caller may add): a large file
  // costs its own size in memory once, not again for each growth.
  struct stat st {};
  const off_t position = fd_ >= 0 ? ::lseek(fd_, 0, SEEK_CUR) : -1;
  std::size_t expected = 0;
  if (position >= 0 && ::fstat(fd_, &st) == 0 && st.st_size > position) {
    if (static_cast<std::uint64_t>(st.st_size - position) > limit) return Fail(ERROR_FILE_TOO_LARGE);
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
  // A file that grew while it was read: the rest as it comes, up to the
  // limit.
  char buffer[64 * 1024];
  for (;;) {
    std::size_t got = 0;
    if (!Read(buffer, sizeof buffer, got)) return false;
    if (got == 0) break;
    if (out.size() + got > limit) {
      out.clear();
      return Fail(ERROR_FILE_TOO_LARGE);
    }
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
void FlushFolder(int at, const std::string& folder) {
  const int fd = ::openat(at, folder.c_str(), kFolderOpen);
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

// The new content's file in the folder (a name relative to `at`): unnamed
// while it is written where the file system allows (a crash then leaves
// nothing behind), else a hidden name beside the file. fd < 0 when none
// could be made (errno set).
struct NewContentFile {
  int at;
  int fd = -1;
  std::string name;  // empty while unnamed

  NewContentFile(int at, const std::string& folder, const std::string& base, mode_t mode) : at(at) {
    fd = ::openat(at, folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd >= 0) return;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      name = NewContentName(folder, base);
      fd = ::openat(at, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) name.clear();
  }
  ~NewContentFile() {
    if (fd >= 0) ::close(fd);
    if (!name.empty()) ::unlinkat(at, name.c_str(), 0);
  }
  // Gives the unnamed file a hidden name beside the file, for the rename.
  bool Name(const std::string& folder, const std::string& base) {
    if (!name.empty()) return true;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string candidate = NewContentName(folder, base);
      if (::linkat(AT_FDCWD, self.c_str(), at, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        name = candidate;
        return true;
      }
      if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
  }
};

// Replaces the content of the file at the place. A held folder is written in
// by the last step's name; a place used by name may follow a link to the file
// it leads to.
BOOL ReplaceAt(const Place& place, std::string_view bytes, bool textMode, bool followLinks) {
  const int at = place.at;
  std::string target = place.name;
  struct stat st {};
  bool exists = ::fstatat(at, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && S_ISLNK(st.st_mode) && (!followLinks || place.noLinks)) return Fail(ERROR_ACCESS_DENIED);
  // The content replaces the file the link leads to, made there when the
  // link leads nowhere yet; the link stays. (Only a place used by name gets
  // here: a held folder's links are refused above.)
  for (int hops = 0; exists && S_ISLNK(st.st_mode); ++hops) {
    if (hops == 40) return FailErrno(ELOOP, target);
    char link[PATH_MAX];
    const ssize_t length = ::readlinkat(at, target.c_str(), link, sizeof link);
    if (length < 0) return FailErrno(errno, target);
    if (static_cast<std::size_t>(length) == sizeof link) return FailErrno(ENAMETOOLONG, target);
    const std::string next(link, static_cast<std::size_t>(length));
    target = next[0] == '/' ? next : ParentOf(target) + "/" + next;
    exists = ::fstatat(at, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  }
  if (!exists && errno != ENOENT) return FailErrno(errno, target);
  if (exists) {
    if (S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    if (S_ISREG(st.st_mode) && IsReadOnlyMode(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    // A handle that shares nothing here would find any other handle in its
    // way; so does this replacement.
    const int probe = ::openat(at, target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (probe >= 0) {
      const bool held = AnyLockedByOthers(probe, (1u << (kDeniesDeleteBit + 1)) - 1);
      ::close(probe);
      if (held) return Fail(ERROR_SHARING_VIOLATION);
    }
  }
  const std::string folder = place.Held() ? std::string(".") : ParentOf(target);
  const auto slash = target.find_last_of('/');
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  const mode_t mode = CreationMode(exists ? (st.st_mode & 07777) : kFileMode, place.guard);

  // What killed saves left in the folder goes before this one adds its own.
  if (place.Held()) RemoveStaleNewContentFilesAt(at);
  else RemoveStaleNewContentFiles(folder);
  NewContentFile content(at, folder, base, mode);
  if (content.fd < 0) {
    if (errno == ENOENT) return Fail(ERROR_PATH_NOT_FOUND);
    return FailErrno(errno, target);
  }
  // The creation mode is cut by the umask; a replaced file keeps its own.
  if (exists) ::fchmod(content.fd, mode);
  else GiveCreationMode(content.fd, mode, place.guard);
  std::string converted;
  if (textMode) {
    converted = TextModeBytes(bytes);
    bytes = converted;
  }
  if (!WriteAll(content.fd, bytes.data(), bytes.size())) return FALSE;
  if (::fsync(content.fd) != 0) return FailErrno(errno, target);
  if (!content.Name(folder, base)) return FailErrno(errno, target);
  if (::renameat(at, content.name.c_str(), at, target.c_str()) != 0) return FailAt(errno, place);
  content.name.clear();
  FlushFolder(at, folder);
  return TRUE;
}

}  // namespace

BOOL ReplaceFileContent(std::string_view path, std::string_view bytes, bool textMode, bool followLinks) {
  Place place;
  if (!Locate(path, place)) return FALSE;
  return ReplaceAt(place, bytes, textMode, followLinks);
}

BOOL ReplaceFileContent(const Dir& folder, std::string_view name, std::string_view bytes, bool textMode) {
  Place place;
  if (!LocateIn(folder, name, place)) return FALSE;
  return ReplaceAt(place, bytes, textMode, /*followLinks=*/false);
}

}  // namespace platform::fs
