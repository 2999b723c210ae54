// Media changes where a file stands in for the machine's block devices: a
// volume written into the file or taken out of it reaches the registered
// window as the change udev would report.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "platform/codepage.h"
#include "platform/media.h"
#include "platform/settings.h"
#include "platform/window.h"

namespace {

using namespace std::chrono_literals;
using namespace platform;

constexpr UINT kNotify = WM_USER + 88;

class MediaTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = std::exchange(GetSettings().deviceTableFile, dir_.Native("devices"));
    Write("sda fixed - /dev/sda\nsda1 fixed ext4 /\n");
    window_ = CreateWindow(nullptr, "Frame", "", [this](HWND, UINT message, WPARAM items, LPARAM event) -> LRESULT {
      if (message == kNotify) seen_.emplace_back(event, MediaChangePath(items));
      return 0;
    });
    id_ = GetMediaSource().Register(window_, kNotify);
  }
  void TearDown() override {
    GetMediaSource().Deregister(id_);
    DestroyWindow(window_);
    GetSettings().deviceTableFile = saved_;
  }
  // Replaced whole, so the source never reads a file half written.
  void Write(const std::string& table) {
    testsupport::WriteFile(dir_.Native("devices.new"), table);
    ASSERT_EQ(std::rename(dir_.Native("devices.new").c_str(), dir_.Native("devices").c_str()), 0);
  }

  testsupport::TempDir dir_;
  std::string saved_;
  HWND window_ = nullptr;
  unsigned long id_ = 0;
  std::vector<std::pair<LPARAM, std::string>> seen_;
};

TEST_F(MediaTableTest, VolumesWrittenIntoTheTableOrTakenOutAreReported) {
  ASSERT_NE(id_, 0u);
  const std::string fixed = "sda fixed - /dev/sda\nsda1 fixed ext4 /\n";
  const std::string stick = "sdb removable - /dev/sdb\nsdb1 removable vfat /media/usb\n";
  const std::string emptyDrive = "sr0 optical - /dev/sr0\n";
  const std::string disc = "sr0 optical iso9660 /media/cdrom\n";
  struct Step {
    std::string table;
    LPARAM event;
    const char* path;
  };
  // One volume changes at each step.
  const Step steps[] = {
      {fixed + stick + emptyDrive, SHCNE_DRIVEADD, "/media/usb"},
      {fixed + stick + disc, SHCNE_MEDIAINSERTED, "/media/cdrom"},
      {fixed + stick + emptyDrive, SHCNE_MEDIAREMOVED, "/media/cdrom"},
      {fixed + emptyDrive, SHCNE_DRIVEREMOVED, "/media/usb"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.table);
    seen_.clear();
    Write(step.table);
    ASSERT_TRUE(WaitServingMessages([&] { return !seen_.empty(); }, 5s));
    WaitServingMessages([] { return false; }, 600ms);  // nothing else comes
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].first, step.event);
    EXPECT_EQ(seen_[0].second, step.path);
  }
}

// The path is in the ANSI code page, as udev's source gives it.
TEST_F(MediaTableTest, AMountPointIsReportedInTheAnsiCodePage) {
  ASSERT_NE(id_, 0u);
  Write("sda1 fixed ext4 /\nsdb1 removable vfat /media/시험 자료\n");
  ASSERT_TRUE(WaitServingMessages([&] { return !seen_.empty(); }, 5s));
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].first, SHCNE_DRIVEADD);
  EXPECT_EQ(seen_[0].second, Utf8ToAnsi("/media/시험 자료"));
}

TEST_F(MediaTableTest, NothingIsReportedAfterTheWindowDeregisters) {
  GetMediaSource().Deregister(id_);
  Write("sdb1 removable vfat /media/usb\n");
  WaitServingMessages([] { return false; }, 600ms);
  EXPECT_TRUE(seen_.empty());
  id_ = GetMediaSource().Register(window_, kNotify);
  WaitServingMessages([] { return false; }, 600ms);
  EXPECT_TRUE(seen_.empty()) << "a volume present at registration is no change";
}

}  // namespace
