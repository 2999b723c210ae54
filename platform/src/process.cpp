/*
 * Names running processes from /proc and starts programs through GLib's spawn, each behind a
 * replaceable interface. ListProcessImageNames and ProcessImageName name a process by its
 * executable link, then its first command-line argument, then comm, and convert the result from
 * UTF-8 to the ANSI code page. StartProcess hands an ANSI file, parameter text and folder to the
 * installed starter, by default SystemStarter. SystemStarter makes the paths native, splits the
 * parameters with SplitCommandLine, and turns spawn failures into Win32 codes set through
 * SetLastError. SetProcessTable and SetProcessStarter swap the defaults atomically and return the
 * previous one.
 */
#include "platform/process.h"

#include <dirent.h>
#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <fstream>
#include <iterator>

#include "platform/codepage.h"
#include "platform/error.h"
#include "platform/fs.h"

namespace platform {
namespace {

// The base name of a native path: on Linux only '/' separates folders, a
// backslash belongs to the name.
std::string BaseName(const std::string& path) {
  // Example: "/usr/bin/foo" gives "foo", while "a\b" has no slash and is returned whole.
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A missing or unreadable file gives an empty string; reading stops once 64 KiB are held.
std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string data;
  char buffer[4096];
  // The gcount test keeps the last short read, which sets failbit but still delivered bytes.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    data.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (data.size() >= 64 * 1024) break;  // the first argument is all we need
  }
  return data;
}

std::string ExeName(const std::string& dir) {
  char target[4096];
  // readlink does not terminate the text, so its length n is used; a missing or unreadable link
  // gives empty, and the caller falls back to the next source.
  const ssize_t n = readlink((dir + "/exe").c_str(), target, sizeof target - 1);
  if (n <= 0) return {};
  std::string path(target, static_cast<std::size_t>(n));
  // The kernel marks an executable replaced or removed since the start.
  static const std::string kDeleted = " (deleted)";
  // The path must be longer than the marker, so a name that is only the marker is kept.
  if (path.size() > kDeleted.size() &&
      path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    path.erase(path.size() - kDeleted.size());
  }
  return BaseName(path);
}

std::string CommandLineName(const std::string& dir) {
  const std::string cmdline = ReadSmallFile(dir + "/cmdline");
  // Arguments in cmdline are separated by zero bytes; with no zero the whole text is taken, and an
  // empty file gives an empty name.
  const std::string first = cmdline.substr(0, cmdline.find('\0'));
  return BaseName(first);
}

// comm ends with a line feed, which is trimmed here along with any trailing zero bytes.
std::string CommName(const std::string& dir) {
  std::string comm = ReadSmallFile(dir + "/comm");
  while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0')) comm.pop_back();
  return comm;
}

// Each empty result falls through to the next source; an empty final name skips the code-page
// conversion.
std::string NameOfProcessDir(const std::string& dir) {
  std::string name = ExeName(dir);
  if (name.empty()) name = CommandLineName(dir);
  if (name.empty()) name = CommName(dir);
  return name.empty() ? name : Utf8ToAnsi(name);
}

// Only all-digit entries of /proc are processes; an empty name is refused first.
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
    // A process that exits during the scan yields an empty name and is left out; the list may hold
    // the same name many times.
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

// Null means the /proc table is used.
std::atomic<ProcessTable*> g_table{nullptr};

// A host string as the shell's C string sees it: up to its first zero byte.
std::string_view UpToZero(std::string_view text) { return text.substr(0, text.find('\0')); }

// Errors outside the spawn domain, and spawn codes not listed, both become ERROR_INVALID_FUNCTION.
DWORD SpawnErrorToWin32(const GError* error) {
  if (error->domain != G_SPAWN_ERROR) return ERROR_INVALID_FUNCTION;
  switch (error->code) {
    case G_SPAWN_ERROR_NOENT:
    case G_SPAWN_ERROR_NOTDIR:
    case G_SPAWN_ERROR_NAMETOOLONG:
    case G_SPAWN_ERROR_LOOP: return ERROR_FILE_NOT_FOUND;
    case G_SPAWN_ERROR_ACCES:
    case G_SPAWN_ERROR_PERM:
    case G_SPAWN_ERROR_ISDIR: return ERROR_ACCESS_DENIED;
    case G_SPAWN_ERROR_NOEXEC:
    case G_SPAWN_ERROR_LIBBAD:
    case G_SPAWN_ERROR_INVAL: return ERROR_BAD_EXE_FORMAT;
    case G_SPAWN_ERROR_CHDIR: return ERROR_DIRECTORY;
    case G_SPAWN_ERROR_NOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case G_SPAWN_ERROR_TOO_BIG: return ERROR_INVALID_PARAMETER;
    case G_SPAWN_ERROR_MFILE:
    case G_SPAWN_ERROR_NFILE: return ERROR_TOO_MANY_OPEN_FILES;
    default: return ERROR_INVALID_FUNCTION;
  }
}

// Runs in the started program just before it is executed: only calls that
// are safe after fork in a threaded process.
void DetachFromSession(gpointer) { setsid(); }

// GLib's spawn without G_SPAWN_DO_NOT_REAP_CHILD forks an intermediate child
// that forks the program and exits at once; GLib reaps the intermediate child
// itself, so the program is reparented to the system's reaper and never
// becomes a zombie of the caller.
class SystemStarter : public IProcessStarter {
 public:
  bool Start(std::string_view fileAnsi, std::string_view parametersAnsi,
             std::string_view currentDirectoryAnsi) override {
    // Text after an embedded zero byte is ignored, as a C caller would see it. An empty file fails
    // with ERROR_FILE_NOT_FOUND before anything is spawned.
    const std::string_view file = UpToZero(fileAnsi);
    if (file.empty()) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return false;
    }
    // A name with either separator is run as a path, and a bare name is looked up in PATH; this is
    // checked on the ANSI text before conversion, so a backslash counts.
    const bool hasFolder = file.find_first_of("\\/") != std::string_view::npos;
    const std::string program = fs::ToNative(file);
    const std::string folder = fs::ToNative(UpToZero(currentDirectoryAnsi));

    // The program is put in front as argv[0] after splitting, so the parameters can never replace
    // it.
    std::vector<std::string> arguments = SplitCommandLine(AnsiToUtf8(UpToZero(parametersAnsi)));
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    // argv points into arguments, which must stay alive and unchanged until g_spawn_async returns.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    // Standard input comes from /dev/null, while output and errors are inherited.
    const auto flags = static_cast<GSpawnFlags>((hasFolder ? 0 : G_SPAWN_SEARCH_PATH) | G_SPAWN_STDIN_FROM_DEV_NULL);
    GError* error = nullptr;
    // An empty folder means the caller's working directory.
    const gboolean started = g_spawn_async(folder.empty() ? nullptr : folder.c_str(), argv.data(), nullptr, flags,
                                           DetachFromSession, nullptr, nullptr, &error);
    if (started) return true;
    SetLastError(SpawnErrorToWin32(error));
    g_error_free(error);
    return false;
  }
};

SystemStarter& SystemStarterInstance() {
  static SystemStarter starter;
  return starter;
}

std::atomic<IProcessStarter*> g_starter{nullptr};

}  // namespace

ProcessTable& GetProcessTable() {
  ProcessTable* table = g_table.load();
  return table ? *table : SystemTable();
}

ProcessTable* SetProcessTable(ProcessTable* table) { return g_table.exchange(table); }

std::vector<std::string> ListProcessImageNames() { return GetProcessTable().ImageNames(); }

IProcessStarter& GetProcessStarter() {
  IProcessStarter* starter = g_starter.load();
  return starter ? *starter : SystemStarterInstance();
}

IProcessStarter* SetProcessStarter(IProcessStarter* starter) { return g_starter.exchange(starter); }

bool StartProcess(std::string_view file, std::string_view parameters, std::string_view currentDirectory) {
  return GetProcessStarter().Start(file, parameters, currentDirectory);
}

// Splits the way Windows programs split their command line. Blanks separate arguments outside
// quotes. Before a quote, 2n backslashes give n backslashes and the quote toggles quoting, while
// 2n+1 give n backslashes and a literal quote. Backslashes not before a quote stay as they are,
// and "" inside quotes gives one quote. Example: a\\\"b "c d" gives a\"b and c d.
std::vector<std::string> SplitCommandLine(std::string_view parameters) {
  std::vector<std::string> arguments;
  std::size_t i = 0;
  const std::size_t n = parameters.size();
  const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  for (;;) {
    while (i < n && isBlank(parameters[i])) ++i;
    // Trailing blanks end the loop without adding an empty argument, while a quoted "" still
    // yields one.
    if (i >= n) break;
    std::string argument;
    bool quoted = false;
    for (;;) {
      std::size_t backslashes = 0;
      while (i < n && parameters[i] == '\\') {
        ++backslashes;
        ++i;
      }
      bool copy = true;
      if (i < n && parameters[i] == '"') {
        if (backslashes % 2 == 0) {
          // Only applies while quoted; outside quotes, "" opens and closes quoting and adds
          // nothing.
          if (quoted && i + 1 < n && parameters[i + 1] == '"') {
            ++i;  // "" inside quotes: one literal quote
          } else {
            copy = false;
            quoted = !quoted;
          }
        }
        // Halved only when a quote follows; otherwise every backslash is literal.
        backslashes /= 2;
      }
      argument.append(backslashes, '\\');
      // The argument ends at the end of input or at an unquoted blank, which the outer loop then
      // skips.
      if (i >= n || (!quoted && isBlank(parameters[i]))) break;
      if (copy) argument.push_back(parameters[i]);
      ++i;
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

// Zero and negative pids give an empty name without touching /proc.
std::string ProcessImageName(int pid) {
  if (pid <= 0) return {};
  return NameOfProcessDir("/proc/" + std::to_string(pid));
}

}  // namespace platform
