// The staged viewer run whole, each test on a private X server of its own
// size, from a copy of the program folder, with its system store, runtime
// folder and device table under a temporary folder.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "platform/codepage.h"
#include "platform/settings.h"
#include "platform/store.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using testsupport::Q;

constexpr const char* kPolicies = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
constexpr const char* kInternet = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// Xvfb of one size, on a display number it picks itself.
class PrivateX {
 public:
  PrivateX(int width, int height) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) throw std::runtime_error("Xvfb did not start");
    display = ":" + number;
  }
  ~PrivateX() {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  // A command line run against this display.
  std::string Output(const std::string& command) const {
    return testsupport::RunOutput("DISPLAY=" + display + " " + command + " 2>/dev/null");
  }
  int Status(const std::string& command) const {
    return testsupport::Run("DISPLAY=" + display + " " + command + " >/dev/null 2>&1");
  }
  // The X screen saver's timeout as `xset q` shows it.
  std::string ScreenSaverTimeout() const {
    const std::string q = Output("xset q");
    const std::size_t at = q.find("timeout:");
    if (at == std::string::npos) return "?";
    std::size_t from = q.find_first_not_of(' ', at + 8);
    return q.substr(from, q.find(' ', from) - from);
  }

  pid_t pid = 0;
  std::string display;
};

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::Run("cp -r " + Q(EXAMORA_STAGE_DIR) + " " + Q(dir.Native("prog")));
    testsupport::Run("rm -rf " + Q(dir.Native("prog/log")) + " && mkdir " + Q(dir.Native("prog/log")));
    std::filesystem::create_directories(dir.Native("run"));
    testsupport::WriteFile(dir.Native("devices"), "sda1 fixed ext4 /\nsr0 optical - /dev/sr0\n");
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
  pid_t Start(const PrivateX& x, std::vector<std::string> args = {}, std::string program = {}) {
    if (program.empty()) program = dir.Native("prog/Examora");
    const std::vector<std::string> own = {"DISPLAY=" + x.display,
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
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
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
  static std::string WaitWindow(const PrivateX& x, std::chrono::milliseconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      std::string id = x.Output("xdotool search --onlyvisible --name '^Examora$'");
      if (!id.empty()) return id.substr(0, id.find('\n'));
      std::this_thread::sleep_for(100ms);
    }
    return "";
  }
  // Presses Return in the window (the OK button of a box).
  static void PressReturn(const PrivateX& x, const std::string& window) {
    x.Status("xdotool windowfocus --sync " + window + " key Return");
  }
  void Screenshot(const PrivateX& x, const std::string& name) {
    x.Status("import -window root " + Q(dir.Native(name)));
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
};

TEST_F(ProgramTest, ASmallScreenRefusesWithTheResolutionBoxAndChangesNothing) {
  for (auto [width, height] : {std::pair{1023, 768}, std::pair{1024, 767}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    PrivateX x(width, height);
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
    EXPECT_EQ(x.ScreenSaverTimeout(), "600");
  }
}

TEST_F(ProgramTest, AFullSizeScreenStartsLocksDownAndSigtermPutsThePcBack) {
  PrivateX x(1024, 768);
  const std::string before = StoreFiles();
  const pid_t viewer = Start(x);
  const std::string frame = WaitWindow(x);
  ASSERT_FALSE(frame.empty());
  EXPECT_NE(x.Output("xdotool getwindowgeometry " + frame).find("Geometry: 1024x768"), std::string::npos);
  // The lock-down is in place once the frame shows; the display step is last.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (x.ScreenSaverTimeout() != "0" && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(x.ScreenSaverTimeout(), "0");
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
  EXPECT_EQ(x.ScreenSaverTimeout(), "600");
  EXPECT_EQ(Value(kPolicies, "DisableTaskMgr"), "missing");
  EXPECT_EQ(Value(kInternet, "ProxyEnable"), "4:01000000");
  // Everything as it was, but the screen saver switched on (it was already).
  EXPECT_EQ(StoreFiles(), before);
}

TEST_F(ProgramTest, ARunningForbiddenProgramRefusesWithItsShownName) {
  testsupport::WriteFile(dir.Native("prog/proclist"),
                         platform::Utf8ToAnsi("-- image,shown\r\nteamviewer,TeamViewer 원격 지원\r\n"));
  // A harmless program under the listed name.
  std::filesystem::create_directories(dir.Native("bin"));
  std::filesystem::copy_file("/bin/sleep", dir.Native("bin/teamviewer"));
  PrivateX x(1024, 768);
  const pid_t forbidden = Start(x, {"60"}, dir.Native("bin/teamviewer"));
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

TEST_F(ProgramTest, SilentAndBoxedRefusalsAfterTheLogStarts) {
  struct Case {
    const char* name;
    const char* devices;
    bool removeConfig;
    bool box;
  } cases[] = {
      {"missing config.ini", "sda1 fixed ext4 /\n", true, false},
      {"USB disk", "sdb1 removable vfat /media/usb\n", false, true},
      {"DVD", "sr0 optical iso9660 /media/cdrom\n", false, true},
  };
  PrivateX x(1280, 1024);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::Run("rm -f " + Q(dir.Native("prog/log")) + "/*");
    testsupport::WriteFile(dir.Native("devices"), c.devices);
    if (c.removeConfig) std::filesystem::rename(dir.Native("prog/config.ini"), dir.Native("config.ini.aside"));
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
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{"App Event: App started", "App Event: App terminated"}));
    EXPECT_EQ(StoreFiles(), before);
    if (c.removeConfig) std::filesystem::rename(dir.Native("config.ini.aside"), dir.Native("prog/config.ini"));
  }
}

}  // namespace
