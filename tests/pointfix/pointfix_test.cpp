#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CursorRestore.h"
#include "TestSupport.h"
#include "platform/error.h"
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
    savedProgram_ = GetSettings().programFile;
    GetSettings().systemStoreDir = dir_.Native("store");
    // The program folder, whose log folder is the viewer's and none of
    // Pointfix's business.
    GetSettings().programFile = dir_.Native("program/Pointfix");
    fs::CreateDirectory(dir_.Ansi("program"));
    fs::CreateDirectory(dir_.Ansi("HNC"));
  }
  void TearDown() override {
    GetSettings().systemStoreDir = saved_;
    GetSettings().programFile = savedProgram_;
  }
  // Every path in the program folder, with where a link leads.
  std::string ProgramFolder() const {
    return testsupport::RunOutput("cd " + testsupport::Q(dir_.Native("program")) +
                                  " && find . -printf '%p %y %l\\n' | sort");
  }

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
  std::string savedProgram_;
};

TEST(HwpFolderOf, CutsAfterTheLastSeparatorBeforeTheProgramButNeverAtTheFirstCharacter) {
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
      {"C:/HNC/Hwp.exe", "C:/HNC/"},  // either separator
      {"C:\\HNC/Hwp80\\hwp.exe", "C:\\HNC/Hwp80\\"},
      {"C:/HNC/hwp.exe /automation /x", "C:/HNC/"},  // separators after the program do not count
      {"C:\\HNC\\HWP.EXE", "C:\\HNC\\"},
      {"C:\\Tools\\other.exe", "C:\\Tools\\"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(pointfix::HwpFolderOf(c.value), c.folder) << c.value;
}

// The viewer swaps the cursor file in the text before the first "hwp.exe";
// for a plain path with either separator Pointfix finds the same folder.
TEST(HwpFolderOf, IsTheViewersFolderForAPlainPath) {
  for (const std::string value : {"C:\\HNC\\Hwp80\\hwp.exe", "C:/HNC/Hwp80/hwp.exe", "/opt/hnc/hwp.exe",
                                  "D:\\\xC7\xD1\xB1\xDB/hwp.exe", "C:\\HNC\\hwp.exe -automation"}) {
    EXPECT_EQ(pointfix::HwpFolderOf(value), value.substr(0, value.find("hwp.exe"))) << value;
  }
}

TEST_F(PointfixTest, CopiesTheBackupOverTheCursorFileAndKeepsTheBackup) {
  for (DWORD type : {REG_SZ, REG_EXPAND_SZ}) {
    SwappedCursorFiles();
    Register(HwpExe() + '\0', type);
    pointfix::RestoreCursorFile();
    EXPECT_EQ(ReadFile(Cursor()), kHwpCursor) << type;
    EXPECT_EQ(ReadFile(Backup()), kHwpCursor) << type;
  }
  // Only the cursor file and its backup are in the folder: no new file left.
  EXPECT_EQ(testsupport::RunOutput("ls " + testsupport::Q(dir_.Native("HNC"))), "MouseCursor.KOR\nMouseCursor.KOR.org\n");
}

// The path registered with forward slashes, as the viewer takes it.
TEST_F(PointfixTest, APathWithForwardSlashesIsRestoredToo) {
  SwappedCursorFiles();
  Register(dir_.Native("HNC") + "/hwp.exe" + '\0');
  pointfix::RestoreCursorFile();
  EXPECT_EQ(ReadFile(Cursor()), kHwpCursor);
}

// A cursor file that is a link is replaced itself: what it led to stays as
// it was. A backup that is a link is refused: nothing from outside comes in.
TEST_F(PointfixTest, LinksAreNeverWrittenThroughNorCopiedFrom) {
  const std::string outside = dir_.Native("outside.txt");
  WriteFile(outside, "someone else's file");
  ASSERT_EQ(::chmod(outside.c_str(), 0600), 0);
  Register(HwpExe() + '\0');

  WriteFile(Backup(), kHwpCursor);
  ASSERT_EQ(::symlink(outside.c_str(), Cursor().c_str()), 0);
  pointfix::RestoreCursorFile();
  struct stat st {};
  ASSERT_EQ(::lstat(Cursor().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadFile(Cursor()), kHwpCursor);
  ASSERT_EQ(::stat(outside.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadFile(outside), "someone else's file");

  ASSERT_EQ(::unlink(Backup().c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), Backup().c_str()), 0);
  WriteFile(Cursor(), kViewerCursor);
  pointfix::RestoreCursorFile();
  EXPECT_EQ(ReadFile(Cursor()), kViewerCursor);
}

// A cursor file that cannot be replaced (read-only) keeps its content, and
// no new file is left.
TEST_F(PointfixTest, ACursorFileThatCannotBeReplacedKeepsItsContent) {
  SwappedCursorFiles();
  ASSERT_TRUE(fs::SetFileAttributes(dir_.Ansi("HNC") + "\\MouseCursor.KOR", fs::FILE_ATTRIBUTE_READONLY));
  Register(HwpExe() + '\0');
  pointfix::RestoreCursorFile();
  EXPECT_EQ(ReadFile(Cursor()), kViewerCursor);
  EXPECT_EQ(testsupport::RunOutput("ls " + testsupport::Q(dir_.Native("HNC"))), "MouseCursor.KOR\nMouseCursor.KOR.org\n");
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
// ends with 0, and ends with 0 as well when there is nothing to do or the
// restore fails. It prints nothing and writes no log: the program folder's
// log folder, where today's event-log file is a link to someone else's file,
// is left as it was, and that file too.
TEST_F(PointfixTest, TheProgramRestoresWritesNoLogAndAlwaysEndsWithZero) {
  const std::string outside = dir_.Native("outside.txt");
  WriteFile(outside, "someone else's file");
  ASSERT_TRUE(fs::CreateDirectory(dir_.Ansi("program") + "\\log"));
  ASSERT_EQ(testsupport::Run("cd " + testsupport::Q(dir_.Native("program/log")) + " && for d in -1 0 1; do " +
                             "ln -s " + testsupport::Q(outside) + " \"$(date -d \"$d day\" +%Y%m%d)_event.log\"; done"),
            0);
  const std::string before = ProgramFolder();
  const std::string run = "EXAMORA_SYSTEM_STORE=" + testsupport::Q(dir_.Native("store")) +
                          " EXAMORA_PROGRAM_FILE=" + testsupport::Q(dir_.Native("program/Pointfix")) + " " +
                          testsupport::Q(POINTFIX_PROGRAM) + " </dev/null";
  struct Case {
    const char* what;
    std::function<void()> prepare;
    const char* cursor;
  };
  const std::vector<Case> cases = {
      {"no registration", [] {}, nullptr},
      {"restored", [&] { SwappedCursorFiles(); Register(HwpExe() + '\0'); }, kHwpCursor},
      {"no backup", [&] { ASSERT_EQ(::unlink(Backup().c_str()), 0); WriteFile(Cursor(), kViewerCursor); },
       kViewerCursor},
      {"backup is a link",
       [&] { ASSERT_EQ(::symlink(outside.c_str(), Backup().c_str()), 0); }, kViewerCursor},
      {"cursor file read-only",
       [&] {
         ASSERT_EQ(::unlink(Backup().c_str()), 0);
         SwappedCursorFiles();
         ASSERT_TRUE(fs::SetFileAttributes(dir_.Ansi("HNC") + "\\MouseCursor.KOR", fs::FILE_ATTRIBUTE_READONLY));
       },
       kViewerCursor},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    EXPECT_EQ(testsupport::RunOutput(run + " 2>&1; echo $?"), "0\n");
    if (c.cursor) {
      EXPECT_EQ(ReadFile(Cursor()), c.cursor);
    }
    EXPECT_EQ(ProgramFolder(), before);
    EXPECT_EQ(ReadFile(outside), "someone else's file");
  }
}

}  // namespace
