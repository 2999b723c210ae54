#include "platform/instance.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

namespace {
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}
}  // namespace

std::string InstanceLock::PathOf(const std::string& name) {
  std::string cache = Env("XDG_CACHE_HOME");
  if (cache.empty() && !Env("HOME").empty()) cache = Env("HOME") + "/.cache";
  for (const std::string& folder : {Env("XDG_RUNTIME_DIR"), cache}) {
    // Made for the user alone when missing (a session without a runtime
    // folder, an account that never had a cache folder).
    if (!folder.empty() && g_mkdir_with_parents(folder.c_str(), 0700) == 0) return folder + "/" + name + ".lock";
  }
  // Neither can be made: the temporary folder, one lock per user.
  const std::string temp = Env("TMPDIR").empty() ? std::string("/tmp") : Env("TMPDIR");
  return temp + "/" + name + "-" + std::to_string(::getuid()) + ".lock";
}

bool InstanceLock::TryAcquire(const std::string& name) {
  Release();
  const std::string path = PathOf(name);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  int result;
  do {
    result = ::fcntl(fd, F_OFD_SETLK, &lock);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void InstanceLock::Release() {
  if (fd_ < 0) return;
  ::close(fd_);  // closing the only descriptor of the description lifts the lock
  fd_ = -1;
}

}  // namespace platform
