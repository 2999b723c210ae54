#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CursorRestore.h"
#include "TestSupport.h"
#include "platform/fs.h"
#include "platform/settings.h"
#include "platform/store.h"

namespace {

using namespace platform;
using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::WriteFile;

constexpr const char* kHwpCursor = "the HWP program's own cursor";
constexpr const char* kViewerCursor = "the viewer's cursor";

class PointfixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = GetSettings().systemStoreDir;
    GetSettings().systemStoreDir = dir_.Native("store");
    fs::CreateDirectory(dir_.Ansi("HNC"));
  }
  void TearDown() override { GetSettings().systemStoreDir = saved_; }

  // Registers the HWP program with a default value of these bytes and type.
  void Register(const std::string& bytes, DWORD type = REG_SZ) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, pointfix::kHwpServerKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                             KEY_READ | KEY_WRITE, nullptr, &key, nullptr),
              0);
    ASSERT_EQ(RegSetValueEx(key, nullptr, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                            static_cast<DWORD>(bytes.size())),
              0);
    RegCloseKey(key);
  }
  // The program path as the registry holds it: the layer's ANSI path with
  // its terminating zero.
  std::string HwpExe() const { return dir_.Ansi("HNC") + "\\Hwp.exe"; }
  std::string Cursor() const { return dir_.Native("HNC/MouseCursor.KOR"); }
  std::string Backup() const { return dir_.Native("HNC/MouseCursor.KOR.org"); }
  void SwappedCursorFiles() {
    WriteFile(Backup(), kHwpCursor);
    WriteFile(Cursor(), kViewerCursor);
  }

  testsupport::TempDir dir_;
  std::string saved_;
};

TEST(HwpFolderOf, CutsAfterTheLastBackslashButNeverAtTheFirstCharacter) {
  struct Case {
    const char* value;
    const char* folder;
  };
  const std::vector<Case> cases = {
      {"C:\\HNC\\Hwp80\\Hwp.exe", "C:\\HNC\\Hwp80\\"},
      {"C:\\HNC\\Hwp.exe /automation", "C:\\HNC\\"},
      {"\"C:\\Program Files\\HNC\\Hwp.exe\"", "\"C:\\Program Files\\HNC\\"},
      {"Hwp.exe", "Hwp.exe"},
      {"\\Hwp.exe", "\\Hwp.exe"},  // the first character is not examined
      {"\\\\Hwp.exe", "\\\\"},
      {"C:/HNC/Hwp.exe", "C:/HNC/Hwp.exe"},  // only a backslash separates here
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(pointfix::HwpFolderOf(c.value), c.folder) << c.value;
}

TEST_F(PointfixTest, CopiesTheBackupOverTheCursorFileAndKeepsTheBackup) {
  for (DWORD type : {REG_SZ, REG_EXPAND_SZ}) {
    SwappedCursorFiles();
    Register(HwpExe() + '\0', type);
    pointfix::RestoreCursorFile();
    EXPECT_EQ(ReadFile(Cursor()), kHwpCursor) << type;
    EXPECT_EQ(ReadFile(Backup()), kHwpCursor) << type;
  }
}

TEST_F(PointfixTest, CreatesTheCursorFileFromTheBackupWhenItIsGone) {
  WriteFile(Backup(), kHwpCursor);
  Register(HwpExe() + '\0');
  pointfix::RestoreCursorFile();
  EXPECT_EQ(ReadFile(Cursor()), kHwpCursor);
}

TEST_F(PointfixTest, WithoutTheBackupNothingIsCopied) {
  WriteFile(Cursor(), kViewerCursor);
  Register(HwpExe() + '\0');
  pointfix::RestoreCursorFile();
  EXPECT_EQ(ReadFile(Cursor()), kViewerCursor);
  EXPECT_FALSE(Exists(Backup()));
}

// Values that name no usable folder, or that the read refuses: the cursor
// file stays the viewer's.
TEST_F(PointfixTest, ValuesThatAreRefusedOrNameNoFolderChangeNothing) {
  struct Case {
    const char* name;
    std::string bytes;
    DWORD type;
  };
  const std::string exe = HwpExe();
  const std::vector<Case> cases = {
      {"no backslash", std::string("Hwp.exe") + '\0', REG_SZ},
      {"leading quote", '"' + exe + "\"\0", REG_SZ},
      {"wrong type", exe + '\0', REG_BINARY},
      {"dword", std::string("\x01\x02\x03\x04", 4), REG_DWORD},
      {"not terminated", exe, REG_SZ},
      {"empty", std::string(), REG_SZ},
  };
  for (const Case& c : cases) {
    SwappedCursorFiles();
    Register(c.bytes, c.type);
    pointfix::RestoreCursorFile();
    EXPECT_EQ(ReadFile(Cursor()), kViewerCursor) << c.name;
  }
}

// A value of 259 characters and its zero fills the 260-byte buffer exactly
// and is read; one of 260 characters is refused, though its folder holds the
// backup too.
TEST_F(PointfixTest, TheValueMayFillTheBufferButNotExceedIt) {
  for (const std::size_t length : {std::size_t{259}, std::size_t{260}}) {
    // A folder deep enough that the value "<folder>\\hhh..." has this length.
    std::string folder = dir_.Ansi("deep") + std::to_string(length);
    ASSERT_TRUE(fs::CreateDirectory(folder));
    while (folder.size() + 3 + 8 < length) {
      folder += "\\d";
      ASSERT_TRUE(fs::CreateDirectory(folder));
    }
    folder += "\\";
    const std::string value = folder + std::string(length - folder.size(), 'h');
    ASSERT_EQ(value.size(), length);
    ASSERT_TRUE(fs::WriteWholeFile(folder + "MouseCursor.KOR.org", kHwpCursor));
    ASSERT_TRUE(fs::WriteWholeFile(folder + "MouseCursor.KOR", kViewerCursor));
    Register(value + '\0');
    pointfix::RestoreCursorFile();
    std::string cursor;
    ASSERT_TRUE(fs::ReadWholeFile(folder + "MouseCursor.KOR", cursor));
    EXPECT_EQ(cursor, length == 259 ? kHwpCursor : kViewerCursor) << length;
  }
}

TEST_F(PointfixTest, AKeyThatOpensOnlyForReadingChangesNothing) {
  SwappedCursorFiles();
  Register(HwpExe() + '\0');
  ASSERT_EQ(RegSetKeyWriteProtected(HKEY_CLASSES_ROOT, pointfix::kHwpServerKey, true), 0);
  pointfix::RestoreCursorFile();
  EXPECT_EQ(ReadFile(Cursor()), kViewerCursor);
}

TEST_F(PointfixTest, WithoutTheKeyNothingHappens) {
  SwappedCursorFiles();
  pointfix::RestoreCursorFile();
  EXPECT_EQ(ReadFile(Cursor()), kViewerCursor);
}

// The program itself, with the store of the test: it restores the file and
// ends with 0, and ends with 0 as well when there is nothing to do.
TEST_F(PointfixTest, TheProgramRestoresAndAlwaysEndsWithZero) {
  const std::string run = "EXAMORA_SYSTEM_STORE=" + testsupport::Q(dir_.Native("store")) + " " +
                          testsupport::Q(POINTFIX_PROGRAM) + " </dev/null";
  EXPECT_EQ(testsupport::RunOutput(run + " 2>&1; echo $?"), "0\n");
  SwappedCursorFiles();
  Register(HwpExe() + '\0');
  EXPECT_EQ(testsupport::RunOutput(run + " 2>&1; echo $?"), "0\n");
  EXPECT_EQ(ReadFile(Cursor()), kHwpCursor);
  EXPECT_EQ(ReadFile(Backup()), kHwpCursor);
}

}  // namespace
