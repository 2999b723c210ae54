/*
 * Helpers shared by the fuzz targets: one scratch folder per process, emptied subfolders under it,
 * whole-file writes and reads, and a check that aborts with a message. The scratch folder is a
 * function-local static, so it is made on the first call to Scratch() or FreshFolder() and removed
 * at normal exit.
 */
#include "FuzzSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fuzzsupport {
namespace {

struct ScratchFolder {
  ScratchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    // With TMPDIR unset or empty the pattern is "/tmp/examora-fuzz-XXXXXX"; mkdtemp rewrites the
    // six X's in place, so it needs the string's writable buffer.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/examora-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path = pattern;
    // The creating process's id lets the destructor tell a forked child from the owner.
    owner = ::getpid();
  }
  ~ScratchFolder() {
    // Forked children (the fuzzer's -fork mode) leave the folder to the parent.
    if (::getpid() != owner) return;
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
  pid_t owner;
};

}  // namespace

const std::string& Scratch() {
  static ScratchFolder folder;
  return folder.path;
}

std::string FreshFolder(std::string_view name) {
  const std::string path = Scratch() + "/" + std::string(name);
  std::error_code error;
  // Extracted files may be read-only, folders too: make them writable first.
  if (std::filesystem::exists(std::filesystem::symlink_status(path))) {
    for (auto it = std::filesystem::recursive_directory_iterator(path, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      // Symlinks are skipped so that permissions, which follow links, never touch files outside
      // the folder.
      if (!it->is_symlink()) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, error);
      }
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 error);
    // On success remove_all clears the error code, so a failed permission change above does not
    // fail the check below.
    std::filesystem::remove_all(path, error);
    Check(!error, "cannot empty the scratch folder " + path + ": " + error.message());
  }
  std::filesystem::create_directories(path, error);
  Check(!error, "cannot make the scratch folder " + path);
  return path;
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  Check(static_cast<bool>(out), "cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A file that cannot be opened yields an empty string, with no error reported.
  text << in.rdbuf();
  return text.str();
}

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

void Check(bool condition, const std::string& what) { Check(condition, what.c_str()); }

}  // namespace fuzzsupport
