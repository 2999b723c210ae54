// The HWP control's support: finding the HWP program through its class
// registration, its version threshold, the cursor-file swap, and the border
// of its editing window.
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ChildView.h"
#include "Config.h"
#include "LockDownState.h"
#include "TestSupport.h"
#include "platform/fake_browser.h"
#include "platform/fake_msgbox.h"
#include "platform/fs.h"
#include "platform/msgbox.h"
#include "platform/settings.h"
#include "platform/store.h"
#include "platform/window.h"

namespace {

using namespace platform;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Registry key whose default value names the HWP program; Register writes it, and checkHwpCtrlEnv
// reads it to find the program and its folder.
constexpr char kServerKey[] = "CLSID\\{2291CF00-64A1-4877-A9B4-68CFE89612D6}\\LocalServer32";
// Contents given to the HWP program's cursor file in the HNC folder; they differ from ownCursor,
// so a test can tell the backup, the swapped-in file and an untouched file apart.
constexpr char kHwpCursor[] = "the HWP program's own cursor";
// Put in the shared hwpFolder before each call, so a test can tell a call that left the folder
// alone from one that set it, even to empty.
constexpr char kUnchanged[] = "<unchanged>";

class HwpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The store directory and the whole configuration are saved here and put back in TearDown, so
    // no test leaks its settings into the next.
    savedStore = GetSettings().systemStoreDir;
    GetSettings().systemStoreDir = dir.Native("store");
    savedConfig = *CConfig::GetInstance();
    // Any render method except exactly "image" makes checkHwpCtrlEnv run the full check.
    CConfig::GetInstance()->renderMethod = "hwp";
    hwpFolder = kUnchanged;
    // The program's own cursor file, as the build installs it beside the
    // program.
    std::filesystem::copy_file(EXAMORA_STAGE_DIR "/MouseCursor.KOR", program.Native("MouseCursor.KOR"));
    // ownCursor is what the HNC cursor file must hold after every successful swap.
    ownCursor = ReadFile(program.Native("MouseCursor.KOR"));
    view = testsupport::MakeFakeView(browser);
  }
  void TearDown() override {
    // The view is destroyed while the test's configuration is still in place; hwpFolder outlives
    // each test, so it is emptied for the next one.
    view.reset();
    hwpFolder.clear();
    *CConfig::GetInstance() = savedConfig;
    GetSettings().systemStoreDir = savedStore;
  }

  // A PE program file whose FileVersion string is the text given
  // (tests/platform_system/make_pe.py), in the HWP folder.
  std::string MakeHwp(const std::string& name, const std::string& fileVersion) {
    const std::string path = dir.Native("HNC/" + name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const std::string command = "python3 '" EXAMORA_SOURCE_DIR "/tests/platform_system/make_pe.py' " +
                                testsupport::Q(path) + " --translation 0412:1200 --string " +
                                testsupport::Q("FileVersion=" + fileVersion);
    EXPECT_EQ(testsupport::Run(command), 0) << command;
    return fs::FromNative(path);
  }
  // Registers the HWP program's server with a default value of these bytes.
  void Register(const std::string& bytes, DWORD type = REG_SZ) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, kServerKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                             nullptr, &key, nullptr),
              0);
    // A null value name writes the key's default value, and exactly bytes.size() bytes go in, so
    // the value has a terminating zero only when the caller added it with Z.
    ASSERT_EQ(RegSetValueEx(key, nullptr, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                            static_cast<DWORD>(bytes.size())),
              0);
    RegCloseKey(key);
  }
  // Appends the zero byte that a registry string normally ends with; the "no terminating zero"
  // case leaves it off.
  static std::string Z(const std::string& text) { return text + std::string(1, '\0'); }
  // Expected hwpFolder for a program directly in HNC: the folder's ANSI path with a trailing
  // backslash.
  std::string Folder() const { return dir.Ansi("HNC") + "\\"; }
  std::string Cursor() const { return dir.Native("HNC/MouseCursor.KOR"); }
  std::string Backup() const { return dir.Native("HNC/MouseCursor.KOR.org"); }

  testsupport::TempDir dir;
  testsupport::ProgramFolder program;
  std::string savedStore;
  CConfig savedConfig;
  std::string ownCursor;
  FakeBrowserControl* browser = nullptr;
  std::unique_ptr<CChildView> view;
};

TEST_F(HwpTest, InstalledCursorFileIsOurOwnCursorImage) {
  // A Windows cursor file: reserved 0, type 2, one image.
  ASSERT_GE(ownCursor.size(), 6u);
  EXPECT_EQ(ownCursor.substr(0, 6), std::string("\0\0\2\0\1\0", 6));
}

TEST_F(HwpTest, RegistrationDecidesTheAnswerAndTheHwpFolder) {
  // With 2170 accepted, 2169 refused and 10, 0, 0, 5060 accepted, these programs pin the lowest
  // accepted FileVersion at 9.1.0.2170.
  const std::string good = MakeHwp("hwp.exe", "9, 1, 0, 2170");
  const std::string old = MakeHwp("old/hwp.exe", "9, 1, 0, 2169");
  const std::string mixed = MakeHwp("Hwp.exe", "9, 1, 0, 2170");
  const std::string newer = MakeHwp("new/hwp.exe", "10, 0, 0, 5060");
  // Cases that expect kUnchanged are refused before the folder is touched; the other FALSE cases
  // set it to empty, so a refusal after a well-formed value was read still clears the folder.
  struct Case {
    const char* name;
    std::string value;
    DWORD type;
    BOOL answer;
    std::string folder;  // hwpFolder afterwards
  } const cases[] = {
      {"the lowest version", Z(good), REG_SZ, TRUE, Folder()},
      {"expandable string", Z(good), REG_EXPAND_SZ, TRUE, Folder()},
      {"later version", Z(newer), REG_SZ, TRUE, Folder() + "new\\"},
      {"arguments after the file", Z(good + " /automation"), REG_SZ, TRUE, Folder()},
      {"one below", Z(old), REG_SZ, FALSE, ""},
      {"other letter case", Z(mixed), REG_SZ, FALSE, ""},
      {"leading quote", Z("\"" + good + "\""), REG_SZ, FALSE, ""},
      {"no hwp.exe", Z(dir.Ansi("HNC")), REG_SZ, FALSE, ""},
      {"empty", "", REG_SZ, FALSE, ""},
      {"wrong type", Z(good), REG_BINARY, FALSE, kUnchanged},
      {"no terminating zero", good, REG_SZ, FALSE, kUnchanged},
      {"too long", Z(std::string(300 - good.size(), '\\') + good), REG_SZ, FALSE, kUnchanged},
      {"just fits", Z(std::string(259 - good.size(), '\\') + good), REG_SZ, TRUE,
       std::string(259 - good.size(), '\\') + Folder()},
  };
  // "too long" holds 300 characters before its zero and is refused; "just fits" holds 259 plus the
  // zero, 260 bytes, and is accepted, with the leading backslashes kept in the folder. Arguments
  // after the path are ignored, and the file name must be exactly hwp.exe.
  for (const Case& c : cases) {
    // Register overwrites the same default value each time, and the sentinel is reset, so no case
    // inherits the previous one's folder.
    hwpFolder = kUnchanged;
    Register(c.value, c.type);
    EXPECT_EQ(view->checkHwpCtrlEnv(), c.answer) << c.name;
    EXPECT_EQ(hwpFolder, c.folder) << c.name;
  }
}

TEST_F(HwpTest, MissingOrWriteProtectedKeyKeepsTheFolder) {
  const std::string good = MakeHwp("hwp.exe", "9, 1, 0, 2170");
  EXPECT_EQ(view->checkHwpCtrlEnv(), FALSE);
  EXPECT_EQ(hwpFolder, kUnchanged);
  Register(Z(good));
  // With the key write-protected, even a good value gives FALSE, the folder stays as it was, and
  // no cursor backup appears, so the swap never starts.
  ASSERT_EQ(RegSetKeyWriteProtected(HKEY_CLASSES_ROOT, kServerKey, true), 0);
  EXPECT_EQ(view->checkHwpCtrlEnv(), FALSE);
  EXPECT_EQ(hwpFolder, kUnchanged);
  EXPECT_FALSE(testsupport::Exists(Backup()));
}

TEST_F(HwpTest, RenderMethodImageAnswersAtOnceInThoseLettersOnly) {
  const std::string good = MakeHwp("hwp.exe", "9, 1, 0, 2170");
  WriteFile(Cursor(), kHwpCursor);
  Register(Z(good));
  // Only the exact text "image" answers FALSE at once: the folder, the cursor file and the backup
  // all stay as they were.
  CConfig::GetInstance()->renderMethod = "image";
  EXPECT_EQ(view->checkHwpCtrlEnv(), FALSE);
  EXPECT_EQ(hwpFolder, kUnchanged);
  EXPECT_EQ(ReadFile(Cursor()), kHwpCursor);
  EXPECT_FALSE(testsupport::Exists(Backup()));
  // Other letter case, a trailing space and the empty string all go through the full check and
  // succeed, so the comparison is exact.
  for (const char* method : {"Image", "image ", "hwp", ""}) {
    CConfig::GetInstance()->renderMethod = method;
    hwpFolder = kUnchanged;
    EXPECT_EQ(view->checkHwpCtrlEnv(), TRUE) << method;
    EXPECT_EQ(hwpFolder, Folder()) << method;
  }
}

TEST_F(HwpTest, SwapKeepsTheFirstBackupAndCopiesOurCursorEachTime) {
  const std::string good = MakeHwp("hwp.exe", "9, 1, 0, 2170");
  WriteFile(Cursor(), kHwpCursor);
  Register(Z(good));
  // On the first run the HWP program's cursor file becomes the ".org" backup and ownCursor, taken
  // from the program folder, takes its place.
  ASSERT_EQ(view->checkHwpCtrlEnv(), TRUE);
  EXPECT_EQ(ReadFile(Backup()), kHwpCursor);
  EXPECT_EQ(ReadFile(Cursor()), ownCursor);

  // Second run: the backup still holds the HWP program's file, and the
  // cursor file is ours again even if something changed it meanwhile.
  WriteFile(Cursor(), "changed since");
  ASSERT_EQ(view->checkHwpCtrlEnv(), TRUE);
  EXPECT_EQ(ReadFile(Backup()), kHwpCursor);
  EXPECT_EQ(ReadFile(Cursor()), ownCursor);
}

TEST_F(HwpTest, SwapWithoutTheHwpCursorFileStillInstallsOurs) {
  const std::string good = MakeHwp("hwp.exe", "9, 1, 0, 2170");
  Register(Z(good));
  // With no HWP cursor file there is nothing to back up, yet our cursor is still copied in.
  EXPECT_EQ(view->checkHwpCtrlEnv(), TRUE);
  EXPECT_FALSE(testsupport::Exists(Backup()));
  EXPECT_EQ(ReadFile(Cursor()), ownCursor);
}

TEST_F(HwpTest, BorderIsRemovedFromTheEditingWindowOnly) {
  // Records each message box instead of showing it, so the test can count the boxes and read their
  // text, caption and type.
  fake::RecordingMessageBox boxes;
  HWND view_ = view->GetSafeHwnd();
  // No control yet: nothing, not even a box.
  view->removeHwpCtrlBorder();
  EXPECT_EQ(boxes.Count(), 0u);

  // The control without its editing window: the box.
  const HWND holder = CreateWindow(view_, "Holder", "");
  // Here the control, with class AfxWnd90u and title hwp, sits one level below a child of the view
  // rather than directly under it.
  const HWND control = CreateWindow(holder, "AfxWnd90u", "hwp");
  view->removeHwpCtrlBorder();
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].text, "No hwp window");
  EXPECT_EQ(boxes.Boxes()[0].caption, "Examora");
  EXPECT_EQ(boxes.Boxes()[0].type, MB_OK | MB_ICONEXCLAMATION);

  // The editing window anywhere below the control gets the new style.
  const HWND frame = CreateWindow(control, "Frame", "");
  // The editing window, class HwpMainEditWnd, is two levels below the control.
  const HWND editor = CreateWindow(frame, "HwpMainEditWnd", "");
  SetWindowLong(editor, GWL_STYLE, 0x56B00000);  // with border and scroll bars
  SetWindowLong(control, GWL_STYLE, 0x56800000);
  view->removeHwpCtrlBorder();
  EXPECT_EQ(boxes.Count(), 1u);
  // 0x56B00000 becomes 0x56000000: bits 0x00B00000 are cleared on the editing window only, the
  // control keeps 0x56800000, and no further box appears.
  EXPECT_EQ(GetWindowLong(editor, GWL_STYLE), 0x56000000u);
  EXPECT_EQ(GetWindowLong(control, GWL_STYLE), 0x56800000u);

  // The cursor hook is nothing at all.
  view->installCursorHook();
  EXPECT_EQ(GetWindowLong(editor, GWL_STYLE), 0x56000000u);
  EXPECT_EQ(boxes.Count(), 1u);
}

}  // namespace
