// The Open dialog and the folder window as the pages reach them (browseFile,
// openDirectory) over the recording backends, and the layer's pure parts:
// filter texts, the default extension and folder addresses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ChildView.h"
#include "TestSupport.h"
#include "platform/codepage.h"
#include "platform/error.h"
#include "platform/fake_browser.h"
#include "platform/fake_file_dialog.h"
#include "platform/fake_folder_window.h"
#include "platform/file_dialog.h"
#include "platform/folder_window.h"

using platform::FileFilter;
using platform::ScriptValue;

namespace platform {
// Found by the vector's comparison through the argument's namespace.
bool operator==(const FileFilter& a, const FileFilter& b) {
  // Two filters are equal only when their descriptions match byte for byte and their patterns
  // match in the same order and case, so the "*.zip; *.SAV" case also checks that the order and
  // the case are kept.
  return a.description == b.description && a.patterns == b.patterns;
}
}  // namespace platform

namespace {

// The page passes this UTF-8 text as it stands, while the parser and the dialog requests see it
// converted to ANSI.
const std::string kPackageDescription = "패키지(*.zip)";  // UTF-8

TEST(FileFilterText, PairsOfDescriptionAndPatterns) {
  struct Case {
    std::string text;
    std::vector<FileFilter> filters;
  };
  // The parser reads ANSI text, so the expected description holds the same converted bytes.
  const std::string package = platform::Utf8ToAnsi(kPackageDescription);
  // "; " separates patterns within one pair, and a missing trailing "||" still closes a pair. An
  // empty pattern field, a description without patterns, empty text or an empty description each
  // yield no filters at all, even when a good pair such as "Next|*.a" follows.
  const Case cases[] = {
      {package + "|*.zip||", {{package, {"*.zip"}}}},
      {"Saved (*.sav)|*.sav|All|*.*||", {{"Saved (*.sav)", {"*.sav"}}, {"All", {"*.*"}}}},
      {"Both|*.zip; *.SAV||", {{"Both", {"*.zip", "*.SAV"}}}},
      {"No end|*.txt", {{"No end", {"*.txt"}}}},
      {"Empty patterns||Next|*.a||", {}},
      {"Without patterns|", {}},
      {"", {}},
      {"|*.zip||", {}},
  };
  // The case text is streamed so that a failure names its input.
  for (const Case& c : cases) EXPECT_EQ(platform::ParseFileFilter(c.text), c.filters) << c.text;
}

TEST(FileFilterText, DefaultExtensionGoesOnANameWithoutOne) {
  testsupport::TempDir dir;
  // README must exist on disk for the existing-file case below.
  testsupport::WriteFile(dir.Native("README"), "x");
  struct Case {
    std::string path;
    std::string extension;
    std::string result;
  };
  // Traced: "package" with "zip" or ".zip" becomes "package.zip". A name that already has an
  // extension, ends in a dot, or names an existing file stays as it is. The dot in the "a.b"
  // folder does not count, so only the last component decides. An empty extension or an empty path
  // changes nothing.
  const Case cases[] = {
      {dir.Ansi("package"), "zip", dir.Ansi("package.zip")},
      {dir.Ansi("package"), ".zip", dir.Ansi("package.zip")},
      {dir.Ansi("package.sav"), "zip", dir.Ansi("package.sav")},
      {dir.Ansi("package."), "zip", dir.Ansi("package.")},
      {dir.Ansi("README"), "zip", dir.Ansi("README")},  // an existing file as it is
      {dir.Ansi("a.b\\package"), "zip", dir.Ansi("a.b\\package.zip")},
      {dir.Ansi("package"), "", dir.Ansi("package")},
      {"", "zip", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::WithDefaultExtension(c.path, c.extension), c.result) << c.path;
}

TEST(FolderAddress, AbsoluteAndEscaped) {
  testsupport::TempDir dir;
  // FolderUri resolves relative paths against the current directory, so the test moves there and
  // restores it at the end. The EXPECTs are non-fatal, so the restore still runs when one fails.
  const std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(dir.Native());
  // The ANSI name goes back to UTF-8 and each byte outside the plain set is percent-escaped, the
  // space as %20.
  EXPECT_EQ(platform::FolderUri(dir.Ansi("시험 자료")),
            "file://" + dir.Native() + "/%EC%8B%9C%ED%97%98%20%EC%9E%90%EB%A3%8C");
  // Backslashes become '/' and the relative path is put under the current directory.
  EXPECT_EQ(platform::FolderUri("sub\\inner"), "file://" + dir.Native() + "/sub/inner");
  // '#' and '%' are escaped so they are not read as a fragment or as an escape.
  EXPECT_EQ(platform::FolderUri("a#b%c"), "file://" + dir.Native() + "/a%23b%25c");
  std::filesystem::current_path(saved);
}

class PageDialogs : public ::testing::Test {
 protected:
  // MakeFakeView fills page, which stays null until then. Members are destroyed in reverse order,
  // so view goes before folders and dialog.
  void SetUp() override { view = testsupport::MakeFakeView(page); }
  platform::ExternalResult Call(const std::string& method, const std::vector<std::string>& args) {
    return testsupport::CallWithStrings(*page, method, args);
  }

  testsupport::TempDir dir;
  platform::fake::RecordingFileDialog dialog;
  platform::fake::RecordingFolderWindow folders;
  platform::FakeBrowserControl* page = nullptr;
  std::unique_ptr<CChildView> view;
};

TEST_F(PageDialogs, BrowseFileGivesTheChosenPathOrNothing) {
  // The answers are used in call order: a chosen path, a cancel, then a typed name without an
  // extension.
  const std::string chosen = dir.Ansi("답안.sav");
  dialog.QueueAnswer(chosen);
  dialog.QueueAnswer(std::nullopt);
  dialog.QueueAnswer(dir.Ansi("typed"));
  // The dialog's ANSI path reaches the page in UTF-8.
  EXPECT_EQ(Call("browseFile", {"sav", "패키지(*.sav)|*.sav||"}).value.text, platform::AnsiToUtf8(chosen));
  EXPECT_EQ(Call("browseFile", {"zip", kPackageDescription + "|*.zip||"}).value.text, "");
  // "typed" gets the request's default extension "zip" and becomes "typed.zip".
  EXPECT_EQ(Call("browseFile", {"zip", kPackageDescription + "|*.zip||"}).value.text,
            platform::AnsiToUtf8(dir.Ansi("typed.zip")));

  // Each dialog call is recorded with its default extension, parsed filters and owner.
  const auto& requests = dialog.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].defaultExtension, "sav");
  ASSERT_EQ(requests[0].filters.size(), 1u);
  EXPECT_EQ(requests[0].filters[0].description, platform::Utf8ToAnsi("패키지(*.sav)"));
  EXPECT_EQ(requests[0].filters[0].patterns, std::vector<std::string>{"*.sav"});
  EXPECT_EQ(requests[1].filters[0].description, platform::Utf8ToAnsi(kPackageDescription));
  EXPECT_EQ(requests[1].owner, nullptr);
}

TEST_F(PageDialogs, OpenDirectoryShowsOnlyExistingFolders) {
  // Writing these files gives the two folders that the cases look for.
  testsupport::WriteFile(dir.Native("folder/file.sh"), "#!/bin/sh\n");
  testsupport::WriteFile(dir.Native("폴더/x"), "");
  struct Case {
    std::string path;  // ANSI
    bool shown;
    DWORD error;
  };
  // A trailing backslash still finds the folder. A file fails with ERROR_DIRECTORY, and a missing
  // or empty path fails with ERROR_PATH_NOT_FOUND.
  const Case cases[] = {
      {dir.Ansi("folder"), true, 0},
      {dir.Ansi("폴더") + "\\", true, 0},
      {dir.Ansi("folder\\file.sh"), false, ERROR_DIRECTORY},
      {dir.Ansi("missing"), false, ERROR_PATH_NOT_FOUND},
      {"", false, ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // Cleared per case so that an earlier case's folder is not counted again.
    folders.uris.clear();
    Call("openDirectory", {platform::AnsiToUtf8(c.path)});
    if (c.shown) {
      EXPECT_EQ(folders.uris, std::vector<std::string>{platform::FolderUri(c.path)}) << c.path;
    } else {
      EXPECT_TRUE(folders.uris.empty()) << c.path;
      // Reset first so that the code read next is the one this ExploreFolder call set.
      platform::SetLastError(0);
      EXPECT_FALSE(platform::ExploreFolder(c.path));
      EXPECT_EQ(platform::GetLastError(), c.error) << c.path;
    }
  }
  EXPECT_EQ(platform::FolderUri(dir.Ansi("폴더")), "file://" + dir.Native() + "/%ED%8F%B4%EB%8D%94");
  // No handler: the page hears nothing either way.
  folders.starts = false;
  // With starts false the page call still returns normally, while a direct ExploreFolder reports
  // ERROR_NO_ASSOCIATION.
  Call("openDirectory", {platform::AnsiToUtf8(dir.Ansi("folder"))});
  platform::SetLastError(0);
  EXPECT_FALSE(platform::ExploreFolder(dir.Ansi("folder")));
  EXPECT_EQ(platform::GetLastError(), ERROR_NO_ASSOCIATION);
}

}  // namespace
