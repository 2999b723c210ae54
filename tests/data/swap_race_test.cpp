// The examinee's folder under a hostile neighbour: the folders of exam_data
// are the data group's to write (2770, no sticky bit), so another account of
// the group can rename what is inside them at any moment. Here a thread swaps
// the examinee's folder with a symbolic link to a folder outside, over and
// over, while the pages save, load, log, write and unpack there: nothing may
// be written or read outside, and nothing may be left there.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ChildView.h"
#include "Config.h"
#include "TestSupport.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/fake_browser.h"
#include "platform/fake_msgbox.h"
#include "platform/fs.h"

using platform::ScriptValue;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// How long the pages work while the folder is swapped: before the folders
// were held open, a save in twenty went outside, so a few seconds show it.
constexpr auto kRaceTime = std::chrono::seconds(3);
constexpr int kLeastRounds = 40;

// Swaps a folder and a link beside it by name, atomically
// (renameat2 RENAME_EXCHANGE), as fast as it can until stopped; the folder
// has its name again afterwards.
class FolderSwapper {
 public:
  FolderSwapper(std::string folder, std::string link)
      : folder_(std::move(folder)), link_(std::move(link)), thread_([this] { Run(); }) {}
  ~FolderSwapper() { Stop(); }
  // The number of swaps made.
  long Stop() {
    if (thread_.joinable()) {
      stop_ = true;
      thread_.join();
      if (swaps_ % 2 != 0 && Swap()) ++swaps_;
    }
    return swaps_;
  }

 private:
  bool Swap() {
    return ::renameat2(AT_FDCWD, folder_.c_str(), AT_FDCWD, link_.c_str(), RENAME_EXCHANGE) == 0;
  }
  void Run() {
    while (!stop_.load(std::memory_order_relaxed)) {
      if (Swap()) ++swaps_;
    }
  }

  const std::string folder_;
  const std::string link_;
  std::atomic<bool> stop_{false};
  long swaps_ = 0;  // the thread's own until it has been joined
  std::thread thread_;
};

// Up to ten of the names, for a failure's message.
std::string SomeOf(const std::set<std::string>& names) {
  std::string text;
  int shown = 0;
  for (const std::string& name : names) {
    if (shown++ == 10) return text + " ...";
    text += " " + name;
  }
  return text;
}

std::set<std::string> NamesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    names.insert(std::filesystem::relative(entry.path(), folder).string());
  }
  return names;
}

class FixedClock : public platform::Clock {
 public:
  std::time_t Now() override { return 1710495005; }
};

// Run with the folders walked by openat2 and, as on a kernel without it, one
// openat at a time.
class SwappedFolder : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    platform::fs::UseStepByStepWalkForTesting(GetParam());
    startFolder = std::filesystem::current_path();
    platform::SetClock(&clock);
    platform::SetUiThread();
    CConfig::GetInstance()->isOffline = false;
    view = testsupport::MakeFakeView(page);
    // The examinee's folder, and outside the program folder one that the
    // link leads to, with a saved state of its own.
    Call("saveData", {"R", "1", "inside"});
    WriteFile(outside.Native("1/data.sav"), "outside\r\n");
    ASSERT_EQ(::symlink(outside.Native("1").c_str(), program.Native("exam_data/R/swap").c_str()), 0);
  }
  void TearDown() override {
    view.reset();
    platform::SetClock(nullptr);
    platform::fs::UseStepByStepWalkForTesting(false);
    // An unpack leaves the program folder current, which goes with the test.
    std::filesystem::current_path(startFolder);
  }

  platform::ExternalResult Call(const std::string& method, const std::vector<std::string>& args) {
    return testsupport::CallWithStrings(*page, method, args);
  }
  std::string PagePath(const std::string& name) { return platform::AnsiToUtf8(program.Ansi(name)); }

  // Calls the work over and over while the examinee's folder and the link
  // swap places; gives the number of rounds.
  template <typename Work>
  int RaceWith(Work work) {
    FolderSwapper swapper(program.Native("exam_data/R/1"), program.Native("exam_data/R/swap"));
    int rounds = 0;
    const auto end = std::chrono::steady_clock::now() + kRaceTime;
    // Enough rounds that some find the folder in its place, however slow
    // the machine.
    while (std::chrono::steady_clock::now() < end || rounds < kLeastRounds) work(rounds++);
    EXPECT_GT(swapper.Stop(), 0);
    return rounds;
  }

  // Outside, the one file that was there, untouched, and nothing else.
  void ExpectNothingOutside(int rounds) {
    const std::set<std::string> names = NamesIn(outside.Native("1"));
    EXPECT_EQ(names, std::set<std::string>{"data.sav"})
        << names.size() << " names outside after " << rounds << " rounds:" << SomeOf(names);
    EXPECT_EQ(ReadFile(outside.Native("1/data.sav")), "outside\r\n");
    EXPECT_TRUE(std::filesystem::is_directory(program.Native("exam_data/R/1")));
    EXPECT_TRUE(std::filesystem::is_symlink(program.Native("exam_data/R/swap")));
  }

  std::filesystem::path startFolder;
  testsupport::ProgramFolder program;
  testsupport::TempDir outside;
  FixedClock clock;
  platform::fake::RecordingMessageBox boxes;
  platform::FakeBrowserControl* page = nullptr;
  std::unique_ptr<CChildView> view;
};

TEST_P(SwappedFolder, SavesLoadsLogsAndWritesStayInTheExamineesFolder) {
  Call("setLogPath", {PagePath("exam_data\\R\\1\\vwr_log.txt")});
  int readOutside = 0;
  int savedInside = 0;
  const int rounds = RaceWith([&](int round) {
    const std::string text = "inside " + std::to_string(round);
    Call("saveData", {"R", "1", text});
    const std::string loaded = Call("loadData", {"R", "1"}).value.text;
    if (loaded == "outside\n") ++readOutside;
    if (loaded == text + "\n") ++savedInside;
    Call("eventLog", {"App Event", text});
    Call("saveFile", {PagePath("exam_data\\R\\1\\answer.txt"), text});
  });
  EXPECT_EQ(readOutside, 0) << rounds << " rounds";
  EXPECT_GT(savedInside, 0) << rounds << " rounds";
  ExpectNothingOutside(rounds);
  // Inside: the saved state with the room kept aside beside it and the
  // page's files, and no new-content file left behind.
  EXPECT_EQ(NamesIn(program.Native("exam_data/R/1")),
            (std::set<std::string>{"data.sav", "data.sav.reserve", "vwr_log.txt", "answer.txt"}));
}

TEST_P(SwappedFolder, UnpackingStaysInTheExamineesFolder) {
  // Archives of 40 entries in four folders, made by Python's zipfile, in the
  // examinee's folder; each is unpacked beside itself, into p0 ... p3.
  for (int i = 0; i < 4; ++i) {
    const std::string archive = program.Native("exam_data/R/1/p" + std::to_string(i) + ".zip");
    ASSERT_EQ(testsupport::Run("python3 -c " +
                               testsupport::Q("import sys, zipfile\n"
                                              "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                              "    for i in range(40):\n"
                                              "        z.writestr('d%d/e%d.txt' % (i % 4, i), 'entry %d' % i)\n") +
                               " " + testsupport::Q(archive)),
              0);
  }
  const int rounds = RaceWith([&](int round) {
    Call("unzipFile", {PagePath("exam_data\\R\\1\\p" + std::to_string(round % 4) + ".zip")});
  });
  ExpectNothingOutside(rounds);
  // The unpacking went on inside whenever the folder could be opened.
  std::size_t entriesInside = 0;
  for (const std::string& name : NamesIn(program.Native("exam_data/R/1"))) {
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0) ++entriesInside;
  }
  EXPECT_GT(entriesInside, 0u) << rounds << " rounds";
}

INSTANTIATE_TEST_SUITE_P(Walks, SwappedFolder, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& walk) {
                           return std::string(walk.param ? "OneStepAtATime" : "Openat2");
                         });

}  // namespace
