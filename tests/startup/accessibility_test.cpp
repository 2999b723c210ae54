// Accessibility hot keys over the emulated store: off only for features that
// are off, and the saved records written back exactly.
#include <gtest/gtest.h>

#include "LockDownState.h"
#include "TestSupport.h"
#include "platform/settings.h"
#include "platform/store.h"

namespace {

using namespace platform;

class AccessibilityHotkeys : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = GetSettings().systemStoreDir;
    GetSettings().systemStoreDir = dir_.Native("store");
  }
  void TearDown() override { GetSettings().systemStoreDir = saved_; }

  static void Store(DWORD sticky, DWORD toggle, DWORD filter) {
    STICKYKEYS s{sizeof s, sticky};
    TOGGLEKEYS t{sizeof t, toggle};
    FILTERKEYS f{sizeof f, filter, 1000, 1000, 500, 0};
    ASSERT_TRUE(SystemParametersInfo(SPI_SETSTICKYKEYS, sizeof s, &s, 0));
    ASSERT_TRUE(SystemParametersInfo(SPI_SETTOGGLEKEYS, sizeof t, &t, 0));
    ASSERT_TRUE(SystemParametersInfo(SPI_SETFILTERKEYS, sizeof f, &f, 0));
  }
  static void Save() {
    SystemParametersInfo(SPI_GETSTICKYKEYS, sizeof savedStickyKeys, &savedStickyKeys, 0);
    SystemParametersInfo(SPI_GETTOGGLEKEYS, sizeof savedToggleKeys, &savedToggleKeys, 0);
    SystemParametersInfo(SPI_GETFILTERKEYS, sizeof savedFilterKeys, &savedFilterKeys, 0);
  }
  static DWORD Sticky() {
    STICKYKEYS s;
    SystemParametersInfo(SPI_GETSTICKYKEYS, sizeof s, &s, 0);
    return s.dwFlags;
  }
  static DWORD Toggle() {
    TOGGLEKEYS t;
    SystemParametersInfo(SPI_GETTOGGLEKEYS, sizeof t, &t, 0);
    return t.dwFlags;
  }
  static FILTERKEYS Filter() {
    FILTERKEYS f;
    SystemParametersInfo(SPI_GETFILTERKEYS, sizeof f, &f, 0);
    return f;
  }

  testsupport::TempDir dir_;
  std::string saved_;
};

TEST_F(AccessibilityHotkeys, OffClearsHotkeyBitsOfFeaturesThatAreOffAndRestoreWritesBack) {
  struct Case {
    DWORD sticky, toggle, filter;        // as found
    DWORD stickyOff, toggleOff, filterOff;  // while locked down
  } cases[] = {
      // The system's defaults: all off, hot keys active.
      {0x1FE, 0x3E, 0x7E, 0x1F2, 0x32, 0x72},
      // Sticky keys in use keep their hot key; the others lose theirs.
      {0x1FF, 0x3E, 0x7E, 0x1FF, 0x32, 0x72},
      // Toggle and filter keys in use.
      {0x1FE, 0x3F, 0x7F, 0x1F2, 0x3F, 0x7F},
      // No hot-key bits at all: written unchanged.
      {0x2, 0x2, 0x2, 0x2, 0x2, 0x2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.sticky << "/" << c.toggle << "/" << c.filter);
    Store(c.sticky, c.toggle, c.filter);
    Save();
    SetAccessibilityHotkeys(false);
    EXPECT_EQ(Sticky(), c.stickyOff);
    EXPECT_EQ(Toggle(), c.toggleOff);
    EXPECT_EQ(Filter().dwFlags, c.filterOff);
    EXPECT_EQ(Filter().iRepeatMSec, 500u);
    SetAccessibilityHotkeys(true);
    EXPECT_EQ(Sticky(), c.sticky);
    EXPECT_EQ(Toggle(), c.toggle);
    EXPECT_EQ(Filter().dwFlags, c.filter);
  }
}

}  // namespace
