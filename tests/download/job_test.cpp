// The download job against the loopback server, with a window of the test
// thread as its owner: results, progress, cancelling, closing, the slot.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "HttpDownloadJob.h"
#include "LoopbackServer.h"
#include "TestSupport.h"
#include "platform/http.h"
#include "platform/window.h"

using downloadtest::LoopbackServer;
using downloadtest::Pattern;
using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
using namespace std::chrono_literals;

namespace {

// Message ids the job is given for progress and completion; the owner window tells them apart by
// value.
constexpr UINT kProgress = WM_USER + 1002;
constexpr UINT kDone = WM_USER + 1003;

// A window of the test thread that records the job's messages.
class Owner {
 public:
  Owner() {
    // The window procedure records each progress message's wParam and its lParam as a percent,
    // then returns onProgress's answer, or 1 without one. For a done message it records wParam as
    // the result code and lParam as the completed flag.
    hwnd = platform::CreateWindow(nullptr, "DownloadOwner", "",
                                  [this](HWND, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
                                    if (message == kProgress) {
                                      progressWords.push_back(wParam);
                                      percents.push_back(static_cast<DWORD>(lParam));
                                      return onProgress ? onProgress(static_cast<DWORD>(lParam)) : 1;
                                    }
                                    if (message == kDone) {
                                      done.emplace_back(static_cast<DWORD>(wParam), lParam);
                                      if (onDone) onDone();
                                      return 1;
                                    }
                                    return 0;
                                  });
  }
  ~Owner() {
    // A test may already have destroyed the window.
    if (platform::IsWindow(hwnd)) platform::DestroyWindow(hwnd);
  }
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;

  bool WaitDone(std::size_t count = 1) {
    // Serves this thread's messages while waiting, which the job needs because it reports to a
    // window of this thread; gives up after 60 s.
    return platform::WaitServingMessages([&] { return done.size() >= count; }, 60s);
  }
  // Serves messages for a while (to see that nothing more comes).
  void Serve(std::chrono::milliseconds time) {
    // The predicate is never true, so this serves messages for the whole time given.
    platform::WaitServingMessages([] { return false; }, time);
  }

  HWND hwnd = nullptr;
  std::vector<WPARAM> progressWords;
  std::vector<DWORD> percents;
  std::vector<std::pair<DWORD, LPARAM>> done;
  std::function<LRESULT(DWORD)> onProgress;
  std::function<void()> onDone;
};

class DownloadJob : public downloadtest::SharedServerTest {
 protected:
  std::string Url(const std::string& path) const { return server->Url(path); }

  TempDir dir;
  Owner owner;
};

struct OutcomeCase {
  std::string url;  // a path on the server, or a whole URL
  DWORD code;
  LPARAM completed;
  std::string file;  // what the local file holds afterwards
  std::vector<DWORD> percents;
};

TEST_F(DownloadJob, OutcomesOfOneDownload) {
  // A server started and destroyed in this inner scope gives a port on which nothing listens.
  int closedPort = 0;
  {
    LoopbackServer gone;
    closedPort = gone.Port();
  }
  // Percents truncate the received share of Content-Length per 1024-byte chunk: 5000 bytes give
  // 20, 40, 61, 81 and 100 (1024/5000 = 20.48, 3072/5000 = 61.44). Without a length each chunk
  // reports 0, an empty body reports nothing, and a body cut at 1500 of 5000 reports 20 and 30
  // before failing with 12030, keeping those 1500 bytes.
  const std::vector<OutcomeCase> cases = {
      {"/bytes/5000", 0, 1, Pattern(5000), {20, 40, 61, 81, 100}},
      {"/bytes/1024", 0, 1, Pattern(1024), {100}},
      {"/empty", 0, 1, "", {}},
      {"/nolength/3000", 0, 1, Pattern(3000), {0, 0, 0}},
      {"/redirect/3/bytes/2048", 0, 1, Pattern(2048), {50, 100}},
      {"/status/404", 87, 0, "", {}},
      {"/status/500", 87, 0, "", {}},
      {"/length/5000/1500", 12030, 0, Pattern(1500), {20, 30}},
      {"http://127.0.0.1:" + std::to_string(closedPort) + "/bytes/10", 12029, 0, "", {}},
      {"ftp://127.0.0.1/package.bin", 87, 0, "", {}},
      {"not a url", 12005, 0, "", {}},
  };
  int i = 0;
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(c.url);
    CHttpDownloadJob job;
    owner.done.clear();
    owner.percents.clear();
    const std::string name = "f" + std::to_string(i++) + ".bin";
    // A case starting with '/' is a path on the shared server; anything else is used as a whole
    // URL.
    const std::string url = c.url[0] == '/' ? Url(c.url) : c.url;
    ASSERT_EQ(job.Start(url, dir.Ansi(name), owner.hwnd, kProgress, kDone), 0u);
    ASSERT_TRUE(owner.WaitDone());
    ASSERT_EQ(owner.done.size(), 1u);
    EXPECT_EQ(owner.done[0].first, c.code);
    EXPECT_EQ(owner.done[0].second, c.completed);
    // The local file exists after every outcome, including failures, holding whatever was
    // received.
    ASSERT_TRUE(Exists(dir.Native(name)));
    EXPECT_EQ(ReadFile(dir.Native(name)), c.file);
    EXPECT_EQ(owner.percents, c.percents);
  }
  // Across all cases, every progress message carries 0 in wParam.
  for (WPARAM word : owner.progressWords) EXPECT_EQ(word, 0u);
}

TEST_F(DownloadJob, RefusedStartsPostNothing) {
  struct Case {
    std::string url, path;
  };
  // An empty URL or an empty path is refused at once with 87, and neither case holds the slot.
  const Case cases[] = {{"", dir.Ansi("a.bin")}, {Url("/bytes/10"), ""}};
  CHttpDownloadJob job;
  for (const Case& c : cases) {
    EXPECT_EQ(job.Start(c.url, c.path, owner.hwnd, kProgress, kDone), 87u);
  }
  // The slot is free again: a proper start runs.
  ASSERT_EQ(job.Start(Url("/bytes/10"), dir.Ansi("ok.bin"), owner.hwnd, kProgress, kDone), 0u);
  ASSERT_TRUE(owner.WaitDone());
  EXPECT_EQ(owner.done.size(), 1u);

  // After Close, Start returns 1223 and starts nothing: no done message comes within 200 ms and no
  // file is made.
  job.Close();
  EXPECT_EQ(job.Start(Url("/bytes/10"), dir.Ansi("late.bin"), owner.hwnd, kProgress, kDone), 1223u);
  owner.Serve(200ms);
  EXPECT_EQ(owner.done.size(), 1u);
  EXPECT_FALSE(Exists(dir.Native("late.bin")));
}

TEST_F(DownloadJob, UrlLengthLimit) {
  // The server ignores the query; the URL's length is what counts.
  const std::string base = Url("/bytes/100?");
  // A URL of exactly 2083 characters downloads, while one more character fails through the done
  // message with 87, not through Start, and leaves the existing file's content as it was.
  const std::string fits = base + std::string(2083 - base.size(), 'q');
  const std::string tooLong = fits + "q";
  ASSERT_EQ(fits.size(), 2083u);
  WriteFile(dir.Native("long.bin"), "old content");

  CHttpDownloadJob job;
  ASSERT_EQ(job.Start(fits, dir.Ansi("fits.bin"), owner.hwnd, kProgress, kDone), 0u);
  ASSERT_TRUE(owner.WaitDone(1));
  ASSERT_EQ(job.Start(tooLong, dir.Ansi("long.bin"), owner.hwnd, kProgress, kDone), 0u);
  ASSERT_TRUE(owner.WaitDone(2));
  EXPECT_EQ(owner.done[0], std::make_pair(DWORD{0}, LPARAM{1}));
  EXPECT_EQ(ReadFile(dir.Native("fits.bin")), Pattern(100));
  EXPECT_EQ(owner.done[1], std::make_pair(DWORD{87}, LPARAM{0}));
  EXPECT_EQ(ReadFile(dir.Native("long.bin")), "old content");
}

TEST_F(DownloadJob, MissingFoldersAreMade) {
  CHttpDownloadJob job;
  // Backslash separators in the Ansi path become native folders, which are created as needed.
  const std::string path = dir.Ansi("exam_data\\P1\\S2\\package.bin");
  ASSERT_EQ(job.Start(Url("/bytes/3000"), path, owner.hwnd, kProgress, kDone), 0u);
  ASSERT_TRUE(owner.WaitDone());
  EXPECT_EQ(owner.done[0].first, 0u);
  EXPECT_EQ(ReadFile(dir.Native("exam_data/P1/S2/package.bin")), Pattern(3000));
}

TEST_F(DownloadJob, AnswerZeroCancelsAfterTheChunkIsWritten) {
  CHttpDownloadJob job;
  // Answering 0 to the first progress message cancels the run. The done message carries 1223 and
  // not completed, and the first 1024-byte chunk is already in the file.
  owner.onProgress = [](DWORD) { return 0; };
  ASSERT_EQ(job.Start(Url("/bytes/100000"), dir.Ansi("c.bin"), owner.hwnd, kProgress, kDone), 0u);
  ASSERT_TRUE(owner.WaitDone());
  EXPECT_EQ(owner.done[0], std::make_pair(DWORD{1223}, LPARAM{0}));
  EXPECT_EQ(owner.percents.size(), 1u);
  EXPECT_EQ(ReadFile(dir.Native("c.bin")), Pattern(1024));
}

TEST_F(DownloadJob, MessageIdsOfZeroAreNotSent) {
  CHttpDownloadJob job;
  // A progress id of 0 suppresses progress messages, and a done id of 0 suppresses the done
  // message, without stopping the transfer.
  ASSERT_EQ(job.Start(Url("/bytes/4000"), dir.Ansi("a.bin"), owner.hwnd, 0, kDone), 0u);
  ASSERT_TRUE(owner.WaitDone());
  EXPECT_TRUE(owner.percents.empty());
  EXPECT_EQ(owner.done[0].first, 0u);

  ASSERT_EQ(job.Start(Url("/bytes/4000"), dir.Ansi("b.bin"), owner.hwnd, kProgress, 0), 0u);
  // The next start waits for this run's slot, so the run has ended when it returns.
  ASSERT_EQ(job.Start(Url("/bytes/10"), dir.Ansi("c.bin"), owner.hwnd, 0, kDone), 0u);
  ASSERT_TRUE(owner.WaitDone(2));
  // b.bin's 4000 bytes give four progress messages (1024, 2048, 3072, 4000 bytes); the two done
  // messages are a.bin's and c.bin's.
  EXPECT_EQ(owner.percents.size(), 4u);
  EXPECT_EQ(owner.done.size(), 2u);
  EXPECT_EQ(ReadFile(dir.Native("b.bin")), Pattern(4000));
}

TEST_F(DownloadJob, FurtherStartWaitsServingMessages) {
  CHttpDownloadJob job;
  // The second Start blocks until the first run frees the slot, serving messages meanwhile, so all
  // ten progress messages (10240 / 1024) have been handled when it returns.
  ASSERT_EQ(job.Start(Url("/slow/10240/20"), dir.Ansi("first.bin"), owner.hwnd, kProgress, kDone), 0u);
  ASSERT_EQ(job.Start(Url("/bytes/2048"), dir.Ansi("second.bin"), owner.hwnd, kProgress, kDone), 0u);
  // While the second start waited, the first run's ten progress messages were
  // answered; its done message came before the second run's.
  EXPECT_EQ(owner.percents.size(), 10u);
  ASSERT_TRUE(owner.WaitDone(2));
  EXPECT_EQ(owner.done[0], std::make_pair(DWORD{0}, LPARAM{1}));
  EXPECT_EQ(owner.done[1], std::make_pair(DWORD{0}, LPARAM{1}));
  EXPECT_EQ(ReadFile(dir.Native("first.bin")), Pattern(10240));
  EXPECT_EQ(ReadFile(dir.Native("second.bin")), Pattern(2048));
}

TEST_F(DownloadJob, StartFromTheDoneHandlerRunsNormally) {
  CHttpDownloadJob job;
  DWORD secondStart = 99;
  // A Start issued inside the first run's done handler returns 0, and that second run completes.
  owner.onDone = [&] {
    if (owner.done.size() == 1) {
      secondStart = job.Start(Url("/bytes/500"), dir.Ansi("second.bin"), owner.hwnd, kProgress, kDone);
    }
  };
  ASSERT_EQ(job.Start(Url("/bytes/500"), dir.Ansi("first.bin"), owner.hwnd, kProgress, kDone), 0u);
  ASSERT_TRUE(owner.WaitDone(2));
  EXPECT_EQ(secondStart, 0u);
  EXPECT_EQ(owner.done[1].first, 0u);
  EXPECT_EQ(ReadFile(dir.Native("second.bin")), Pattern(500));
}

TEST_F(DownloadJob, DestroyedWindowHearsNothingAndTheTransferRunsOn) {
  CHttpDownloadJob job;
  // Destroying the owner in its first progress message stops all further messages to it, while the
  // transfer still writes all 8192 bytes.
  owner.onProgress = [this](DWORD) {
    platform::DestroyWindow(owner.hwnd);
    return 1;
  };
  ASSERT_EQ(job.Start(Url("/slow/8192/10"), dir.Ansi("a.bin"), owner.hwnd, kProgress, kDone), 0u);
  Owner second;
  // This Start waits for the first run's slot, so when second's done arrives the first file is
  // complete.
  ASSERT_EQ(job.Start(Url("/bytes/10"), dir.Ansi("b.bin"), second.hwnd, kProgress, kDone), 0u);
  ASSERT_TRUE(second.WaitDone());
  EXPECT_EQ(owner.percents.size(), 1u);
  EXPECT_TRUE(owner.done.empty());
  EXPECT_EQ(ReadFile(dir.Native("a.bin")), Pattern(8192));
}

// Without progress messages, so that the transfer never waits for this
// thread while Close (which serves no messages) waits for the transfer.
TEST_F(DownloadJob, CloseCancelsARunningTransfer) {
  struct Case {
    const char* path;
    const char* why;
  };
  // A body that keeps coming slowly, and one that stops coming altogether.
  const Case cases[] = {{"/slow/1000000/50", "slow body"}, {"/stallbody/4096", "stalled body"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    owner.done.clear();
    auto job = std::make_unique<CHttpDownloadJob>();
    const std::string name = std::string(c.why) + ".bin";
    ASSERT_EQ(job->Start(Url(c.path), dir.Ansi(name), owner.hwnd, 0, kDone), 0u);
    // Waits until at least 2048 bytes are on disk, so Close finds the transfer in the middle of
    // the body.
    ASSERT_TRUE(platform::WaitServingMessages([&] { return ReadFile(dir.Native(name)).size() >= 2048; }, 30s));
    job->Close();
    // A repeated Close and then destroying the job must be harmless, and the done message still
    // arrives with 1223.
    job->Close();
    job.reset();
    ASSERT_TRUE(owner.WaitDone());
    EXPECT_EQ(owner.done[0], std::make_pair(DWORD{1223}, LPARAM{0}));
    const std::string got = ReadFile(dir.Native(name));
    EXPECT_GE(got.size(), 2048u);
    EXPECT_LT(got.size(), 1000000u);
    // Whatever was written before the cancel must be an intact prefix of the pattern.
    EXPECT_EQ(got, Pattern(got.size()));
  }
}

TEST_F(DownloadJob, StopOfAnIdleJobReturnsAtOnce) {
  CHttpDownloadJob job;
  // Stop with nothing running returns 0, and the job can still start afterwards.
  EXPECT_EQ(job.Stop(), 0u);
  ASSERT_EQ(job.Start(Url("/bytes/10"), dir.Ansi("a.bin"), owner.hwnd, kProgress, kDone), 0u);
  ASSERT_TRUE(owner.WaitDone());
}

TEST_F(DownloadJob, StalledServerTimesOut) {
  // Saved and restored by hand, and restored before the assertion, so a failed wait cannot leave
  // the one-second time-out to later tests.
  const DWORD saved = platform::http::GetGlobalOption(platform::http::INTERNET_OPTION_RECEIVE_TIMEOUT);
  platform::http::SetGlobalOption(platform::http::INTERNET_OPTION_RECEIVE_TIMEOUT, 1000);
  CHttpDownloadJob job;
  ASSERT_EQ(job.Start(Url("/stall"), dir.Ansi("a.bin"), owner.hwnd, kProgress, kDone), 0u);
  const bool done = owner.WaitDone();
  platform::http::SetGlobalOption(platform::http::INTERNET_OPTION_RECEIVE_TIMEOUT, saved);
  ASSERT_TRUE(done);
  EXPECT_EQ(owner.done[0], std::make_pair(DWORD{12002}, LPARAM{0}));
}

// The owner's thread stops the job from inside the progress handler, so the
// transfer stays blocked in its progress message: the monitor lets it go after
// its waits, Stop returns, and the let-go transfer has no further effect.
TEST_F(DownloadJob, TransferThatCannotEndIsLetGo) {
  CHttpDownloadJob job;
  // Short wait limits keep the letting go of the blocked transfer within the test's time.
  job.SetWaitLimitsForTesting({100ms, 100ms, 1000ms});
  DWORD stopResult = 99;
  owner.onProgress = [&](DWORD) {
    // Stop runs only at the first progress message, from inside the handler, while the transfer is
    // still waiting for this message's answer.
    if (stopResult == 99) stopResult = job.Stop();
    return 1;
  };
  ASSERT_EQ(job.Start(Url("/bytes/100000"), dir.Ansi("a.bin"), owner.hwnd, kProgress, kDone), 0u);
  ASSERT_TRUE(platform::WaitServingMessages([&] { return stopResult != 99; }, 30s));
  EXPECT_EQ(stopResult, 0u);
  owner.Serve(300ms);
  // Once let go, the transfer posts no done message and no further progress.
  EXPECT_TRUE(owner.done.empty());
  EXPECT_EQ(owner.percents.size(), 1u);

  // The slot came back: the job runs the next download normally.
  ASSERT_EQ(job.Start(Url("/bytes/300"), dir.Ansi("b.bin"), owner.hwnd, kProgress, kDone), 0u);
  ASSERT_TRUE(owner.WaitDone());
  EXPECT_EQ(owner.done[0], std::make_pair(DWORD{0}, LPARAM{1}));
  EXPECT_EQ(ReadFile(dir.Native("b.bin")), Pattern(300));
}

struct FolderCase {
  std::string path;
  DWORD code;
  std::string madeNative;  // a folder that exists afterwards ("" = none to check)
};

TEST_F(DownloadJob, CreateDirectoriesCases) {
  WriteFile(dir.Native("plain"), "x");
  // Empty and network-share paths, in either separator style, are refused with 87. Nested folders
  // are made with either separator, including a trailing one, and repeating an existing path still
  // gives 0. A path through a plain file gives 183, and a 300-character name gives 206.
  const std::vector<FolderCase> cases = {
      {"", 87, ""},
      {"\\\\server\\share\\x", 87, ""},
      {"//server/share/x", 87, ""},
      {dir.Ansi("a\\b\\c"), 0, dir.Native("a/b/c")},
      {dir.Ansi("d/e/"), 0, dir.Native("d/e")},
      {dir.Ansi("a\\b\\c"), 0, dir.Native("a/b/c")},
      {dir.Ansi("plain\\sub"), 183, ""},
      {dir.Ansi(std::string(300, 'n')), 206, ""},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(CHttpDownloadJob::CreateDirectories(c.path), c.code);
    if (!c.madeNative.empty()) {
      EXPECT_TRUE(Exists(c.madeNative));
    }
  }
  // CreateParentDirectory makes only the folders above the file and never the file itself; an
  // empty path gives 87.
  EXPECT_EQ(CHttpDownloadJob::CreateParentDirectory(""), 87u);
  EXPECT_EQ(CHttpDownloadJob::CreateParentDirectory(dir.Ansi("x\\y\\file.bin")), 0u);
  EXPECT_TRUE(Exists(dir.Native("x/y")));
  EXPECT_FALSE(Exists(dir.Native("x/y/file.bin")));
}

}  // namespace
