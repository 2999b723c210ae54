// The page bridge's round trips through the viewer's own browser view, in a
// real WebKit view (a private Xvfb when no display is set), beside a plain
// Unix-socket round trip between two processes measured in the same run:
//
//   page -> host   window.external.getSessionData('examinee') from page script
//                  while the viewer waits in its main loop, as a page's event
//                  handlers call: the view's dispatch looks the method up,
//                  converts the argument to CP949 and the answer (Korean text)
//                  back to the page's string.
//   host -> page   CChildView::CallScriptFunction("onPacketReceived", packet),
//                  as the link hands a packet to the page: the packet
//                  converted from CP949, the page function run, its end
//                  awaited.
//   socket         one small message written to a child process over a
//                  socket pair and its echo read back (blocking calls).
//
// The three are measured in turns, several rounds; each round gives a ratio
// to that round's socket round trip, and the ratios' minimum, median and
// maximum are printed. Beside the time a call takes, the processor time that
// each end's thread spends on it: the viewer's UI thread + the web process's
// main thread; the baseline's parent + its echoing child. Options: --rounds N (default 15), --calls N (page
// calls a round, default 2000), --profile page|host (only that kind of call,
// round after round, nothing printed: for a profiler attached meanwhile).
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ChildView.h"
#include "Utilities.h"
#include "platform/codepage.h"
#include "platform/settings.h"
#include "platform/webkit_browser.h"

namespace {

using Clock = std::chrono::steady_clock;

double MicrosecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Processor time of a process's main thread so far, in microseconds (user
// and system, from the scheduler's own account).
double MainThreadCpu(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = 0;
  in >> ns;
  return ns / 1000;
}

// The web process of the view: the one among this process's descendants
// named so that has run the longest (a spare one may wait beside it).
pid_t WebProcess() {
  pid_t best = 0;
  double most = -1;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = std::atoi(name.c_str());
    std::ifstream comm(entry.path() / "comm");
    std::string command;
    std::getline(comm, command);
    if (command.rfind("WebKitWebProc", 0) != 0) continue;
    pid_t up = pid;
    for (int depth = 0; depth < 16 && up > 1 && up != ::getpid(); ++depth) {
      std::ifstream stat("/proc/" + std::to_string(up) + "/stat");
      std::string text;
      std::getline(stat, text);
      auto close = text.rfind(')');
      up = close == std::string::npos ? 0 : std::atoi(text.c_str() + close + 4);
    }
    if (up != ::getpid()) continue;
    double cpu = MainThreadCpu(pid);
    if (cpu > most) {
      most = cpu;
      best = pid;
    }
  }
  return best;
}

// Wall time and the two ends' processor time of one call, in microseconds.
struct Cost {
  double wall = -1;
  double cpuA = 0;  // the caller's end: the viewer, the baseline's parent
  double cpuB = 0;  // the other end: the web process, the echoing child
};

// Measures `count` calls made by `run`, with the processor time of the two
// processes' main threads.
template <typename Run>
Cost Measure(pid_t a, pid_t b, int count, Run run) {
  double beforeA = MainThreadCpu(a), beforeB = MainThreadCpu(b);
  auto start = Clock::now();
  if (!run()) return {};
  Cost cost;
  cost.wall = MicrosecondsSince(start) / count;
  cost.cpuA = (MainThreadCpu(a) - beforeA) / count;
  cost.cpuB = (MainThreadCpu(b) - beforeB) / count;
  return cost;
}

// A message of about a host call's size on the page link.
constexpr std::size_t kEchoMessage = 48;

// The child side of the baseline: echoes each message until the socket ends.
[[noreturn]] void Echo(int fd) {
  char buffer[kEchoMessage];
  for (;;) {
    std::size_t got = 0;
    while (got < sizeof buffer) {
      ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
      if (n <= 0) _exit(0);
      got += static_cast<std::size_t>(n);
    }
    if (::write(fd, buffer, sizeof buffer) != static_cast<ssize_t>(sizeof buffer)) _exit(0);
  }
}

class SocketBaseline {
 public:
  // Forked before GTK starts any thread.
  SocketBaseline() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    child_ = ::fork();
    if (child_ == 0) {
      ::close(fds[0]);
      Echo(fds[1]);
    }
    ::close(fds[1]);
    fd_ = fds[0];
  }
  ~SocketBaseline() {
    ::close(fd_);
    ::waitpid(child_, nullptr, 0);
  }

  Cost RoundTrip(int count) {
    char buffer[kEchoMessage];
    std::memset(buffer, 'x', sizeof buffer);
    return Measure(::getpid(), child_, count, [&] {
      for (int i = 0; i < count; ++i) {
        if (::write(fd_, buffer, sizeof buffer) != static_cast<ssize_t>(sizeof buffer)) return false;
        std::size_t got = 0;
        while (got < sizeof buffer) {
          ssize_t n = ::read(fd_, buffer + got, sizeof buffer - got);
          if (n <= 0) return false;
          got += static_cast<std::size_t>(n);
        }
      }
      return true;
    });
  }

 private:
  int fd_ = -1;
  pid_t child_ = 0;
};

const char* kPage = R"(<!DOCTYPE html><html><head><meta charset="UTF-8"><script>
var received = 0;
function onPacketReceived(packet) { received += packet.length > 0 ? 1 : 0; }
function burst(n) {
  var e = window.external, got = '';
  for (var i = 0; i < n; i++) got = e.getSessionData('examinee');
  e.setSessionData('burst', got === '홍길동 (수험번호 0001)' ? 'done' : 'wrong answer: ' + got);
}
function startBurst(n) { setTimeout(function () { burst(n); }, 0); }
</script></head><body></body></html>)";

struct Fixture {
  pid_t xvfb = 0;
  std::string folder;
  std::unique_ptr<CChildView> view;
  platform::IBrowserControl* control = nullptr;
  pid_t web = 0;
  GtkWidget* window = nullptr;

  bool Start() {
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) StartXvfb();
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    setenv("NO_AT_BRIDGE", "1", 0);
    if (!gtk_init_check(nullptr, nullptr)) return false;
    char pattern[] = "/tmp/examora-bridge-bench-XXXXXX";
    folder = ::mkdtemp(pattern);
    std::filesystem::create_directories(folder + "/html");
    std::ofstream(folder + "/Examora").flush();
    std::ofstream(folder + "/html/bench.html") << kPage;
    // The view's program folder, and so its log, stays in the temporary one.
    platform::GetSettings().programFile = folder + "/Examora";
    ResetModulePathForTesting();

    platform::WebKitBrowserOptions options;
    options.programFolder = folder;
    options.extensionFile = std::string(EXAMORA_STAGE_DIR) + "/libexamora_webext.so";
    auto browser = std::make_unique<platform::WebKitBrowserControl>(options);
    GtkWidget* widget = browser->Widget();
    auto* webView = WEBKIT_WEB_VIEW(widget);
    control = browser.get();
    view = std::make_unique<CChildView>(std::move(browser));
    if (!view->Create(nullptr)) return false;
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(window), widget);
    gtk_widget_show_all(window);
    control->Navigate(platform::ProgramPageUrl("html/bench.html"));
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline && (webkit_web_view_is_loading(webView) || !control->HasDocument()))
      g_main_context_iteration(nullptr, TRUE);
    view->setSessionData("examinee", platform::Utf8ToAnsi("홍길동 (수험번호 0001)"));
    if (!control->HasDocument()) return false;
    // A first round that is not counted: the page's code and the caches warm.
    PageToHost(500);
    web = WebProcess();
    return web > 0;
  }

  ~Fixture() {
    if (window) gtk_widget_destroy(window);
    view.reset();
    platform::GetSettings().programFile.clear();
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    if (xvfb > 0) {
      kill(xvfb, SIGTERM);
      waitpid(xvfb, nullptr, 0);
    }
  }

  void StartXvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    xvfb = fork();
    if (xvfb == 0) {
      close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    setenv("DISPLAY", (":" + number).c_str(), 1);
  }

  // A page -> host call: the page makes `count` calls from a timer while
  // the viewer serves its main loop.
  Cost PageToHost(int count) {
    view->setSessionData("burst", "");
    return Measure(::getpid(), web, count, [&] {
      if (!view->CallScriptFunction("startBurst", {std::to_string(count)})) return false;
      auto deadline = Clock::now() + std::chrono::seconds(60);
      while (view->getSessionData("burst").empty() && Clock::now() < deadline)
        g_main_context_iteration(nullptr, TRUE);
      if (view->getSessionData("burst") == "done") return true;
      std::fprintf(stderr, "page -> host: %s\n", view->getSessionData("burst").c_str());
      return false;
    });
  }

  // A host -> page call.
  Cost HostToPage(int count) {
    const std::string packet = platform::Utf8ToAnsi("0001|03|홍길동|답안 저장 완료");
    return Measure(::getpid(), web, count, [&] {
      for (int i = 0; i < count; ++i) {
        if (!view->CallScriptFunction("onPacketReceived", {packet})) return false;
      }
      return true;
    });
  }
};

struct Spread {
  double min, median, max;
};

Spread SpreadOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values.front(), values[values.size() / 2], values.back()};
}

int ArgumentAfter(int argc, char** argv, const char* name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return std::max(1, std::atoi(argv[i + 1]));
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = ArgumentAfter(argc, argv, "--rounds", 15);
  const int calls = ArgumentAfter(argc, argv, "--calls", 2000);
  const char* profile = nullptr;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--profile") == 0) profile = argv[i + 1];
  }
  SocketBaseline socket;
  Fixture fixture;
  if (!fixture.Start()) {
    std::fprintf(stderr, "the bench page did not load\n");
    return 1;
  }
  if (profile) {
    const bool page = std::strcmp(profile, "page") == 0;
    for (int round = 0; round < rounds; ++round) {
      if ((page ? fixture.PageToHost(calls) : fixture.HostToPage(calls)).wall < 0) return 1;
    }
    return 0;
  }
  fixture.HostToPage(calls / 4);
  socket.RoundTrip(calls);

  std::vector<Cost> plain, pageToHost, hostToPage;
  std::vector<double> pageRatio, hostRatio;
  for (int round = 0; round < rounds; ++round) {
    Cost s1 = socket.RoundTrip(calls);
    Cost p = fixture.PageToHost(calls);
    Cost s2 = socket.RoundTrip(calls);
    Cost h = fixture.HostToPage(calls / 4);
    if (s1.wall < 0 || s2.wall < 0 || p.wall < 0 || h.wall < 0) {
      std::fprintf(stderr, "a call failed\n");
      return 1;
    }
    // Each bridge figure beside the socket figure taken right before it.
    plain.push_back(s1);
    plain.push_back(s2);
    pageToHost.push_back(p);
    hostToPage.push_back(h);
    pageRatio.push_back(p.wall / s1.wall);
    hostRatio.push_back(h.wall / s2.wall);
  }
  auto print = [](const char* name, const std::vector<Cost>& costs, const std::vector<double>* ratio) {
    std::vector<double> wall, cpuA, cpuB;
    for (const Cost& c : costs) {
      wall.push_back(c.wall);
      cpuA.push_back(c.cpuA);
      cpuB.push_back(c.cpuB);
    }
    Spread t = SpreadOf(wall);
    std::printf("%-32s %6.1f us (%.1f-%.1f), processor %5.1f + %5.1f us", name, t.median, t.min, t.max,
                SpreadOf(cpuA).median, SpreadOf(cpuB).median);
    if (ratio) {
      Spread r = SpreadOf(*ratio);
      std::printf("; to the socket: %.2fx (%.2f-%.2f)", r.median, r.min, r.max);
    }
    std::printf("\n");
  };
  std::printf("%d rounds; %d page calls and %d host calls a round; medians (min-max)\n", rounds, calls, calls / 4);
  print("plain Unix-socket round trip", plain, nullptr);
  print("page -> host (getSessionData)", pageToHost, &pageRatio);
  print("host -> page (onPacketReceived)", hostToPage, &hostRatio);
  return 0;
}
