// The folder window through GIO's real default-handler lookup, in a temporary
// desktop whose only handler of folders is a script that writes down the
// address it was given: nothing of the machine's own desktop is started.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "TestSupport.h"
#include "platform/codepage.h"
#include "platform/error.h"
#include "platform/folder_window.h"

namespace {

// A global environment, set up once before any test, that builds a temporary home and XDG folders.
// In them a shell script is the only registered handler for inode/directory, so a folder launch
// runs the script and no desktop program.
class TemporaryDesktop : public ::testing::Environment {
 public:
  void SetUp() override {
    desktop = std::make_unique<testsupport::TempDir>();
    const std::string script = desktop->Native("handler.sh");
    // The script writes its first argument to a .tmp file and renames it to handler.sh.out only if
    // the write succeeded, so a reader polling for the .out file never sees it half written.
    testsupport::WriteFile(script, "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.out.tmp\" && mv \"$0.out.tmp\" \"$0.out\"\n");
    testsupport::Run("chmod +x " + testsupport::Q(script));
    testsupport::WriteFile(desktop->Native("data/applications/folder-recorder.desktop"),
                           "[Desktop Entry]\nType=Application\nName=Folder recorder\nExec=" + script +
                               " %u\nMimeType=inode/directory;\nNoDisplay=true\n");
    testsupport::WriteFile(desktop->Native("config/mimeapps.list"),
                           "[Default Applications]\ninode/directory=folder-recorder.desktop\n");
    // XDG_DATA_DIRS and XDG_CONFIG_DIRS are pointed at this empty folder, so no system-wide
    // .desktop or mimeapps.list file is found; the .keep file only makes the folder exist.
    testsupport::WriteFile(desktop->Native("empty/.keep"), "");
    ::setenv("HOME", desktop->Native().c_str(), 1);
    ::setenv("XDG_DATA_HOME", desktop->Native("data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", desktop->Native("empty").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", desktop->Native("config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", desktop->Native("empty").c_str(), 1);
    ::setenv("XDG_CURRENT_DESKTOP", "", 1);
    ::setenv("GIO_USE_VFS", "local", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  }
  void TearDown() override { desktop.reset(); }
  std::unique_ptr<testsupport::TempDir> desktop;
};
// AddGlobalTestEnvironment takes ownership of the environment; the pointer lets the tests find the
// handler's output file.
TemporaryDesktop* const g_desktop =
    static_cast<TemporaryDesktop*>(::testing::AddGlobalTestEnvironment(new TemporaryDesktop));

// Polls every 25 ms for up to 200 tries, about five seconds, because the handler runs in another
// process after ExploreFolder has returned. A missing file yields a marker text that no expected
// value matches.
std::string WaitForOutput(const std::string& path) {
  for (int i = 0; i < 200; ++i) {
    if (testsupport::Exists(path)) return testsupport::ReadFile(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return "<no output>";
}

TEST(FolderWindowGio, TheDefaultHandlerOfFoldersGetsTheFolderAddress) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.Native("시험 자료/a.txt"), "x");
  const std::string out = g_desktop->desktop->Native("handler.sh.out");
  // The folder name holds non-ASCII characters and a space, so the check covers the conversion
  // from the Ansi form to the path or escaped address that GIO passes on.
  ASSERT_TRUE(platform::ExploreFolder(dir.Ansi("시험 자료")));
  // GIO hands a local folder to the handler as its path or as its address.
  const std::string given = WaitForOutput(out);
  EXPECT_TRUE(given == dir.Native("시험 자료") ||
              given == "file://" + dir.Native() + "/%EC%8B%9C%ED%97%98%20%EC%9E%90%EB%A3%8C")
      << given;
  // Removing the output keeps the next test's check for its absence meaningful.
  std::remove(out.c_str());
}

TEST(FolderWindowGio, AFileIsNeverHandedToItsHandler) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.Native("run.sh"), "#!/bin/sh\n");
  std::remove(g_desktop->desktop->Native("handler.sh.out").c_str());
  // Clearing the last error first shows that ExploreFolder itself set ERROR_DIRECTORY.
  platform::SetLastError(0);
  EXPECT_FALSE(platform::ExploreFolder(dir.Ansi("run.sh")));
  EXPECT_EQ(platform::GetLastError(), ERROR_DIRECTORY);
  // Waits 200 ms so that a handler launched by mistake would have had time to write its output
  // before the absence check.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(testsupport::Exists(g_desktop->desktop->Native("handler.sh.out")));
}

}  // namespace
