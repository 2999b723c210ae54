// Starts a program on the X display and tells, in milliseconds from the
// launch, when its first large window maps, when that window first shows
// page content (its picture below the top 80 pixels stops being one flat
// colour), and when the first connection reaches a loopback port (the page's
// connect call, when the program is the viewer). Then, after a settling time,
// the proportional set size (PSS) summed over the program and every process
// it started. Ends the program's process group and prints one line:
//   map_ms=… paint_ms=… call_ms=… pss_kb=… alone_kb=… processes=…
// (-1 for what did not happen before the time-out), and alone_kb: the same
// processes' memory as PSS would sum it with no other program sharing pages.
//
// startup_probe [--port N] [--settle MS] [--timeout MS] -- program [args…]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSkipTop = 80;             // a browser's tool bar, above the page
constexpr double kContentShare = 0.002;  // pixels off the main colour that make content

bool g_xError = false;
int OnXError(Display*, XErrorEvent*) {
  g_xError = true;
  return 0;
}

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Whether the window's picture below the top rows holds more than a flat
// colour (text, borders, images).
bool ShowsContent(Display* display, Window window) {
  XWindowAttributes attributes;
  g_xError = false;
  if (!XGetWindowAttributes(display, window, &attributes) || g_xError) return false;
  if (attributes.map_state != IsViewable || attributes.height <= kSkipTop + 10) return false;
  XImage* image = XGetImage(display, window, 0, kSkipTop, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height - kSkipTop), AllPlanes, ZPixmap);
  XSync(display, False);
  if (image == nullptr || g_xError) {
    if (image) XDestroyImage(image);
    return false;
  }
  // Every fourth pixel of every fourth row: enough to see text. The main
  // colour by majority vote, then the share of the others.
  std::vector<unsigned long> samples;
  samples.reserve(static_cast<std::size_t>(image->width / 4 + 1) * static_cast<std::size_t>(image->height / 4 + 1));
  const bool direct = image->bits_per_pixel == 32;
  for (int y = 0; y < image->height; y += 4) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(image->data + y * image->bytes_per_line);
    for (int x = 0; x < image->width; x += 4) samples.push_back(direct ? row[x] : XGetPixel(image, x, y));
  }
  XDestroyImage(image);
  unsigned long candidate = 0;
  std::size_t votes = 0;
  for (unsigned long pixel : samples) {
    if (votes == 0) candidate = pixel;
    votes += pixel == candidate ? 1 : static_cast<std::size_t>(-1);
  }
  std::size_t others = 0;
  for (unsigned long pixel : samples) others += pixel != candidate ? 1 : 0;
  return !samples.empty() && static_cast<double>(others) / static_cast<double>(samples.size()) > kContentShare;
}

pid_t ParentOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  int parent = 0;
  if (std::sscanf(text.c_str() + close + 1, " %*c %d", &parent) != 1) return 0;
  return parent;
}

// The process and every process below it.
std::vector<pid_t> Family(pid_t root) {
  std::map<pid_t, pid_t> parents;
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(proc)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
      if (pid > 0) parents[pid] = ParentOf(pid);
    }
    ::closedir(proc);
  }
  std::vector<pid_t> family;
  for (const auto& [pid, parent] : parents) {
    for (pid_t p = pid; p > 1; p = parents.count(p) ? parents[p] : 0) {
      if (p == root) {
        family.push_back(pid);
        break;
      }
    }
  }
  return family;
}

// The physical pages the processes map, each counted once: what their PSS
// sums to on a machine where no other process shares their pages (libraries
// mapped by other programs running meanwhile lower the PSS of ours). Only the
// mappings with resident pages are looked at. 0 when the page frames cannot
// be read (that needs CAP_SYS_ADMIN).
long UniqueKilobytes(const std::vector<pid_t>& family) {
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  std::unordered_set<std::uint64_t> frames;
  std::vector<std::uint64_t> entries(4096);
  for (pid_t pid : family) {
    const std::string proc = "/proc/" + std::to_string(pid);
    const int pagemap = ::open((proc + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
    if (pagemap < 0) continue;
    std::ifstream smaps(proc + "/smaps");
    std::string line;
    std::uint64_t start = 0, end = 0;
    while (std::getline(smaps, line)) {
      unsigned long long a = 0, b = 0;
      if (std::sscanf(line.c_str(), "%llx-%llx ", &a, &b) == 2 && line.find(' ') > line.find('-')) {
        start = a;
        end = b;
        continue;
      }
      if (line.rfind("Rss:", 0) != 0 || std::atol(line.c_str() + 4) == 0) continue;
      for (std::uint64_t page = start / pageSize; page < end / pageSize;) {
        const std::size_t count = std::min<std::uint64_t>(entries.size(), end / pageSize - page);
        const ssize_t got = ::pread(pagemap, entries.data(), count * 8, static_cast<off_t>(page * 8));
        if (got <= 0) break;
        for (ssize_t i = 0; i < got / 8; ++i) {
          const std::uint64_t entry = entries[static_cast<std::size_t>(i)];
          const std::uint64_t frame = entry & ((1ULL << 55) - 1);
          if ((entry >> 63) & 1 && frame != 0) frames.insert(frame);
        }
        page += static_cast<std::uint64_t>(got / 8);
      }
    }
    ::close(pagemap);
  }
  return static_cast<long>(frames.size()) * (pageSize / 1024);
}

long PssKilobytes(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(rollup, line)) {
    if (line.rfind("Pss:", 0) == 0) return std::atol(line.c_str() + 4);
  }
  return 0;
}

int Listen(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
    std::perror("startup_probe: port");
    std::exit(2);
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  int settleMs = 3000;
  int timeoutMs = 30000;
  int first = 1;
  for (; first < argc; ++first) {
    const std::string arg = argv[first];
    if (arg == "--") {
      ++first;
      break;
    }
    if (first + 1 >= argc) break;
    if (arg == "--port") port = std::atoi(argv[++first]);
    else if (arg == "--settle") settleMs = std::atoi(argv[++first]);
    else if (arg == "--timeout") timeoutMs = std::atoi(argv[++first]);
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: startup_probe [--port N] [--settle MS] [--timeout MS] -- program [args...]\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "startup_probe: no X display\n");
    return 2;
  }
  XSetErrorHandler(OnXError);
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);
  const int listener = port > 0 ? Listen(port) : -1;

  const Clock::time_point start = Clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    ::setpgid(0, 0);
    ::execvp(argv[first], argv + first);
    std::_Exit(127);
  }
  ::setpgid(child, child);

  double mapMs = -1, paintMs = -1, callMs = -1;
  Window window = 0;
  int connection = -1;
  bool ended = false;
  while (MillisecondsSince(start) < timeoutMs) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != MapNotify || window != 0) continue;
      XWindowAttributes attributes;
      g_xError = false;
      if (XGetWindowAttributes(display, event.xmap.window, &attributes) && !g_xError && attributes.width >= 300 &&
          attributes.height >= 300) {
        window = event.xmap.window;
        mapMs = MillisecondsSince(start);
      }
    }
    if (window != 0 && paintMs < 0 && ShowsContent(display, window)) paintMs = MillisecondsSince(start);
    if (listener >= 0 && connection < 0) {
      connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection >= 0) callMs = MillisecondsSince(start);
    }
    if (paintMs >= 0 && (listener < 0 || callMs >= 0)) break;
    if (::waitpid(child, nullptr, WNOHANG) == child) {
      ended = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  long pss = 0;
  long unique = 0;
  std::size_t processes = 0;
  if (!ended) {
    std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
    const std::vector<pid_t> family = Family(child);
    for (pid_t pid : family) pss += PssKilobytes(pid);
    unique = UniqueKilobytes(family);
    processes = family.size();
    ::kill(-child, SIGTERM);
    for (int i = 0; i < 100 && ::waitpid(child, nullptr, WNOHANG) != child; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(-child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  if (connection >= 0) ::close(connection);
  std::printf("map_ms=%.0f paint_ms=%.0f call_ms=%.0f pss_kb=%ld alone_kb=%ld processes=%zu\n", mapMs, paintMs,
              callMs, pss, unique, processes);
  XCloseDisplay(display);
  return ended ? 1 : 0;
}
