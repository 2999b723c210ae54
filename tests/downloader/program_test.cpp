// The downloader program run for real on a private X display of the test's
// own (a click or key aimed at its dialog reaches no other test's window, nor
// theirs its), against the loopback HTTP server, with its process starter
// and message boxes writing to a log file (recording_main.cpp) and its
// temporary folder in a temporary folder of the test. Signatures are made by
// openssl.
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DownloaderDlg.h"
#include "LoopbackServer.h"
#include "OpensslSigning.h"
#include "TestSupport.h"
#include "XServer.h"
#include "platform/codepage.h"
#include "platform/dialog.h"
#include "platform/fs.h"
#include "platform/msgbox.h"

namespace {

using downloadtest::LoopbackServer;
using testsupport::Q;
using testsupport::ReadFile;
using testsupport::WriteFile;

const std::string kFailure = platform::Utf8ToAnsi("최신 설치 파일 다운로드에 실패하였습니다.");
const std::string kCancelled = platform::Utf8ToAnsi("최신 설치 파일 다운로드를 취소하였습니다.");

std::string FailureBox() { return "box\t" + std::to_string(platform::MB_ICONERROR) + "\t" + kFailure; }
// An installer that arrived but is not started, and the line that says why
// (two lines of the program's log).
std::string NotStartedBox(const std::string& reasonUtf8) {
  return "box\t" + std::to_string(platform::MB_ICONERROR) + "\t" +
         platform::Utf8ToAnsi("최신 설치 파일은 받았으나 실행하지 않았습니다.\n" + reasonUtf8);
}
std::string CancelBox() {
  return "box\t" + std::to_string(platform::MB_OK | platform::MB_ICONEXCLAMATION) + "\t" + kCancelled;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// What the user does while the dialog is up: nothing, a click of the cancel
// button, or Escape.
enum class Action { kNone, kCancelButton, kEscape };

class DownloaderProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display = new testsupport::XServer(1024, 768);
    served = new testsupport::TempDir();
    server = new LoopbackServer(served->Native());
  }
  static void TearDownTestSuite() {
    delete server;
    delete served;
    delete display;
  }

  void SetUp() override { publicKey_ = downloadertest::MakeKeyPair(keys_, "publisher"); }

  // Runs the program with the arguments (already quoted) and gives its log
  // lines; its own lines on standard error are kept in said_. The exit code
  // must be 0. A limit (KiB) caps the program's address
  // space; the watchdog ends a run that takes longer than its seconds.
  std::vector<std::string> RunProgram(const std::string& arguments, Action action = Action::kNone,
                                      long addressSpaceKiB = 0, int watchdogSeconds = 90) {
    const std::string env = std::string(addressSpaceKiB > 0 ? "MALLOC_ARENA_MAX=1 " : "") + "TMPDIR=" + Q(temp_.Native()) + " DOWNLOADER_TEST_LOG=" + Q(keys_.Native("log")) +
                            " EXAMORA_INSTALLER_KEY=" + Q(publicKey_) + " ";
    const std::string limit =
        addressSpaceKiB > 0 ? "ulimit -s 2048; ulimit -v " + std::to_string(addressSpaceKiB) + "; " : "";
    // A watchdog ends a run that hangs; $! must be the program itself (the
    // subshell execs it), whose window is found by its process id.
    const std::string stderrFile = keys_.Native("stderr");
    std::string script = "export DISPLAY=" + display->DisplayName() + "; (" + limit + env + "exec " +
                         Q(DOWNLOADER_RECORDING) + " " + arguments + " 2>" + Q(stderrFile) + ") & pid=$!; (sleep " + std::to_string(watchdogSeconds) +
                         "; kill $pid) >/dev/null 2>&1 & watchdog=$!; ";
    if (action != Action::kNone) {
      // On a busy machine the first click or key may come before the dialog
      // takes input: the user's action is repeated each second while the
      // program runs (a zombie has ended).
      script += "wid=$(timeout 60 xdotool search --sync --onlyvisible --pid $pid | head -1); sleep 0.3; "
                "for try in $(seq 60); do ps -o stat= -p $pid | grep -q '^[^Z]' || break; ";
      if (action == Action::kCancelButton) {
        const int x = platform::dialog::DuToPixelsX(102 + 25);
        const int y = platform::dialog::DuToPixelsY(41 + 7);
        script += "xdotool mousemove --window $wid " + std::to_string(x) + " " + std::to_string(y) + " click 1; ";
      } else {
        script += "xdotool windowfocus --sync $wid key Escape; ";
      }
      script += "sleep 1; done; ";
    }
    script += "wait $pid; code=$?; kill $watchdog; echo $code";
    EXPECT_EQ(testsupport::RunOutput("bash -c " + Q(script) + " 2>/dev/null"), "0\n") << arguments;
    const std::string log = keys_.Native("log");
    std::vector<std::string> lines = testsupport::Exists(log) ? Lines(ReadFile(log)) : std::vector<std::string>{};
    said_.clear();
    if (testsupport::Exists(stderrFile)) {
      for (const std::string& line : Lines(ReadFile(stderrFile))) {
        if (line.rfind("downloader: ", 0) == 0) said_.push_back(line);
      }
    }
    testsupport::Run("rm -f " + Q(log) + " " + Q(stderrFile));
    return lines;
  }

  // The tolm_tmp_ files of the temporary folder.
  std::vector<std::string> TempFiles() const {
    std::vector<platform::fs::FindData> entries;
    platform::fs::ListDirectory(temp_.Ansi(), entries);
    std::vector<std::string> names;
    for (const auto& entry : entries) {
      if (entry.name.rfind("tolm_tmp_", 0) == 0) names.push_back(entry.name);
    }
    return names;
  }

  static bool OwnerMayRun(const std::string& nativePath) {
    struct stat st {};
    return ::stat(nativePath.c_str(), &st) == 0 && (st.st_mode & S_IXUSR);
  }

  std::string Serve(const std::string& name, const std::string& bytes) const {
    WriteFile(served->Native(name), bytes);
    return server->Url("/files/" + name);
  }

  static testsupport::XServer* display;
  static testsupport::TempDir* served;
  static LoopbackServer* server;
  testsupport::TempDir keys_;
  testsupport::TempDir temp_;
  std::string publicKey_;
  std::vector<std::string> said_;  // the program's lines on standard error
};
testsupport::XServer* DownloaderProgram::display = nullptr;
testsupport::TempDir* DownloaderProgram::served = nullptr;
LoopbackServer* DownloaderProgram::server = nullptr;

std::uint64_t SizeOf(const std::string& nativePath) {
  struct stat st {};
  return ::stat(nativePath.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

std::string InstallerBytes() { return "#!/bin/sh\necho installing\n" + std::string(3000, '#') + "\n"; }

TEST_F(DownloaderProgram, AGoodSignedInstallerIsStartedWithSilent) {
  const std::string installer = InstallerBytes();
  const std::string url = Serve("good.exe", downloadertest::OpensslSigned(keys_, "publisher", installer));
  const auto lines = RunProgram(Q(url));
  const auto files = TempFiles();
  ASSERT_EQ(files.size(), 1u);
  const std::string target = temp_.Ansi() + "\\\\" + files[0];
  ASSERT_EQ(lines, std::vector<std::string>{"start\t" + target + "\t/SILENT"});
  EXPECT_EQ(ReadFile(temp_.Native(files[0])), installer);  // exactly the signed bytes
  EXPECT_TRUE(OwnerMayRun(temp_.Native(files[0])));
}

// An installer that arrived whole but fails its check is not started, and
// the box and standard error say that it arrived and what failed: no
// publisher's key (none beside the program, as a plain install leaves it, or
// a file that holds no key), no signature, or a signature that does not
// match.
TEST_F(DownloaderProgram, InstallersThatFailTheirCheckAreNotStartedAndSayWhy) {
  testsupport::TempDir other;
  downloadertest::MakeKeyPair(other, "other");
  const std::string installer = InstallerBytes();
  const std::string good = downloadertest::OpensslSigned(keys_, "publisher", installer);
  std::string tampered = good;
  tampered[12] ^= 0x20;
  const std::string publisherKey = publicKey_;
  const std::string missingKey = keys_.Native("installer_key.pem");
  const std::string notAKey = keys_.Native("not-a-key.pem");
  WriteFile(notAKey, "-----BEGIN PUBLIC KEY-----\nbm90IGEga2V5\n-----END PUBLIC KEY-----\n");
  struct Case {
    const char* name;
    std::string bytes;
    std::string key;
    std::string boxReason;  // UTF-8
    std::string said;       // what standard error says after "not started: "
  };
  const std::string mismatch = "its signature does not match the publisher's public key ";
  const std::vector<Case> cases = {
      {"unsigned", installer, publisherKey, "설치 파일에 게시자의 서명이 없습니다.",
       "it carries no publisher's signature"},
      {"tampered", tampered, publisherKey, "설치 파일의 서명이 게시자 공개 키와 맞지 않습니다: " + publisherKey,
       mismatch + publisherKey},
      {"signed by another key", downloadertest::OpensslSigned(other, "other", installer), publisherKey,
       "설치 파일의 서명이 게시자 공개 키와 맞지 않습니다: " + publisherKey, mismatch + publisherKey},
      {"no publisher's key", good, missingKey, "서명을 확인할 게시자 공개 키를 읽을 수 없습니다: " + missingKey,
       "the publisher's public key " + missingKey + " is missing or is no key, so its signature cannot be checked"},
      {"a key file that holds no key", good, notAKey,
       "서명을 확인할 게시자 공개 키를 읽을 수 없습니다: " + notAKey,
       "the publisher's public key " + notAKey + " is missing or is no key, so its signature cannot be checked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::Run("rm -f " + Q(temp_.Native()) + "/tolm_tmp_*");
    publicKey_ = c.key;
    const std::string url = Serve("bad.exe", c.bytes);
    const auto lines = RunProgram(Q(url));
    EXPECT_EQ(lines, Lines(NotStartedBox(c.boxReason)));
    EXPECT_EQ(said_, std::vector<std::string>{"downloader: the installer from " + url +
                                              " was downloaded but not started: " + c.said});
    const auto files = TempFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_FALSE(OwnerMayRun(temp_.Native(files[0])));
  }
}

TEST_F(DownloaderProgram, FailedDownloadsShowTheFailureAndLeaveTheirFile) {
  const std::string port = std::to_string(server->Port());
  struct Case {
    std::string url;
    bool fileStays;
  };
  const std::vector<Case> cases = {
      {server->Url("/status/404"), true},
      {"127.0.0.1:" + port + "/files/x", true},  // no scheme
      {"https://127.0.0.1:" + port + "/files/x", true},  // plain server, TLS asked
  };
  for (const Case& c : cases) {
    testsupport::Run("rm -f " + Q(temp_.Native()) + "/tolm_tmp_*");
    EXPECT_EQ(RunProgram(Q(c.url)), std::vector<std::string>{FailureBox()}) << c.url;
    // Standard error names the download and its error code.
    ASSERT_EQ(said_.size(), 1u) << c.url;
    EXPECT_EQ(said_[0].rfind("downloader: the download of " + c.url + " failed: error ", 0), 0u) << said_[0];
    const auto files = TempFiles();
    ASSERT_EQ(files.size(), 1u) << c.url;
    EXPECT_EQ(ReadFile(temp_.Native(files[0])), "") << c.url;
  }
}

// The server trickles a body of 1 GiB, so the download is still running
// whenever the click or the key arrives, however slow the machine is.
TEST_F(DownloaderProgram, TheCancelButtonStopsAtTheNextChunkAndEscapeEndsAtOnce) {
  const std::string url = server->Url("/trickle/50");
  const std::size_t whole = std::size_t{1} << 30;

  // The click only sets the flag: the cancel comes with the answer to the
  // next chunk's progress message, so that chunk is in the file.
  EXPECT_EQ(RunProgram(Q(url), Action::kCancelButton), std::vector<std::string>{CancelBox()});
  auto files = TempFiles();
  ASSERT_EQ(files.size(), 1u);
  std::size_t size = ReadFile(temp_.Native(files[0])).size();
  EXPECT_GE(size, 1024u);
  EXPECT_LT(size, whole);
  EXPECT_FALSE(OwnerMayRun(temp_.Native(files[0])));

  // Escape ends the dialog without a word and without starting anything;
  // the partial file stays.
  testsupport::Run("rm -f " + Q(temp_.Native()) + "/tolm_tmp_*");
  EXPECT_EQ(RunProgram(Q(url), Action::kEscape), std::vector<std::string>{});
  files = TempFiles();
  ASSERT_EQ(files.size(), 1u);
  size = ReadFile(temp_.Native(files[0])).size();
  EXPECT_LT(size, whole);
  EXPECT_FALSE(OwnerMayRun(temp_.Native(files[0])));
}

// An empty URL cannot be downloaded: the failure is told at once, and the
// dialog does not wait at 0 % for a download that never started.
TEST_F(DownloaderProgram, AnEmptyUrlFailsAtOnce) {
  EXPECT_EQ(RunProgram(Q("")), std::vector<std::string>{FailureBox()});
  ASSERT_EQ(said_.size(), 1u);
  EXPECT_EQ(said_[0].rfind("downloader: the download of  failed: error 87 (", 0), 0u) << said_[0];
  EXPECT_TRUE(TempFiles().empty());
}

// An installer of 64 MiB under an address-space limit that leaves room for
// the program and a margin but not for the installer held in memory: it is
// checked in place, unsigned or signed, and the program ends as for a small
// one. Each case is a test of its own, so the two runs go side by side rather
// than one after the other within one test's time.
struct LargeInstaller {
  const char* name;
  bool signedByThePublisher;
};
void PrintTo(const LargeInstaller& c, std::ostream* out) { *out << c.name; }

class DownloaderProgramInPlace : public DownloaderProgram, public ::testing::WithParamInterface<LargeInstaller> {};

TEST_P(DownloaderProgramInPlace, AnInstallerLargerThanTheMemoryLeftIsCheckedInPlace) {
  const std::uint64_t size = std::uint64_t{64} << 20;
  // With one malloc arena and 2 MiB stacks the program maps 70-80 MiB
  // (toolkit, threads); by default each thread reserves a 64 MiB arena and an
  // 8 MiB stack, and the limit would have to be far above the installer.
  const long limitKiB = 128 * 1024;
  // The body comes in the job's 1 KiB chunks, each with a progress message
  // answered by the dialog's thread: 64 Ki round trips between two threads,
  // whose pace is the scheduler's on a busy machine (9 s alone, over 240 s
  // beside four other test runs, up to 530 s at a load of 50 on 8 cores). The
  // watchdog only ends a hang; it leaves the run most of the test's time.
  const int watchdogSeconds = 840;
  // The served file is sparse: zeros, with openssl's signature appended to
  // the signed one.
  const std::string file = served->Native("huge.exe");
  ASSERT_EQ(testsupport::Run("truncate -s " + std::to_string(size) + " " + Q(file)), 0);
  if (GetParam().signedByThePublisher) {
    const std::string signature = keys_.Native("huge.sig");
    ASSERT_EQ(testsupport::Run("openssl pkeyutl -sign -rawin -inkey " + Q(keys_.Native("publisher.key")) + " -in " +
                               Q(file) + " -out " + Q(signature)),
              0);
    ASSERT_EQ(testsupport::Run("cat " + Q(signature) + " >> " + Q(file) + " && printf 'EXAMORA-ED25519\\n' >> " +
                               Q(file)),
              0);
    ASSERT_EQ(SizeOf(file), size + downloader::kTrailerSize);
  }

  const auto lines = RunProgram(Q(server->Url("/files/huge.exe")), Action::kNone, limitKiB, watchdogSeconds);
  const auto files = TempFiles();
  ASSERT_EQ(files.size(), 1u);
  if (GetParam().signedByThePublisher) {
    EXPECT_EQ(lines, std::vector<std::string>{"start\t" + temp_.Ansi() + "\\\\" + files[0] + "\t/SILENT"});
  } else {
    EXPECT_EQ(lines, Lines(NotStartedBox("설치 파일에 게시자의 서명이 없습니다.")));
  }
  EXPECT_EQ(SizeOf(temp_.Native(files[0])), size);  // a trailer cut off
  EXPECT_EQ(OwnerMayRun(temp_.Native(files[0])), GetParam().signedByThePublisher);
  testsupport::Run("rm -f " + Q(temp_.Native()) + "/tolm_tmp_* " + Q(file));
}

INSTANTIATE_TEST_SUITE_P(Installers, DownloaderProgramInPlace,
                         ::testing::Values(LargeInstaller{"Unsigned", false}, LargeInstaller{"Signed", true}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(DownloaderProgram, AnyOtherNumberOfArgumentsEndsAtOnceWithoutAWindow) {
  const std::string url = Serve("good.exe", downloadertest::OpensslSigned(keys_, "publisher", InstallerBytes()));
  for (const std::string& arguments : {std::string(), Q(url) + " " + Q(url), Q(url) + " extra"}) {
    EXPECT_EQ(RunProgram(arguments), std::vector<std::string>{}) << arguments;
    EXPECT_TRUE(TempFiles().empty()) << arguments;
  }
}

TEST_F(DownloaderProgram, YoungTempFilesOfOtherRunsStay) {
  WriteFile(temp_.Native("tolm_tmp_{11111111-2222-3333-4444-555555555555}.exe"), "another run's");
  const std::string url = Serve("good.exe", downloadertest::OpensslSigned(keys_, "publisher", InstallerBytes()));
  EXPECT_EQ(RunProgram(Q(url)).size(), 1u);
  EXPECT_EQ(TempFiles().size(), 2u);
  EXPECT_EQ(ReadFile(temp_.Native("tolm_tmp_{11111111-2222-3333-4444-555555555555}.exe")), "another run's");
}

}  // namespace
