// The staged viewer run whole, each test on a private X server of its own
// size, from a copy of the program folder, with its system store, runtime
// folder and device table under a temporary folder.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "XServer.h"
#include "platform/codepage.h"
#include "platform/settings.h"
#include "platform/store.h"

// Last: Xlib defines names that other headers use.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using testsupport::Q;

constexpr const char* kPolicies = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
constexpr const char* kInternet = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

using testsupport::XServer;

// The X screen saver's timeout as `xset q` shows it.
std::string ScreenSaverTimeout(const XServer& x) {
  const std::string q = x.Output("xset q");
  const std::size_t at = q.find("timeout:");
  if (at == std::string::npos) return "?";
  std::size_t from = q.find_first_not_of(' ', at + 8);
  return q.substr(from, q.find(' ', from) - from);
}

// The X keyboard's AccessX hot keys: 1 on, 0 off, -1 unknown.
int AccessXKeys(const XServer& x) {
  Display* display = XOpenDisplay(x.DisplayName().c_str());
  if (!display) return -1;
  int on = -1;
  if (XkbDescPtr desc = XkbGetMap(display, 0, XkbUseCoreKbd)) {
    if (XkbGetControls(display, XkbAllControlsMask, desc) == Success && desc->ctrls)
      on = (desc->ctrls->enabled_ctrls & XkbAccessXKeysMask) ? 1 : 0;
    XkbFreeKeyboard(desc, 0, True);
  }
  XCloseDisplay(display);
  return on;
}

void SetAccessXKeys(const XServer& x, bool on) {
  Display* display = XOpenDisplay(x.DisplayName().c_str());
  if (!display) return;
  XkbChangeEnabledControls(display, XkbUseCoreKbd, XkbAccessXKeysMask, on ? XkbAccessXKeysMask : 0);
  XSync(display, False);
  XCloseDisplay(display);
}

// The proctor's PC on loopback: listens on a port of its own, takes the
// viewer's connection and sends it packets in the link's framing.
class LoopbackProctor {
 public:
  LoopbackProctor() {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("loopback listener");
    port = ntohs(address.sin_port);
  }
  ~LoopbackProctor() {
    if (peer >= 0) ::close(peer);
    ::close(listener);
  }
  // Waits for the viewer's connection and its activation request: the page
  // runs and its link is up.
  bool AwaitActivation(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string received;
    while (received.find("\"activate\"") == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return false;
      pollfd wait{peer >= 0 ? peer : listener, POLLIN, 0};
      if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
      if (peer < 0) {
        peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        continue;
      }
      char buffer[4096];
      const ssize_t got = ::read(peer, buffer, sizeof buffer);
      if (got <= 0) return false;
      received.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
  }
  bool Send(const std::string& packet) {
    const std::string framed = packet + "\r\n\r\n";
    return peer >= 0 && ::write(peer, framed.data(), framed.size()) == static_cast<ssize_t>(framed.size());
  }

  int port = 0;

 private:
  int listener = -1;
  int peer = -1;
};

// A desktop's shortcuts as its window manager holds them: passive grabs on
// the root window for Super, Alt+Tab, Alt+Esc, Ctrl+Esc and Print, and for
// Pause, which nothing else uses, as a probe. While the viewer holds the
// keyboard, none of them fires.
class DesktopShortcuts {
 public:
  explicit DesktopShortcuts(const std::string& display) : x(XOpenDisplay(display.c_str())) {
    if (!x) throw std::runtime_error("no display for the desktop's shortcuts");
    for (const Shortcut& shortcut : kShortcuts) {
      XGrabKey(x, XKeysymToKeycode(x, shortcut.keysym), shortcut.modifiers, DefaultRootWindow(x), False,
               GrabModeAsync, GrabModeAsync);
    }
    XSync(x, False);
  }
  ~DesktopShortcuts() { XCloseDisplay(x); }

  // The shortcuts that fired since the last call, by their xdotool names.
  std::vector<std::string> Fired() {
    std::this_thread::sleep_for(150ms);
    XSync(x, False);
    std::vector<std::string> fired;
    while (XPending(x) > 0) {
      XEvent event;
      XNextEvent(x, &event);
      if (event.type != KeyPress) continue;
      for (const Shortcut& shortcut : kShortcuts) {
        if (event.xkey.keycode == XKeysymToKeycode(x, shortcut.keysym) &&
            (shortcut.modifiers == AnyModifier || (event.xkey.state & (ControlMask | Mod1Mask)) == shortcut.modifiers))
          fired.emplace_back(shortcut.name);
      }
    }
    return fired;
  }

  // Everything but the probe, in this order.
  static std::string All() { return "super alt+Tab alt+Escape ctrl+Escape Print"; }
  static std::vector<std::string> AllFired() { return {"super", "alt+Tab", "alt+Escape", "ctrl+Escape", "Print"}; }

 private:
  struct Shortcut {
    const char* name;
    KeySym keysym;
    unsigned modifiers;
  };
  static constexpr Shortcut kShortcuts[] = {
      {"super", XK_Super_L, AnyModifier},        {"alt+Tab", XK_Tab, Mod1Mask},
      {"alt+Escape", XK_Escape, Mod1Mask},       {"ctrl+Escape", XK_Escape, ControlMask},
      {"Print", XK_Print, AnyModifier},          {"Pause", XK_Pause, AnyModifier},
  };
  Display* x;
};

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::Run("cp -r " + Q(EXAMORA_STAGE_DIR) + " " + Q(dir.Native("prog")));
    testsupport::Run("rm -rf " + Q(dir.Native("prog/log")) + " && mkdir " + Q(dir.Native("prog/log")));
    std::filesystem::create_directories(dir.Native("run"));
    testsupport::WriteFile(dir.Native("devices"), "sda1 fixed ext4 /\nsr0 optical - /dev/sr0\n");
    // The process table is the machine's: the shipped list names programs
    // that may run here (and that other tests run under those names), so the
    // runs forbid only what a test names itself.
    testsupport::WriteFile(dir.Native("prog/proclist"), "-- image,shown\r\n");
    // The store of a configured exam PC, with the proxy switched on and a
    // policy of its own.
    savedStore = platform::GetSettings().systemStoreDir;
    platform::GetSettings().systemStoreDir = dir.Native("store");
    for (const char* path : {kPolicies, kInternet}) {
      platform::HKEY key = nullptr;
      platform::RegCreateKeyEx(platform::HKEY_CURRENT_USER, path, 0, nullptr, 0, platform::KEY_WRITE, nullptr, &key,
                               nullptr);
      const DWORD one = 1;
      platform::RegSetValueEx(key, path == kInternet ? "ProxyEnable" : "DisableLockWorkstation", 0,
                              platform::REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
      platform::RegCloseKey(key);
    }
    platform::APPBARDATA data;
    data.lParam = platform::ABS_ALWAYSONTOP;
    platform::SHAppBarMessage(platform::ABM_SETSTATE, &data);
  }
  void TearDown() override {
    for (pid_t pid : running) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    platform::GetSettings().systemStoreDir = savedStore;
  }

  // Starts the viewer (or another program) on the display; gives its id.
  pid_t Start(const XServer& x, std::vector<std::string> args = {}, std::string program = {}) {
    if (program.empty()) program = dir.Native("prog/Examora");
    const std::vector<std::string> own = {"DISPLAY=" + x.DisplayName(),
                                          "EXAMORA_SYSTEM_STORE=" + dir.Native("store"),
                                          "XDG_RUNTIME_DIR=" + dir.Native("run"),
                                          "EXAMORA_DEVICE_TABLE=" + dir.Native("devices"),
                                          "WEBKIT_DISABLE_DMABUF_RENDERER=1",
                                          "WEBKIT_DISABLE_COMPOSITING_MODE=1",
                                          "NO_AT_BRIDGE=1"};
    std::vector<std::string> env = own;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('=') + 1);
      const bool replaced = name == "WAYLAND_DISPLAY=" || std::any_of(own.begin(), own.end(), [&](const std::string& o) {
                              return o.rfind(name, 0) == 0;
                            });
      if (!replaced) env.push_back(entry);
    }
    args.insert(args.begin(), program);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Standard error goes to the test's file, else nowhere.
    const std::string errors = standardError.empty() ? "/dev/null" : standardError;
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid > 0) running.push_back(pid);
    return pid;
  }
  // Waits for the process to end; its exit status, or -1 when it still runs.
  int WaitExit(pid_t pid, std::chrono::milliseconds timeout = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        std::erase(running, pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(50ms);
    }
    return -1;
  }
  // Waits for a visible window titled exactly "Examora"; its id, or "".
  static std::string WaitWindow(const XServer& x, std::chrono::milliseconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      std::string id = x.Output("xdotool search --onlyvisible --name '^Examora$'");
      if (!id.empty()) return id.substr(0, id.find('\n'));
      std::this_thread::sleep_for(100ms);
    }
    return "";
  }
  // Waits until start-up has locked the PC down: the display step is its
  // last.
  static bool WaitLockedDown(const XServer& x) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (ScreenSaverTimeout(x) != "0") {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(100ms);
    }
    return true;
  }
  // The viewer connects to this proctor.
  void ConnectTo(const LoopbackProctor& proctor) {
    std::string config = testsupport::ReadFile(dir.Native("prog/config.ini"));
    const std::size_t at = config.find("port=");
    ASSERT_NE(at, std::string::npos);
    config.replace(at, config.find_first_of("\r\n", at) - at, "port=" + std::to_string(proctor.port));
    testsupport::WriteFile(dir.Native("prog/config.ini"), config);
  }
  // Presses Return in the window (the OK button of a box).
  static void PressReturn(const XServer& x, const std::string& window) {
    x.Run("xdotool windowfocus --sync " + window + " key Return");
  }
  void Screenshot(const XServer& x, const std::string& name) {
    x.Run("import -window root " + Q(dir.Native(name)));
    if (const char* keep = std::getenv("EXAMORA_SCREENSHOT_DIR")) {
      testsupport::Run("cp " + Q(dir.Native(name)) + " " + Q(std::string(keep) + "/" + name));
    }
  }
  // The log's lines without their stamps ("App Event: App started" ...).
  // The application's own lines of the daily log ("App ..."): what the pages
  // log meanwhile (their connection attempts) is theirs.
  std::vector<std::string> LogTexts() const {
    std::vector<std::string> texts;
    for (const auto& file : std::filesystem::directory_iterator(dir.Native("prog/log"))) {
      const std::string log = testsupport::ReadFile(file.path());
      for (std::size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = log.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("[App ", 0) != 0) continue;
        texts.push_back(line.substr(1, line.find(" (") - 1) + ": " + line.substr(line.find(")] ") + 3));
      }
    }
    return texts;
  }
  std::string Value(const char* path, const char* name) const {
    platform::HKEY key = nullptr;
    if (platform::RegOpenKeyEx(platform::HKEY_CURRENT_USER, path, 0, platform::KEY_READ, &key) != ERROR_SUCCESS) {
      return "no key";
    }
    BYTE data[16];
    DWORD size = sizeof data, type = 0;
    const auto result = platform::RegQueryValueEx(key, name, nullptr, &type, data, &size);
    platform::RegCloseKey(key);
    if (result != ERROR_SUCCESS) return "missing";
    return std::to_string(type) + ":" + testsupport::Hex(std::string_view(reinterpret_cast<char*>(data), size));
  }
  // Every file of the store with its bytes.
  std::string StoreFiles() const {
    return testsupport::RunOutput("cd " + Q(dir.Native("store")) +
                                  " && find . -type f -not -name '*.lock' | sort | xargs -d '\\n' tail -n +1");
  }

  testsupport::TempDir dir;
  std::string savedStore;
  std::vector<pid_t> running;
  std::string standardError;  // where the viewer's standard error goes ("": nowhere)
};

TEST_F(ProgramTest, ASmallScreenRefusesWithTheResolutionBoxAndChangesNothing) {
  for (auto [width, height] : {std::pair{1023, 768}, std::pair{1024, 767}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    XServer x(width, height);
    std::remove(dir.Native("prog/log").c_str());
    testsupport::Run("rm -f " + Q(dir.Native("prog/log")) + "/*");
    const std::string before = StoreFiles();
    const pid_t viewer = Start(x);
    const std::string box = WaitWindow(x);
    ASSERT_FALSE(box.empty());
    Screenshot(x, "resolution-" + std::to_string(width) + "x" + std::to_string(height) + ".png");
    // The box waits for the examinee; the viewer has not started.
    EXPECT_EQ(WaitExit(viewer, 500ms), -1);
    EXPECT_EQ(x.Output("xdotool getwindowgeometry " + box).find("Geometry: 1024x768"), std::string::npos);
    PressReturn(x, box);
    EXPECT_EQ(WaitExit(viewer), 0);
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{"App Event: App terminated"}));
    EXPECT_EQ(StoreFiles(), before);
    EXPECT_EQ(ScreenSaverTimeout(x), "600");
  }
}

TEST_F(ProgramTest, AFullSizeScreenStartsLocksDownAndSigtermPutsThePcBack) {
  XServer x(1024, 768);
  const std::string before = StoreFiles();
  const pid_t viewer = Start(x);
  const std::string frame = WaitWindow(x);
  ASSERT_FALSE(frame.empty());
  EXPECT_NE(x.Output("xdotool getwindowgeometry " + frame).find("Geometry: 1024x768"), std::string::npos);
  // The lock-down is in place once the frame shows.
  EXPECT_TRUE(WaitLockedDown(x));
  Screenshot(x, "frame.png");
  EXPECT_EQ(Value(kPolicies, "DisableTaskMgr"), "1:3100");
  EXPECT_EQ(Value(kInternet, "ProxyEnable"), "4:00000000");
  EXPECT_NE(StoreFiles().find("taskbar.state=1"), std::string::npos);
  EXPECT_NE(StoreFiles().find("screensaver.active=0"), std::string::npos);

  // A second start ends at once, silently, with one line in the log.
  const pid_t second = Start(x);
  EXPECT_EQ(WaitExit(second), 0);
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"App Event: App started", "App Event: App terminated"}));
  EXPECT_EQ(x.Output("xdotool search --onlyvisible --name '^Examora$'"), frame + "\n");

  ::kill(viewer, SIGTERM);
  EXPECT_EQ(WaitExit(viewer), 0);
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"App Event: App started", "App Event: App terminated",
                                                   "App Event: App terminated"}));
  EXPECT_EQ(ScreenSaverTimeout(x), "600");
  EXPECT_EQ(Value(kPolicies, "DisableTaskMgr"), "missing");
  EXPECT_EQ(Value(kInternet, "ProxyEnable"), "4:01000000");
  // Everything as it was, but the screen saver switched on (it was already).
  EXPECT_EQ(StoreFiles(), before);
}

TEST_F(ProgramTest, ARunningForbiddenProgramRefusesWithItsShownName) {
  // A harmless program under a listed name that no other process has.
  const std::string image = "remote-desk-" + std::to_string(::getpid());
  testsupport::WriteFile(dir.Native("prog/proclist"),
                         platform::Utf8ToAnsi("-- image,shown\r\n" + image + ",TeamViewer 원격 지원\r\n"));
  std::filesystem::create_directories(dir.Native("bin"));
  std::filesystem::copy_file("/bin/sleep", dir.Native("bin/" + image));
  XServer x(1024, 768);
  const pid_t forbidden = Start(x, {"60"}, dir.Native("bin/" + image));
  ASSERT_GT(forbidden, 0);
  const std::string before = StoreFiles();
  const pid_t viewer = Start(x);
  const std::string box = WaitWindow(x);
  ASSERT_FALSE(box.empty());
  Screenshot(x, "forbidden.png");
  EXPECT_EQ(x.Output("xdotool getwindowgeometry " + box).find("Geometry: 1024x768"), std::string::npos);
  PressReturn(x, box);
  EXPECT_EQ(WaitExit(viewer), 0);
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"App Event: App started", "App Event: App terminated"}));
  EXPECT_EQ(StoreFiles(), before);
}

// The end of the session (SIGTERM) while a refusal box waits for the
// examinee: the box goes, and the refused start ends as it does after OK.
TEST_F(ProgramTest, SigtermWhileARefusalBoxWaitsEndsTheStart) {
  const std::string image = "remote-desk-" + std::to_string(::getpid());
  testsupport::WriteFile(dir.Native("prog/proclist"), "-- image,shown\r\n" + image + ",Remote\r\n");
  std::filesystem::create_directories(dir.Native("bin"));
  std::filesystem::copy_file("/bin/sleep", dir.Native("bin/" + image));
  XServer x(1024, 768);
  ASSERT_GT(Start(x, {"60"}, dir.Native("bin/" + image)), 0);
  const std::string before = StoreFiles();
  const pid_t viewer = Start(x);
  ASSERT_FALSE(WaitWindow(x).empty());
  ::kill(viewer, SIGTERM);
  // A start that does not end is the fault.
  EXPECT_EQ(WaitExit(viewer, 20s), 0);
  EXPECT_EQ(x.Output("xdotool search --name '^Examora$'"), "");
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"App Event: App started", "App Event: App terminated"}));
  EXPECT_EQ(StoreFiles(), before);
}

// A configuration that does not let the viewer start ends it without a
// window, but the log and standard error say why (and what sets it); a
// medium in a drive ends it with its box.
TEST_F(ProgramTest, SilentAndBoxedRefusalsAfterTheLogStarts) {
  struct Case {
    const char* name;
    const char* devices;
    const char* config;  // nullptr: no config.ini; "": the staged one
    bool box;
    const char* reason;  // the log's and standard error's, for a silent one
  } cases[] = {
      {"missing config.ini", "sda1 fixed ext4 /\n", nullptr, false, "config.ini cannot be read"},
      {"unconfigured", "sda1 fixed ext4 /\n", "[app]\r\nsrc=html\r\nlang=ko_KR\r\n[server]\r\naddr=\r\n[seat]\r\nno=0\r\n",
       false, "config.ini is not set up ([server] addr is empty, [seat] no is 0)"},
      {"USB disk", "sdb1 removable vfat /media/usb\n", "", true, nullptr},
      {"DVD", "sr0 optical iso9660 /media/cdrom\n", "", true, nullptr},
  };
  XServer x(1280, 1024);
  standardError = dir.Native("stderr");
  const std::string staged = testsupport::ReadFile(dir.Native("prog/config.ini"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::Run("rm -f " + Q(dir.Native("prog/log")) + "/*");
    testsupport::WriteFile(dir.Native("devices"), c.devices);
    if (!c.config) {
      std::filesystem::remove(dir.Native("prog/config.ini"));
    } else {
      testsupport::WriteFile(dir.Native("prog/config.ini"), *c.config ? c.config : staged);
    }
    const std::string before = StoreFiles();
    const pid_t viewer = Start(x);
    if (c.box) {
      const std::string box = WaitWindow(x);
      ASSERT_FALSE(box.empty());
      Screenshot(x, std::string(c.name) + ".png");
      PressReturn(x, box);
    }
    EXPECT_EQ(WaitExit(viewer), 0);
    EXPECT_EQ(x.Output("xdotool search --name '^Examora$'"), "");
    std::vector<std::string> logged = {"App Event: App started"};
    const std::string said = testsupport::ReadFile(standardError);
    if (c.reason) {
      const std::string path = dir.Ansi("prog") + "\\config.ini";
      const std::string tail = "; ExamoraPrefs sets the proctor PC's address and the seat";
      logged.push_back(std::string("App Error: Not started: ") + c.reason + ": " + path + tail);
      EXPECT_EQ(said, std::string("Examora: not started: ") + c.reason + ": " + dir.Native("prog/config.ini") + tail + "\n");
    } else {
      EXPECT_EQ(said, "");
    }
    logged.push_back("App Event: App terminated");
    EXPECT_EQ(LogTexts(), logged);
    EXPECT_EQ(StoreFiles(), before);
  }
  testsupport::WriteFile(dir.Native("prog/config.ini"), staged);
}

// The first start on a PC whose store holds nothing yet, refused for a USB
// disk: the store stays empty.
TEST_F(ProgramTest, ARefusedFirstStartLeavesTheStoreEmpty) {
  std::filesystem::remove_all(dir.Native("store"));
  testsupport::WriteFile(dir.Native("devices"), "sda1 fixed ext4 /\nsdb1 removable vfat /media/usb\n");
  XServer x(1024, 768);
  const pid_t viewer = Start(x);
  const std::string box = WaitWindow(x);
  ASSERT_FALSE(box.empty());
  PressReturn(x, box);
  EXPECT_EQ(WaitExit(viewer), 0);
  EXPECT_EQ(testsupport::RunOutput("cd " + Q(dir.Native()) + " && find store -type f -not -name '*.lock'"), "");
}

// A run that ends without its exit steps (killed, crashed, its X server
// gone with the session) leaves the PC locked; the next start first puts
// back what the user had (the store's values, the X screen saver's timeout,
// the AccessX hot keys), then runs as usual and ends with the user's values.
TEST_F(ProgramTest, AKilledOrCrashedRunIsUndoneByTheNextStart) {
  // A crash leaves no core file in the test's folder.
  rlimit core{};
  ::getrlimit(RLIMIT_CORE, &core);
  core.rlim_cur = 0;
  ::setrlimit(RLIMIT_CORE, &core);
  struct Case {
    const char* name;
    int signal;  // 0: the X server goes
  } cases[] = {{"kill -9", SIGKILL}, {"SIGSEGV", SIGSEGV}, {"X server gone", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<XServer> x;
    // A session with the user's own settings.
    const auto session = [&x] {
      x.emplace(1024, 768);
      ASSERT_EQ(x->Run("xset s 300"), 0);
      SetAccessXKeys(*x, true);
      ASSERT_EQ(AccessXKeys(*x), 1);
    };
    session();
    testsupport::Run("rm -f " + Q(dir.Native("prog/log")) + "/*");
    const std::string before = StoreFiles();

    const pid_t ended = Start(*x);
    ASSERT_FALSE(WaitWindow(*x).empty());
    ASSERT_TRUE(WaitLockedDown(*x));
    if (c.signal) {
      ::kill(ended, c.signal);
      EXPECT_EQ(WaitExit(ended), 128 + c.signal);
      EXPECT_EQ(ScreenSaverTimeout(*x), "0");
      EXPECT_EQ(AccessXKeys(*x), 0);
    } else {
      x.reset();
      EXPECT_NE(WaitExit(ended), -1);
      session();
    }
    // The store as the ended run left it.
    EXPECT_EQ(Value(kPolicies, "DisableTaskMgr"), "1:3100");
    EXPECT_EQ(Value(kInternet, "ProxyEnable"), "4:00000000");

    const pid_t next = Start(*x);
    ASSERT_FALSE(WaitWindow(*x).empty());
    // Its own lock-down comes after the undo of the ended run's.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    const std::string undone = "App Event: Lock-down of an ended run undone";
    const auto logged = [&] {
      const std::vector<std::string> texts = LogTexts();
      return std::find(texts.begin(), texts.end(), undone) != texts.end();
    };
    while (!logged() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(WaitLockedDown(*x));
    ::kill(next, SIGTERM);
    EXPECT_EQ(WaitExit(next), 0);
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{"App Event: App started", "App Event: App started", undone,
                                                     "App Event: App terminated"}));
    EXPECT_EQ(StoreFiles(), before);
    EXPECT_EQ(ScreenSaverTimeout(*x), "300");
    EXPECT_EQ(AccessXKeys(*x), 1);
  }
}

// The page's close, asked by the proctor or by Ctrl+Q, runs the page's
// farewell, ends the run after the exit delay and puts the PC back.
TEST_F(ProgramTest, ThePagesCloseEndsTheRunAndPutsThePcBack) {
  struct Case {
    const char* name;
    bool fromProctor;
  } cases[] = {
      {"Ctrl+Q", false},
      {"the proctor's close_viewer", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::Run("rm -f " + Q(dir.Native("prog/log")) + "/*");
    LoopbackProctor proctor;
    ConnectTo(proctor);
    XServer x(1024, 768);
    const std::string before = StoreFiles();
    const pid_t viewer = Start(x);
    ASSERT_FALSE(WaitWindow(x).empty());
    ASSERT_TRUE(proctor.AwaitActivation(60s));
    ASSERT_TRUE(WaitLockedDown(x));
    if (c.fromProctor) {
      ASSERT_TRUE(proctor.Send(R"({"actionType":"command","action":"close_viewer","resultCd":"000","params":{}})"));
    } else {
      EXPECT_EQ(x.Run("xdotool key ctrl+q"), 0);
    }
    EXPECT_EQ(WaitExit(viewer, 30s), 0);
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{"App Event: App started",
                                                     "App Event: " + platform::Utf8ToAnsi("수험자 프로그램 종료"),
                                                     "App Event: App terminated"}));
    EXPECT_EQ(ScreenSaverTimeout(x), "600");
    EXPECT_EQ(StoreFiles(), before);
  }
}

// While the viewer is the active program, the desktop's shortcuts never fire:
// the viewer holds the keyboard. With another program active they work.
TEST_F(ProgramTest, TheDesktopsShortcutsNeverFireWhileTheViewerIsActive) {
  XServer x(1024, 768);
  DesktopShortcuts desktop(x.DisplayName());
  const auto type = [&](const std::string& keys) { EXPECT_EQ(x.Run("xdotool key --delay 30 " + keys), 0); };
  // Without the viewer the desktop has its keys.
  type(DesktopShortcuts::All() + " Pause");
  std::vector<std::string> all = DesktopShortcuts::AllFired();
  all.emplace_back("Pause");
  ASSERT_EQ(desktop.Fired(), all);
  // The probe no longer reaching the desktop says the viewer holds the
  // keyboard.
  const auto viewerHoldsTheKeyboard = [&] {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      type("Pause");
      if (desktop.Fired().empty()) return true;
    }
    return false;
  };

  const pid_t viewer = Start(x);
  const std::string frame = WaitWindow(x);
  ASSERT_FALSE(frame.empty());
  ASSERT_TRUE(viewerHoldsTheKeyboard());
  type(DesktopShortcuts::All());
  EXPECT_EQ(desktop.Fired(), std::vector<std::string>{});

  // Another program active: the desktop has its keys again.
  const pid_t other = Start(x, {"-geometry", "+300+300", "another program"}, "/usr/bin/xmessage");
  ASSERT_EQ(x.Run("xdotool search --sync --class xmessage windowfocus --sync"), 0);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    type("Pause");
    if (!desktop.Fired().empty()) break;
  }
  type(DesktopShortcuts::All());
  EXPECT_EQ(desktop.Fired(), DesktopShortcuts::AllFired());
  Screenshot(x, "another-program.png");

  // The viewer active again: it holds the keyboard again.
  ::kill(other, SIGTERM);
  WaitExit(other);
  ASSERT_EQ(x.Run("xdotool windowfocus --sync " + frame), 0);
  ASSERT_TRUE(viewerHoldsTheKeyboard());
  type(DesktopShortcuts::All());
  EXPECT_EQ(desktop.Fired(), std::vector<std::string>{});

  ::kill(viewer, SIGTERM);
  EXPECT_EQ(WaitExit(viewer), 0);
}

}  // namespace
