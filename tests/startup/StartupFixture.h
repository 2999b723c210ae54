// A machine for start-up tests: a temporary program folder (config.ini,
// proclist, log/), the system store and the runtime folder under it, and fakes
// for the screen, message boxes, processes, devices, the clock and the
// process starter.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/fake_devices.h"
#include "platform/fake_msgbox.h"
#include "platform/fake_process.h"
#include "platform/fake_screen.h"
#include "platform/process.h"
#include "platform/settings.h"
#include "platform/store.h"

namespace startuptest {

// The two user keys MakeUserKeys creates and that Value, SetDword and the lock-down read and
// write.
inline constexpr const char* kPolicies = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
inline constexpr const char* kInternet = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
// SetUp writes this as the program folder's config.ini before every test, with CRLF line ends and
// a seat number of 1, so a test that needs a bad configuration must replace or remove the file
// itself.
inline constexpr const char* kValidConfig =
    "[app]\r\nsrc=html\r\nlang=ko_KR\r\n[server]\r\naddr=127.0.0.1\r\nport=22005\r\n[seat]\r\nno=1\r\n";

// Now returns whatever the test puts in now; SetUp installs it and sets it to the real time, so
// the code under test and DailyLog name the same day's log.
class FixedClock : public platform::Clock {
 public:
  std::time_t Now() override { return now; }
  std::time_t now = 0;
};

// Records the programs started instead of starting them.
class StarterRecord : public platform::IProcessStarter {
 public:
  // Installs itself as the process starter for its lifetime and puts the previous starter back
  // when destroyed; as a Machine member that spans the whole test.
  StarterRecord() : previous(platform::SetProcessStarter(this)) {}
  ~StarterRecord() override { platform::SetProcessStarter(previous); }
  bool Start(std::string_view file, std::string_view parameters, std::string_view folder) override {
    // One entry per start, as "file|parameters|folder", so a start with empty parameters and
    // folder reads like "...\\Pointfix||".
    started.push_back(std::string(file) + "|" + std::string(parameters) + "|" + std::string(folder));
    return true;
  }
  std::vector<std::string> started;
  platform::IProcessStarter* previous;
};

class Machine : public ::testing::Test {
 public:
  void SetUp() override {
    // The store folder and XDG_RUNTIME_DIR are saved before both are pointed at the temporary
    // store, so TearDown can restore them.
    savedStore = platform::GetSettings().systemStoreDir;
    platform::GetSettings().systemStoreDir = store.Native();
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    savedRuntime = runtime ? runtime : "";
    // Separates an unset variable from an empty one, so TearDown unsets it instead of leaving it
    // set to empty.
    hadRuntime = runtime != nullptr;
    ::setenv("XDG_RUNTIME_DIR", store.Native().c_str(), 1);
    platform::SetUiThread();
    platform::SetClock(&clock);
    clock.now = std::time(nullptr);
    testsupport::WriteFile(program.Native("config.ini"), kValidConfig);
  }
  void TearDown() override {
    platform::SetClock(nullptr);
    platform::GetSettings().systemStoreDir = savedStore;
    if (hadRuntime) {
      ::setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }

  // The keys that the lock-down opens but never creates, as a configured PC
  // has them.
  static void MakeUserKeys() {
    // SetDword and the tests' expectations need these keys; SetDword asserts on opening its key,
    // so this must run first.
    for (const char* path : {kPolicies, kInternet}) {
      platform::HKEY key = nullptr;
      ASSERT_EQ(platform::RegCreateKeyEx(platform::HKEY_CURRENT_USER, path, 0, nullptr, 0,
                                         platform::KEY_READ | platform::KEY_WRITE, nullptr, &key, nullptr),
                ERROR_SUCCESS);
      platform::RegCloseKey(key);
    }
  }
  // A value's bytes as "type:hex" ("missing" when absent, "no key" without
  // the key).
  static std::string Value(const char* path, const char* name) {
    platform::HKEY key = nullptr;
    if (platform::RegOpenKeyEx(platform::HKEY_CURRENT_USER, path, 0, platform::KEY_READ, &key) != ERROR_SUCCESS) {
      return "no key";
    }
    DWORD type = 0;
    BYTE data[64];
    DWORD size = sizeof data;
    // Results read as "type:hex"; for example, a REG_DWORD of 1 gives "4:01000000", as the app
    // tests expect.
    const auto result = platform::RegQueryValueEx(key, name, nullptr, &type, data, &size);
    platform::RegCloseKey(key);
    if (result != ERROR_SUCCESS) return "missing";
    return std::to_string(type) + ":" + testsupport::Hex(std::string_view(reinterpret_cast<char*>(data), size));
  }
  static void SetDword(const char* path, const char* name, DWORD value) {
    platform::HKEY key = nullptr;
    ASSERT_EQ(platform::RegOpenKeyEx(platform::HKEY_CURRENT_USER, path, 0, platform::KEY_WRITE, &key), ERROR_SUCCESS);
    // Writes the four bytes of value in memory order.
    platform::RegSetValueEx(key, name, 0, platform::REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    platform::RegCloseKey(key);
  }
  static UINT TaskbarState() {
    platform::APPBARDATA data;
    return static_cast<UINT>(platform::SHAppBarMessage(platform::ABM_GETSTATE, &data));
  }
  static BOOL ScreenSaverFlag() {
    BOOL active = FALSE;
    platform::SystemParametersInfo(platform::SPI_GETSCREENSAVEACTIVE, 0, &active, 0);
    return active;
  }
  // The daily log's text (today's file by the fake clock).
  std::string DailyLog() const {
    // The log's name comes from the fake clock's date, so a test that moves clock.now reads a
    // different file; if the file is absent, the result is empty text.
    const std::string name = platform::FormatLocalTime(clock.now, "%Y%m%d") + "_event.log";
    const std::string path = program.Native("log/" + name);
    return testsupport::Exists(path) ? testsupport::ReadFile(path) : std::string();
  }
  static std::string Ansi(const char* utf8) { return platform::Utf8ToAnsi(utf8); }

  testsupport::TempDir store;
  testsupport::ProgramFolder program;
  FixedClock clock;
  platform::fake::RecordingMessageBox boxes;
  // Starts with a shell and the program itself running, so no forbidden program is found unless a
  // test adds one.
  platform::fake::FakeProcessTable processes{{"bash", "Examora"}};
  platform::fake::FakeDeviceTable devices;
  // 1280 by 1024 clears the app tests' resolution refusal, which starts below 1024 wide or 768
  // high.
  platform::fake::FakeScreen screen{1280, 1024};
  StarterRecord starter;
  std::string savedStore;
  std::string savedRuntime;
  bool hadRuntime = false;
};

}  // namespace startuptest
