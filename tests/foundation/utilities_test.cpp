/*
 * Checks the foundation helpers against a real temporary folder, fake and real process tables,
 * test windows and generated program files. Paths go to the helpers in the ANSI,
 * backslash-separated form (TempDir::Ansi, MakeProgram) and are checked in native form
 * (TempDir::Native, stat, std::filesystem), so most tests also exercise the conversion between the
 * two. The test that points the settings at another program file clears it and resets
 * GetModulePath's cached answer before it ends, so later tests see the real program again.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "TestSupport.h"
#include "Utilities.h"
#include "platform/codepage.h"
#include "platform/fake_process.h"
#include "platform/fs.h"
#include "platform/settings.h"
#include "platform/window.h"

namespace fs = platform::fs;
using testsupport::Exists;
using testsupport::TempDir;

namespace {

// Uses stat, which follows links, so a link to a folder also counts as a folder here.
bool IsDir(const std::string& native) {
  struct stat st {};
  return ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Only components followed by a separator are created: the last name of a path without a final
// separator is taken as a file name and left alone, and both kinds of separator are accepted.
TEST(CreateDirectories, MakesEveryFolderThatEndsInASeparator) {
  struct Case {
    const char* path;                     // below the temporary folder
    std::vector<const char*> made;        // folders that exist afterwards
    std::vector<const char*> notMade;     // names that must not exist
  };
  // The last case gives the folder name in ANSI bytes but looks it up under a different native
  // spelling, so the helper must convert the path before making the folders.
  const Case cases[] = {
      {"a\\b\\c.txt", {"a", "a/b"}, {"a/b/c.txt"}},
      {"d\\e", {"d"}, {"d/e"}},
      {"f\\g/h/", {"f", "f/g", "f/g/h"}, {}},
      {"\xC7\xD1\\x.log", {"\xED\x95\x9C"}, {"\xED\x95\x9C/x.log"}},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh temporary folder, so folders made by one case cannot satisfy the
    // next.
    TempDir dir;
    EXPECT_TRUE(CreateDirectories(dir.Ansi() + "\\" + c.path)) << c.path;
    for (const char* name : c.made) EXPECT_TRUE(IsDir(dir.Native(name))) << c.path << " " << name;
    for (const char* name : c.notMade) EXPECT_FALSE(Exists(dir.Native(name))) << c.path << " " << name;
  }
}

TEST(CreateDirectories, StopsAtAFolderThatCannotBeMade) {
  TempDir dir;
  testsupport::WriteFile(dir.Native("file"), "x");
  // A regular file stands where a folder is needed, so making "sub" below it fails and the whole
  // call reports failure.
  EXPECT_FALSE(CreateDirectories(dir.Ansi() + "\\file\\sub\\x.txt"));
}

TEST(DeleteDirectoryTree, RemovesReadOnlyFilesAndNestedFolders) {
  TempDir dir;
  testsupport::WriteFile(dir.Native("tree/a.txt"), "a");
  testsupport::WriteFile(dir.Native("tree/sub/deeper/b.txt"), "b");
  // The read-only attribute is set through the platform layer so that the delete must clear it
  // first.
  ASSERT_TRUE(fs::SetFileAttributes(dir.Ansi("tree\\a.txt"), fs::FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(DeleteDirectoryTree(dir.Ansi("tree")));
  EXPECT_FALSE(Exists(dir.Native("tree")));
  // A tree that no longer exists is a failure, not a success.
  EXPECT_FALSE(DeleteDirectoryTree(dir.Ansi("tree")));
}

TEST(DeleteDirectoryTree, NeverReachesThroughALink) {
  TempDir dir;
  TempDir outside;
  testsupport::WriteFile(outside.Native("keep.txt"), "keep");
  testsupport::WriteFile(dir.Native("tree/x.txt"), "x");
  // The link inside the tree points at a folder outside it; the tree must be removed without
  // following it into that folder.
  ASSERT_EQ(::symlink(outside.Native().c_str(), dir.Native("tree/link").c_str()), 0);
  EXPECT_TRUE(DeleteDirectoryTree(dir.Ansi("tree")));
  EXPECT_TRUE(Exists(outside.Native("keep.txt")));
}

TEST(DeleteDirectoryTree, GivenALinkToAFolderRemovesOnlyTheLink) {
  TempDir dir;
  TempDir outside;
  testsupport::WriteFile(outside.Native("keep.txt"), "keep");
  ASSERT_EQ(::symlink(outside.Native().c_str(), dir.Native("link").c_str()), 0);
  EXPECT_TRUE(DeleteDirectoryTree(dir.Ansi("link")));
  EXPECT_TRUE(Exists(outside.Native("keep.txt")));
  struct stat st {};
  // lstat does not follow links, so its failure shows the link itself is gone, not only what it
  // pointed at.
  EXPECT_NE(::lstat(dir.Native("link").c_str(), &st), 0);
}

TEST(DeleteDirectoryTree, StopsAtAFileThatCannotBeDeleted) {
  TempDir dir;
  testsupport::WriteFile(dir.Native("tree/held.txt"), "h");
  fs::File holder;
  // Opening with only read sharing refuses others the right to delete, which the platform's file
  // layer enforces.
  ASSERT_TRUE(holder.Open(dir.Ansi("tree\\held.txt"), fs::File::kRead, fs::File::kShareRead, fs::File::kOpenExisting));
  // The held file makes the delete fail, and the file is expected to remain in place.
  EXPECT_FALSE(DeleteDirectoryTree(dir.Ansi("tree")));
  EXPECT_TRUE(Exists(dir.Native("tree/held.txt")));
}

TEST(DeleteFileRobust, DeletesReadOnlyFiles) {
  TempDir dir;
  testsupport::WriteFile(dir.Native("ro.txt"), "x");
  ASSERT_TRUE(fs::SetFileAttributes(dir.Ansi("ro.txt"), fs::FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(DeleteFileRobust(dir.Ansi("ro.txt")));
  EXPECT_TRUE(std::filesystem::is_empty(dir.Native()));
}

TEST(DeleteFileRobust, FileHeldWithoutDeleteSharingStaysAndLeavesNoPlaceholder) {
  TempDir dir;
  testsupport::WriteFile(dir.Native("held.txt"), "x");
  fs::File holder;
  ASSERT_TRUE(holder.Open(dir.Ansi("held.txt"), fs::File::kRead, fs::File::kShareRead, fs::File::kOpenExisting));
  // Fails while the handle is open because the open shares read access only.
  EXPECT_FALSE(DeleteFileRobust(dir.Ansi("held.txt")));
  holder.Close();
  std::vector<std::string> names;
  // After the failure the folder must hold just the original file and no other entry left by the
  // attempt.
  for (const auto& entry : std::filesystem::directory_iterator(dir.Native())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"held.txt"});
  // A missing file is also a failure.
  EXPECT_FALSE(DeleteFileRobust(dir.Ansi("missing.txt")));
}

TEST(GetModulePath, GivesTheProgramAndItsFolderWithoutAFinalBackslash) {
  testsupport::ProgramFolder program;
  // GetModulePath returns a reference to a cached string, checked below by comparing addresses.
  const std::string& folder = GetModulePath();
  EXPECT_EQ(folder, program.Ansi());
  EXPECT_NE(folder.back(), '\\');
  // The argument 1 asks for the program file itself rather than its folder.
  EXPECT_EQ(GetModulePath(1), program.Ansi("Examora"));
  EXPECT_EQ(&GetModulePath(), &folder);
  EXPECT_EQ(GetModulePath(), folder);
}

TEST(GetModulePath, RemovesParentSteps) {
  TempDir dir;
  platform::GetSettings().programFile = dir.Native("bin/../Examora");
  // The cached answer has to be dropped, or the new program file would never be read.
  ResetModulePathForTesting();
  // The "bin/.." step is collapsed, so both the file and its folder come out directly under the
  // temporary folder.
  EXPECT_EQ(GetModulePath(1), dir.Ansi("Examora"));
  EXPECT_EQ(GetModulePath(), dir.Ansi());
  // Restores the real program file and the cache so later tests see the actual executable.
  platform::GetSettings().programFile.clear();
  ResetModulePathForTesting();
}

TEST(Utilities, ProgramVersionText) { EXPECT_EQ(GetProgramVersionText(), "2.0.1.0"); }

TEST(IsProcessRunning, ComparesImageNamesWithoutCase) {
  platform::fake::FakeProcessTable table({"explorer.exe", "Notepad.EXE"});
  EXPECT_TRUE(IsProcessRunning("EXPLORER.EXE"));
  EXPECT_TRUE(IsProcessRunning("notepad.exe"));
  // Only bare image names match: a full path or a name without its extension is no match.
  EXPECT_FALSE(IsProcessRunning("C:\\Windows\\explorer.exe"));
  EXPECT_FALSE(IsProcessRunning("explorer"));
}

// Only the ASCII letters of single-byte characters change case: the trail
// byte of a two-byte character is no letter, so different Hangul names never
// match.
TEST(IsProcessRunning, LowerCasesAsTheCodePageDoes) {
  const std::string running = platform::Utf8ToAnsi("갵");  // 81 61
  ASSERT_EQ(running, "\x81\x61");
  platform::fake::FakeProcessTable table({running, platform::Utf8ToAnsi("원격Viewer"), "\xC0\xC1Z"});
  struct Case {
    std::string name;
    bool running;
  } cases[] = {
      {platform::Utf8ToAnsi("갂"), false},  // 81 41
      {running, true},
      {platform::Utf8ToAnsi("원격viewer"), true},
      {platform::Utf8ToAnsi("원격VIEWER"), true},
      {"\xC0\xC1z", true},
      {"\xC0\xE1Z", false},
  };
  // Names are printed in hex on failure because their bytes are not readable text.
  for (const Case& c : cases) EXPECT_EQ(IsProcessRunning(c.name), c.running ? TRUE : FALSE) << testsupport::Hex(c.name);
}

TEST(IsProcessRunning, SeesThisVeryProcessInTheRealTable) {
  // No fake table is installed here, so the real one is searched for the name of this test
  // binary's own file.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  EXPECT_TRUE(IsProcessRunning(self));
}

TEST(FindChildWindow, SearchesDirectChildrenBeforeGrandchildren) {
  const HWND root = platform::CreateWindow(nullptr, "Root", "");
  const HWND first = platform::CreateWindow(root, "Pane", "");
  const HWND grandchild = platform::CreateWindow(first, "HwpMainEditWnd", "");
  const HWND level2 = platform::CreateWindow(first, "Pane", "");
  const HWND level3 = platform::CreateWindow(level2, "Deep", "three");
  const HWND direct = platform::CreateWindow(root, "HwpMainEditWnd", "");
  // The direct child was created after the grandchild yet is found first, so the search covers
  // each level before going deeper.
  EXPECT_EQ(FindChildWindow(root, "HwpMainEditWnd", nullptr), direct);
  // With no class given, only the title is compared, and the match three levels down is still
  // found.
  EXPECT_EQ(FindChildWindow(root, nullptr, "three"), level3);
  EXPECT_EQ(FindChildWindow(first, "HwpMainEditWnd", nullptr), grandchild);
  EXPECT_EQ(FindChildWindow(root, "Missing", nullptr), nullptr);
  platform::DestroyWindow(root);
}

}  // namespace

namespace {

// A PE program file with a version resource (tests/platform_system/make_pe.py).
std::string MakeProgram(const TempDir& dir, const std::string& name, const std::string& options) {
  // The program is made with python3 running the generator script from the source tree; a non-zero
  // exit fails the test but still returns the path.
  const std::string path = dir.Native(name);
  const std::string command = "python3 '" EXAMORA_SOURCE_DIR "/tests/platform_system/make_pe.py' '" + path + "' " + options;
  EXPECT_EQ(testsupport::Run(command), 0) << command;
  // The helpers take paths in the program's own form, so the native path is converted back before
  // it is returned.
  return platform::fs::FromNative(path);
}

TEST(GetFileVersionNumber, JoinsTheFirstFourFieldsIntoOneNumber) {
  TempDir dir;
  struct Case {
    const char* options;
    double number;
  };
  // The first four comma-separated fields are joined as decimal text: 9, 1, 10, 1 gives
  // "9"+"1"+"10"+"1" = 91101, spaces around fields are ignored, a fifth field is dropped, and
  // dotted text reads as one field, so 9.1.0.2170 gives 9.1.
  const Case cases[] = {
      {"--translation 0412:1200 --string 'FileVersion=9, 1, 0, 2170'", 9102170.0},
      {"--translation 0412:1200 --string 'FileVersion=9, 1, 10, 1'", 91101.0},
      {"--translation 0412:1200 --string 'FileVersion=9.1.0.2170'", 9.1},
      {"--translation 0412:1200 --string 'FileVersion= 8 ,0,0,466, extra'", 800466.0},
      {"--translation 0412:1200 --string 'FileVersion=beta'", 0.0},
      {"--translation 0412:1200 --string 'ProductVersion=1, 0, 0, 1'", 0.0},
      {"--string 'FileVersion=9, 1, 0, 2170'", 0.0},
      {"--translation 0409:1200 --string 'FileVersion=9, 1, 0, 2170'", 0.0},
      {"--no-resource", 0.0},
  };
  int i = 0;
  for (const Case& c : cases) {
    // All cases share one folder, so each program gets its own numbered file name.
    const std::string program = MakeProgram(dir, "hwp" + std::to_string(i++) + ".exe", c.options);
    EXPECT_DOUBLE_EQ(GetFileVersionNumber(program), c.number) << c.options;
  }
  // A file that does not exist also gives 0 rather than an error.
  EXPECT_DOUBLE_EQ(GetFileVersionNumber(dir.Ansi("missing.exe")), 0.0);
}

}  // namespace
