/*
 * Tests how the downloader handles its temporary files. DeleteOldTempFiles removes files whose
 * names start with tolm_tmp_, in any letter case, once they are at least 60 s old; other files and
 * folders stay. MakeTargetPath gives a new GUID-named .exe path in the temporary folder. A ClockAt
 * object installs itself as the platform clock for as long as it lives, so the deletion runs
 * against a chosen "now".
 */
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DownloaderDlg.h"
#include "TestSupport.h"
#include "platform/clock.h"
#include "platform/fs.h"

namespace {

namespace fs = platform::fs;
using testsupport::Exists;
using testsupport::WriteFile;

class ClockAt : public platform::Clock {
 public:
  // Registers itself on construction and unregisters on destruction, so keep it scoped tightly
  // around the call under test.
  explicit ClockAt(std::time_t now) : now_(now) { platform::SetClock(this); }
  ~ClockAt() override { platform::SetClock(nullptr); }
  std::time_t Now() override { return now_; }

 private:
  std::time_t now_;
};

TEST(DownloaderTempFiles, FilesNamedTolmTmpAreDeletedOnceTheyAreAMinuteOld) {
  struct Case {
    long ageSeconds;
    bool oldOnesGone;
  };
  // The ages straddle the threshold: 59 s keeps the files, 60 s deletes them, and -5 s (a clock
  // before creation) keeps them.
  for (const Case c : {Case{59, false}, Case{60, true}, Case{3600, true}, Case{-5, false}}) {
    testsupport::TempDir dir;
    const std::vector<std::string> matching = {"tolm_tmp_{0A1B2C3D-0000-0000-0000-000000000000}.exe",
                                               "TOLM_TMP_upper.txt", "tolm_tmp_noextension", "tolm_tmp_.exe"};
    const std::vector<std::string> others = {"tolm_tmpX.exe", "other.exe", "xtolm_tmp_.exe"};
    for (const auto& name : matching) WriteFile(dir.Native(name), "old");
    for (const auto& name : others) WriteFile(dir.Native(name), "other");
    ASSERT_TRUE(fs::CreateDirectory(dir.Ansi("tolm_tmp_folder")));
    // The files may be made across a second's boundary: an old file is aged
    // from the youngest one, a young file from the oldest one.
    std::time_t earliest = 0;
    std::time_t latest = 0;
    for (std::size_t i = 0; i < matching.size(); ++i) {
      std::time_t created = 0;
      ASSERT_TRUE(fs::GetFileCreationTime(dir.Ansi(matching[i]), created));
      earliest = i == 0 ? created : std::min(earliest, created);
      latest = i == 0 ? created : std::max(latest, created);
    }
    {
      // For example, with files created at 1000 and 1001: age 60 sets now to 1061, so even the
      // youngest is 60 s old; age 59 sets now to 1059, so even the oldest is only 59 s old.
      ClockAt clock((c.oldOnesGone ? latest : earliest) + c.ageSeconds);
      downloader::DeleteOldTempFiles(dir.Ansi() + "\\");
    }
    for (const auto& name : matching) EXPECT_NE(Exists(dir.Native(name)), c.oldOnesGone) << name << " " << c.ageSeconds;
    for (const auto& name : others) EXPECT_TRUE(Exists(dir.Native(name))) << name;
    EXPECT_TRUE(Exists(dir.Native("tolm_tmp_folder")));
  }
}

TEST(DownloaderTempFiles, TheTargetIsAFreshGuidNameInTheTemporaryFolder) {
  testsupport::TempDir dir;
  const char* saved = std::getenv("TMPDIR");
  const std::string savedValue = saved ? saved : "";
  ::setenv("TMPDIR", dir.Native().c_str(), 1);
  // TMPDIR points at the test folder only while GetTempPath is read; the old value is put back
  // right after so later tests are unaffected.
  const std::string folder = fs::GetTempPath();
  if (saved) {
    ::setenv("TMPDIR", savedValue.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  EXPECT_EQ(folder, dir.Ansi() + "\\");
  const std::string first = downloader::MakeTargetPath(folder);
  const std::string second = downloader::MakeTargetPath(folder);
  // The folder, a second separator, then tolm_tmp_{GUID}.exe with the GUID
  // in capitals, 8-4-4-4-12.
  const auto hasTheForm = [&](const std::string& path) {
    const std::string head = folder + "\\tolm_tmp_{";
    const std::string guidShape = "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX";
    // The expected length is the head, plus 36 GUID characters, plus 5 for "}.exe".
    if (path.size() != head.size() + guidShape.size() + 5 || path.compare(0, head.size(), head) != 0) return false;
    for (std::size_t i = 0; i < guidShape.size(); ++i) {
      const char c = path[head.size() + i];
      const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
      if (guidShape[i] == '-' ? c != '-' : !hex) return false;
    }
    return path.compare(head.size() + guidShape.size(), 5, "}.exe") == 0;
  };
  EXPECT_TRUE(hasTheForm(first)) << first;
  EXPECT_NE(first, second);
  // The doubled separator is harmless: the file lands in the folder.
  ASSERT_TRUE(fs::WriteWholeFile(first, "x"));
  // Cutting at "tolm_tmp_" drops the folder and both separators, leaving the bare file name to
  // check in the native folder.
  EXPECT_TRUE(Exists(dir.Native(first.substr(first.find("tolm_tmp_")))));
}

}  // namespace
