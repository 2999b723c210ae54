#include "platform/process.h"

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <fstream>
#include <iterator>

#include "platform/codepage.h"

namespace platform {
namespace {

// The base name of a native path or of a Windows-style one ('/' or '\\').
std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string data;
  char buffer[4096];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    data.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (data.size() >= 64 * 1024) break;  // the first argument is all we need
  }
  return data;
}

std::string ExeName(const std::string& dir) {
  char target[4096];
  const ssize_t n = readlink((dir + "/exe").c_str(), target, sizeof target - 1);
  if (n <= 0) return {};
  std::string path(target, static_cast<std::size_t>(n));
  // The kernel marks an executable replaced or removed since the start.
  static const std::string kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() &&
      path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    path.erase(path.size() - kDeleted.size());
  }
  return BaseName(path);
}

std::string CommandLineName(const std::string& dir) {
  const std::string cmdline = ReadSmallFile(dir + "/cmdline");
  const std::string first = cmdline.substr(0, cmdline.find('\0'));
  return BaseName(first);
}

std::string CommName(const std::string& dir) {
  std::string comm = ReadSmallFile(dir + "/comm");
  while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0')) comm.pop_back();
  return comm;
}

std::string NameOfProcessDir(const std::string& dir) {
  std::string name = ExeName(dir);
  if (name.empty()) name = CommandLineName(dir);
  if (name.empty()) name = CommName(dir);
  return name.empty() ? name : Utf8ToAnsi(name);
}

bool IsPidName(const char* name) {
  if (!*name) return false;
  for (const char* p = name; *p; ++p) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  }
  return true;
}

class ProcFsTable : public ProcessTable {
 public:
  std::vector<std::string> ImageNames() override {
    std::vector<std::string> names;
    DIR* proc = opendir("/proc");
    if (!proc) return names;
    while (const dirent* entry = readdir(proc)) {
      if (!IsPidName(entry->d_name)) continue;
      std::string name = NameOfProcessDir(std::string("/proc/") + entry->d_name);
      if (!name.empty()) names.push_back(std::move(name));
    }
    closedir(proc);
    return names;
  }
};

ProcFsTable& SystemTable() {
  static ProcFsTable table;
  return table;
}

std::atomic<ProcessTable*> g_table{nullptr};

}  // namespace

ProcessTable& GetProcessTable() {
  ProcessTable* table = g_table.load();
  return table ? *table : SystemTable();
}

ProcessTable* SetProcessTable(ProcessTable* table) { return g_table.exchange(table); }

std::vector<std::string> ListProcessImageNames() { return GetProcessTable().ImageNames(); }

std::string ProcessImageName(int pid) {
  if (pid <= 0) return {};
  return NameOfProcessDir("/proc/" + std::to_string(pid));
}

}  // namespace platform
