/*
 * Tests how the platform layer names processes on Linux. ProcessImageName gives the name of one
 * pid, and ListProcessImageNames gives the names of all processes, each as an ANSI base name.
 * NamedChild starts real children from renamed copies of sleep so their names can be chosen, and
 * Eventually polls until the exec has taken effect. A FakeProcessTable in scope swaps in a fixed
 * list, and leaving the scope puts back whatever table was there before, including when one fake
 * is nested in another.
 */
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/codepage.h"
#include "platform/fake_process.h"
#include "platform/process.h"

namespace {

using platform::ListProcessImageNames;
using platform::ProcessImageName;

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Waits (bounded) until the condition holds.
template <typename Condition>
bool Eventually(Condition condition) {
  // Polls every 10 ms, up to 500 times (about five seconds), then checks once more so a condition
  // that turns true during the last sleep still counts.
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// A child process started from a copy of sleep(1) under a chosen file name.
class NamedChild {
 public:
  // The copy gets owner read, write and execute rights so it can be exec'd; argv[0] is the copy's
  // own path, and the argument 60 keeps it sleeping for a minute unless the destructor kills it
  // first.
  NamedChild(const testsupport::TempDir& dir, const std::string& utf8Name) : path_(dir.Native(utf8Name)) {
    std::filesystem::copy_file("/bin/sleep", path_);
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
    pid_ = fork();
    // In the child, exec replaces the image; if exec fails, _exit(127) ends the child without
    // running the test process's exit handlers or destructors.
    if (pid_ == 0) {
      execl(path_.c_str(), path_.c_str(), "60", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  // Kills and then reaps the child so no zombie outlives the test; a failed fork leaves pid_
  // negative and skips both steps.
  ~NamedChild() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  pid_t pid_ = -1;
};

TEST(ProcessTable, FakeReplacesTheSystemTableAndPutsItBack) {
  const std::string own = ProcessImageName(getpid());
  {
    platform::fake::FakeProcessTable fake({"explorer.exe", "hwp.exe"});
    EXPECT_EQ(ListProcessImageNames(), (std::vector<std::string>{"explorer.exe", "hwp.exe"}));
    fake.Add("KakaoTalk.exe");
    fake.Remove("hwp.exe");
    EXPECT_EQ(ListProcessImageNames(), (std::vector<std::string>{"explorer.exe", "KakaoTalk.exe"}));
    // Two reads, matching the two listings made while this fake was installed.
    EXPECT_EQ(fake.Reads(), 2);
    {
      // The inner fake hides the outer one, and once it goes out of scope the outer list is seen
      // again.
      platform::fake::FakeProcessTable inner({"inner.exe"});
      EXPECT_EQ(ListProcessImageNames(), std::vector<std::string>{"inner.exe"});
    }
    EXPECT_EQ(ListProcessImageNames(), (std::vector<std::string>{"explorer.exe", "KakaoTalk.exe"}));
  }
  // With every fake gone, the system table is back and it holds this test process.
  EXPECT_TRUE(Contains(ListProcessImageNames(), own));
}

TEST(ProcessTable, OwnProcessIsNamedByItsExecutable) {
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  // The test binary is expected to carry this file name.
  EXPECT_EQ(exe, "platform_system_tests");
  EXPECT_EQ(ProcessImageName(getpid()), exe);
  EXPECT_TRUE(Contains(ListProcessImageNames(), exe));
  // Names are the base names of the executable link's target, never the link's own path.
  EXPECT_FALSE(Contains(ListProcessImageNames(), "/proc/self/exe"));
}

TEST(ProcessTable, NamesAreAnsiBaseNamesAlsoOfDeletedExecutables) {
  testsupport::TempDir dir;
  NamedChild child(dir, "시험 감독.exe");
  const std::string ansi = platform::Utf8ToAnsi("시험 감독.exe");
  // Right after fork the child still runs the test binary, so its name changes only once exec is
  // done; hence the polling.
  ASSERT_TRUE(Eventually([&] { return ProcessImageName(child.pid()) == ansi; }))
      << ProcessImageName(child.pid());
  EXPECT_TRUE(Contains(ListProcessImageNames(), ansi));

  // The kernel reports "<path> (deleted)" once the file is gone.
  std::filesystem::remove(child.path());
  // The name is unchanged, so the kernel's suffix is not part of it.
  EXPECT_EQ(ProcessImageName(child.pid()), ansi);
}

// On Linux only '/' separates folders: a backslash is part of a file's name.
TEST(ProcessTable, ABackslashIsPartOfTheName) {
  testsupport::TempDir dir;
  NamedChild child(dir, "remote\\viewer");
  ASSERT_TRUE(Eventually([&] { return ProcessImageName(child.pid()) == "remote\\viewer"; }))
      << ProcessImageName(child.pid());
  // No entry is cut at the backslash.
  EXPECT_FALSE(Contains(ListProcessImageNames(), "viewer"));
}

TEST(ProcessTable, ProcessWithoutExecutableIsNamedByComm) {
  // A child that has exited and is not yet reaped has neither an executable
  // link nor a command line.
  const pid_t pid = fork();
  if (pid == 0) {
    // prctl sets the comm name, which is the only name left once the child has exited.
    prctl(PR_SET_NAME, "zombie-child", 0, 0, 0);
    _exit(0);
  }
  ASSERT_GT(pid, 0);
  siginfo_t info{};
  // WNOWAIT waits for the exit but leaves the child unreaped, so its /proc entry stays as a zombie
  // during the lookup.
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(ProcessImageName(pid), "zombie-child");
  waitpid(pid, nullptr, 0);
  // Once reaped, the pid is gone and the name is empty.
  EXPECT_EQ(ProcessImageName(pid), "");
}

TEST(ProcessTable, MissingProcessHasNoName) {
  EXPECT_EQ(ProcessImageName(0), "");
  EXPECT_EQ(ProcessImageName(-1), "");
  // Zero, a negative pid and a pid with no running process all give an empty name.
  EXPECT_EQ(ProcessImageName(0x3FFFFFFF), "");
}

}  // namespace
