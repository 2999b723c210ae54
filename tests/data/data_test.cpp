// The pages' exam data, files and session store, called the way a page calls
// them (window.external with UTF-8 strings) on a view over the fake browser,
// in a temporary program folder: the bytes on disk, the texts the page gets
// back, the log lines and the error box.
#include <gtest/gtest.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ChildView.h"
#include "Config.h"
#include "ExamData.h"
#include "TestSupport.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/error.h"
#include "platform/fake_browser.h"
#include "platform/fake_msgbox.h"
#include "platform/fs.h"
#include "platform/msgbox.h"

using platform::ScriptValue;
using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

const std::string kKorean = "한글 답안";  // UTF-8, as the page has it
const std::string kKoreanAnsi = platform::Utf8ToAnsi(kKorean);

class FixedClock : public platform::Clock {
 public:
  std::time_t Now() override { return 1710495005; }  // 2024-03-15 09:30:05 UTC
};

class DataMethods : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    platform::SetClock(&clock);
    platform::SetUiThread();
    CConfig::GetInstance()->isOffline = false;
    view = testsupport::MakeFakeView(page);
  }
  void TearDown() override {
    view.reset();
    CConfig::GetInstance()->isOffline = false;
    platform::SetClock(nullptr);
  }

  // The page's call; string arguments are UTF-8 as the page holds them.
  platform::ExternalResult Call(const std::string& method, const std::vector<std::string>& args = {}) {
    return testsupport::CallWithStrings(*page, method, args);
  }
  std::string Text(const std::string& method, const std::vector<std::string>& args) {
    return Call(method, args).value.text;
  }
  bool Flag(const std::string& method, const std::vector<std::string>& args) {
    const platform::ExternalResult result = Call(method, args);
    EXPECT_EQ(result.value.type, ScriptValue::Type::kBoolean) << method;
    return result.value.boolean;
  }
  // A path in the program folder as the page writes it (UTF-8, '\\').
  std::string PagePath(const std::string& name) { return platform::AnsiToUtf8(program.Ansi(name)); }
  std::string Daily() { return ReadFile(program.Native("log/20240315_event.log")); }
  static std::string Line(const std::string& category, const std::string& text) {
    return "[" + category + " (2024-03-15 09:30:05)] " + text + "\r\n";
  }

  testsupport::ProgramFolder program;
  FixedClock clock;
  platform::fake::RecordingMessageBox boxes;
  platform::FakeBrowserControl* page = nullptr;
  std::unique_ptr<CChildView> view;
};

TEST_F(DataMethods, SavedStateRoundTripsThroughTheExamineesFile) {
  struct Case {
    const char* what;
    std::string text;   // as the page passes it
    std::string disk;   // data.sav's bytes
    std::string back;   // what loadData gives the page
  };
  const Case cases[] = {
      {"one object", "{}", "{}", "{}\n"},
      {"two lines", "{\"a\":1}\n{\"b\":2}\n", "{\"a\":1}\r\n{\"b\":2}\r\n", "{\"a\":1}\n{\"b\":2}\n"},
      {"Korean in code page 949", "{\"" + kKorean + "\":1}", "{\"" + kKoreanAnsi + "\":1}",
       "{\"" + kKorean + "\":1}\n"},
      {"CR before LF stays in the line", "a\r\nb", "a\r\r\nb", "a\r\nb\n"},
      {"empty", "", "", ""},
  };
  for (const Case& c : cases) {
    Call("saveData", {"P1", "S1", c.text});
    EXPECT_EQ(ReadFile(program.Native("exam_data/P1/S1/data.sav")), c.disk) << c.what;
    EXPECT_EQ(Text("loadData", {"P1", "S1"}), c.back) << c.what;
  }
  EXPECT_EQ(Text("loadData", {"P1", "S2"}), "");
  EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(DataMethods, OfflineTheSavedStateIsOneFileWhateverTheArguments) {
  CConfig::GetInstance()->isOffline = true;
  Call("saveData", {" ", " ", "{\"offline\":true}"});
  EXPECT_EQ(ReadFile(program.Native("exam_data/offline/data.sav")), "{\"offline\":true}");
  EXPECT_EQ(Text("loadData", {"P9", "S9"}), "{\"offline\":true}\n");
  EXPECT_FALSE(Exists(program.Native("exam_data/_")));
  EXPECT_FALSE(Exists(program.Native("exam_data/P9")));
}

// Values that are not one folder name are refused, not mapped to another
// name: two examinees never share one data.sav, and nothing lands outside
// exam_data.
TEST_F(DataMethods, ValuesThatAreNotOneFolderNameAreRefused) {
  Call("saveData", {"plan_1", "42", "{\"mine\":1}"});
  struct Case {
    std::string implPlanId;
    std::string suno;
  };
  const Case cases[] = {
      {"plan/1", "42"},        {"plan\\1", "42"},  {"plan_1", "4/2"},      {"..", "42"},
      {".", "42"},             {"", "42"},         {"plan_1", ""},         {"plan_1", ".."},
      {"..\\..\\out", "42"},  {"plan_1", "C:"},   {"plan*1", "42"},       {"plan_1", "4\x012"},
      {"plan_1", "4?2"},       {"plan|1", "42"},   {"plan_1", "\"42\""},   {"plan_1", "<42>"},
  };
  for (const Case& c : cases) {
    const std::string what = c.implPlanId + " / " + c.suno;
    EXPECT_FALSE(Flag("saveData", {c.implPlanId, c.suno, "{\"other\":1}"})) << what;
    // One box for this kind of failure, not one per save.
    ASSERT_EQ(boxes.Count(), 1u) << what;
    EXPECT_EQ(boxes.Boxes().back().caption, platform::Utf8ToAnsi("파일 저장 오류")) << what;
    EXPECT_EQ(boxes.Boxes().back().text, platform::FormatSystemMessage(ERROR_INVALID_NAME)) << what;
    EXPECT_EQ(Text("loadData", {c.implPlanId, c.suno}), "") << what;
  }
  EXPECT_EQ(Text("loadData", {"plan_1", "42"}), "{\"mine\":1}\n");
  EXPECT_EQ(testsupport::RunOutput("cd " + testsupport::Q(program.Native()) + " && find . -type f | sort"),
            "./Examora\n./exam_data/plan_1/42/data.sav\n./exam_data/plan_1/42/data.sav.reserve\n"
            "./log/20240315_event.log\n");
  // Each refusal is logged, by method.
  const std::string log = Daily();
  for (const char* method : {"saveData", "loadData"}) {
    std::size_t lines = 0;
    const std::string text = std::string("[App Error (2024-03-15 09:30:05)] ") + method + " refused: ";
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++lines;
    EXPECT_EQ(lines, std::size(cases)) << method;
  }
}

TEST_F(DataMethods, ASaveThatFailsShowsTheFileErrorBoxAndTheCallGoesOn) {
  // data.sav is held open by another program: the old content stays.
  WriteFile(program.Native("exam_data/P1/S1/data.sav"), "old");
  {
    platform::fs::File holder;
    ASSERT_TRUE(holder.Open(program.Ansi("exam_data\\P1\\S1\\data.sav"), platform::fs::File::kRead,
                            platform::fs::File::kShareRead, platform::fs::File::kOpenExisting));
    Call("saveData", {"P1", "S1", "new"});
  }
  // data.sav is a folder.
  ASSERT_EQ(::mkdir(program.Native("exam_data/P1/S2").c_str(), 0777), 0);
  ASSERT_EQ(::mkdir(program.Native("exam_data/P1/S2/data.sav").c_str(), 0777), 0);
  Call("saveData", {"P1", "S2", "new"});

  const auto shown = boxes.Boxes();
  ASSERT_EQ(shown.size(), 2u);
  const DWORD codes[] = {ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(shown[i].caption, platform::Utf8ToAnsi("파일 저장 오류"));
    EXPECT_EQ(shown[i].text, platform::FormatSystemMessage(codes[i]));
    EXPECT_EQ(shown[i].type & platform::MB_ICONMASK, platform::MB_ICONERROR);
    EXPECT_EQ(shown[i].owner, nullptr);
  }
  EXPECT_EQ(ReadFile(program.Native("exam_data/P1/S1/data.sav")), "old");
  // The box gives only the system's reason; the daily log names the file.
  const std::string log = Daily();
  const char* files[] = {"exam_data\\P1\\S1\\data.sav", "exam_data\\P1\\S2\\data.sav"};
  for (std::size_t i = 0; i < 2; ++i) {
    std::string reason = platform::FormatSystemMessage(codes[i]);
    reason.resize(reason.size() - 2);  // the system's text ends with CR LF
    EXPECT_NE(log.find(Line("App Error", "File Save Failed(" + program.Ansi(files[i]) + "): " + reason)),
              std::string::npos)
        << log;
  }
}

// A text of about `size` bytes in lines of JSON, and its form on disk (text
// mode: CR LF).
struct SavedText {
  std::string page;
  std::string disk;
};
SavedText TextOf(std::size_t size, char fill) {
  SavedText text;
  const std::string line = "{\"answer\":\"" + std::string(60, fill) + "\"}";
  while (text.page.size() < size) {
    text.page += line + "\n";
    text.disk += line + "\r\n";
  }
  return text;
}

// The page hears whether a save reached the disk, and the examinee sees one
// box per kind of failure (a box that nothing waits for), not one per save:
// the same failure again shows none, another failure or a failure after a
// save that succeeded shows it again. The daily log names the file at each
// box.
TEST_F(DataMethods, ASaveFailureShowsOneBoxPerKindAndTellsThePage) {
  const std::string file = program.Native("exam_data/P1/S1/data.sav");
  platform::fs::File holder;
  const auto folderInItsPlace = [&] {
    std::filesystem::remove_all(file);
    std::filesystem::create_directories(file);
  };
  const auto heldByAnother = [&] {
    std::filesystem::remove_all(file);
    WriteFile(file, "old");
    return holder.Open(program.Ansi("exam_data\\P1\\S1\\data.sav"), platform::fs::File::kRead,
                       platform::fs::File::kShareRead, platform::fs::File::kOpenExisting);
  };
  const auto released = [&] {
    holder.Close();
    return true;
  };
  struct Step {
    const char* what;
    std::function<bool()> make;
    bool saved;
    std::size_t boxes;  // after the save
    DWORD shown;        // the last box's error
  };
  const Step steps[] = {
      {"a folder in data.sav's place", [&] { folderInItsPlace(); return true; }, false, 1, ERROR_ACCESS_DENIED},
      {"the same again", [] { return true; }, false, 1, ERROR_ACCESS_DENIED},
      {"held by another program", heldByAnother, false, 2, ERROR_SHARING_VIOLATION},
      {"still held", [] { return true; }, false, 2, ERROR_SHARING_VIOLATION},
      {"let go", released, true, 2, ERROR_SHARING_VIOLATION},
      {"held once more", heldByAnother, false, 3, ERROR_SHARING_VIOLATION},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_TRUE(step.make());
    EXPECT_EQ(Flag("saveData", {"P1", "S1", "{\"new\":1}"}), step.saved);
    ASSERT_EQ(boxes.Count(), step.boxes);
    EXPECT_EQ(boxes.Boxes().back().text, platform::FormatSystemMessage(step.shown));
    EXPECT_FALSE(boxes.Boxes().back().waited);
  }
  const std::string log = Daily();
  std::size_t lines = 0;
  for (std::size_t at = log.find("File Save Failed("); at != std::string::npos; at = log.find("File Save Failed(", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 3u) << log;
}

// A disk that is full when the exam ends: the room kept aside beside
// data.sav (taken at the first save) is given back to let the save through,
// and the saves after it. The disk is a small file system of the test's own,
// in a mount namespace of its own (a child process; root only).
TEST_F(DataMethods, TheRoomKeptAsideLetsTheSavesThroughOnAFullDisk) {
  const SavedText first = TextOf(2 * 1024, 'a');
  const SavedText last = TextOf(8 * 1024, 'z');
  const std::string folder = program.Native("exam_data");
  const std::string report = program.Native("report");
  std::filesystem::create_directories(folder);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::SetUiThread();
    std::string out;
    const auto note = [&](const std::string& line) { out += line + "\n"; };
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m,mode=0777") != 0) {
      note("skip " + std::string(std::strerror(errno)));
    } else {
      const auto save = [&](const SavedText& text) {
        const platform::ExternalResult result = page->CallExternal(
            "saveData", {ScriptValue::String("P1"), ScriptValue::String("S1"), ScriptValue::String(text.page)});
        return result.ok && result.value.boolean;
      };
      note(std::string("first ") + (save(first) ? "saved" : "failed"));
      struct stat reserve {};
      note("reserve " + std::to_string(::stat((folder + "/P1/S1/data.sav.reserve").c_str(), &reserve) == 0
                                           ? static_cast<long long>(reserve.st_blocks) * 512
                                           : -1));
      // Everything else the disk holds.
      {
        FILE* filler = std::fopen((folder + "/filler").c_str(), "wb");
        const std::string block(4096, 'f');
        while (filler && std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
        }
        if (filler) std::fclose(filler);
        FILE* probe = std::fopen((folder + "/probe").c_str(), "wb");
        const bool full = !probe || std::fwrite(block.data(), 1, block.size(), probe) != block.size() ||
                          std::fflush(probe) != 0;
        if (probe) std::fclose(probe);
        note(std::string("disk ") + (full ? "full" : "not full"));
      }
      for (int i = 0; i < 3; ++i) note(std::string("last ") + (save(last) ? "saved" : "failed"));
      note(ReadFile(folder + "/P1/S1/data.sav") == last.disk ? "data.sav last" : "data.sav other");
      // The room spent and the disk full again: the save fails, and its box
      // tells why.
      std::filesystem::remove(folder + "/P1/S1/data.sav.reserve");
      {
        FILE* filler = std::fopen((folder + "/filler2").c_str(), "wb");
        const std::string block(4096, 'f');
        while (filler && std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
        }
        if (filler) std::fclose(filler);
      }
      note(std::string("full again ") + (save(first) ? "saved" : "failed"));
      note("box " + (boxes.Count() == 0 ? std::string("none")
                     : boxes.Boxes().back().text == platform::FormatSystemMessage(ERROR_DISK_FULL) ? "disk full"
                                                                                              : "other reason"));
    }
    WriteFile(report, out);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string told = ReadFile(report);
  if (told.rfind("skip", 0) == 0) GTEST_SKIP() << "no file system of the test's own: " << told;
  EXPECT_EQ(told,
            "first saved\nreserve 262144\ndisk full\nlast saved\nlast saved\nlast saved\ndata.sav last\n"
            "full again failed\nbox disk full\n");
}

// A save killed (kill -9) at any moment of its write leaves data.sav and a
// saveFile result holding the old text or the new one, never a cut: the
// saves run in a child process that is killed after a random while.
TEST_F(DataMethods, ASaveKilledAtAnyMomentLeavesTheOldTextOrTheNew) {
  const SavedText texts[] = {TextOf(16 * 1024, 'a'), TextOf(2 * 1024 * 1024, 'b')};
  const std::string result = PagePath("offlineResult\\result_7.json");
  Call("saveData", {"P1", "S1", texts[0].page});
  Call("saveFile", {result, texts[0].page});
  std::mt19937 random(20240315);
  std::uniform_int_distribution<int> delayMs(0, 40);
  int cut = 0;
  int replaced = 0;
  for (int round = 0; round < 40; ++round) {
    int started[2];
    ASSERT_EQ(::pipe(started), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      platform::SetUiThread();  // the child's one thread
      for (unsigned i = 1;; ++i) {
        const SavedText& text = texts[i % 2];
        page->CallExternal("saveData", {ScriptValue::String("P1"), ScriptValue::String("S1"),
                                        ScriptValue::String(text.page)});
        page->CallExternal("saveFile", {ScriptValue::String(result), ScriptValue::String(text.page)});
        // The saves are under way: the kill may come.
        if (i == 1) (void)!::write(started[1], "s", 1);
      }
    }
    ::close(started[1]);
    char byte = 0;
    ASSERT_EQ(::read(started[0], &byte, 1), 1);
    ::close(started[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The kill found the child still saving.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "round " << round << ": status " << status;
    for (const char* file : {"exam_data/P1/S1/data.sav", "offlineResult/result_7.json"}) {
      const std::string disk = ReadFile(program.Native(file));
      const bool whole = disk == texts[0].disk || disk == texts[1].disk;
      if (!whole) ++cut;
      if (disk == texts[1].disk) ++replaced;
      EXPECT_TRUE(whole) << "round " << round << ", " << file << ": " << disk.size() << " bytes";
    }
  }
  EXPECT_EQ(cut, 0);
  // The saves did run: some rounds ended on the second text.
  EXPECT_GT(replaced, 0);
  EXPECT_EQ(boxes.Count(), 0u);
  // Whatever the kills left beside the two files goes with the next saves.
  Call("saveData", {"P1", "S1", texts[0].page});
  Call("saveFile", {result, texts[0].page});
  EXPECT_EQ(testsupport::RunOutput("cd " + testsupport::Q(program.Native()) + " && ls -A exam_data/P1/S1 offlineResult"),
            "exam_data/P1/S1:\ndata.sav\ndata.sav.reserve\n\nofflineResult:\nresult_7.json\n");
}

// A save killed between naming its new content and the rename leaves that
// hidden file beside the old one. The next save in the folder removes such
// leftovers: files named as a save names them whose process has ended, or
// that nobody has written for an hour. A save under way (in a process that
// runs, this one's other threads included) keeps its file, and so does
// anything else: another name, a link, a folder, another folder's leftovers.
TEST_F(DataMethods, ASaveRemovesTheLeftoversOfKilledSavesInItsFolder) {
  const pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const auto hex = [](pid_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(pid));
    return std::string(text);
  };
  const std::string gone = hex(ended);
  const std::string self = hex(::getpid());
  const std::string running = hex(::getppid());
  std::filesystem::create_directories(program.Native("exam_data/P1/S1"));
  std::filesystem::create_directories(program.Native("exam_data/P1/S2"));
  std::filesystem::create_directories(program.Native("offlineResult"));
  testsupport::TempDir outside;
  WriteFile(outside.Native("target"), "outside");
  struct Case {
    std::string path;  // below the program folder
    bool removed;
    enum Kind { kFile, kOld, kLink, kFolder } kind = kFile;
  };
  const Case cases[] = {
      {"exam_data/P1/S1/.data.sav." + gone + "1A2B.new", true},
      {"exam_data/P1/S1/.test.json." + gone + "0000.new", true},
      {"exam_data/P1/S1/.data.sav." + self + "0001.new", true, Case::kOld},
      {"exam_data/P1/S1/.data.sav." + running + "0002.new", true, Case::kOld},
      {"offlineResult/.result_7.json." + gone + "FFFF.new", true},
      // Saves under way.
      {"exam_data/P1/S1/.data.sav." + self + "0003.new", false},
      {"exam_data/P1/S1/.data.sav." + running + "0004.new", false},
      // Not a leftover of a save.
      {"exam_data/P1/S1/.data.sav." + gone + "0005.new", false, Case::kLink},
      {"exam_data/P1/S1/.data.sav." + gone + "0006.new", false, Case::kFolder},
      {"exam_data/P1/S1/data.sav." + gone + "0007.new", false},
      {"exam_data/P1/S1/.data.sav.new", false},
      {"exam_data/P1/S1/.data.sav." + gone + ".new", false},
      {"exam_data/P1/S1/.data.sav.12.new", false},
      {"exam_data/P1/S1/." + gone + "0008.new", false},
      {"exam_data/P1/S1/.data.sav." + gone + "000g.new", false},
      {"exam_data/P1/S1/.data.sav." + gone + "0009.new.bak", false},
      {"exam_data/P1/S1/.data.sav.0000000.new", false, Case::kOld},
      {"exam_data/P1/S2/.data.sav." + gone + "000A.new", false},
  };
  for (const Case& c : cases) {
    const std::string path = program.Native(c.path);
    if (c.kind == Case::kLink) std::filesystem::create_symlink(outside.Native("target"), path);
    else if (c.kind == Case::kFolder) std::filesystem::create_directory(path);
    else WriteFile(path, "left");
    if (c.kind == Case::kOld) {
      std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
    }
  }
  Call("saveData", {"P1", "S1", "{}"});
  EXPECT_TRUE(Flag("saveFile", {PagePath("offlineResult\\result_7.json"), "{}"}));
  for (const Case& c : cases) {
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(program.Native(c.path))), !c.removed) << c.path;
  }
  EXPECT_EQ(ReadFile(outside.Native("target")), "outside");
  EXPECT_EQ(ReadFile(program.Native("exam_data/P1/S1/data.sav")), "{}");
  EXPECT_EQ(boxes.Count(), 0u);
}

// A disk that cannot hold the new text (a file-size limit stands in for a
// full disk): the save fails as a failed save does, and the old text stays
// whole, with no part of the new one left beside it.
TEST_F(DataMethods, ASaveTheDiskCannotHoldLeavesTheOldTextWhole) {
  const SavedText old = TextOf(20 * 1024, 'o');
  const SavedText big = TextOf(100 * 1024, 'n');
  const std::string result = PagePath("offlineResult\\result_7.json");
  Call("saveData", {"P1", "S1", old.page});
  EXPECT_TRUE(Flag("saveFile", {result, old.page}));

  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit limited = saved;
  limited.rlim_cur = 64 * 1024;
  const auto previous = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  Call("saveData", {"P1", "S1", big.page});
  const bool resultSaved = Flag("saveFile", {result, big.page});
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);

  EXPECT_FALSE(resultSaved);
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].caption, platform::Utf8ToAnsi("파일 저장 오류"));
  EXPECT_EQ(ReadFile(program.Native("exam_data/P1/S1/data.sav")), old.disk);
  EXPECT_EQ(Text("loadData", {"P1", "S1"}), old.page);
  EXPECT_EQ(ReadFile(program.Native("offlineResult/result_7.json")), old.disk);
  EXPECT_EQ(testsupport::RunOutput("cd " + testsupport::Q(program.Native()) + " && ls -A exam_data/P1/S1 offlineResult"),
            "exam_data/P1/S1:\ndata.sav\ndata.sav.reserve\n\nofflineResult:\nresult_7.json\n");
}

// exam_data and offlineResult are writable by every examinee account: a link
// planted there (as the file, or as a folder below exam_data) is never
// followed, neither to write nor to read; what is outside stays as it was.
TEST_F(DataMethods, LinksPlantedInTheExamDataAreNeverFollowed) {
  const testsupport::TempDir outside;
  WriteFile(outside.Native("secret.txt"), "secret");
  ASSERT_EQ(::mkdir(outside.Native("folder").c_str(), 0777), 0);
  struct Case {
    const char* what;
    const char* link;    // below the program folder
    std::string target;  // native
  };
  const Case cases[] = {
      {"data.sav", "exam_data/P1/S1/data.sav", outside.Native("secret.txt")},
      {"the examinee's folder", "exam_data/P1/S1", outside.Native("folder")},
      {"the plan's folder", "exam_data/P1", outside.Native("folder")},
      {"the offline result", "offlineResult/result_7.json", outside.Native("secret.txt")},
      {"the log file", "exam_data/P1/S1/log/vwr_log.txt", outside.Native("secret.txt")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::Run("rm -rf " + testsupport::Q(program.Native("exam_data")) + " " +
                     testsupport::Q(program.Native("offlineResult")));
    const std::string link = program.Native(c.link);
    testsupport::Run("mkdir -p " + testsupport::Q(link.substr(0, link.rfind('/'))));
    ASSERT_EQ(::symlink(c.target.c_str(), link.c_str()), 0);
    boxes.Clear();
    Call("saveData", {"P1", "S1", "{\"page\":1}"});
    EXPECT_NE(Text("loadData", {"P1", "S1"}), "secret\n");
    const bool resultSaved = Flag("saveFile", {PagePath("offlineResult\\result_7.json"), "{}"});
    if (std::string(c.link).find("offlineResult") != std::string::npos) {
      EXPECT_FALSE(resultSaved);
    }
    EXPECT_NE(Text("loadFile", {PagePath(c.link)}), "secret");
    Call("setLogPath", {PagePath("exam_data\\P1\\S1\\log\\vwr_log.txt")});
    Call("eventLog", {"App Event", "line"});
    Call("setLogPath", {""});
    EXPECT_EQ(ReadFile(outside.Native("secret.txt")), "secret");
    EXPECT_EQ(testsupport::RunOutput("ls -A " + testsupport::Q(outside.Native("folder"))), "");
    // The link is left in place, not replaced.
    struct stat st {};
    EXPECT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
  }
}

// What the viewer makes in the exam data is not readable by other users:
// no access bits for others on files or folders, whatever the umask.
TEST_F(DataMethods, FilesAndFoldersMadeInTheExamDataAreNotForOthers) {
  // The usual umask takes the group's write bit; the other examinee
  // accounts of the group must still write what this one made.
  const mode_t umask = ::umask(022);
  Call("saveData", {"P1", "S1", "{}"});
  EXPECT_TRUE(Flag("saveFile", {PagePath("offlineResult\\result_7.json"), "{}"}));
  EXPECT_TRUE(Flag("saveFile", {PagePath("exam_data\\P1\\S1\\answers\\q1.txt"), "1"}));
  Call("setLogPath", {PagePath("exam_data\\P1\\S1\\log\\vwr_log.txt")});
  Call("eventLog", {"App Event", "line"});
  Call("setLogPath", {""});
  Call("eventLog", {"App Event", "daily"});
  WriteFile(program.Native("source.bin"), "x");
  ::chmod(program.Native("source.bin").c_str(), 0644);
  EXPECT_TRUE(Flag("copyFile", {PagePath("source.bin"), PagePath("exam_data\\offline.zip")}));
  for (const char* made : {"exam_data/P1", "exam_data/P1/S1", "exam_data/P1/S1/data.sav", "offlineResult/result_7.json",
                           "exam_data/P1/S1/answers", "exam_data/P1/S1/answers/q1.txt", "exam_data/P1/S1/log",
                           "exam_data/P1/S1/log/vwr_log.txt", "exam_data/offline.zip", "log/20240315_event.log"}) {
    struct stat st {};
    ASSERT_EQ(::stat(program.Native(made).c_str(), &st), 0) << made;
    EXPECT_EQ(st.st_mode & 0777, S_ISDIR(st.st_mode) ? 0770u : 0660u) << made << ": " << std::oct
                                                                      << (st.st_mode & 07777);
  }
  // Outside them, the usual modes.
  ::umask(umask);
  struct stat st {};
  ASSERT_EQ(::stat(program.Native("source.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(DataMethods, TextFilesReadAsUtf8JoinedOrAsAnsiLines) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string utf8;  // loadFile's ANSI result
    std::string ansi;  // loadAnsiFile's ANSI result
  };
  const std::string koreanUtf8Lines = kKorean + "\r\n" + kKorean + "\r\n";
  const std::string koreanAnsiLines = kKoreanAnsi + "\r\n" + kKoreanAnsi;
  const Case cases[] = {
      {"UTF-8 with BOM, CR LF", "\xEF\xBB\xBF" "A\r\nB\r\n", "AB", "\xEF\xBB\xBF" "A\nB\n"},
      {"without BOM", "A\r\nB\r\n", "AB", "A\nB\n"},
      {"LF endings, last line open", "A\nB", "AB", "A\nB\n"},
      {"BOM alone", "\xEF\xBB\xBF", "", "\xEF\xBB\xBF\n"},
      {"BOM bytes later are text", "A\xEF\xBB\xBF", "A?", "A\xEF\xBB\xBF\n"},
      {"Korean UTF-8 lines", koreanUtf8Lines, kKoreanAnsi + kKoreanAnsi, platform::Utf8ToAnsi("")},
      {"Korean ANSI lines", koreanAnsiLines, "", kKoreanAnsi + "\n" + kKoreanAnsi + "\n"},
      {"lone CR stays", "A\rB", "A\rB", "A\rB\n"},
      {"empty lines", "\r\n\r\n", "", "\n\n"},
      {"a line ends at a zero", std::string("A\0x\r\nB", 7), "AB", "A\nB\n"},
      {"so does a last line", std::string("A\r\nB\0yz", 8), "AB", "A\nB\n"},
      {"empty file", "", "", ""},
  };
  for (const Case& c : cases) {
    WriteFile(program.Native("text.txt"), c.bytes);
    // UTF-8 read of ANSI Korean and ANSI read of UTF-8 Korean give '?'s; not compared.
    if (c.bytes != koreanAnsiLines) {
      EXPECT_EQ(Text("loadFile", {PagePath("text.txt")}), platform::AnsiToUtf8(c.utf8)) << c.what;
    }
    if (c.bytes != koreanUtf8Lines) {
      EXPECT_EQ(Text("loadAnsiFile", {PagePath("text.txt")}), platform::AnsiToUtf8(c.ansi)) << c.what;
    }
  }
}

// The host takes text arguments as C strings: a text ends at its first zero
// character. A path keeps it, and is refused for it, never cut to the file
// named before the zero.
TEST_F(DataMethods, TextArgumentsEndAtTheirFirstZero) {
  const std::string zero(1, '\0');
  Call("saveData", {"P1", "S1", "abc" + zero + "def"});
  EXPECT_EQ(ReadFile(program.Native("exam_data/P1/S1/data.sav")), "abc");
  EXPECT_EQ(Text("loadData", {"P1", "S1"}), "abc\n");

  Call("setSessionData", {"key" + zero + "tail", "value" + zero + "tail"});
  EXPECT_EQ(Text("getSessionData", {"key"}), "value");
  EXPECT_EQ(Text("getSessionData", {"key" + zero + "other"}), "value");

  EXPECT_TRUE(Flag("saveFile", {PagePath("answer.txt"), kKorean + zero + "tail"}));
  EXPECT_EQ(ReadFile(program.Native("answer.txt")), kKorean);

  Call("eventLog", {"App" + zero + "x", "line" + zero + "tail"});
  EXPECT_EQ(Daily(), Line("App", "line"));

  // Paths and folder names keep the zero and are refused.
  EXPECT_FALSE(Flag("saveFile", {PagePath("answer.txt") + zero + "x", "new"}));
  EXPECT_EQ(ReadFile(program.Native("answer.txt")), kKorean);
  EXPECT_EQ(Text("loadFile", {PagePath("answer.txt") + zero + "x"}), "");
  EXPECT_FALSE(Flag("checkFile", {PagePath("answer.txt") + zero + "x"}));
  EXPECT_EQ(Text("loadData", {"P1" + zero + "x", "S1"}), "");
  EXPECT_EQ(boxes.Count(), 0u);
}

// Runs the calls in a child process that a call which never returns cannot
// outlive: an alarm ends it after `seconds`. The answer is the child's exit
// code (the calls' count of wrong answers, each told on standard error), or
// -1 when the alarm ended it.
int InChildWithin(unsigned seconds, const std::function<int()>& calls) {
  const pid_t child = ::fork();
  if (child < 0) return -2;
  if (child == 0) {
    ::alarm(seconds);
    platform::SetUiThread();
    ::_exit(calls());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Methods that read a file take regular files only: a FIFO (whose open would
// wait for a writer, with the window's thread) and a device (which is not a
// file: /dev/null would copy as an empty one) are refused at once, as a file
// that cannot be opened is.
TEST_F(DataMethods, PipesAndDevicesAreNotReadAsFiles) {
  ASSERT_EQ(::mkfifo(program.Native("pipe.txt").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(program.Native("pipe.bin").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(program.Native("archive.zip").c_str(), 0600), 0);
  ASSERT_TRUE(platform::fs::CreateDirectory(program.Ansi("exam_data")));
  ASSERT_TRUE(platform::fs::CreateDirectory(program.Ansi("exam_data\\P1")));
  ASSERT_TRUE(platform::fs::CreateDirectory(program.Ansi("exam_data\\P1\\S1")));
  ASSERT_EQ(::mkfifo(program.Native("exam_data/P1/S1/data.sav").c_str(), 0600), 0);
  const int wrong = InChildWithin(30, [&] {
    int count = 0;
    const auto expect = [&](bool right, const std::string& what) {
      if (!right) {
        std::fprintf(stderr, "wrong: %s\n", what.c_str());
        ++count;
      }
    };
    for (const std::string& path : {PagePath("pipe.txt"), std::string("/dev/null")}) {
      expect(Text("loadFile", {path}).empty(), "loadFile " + path);
      expect(Text("loadAnsiFile", {path}).empty(), "loadAnsiFile " + path);
      expect(!Flag("copyFile", {path, PagePath("copy.txt")}), "copyFile " + path);
      expect(!Exists(program.Native("copy.txt")), "copyFile made a copy of " + path);
    }
    expect(Text("loadData", {"P1", "S1"}).empty(), "loadData from a FIFO");
    expect(!Flag("decryptOfflinePkgFile", {PagePath("pipe.bin"), std::string(64, '0')}), "decryptOfflinePkgFile");
    Call("unzipFile", {PagePath("archive.zip")});
    expect(!Exists(program.Native("archive/test.json")), "unzipFile");
    return count;
  });
  EXPECT_EQ(wrong, 0) << (wrong == -1 ? "a call waited for a writer of the FIFO" : "wrong answers");
}

// loadAnsiFile of a large file needs about the file's size in memory: the
// file is read once into the buffer that becomes the page's text. The peak
// is measured in a child process (its resident high-water mark, reset just
// before the call).
// As large as a page may read.
TEST_F(DataMethods, ALargeAnsiFileIsReadWithinAboutItsOwnSize) {
  constexpr std::size_t kSize = kPageReadLimit;
  const std::string line = kKoreanAnsi + " 0123456789 abcdefghij ABCDEFGHIJ\r\n";
  {
    std::string bytes;
    bytes.reserve(kSize);
    while (bytes.size() + line.size() <= kSize) bytes += line;
    WriteFile(program.Native("large.txt"), bytes);
  }
  const std::size_t size = kSize / line.size() * line.size();
  const std::size_t expected = size / line.size() * (line.size() - 1);
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const int status = InChildWithin(120, [&] {
    // Written, then read back: the peak since the reset.
    const auto highWaterKiB = [](const char* field) {
      std::FILE* in = std::fopen("/proc/self/status", "r");
      long kib = -1;
      char text[256];
      while (in && std::fgets(text, sizeof text, in)) {
        if (std::strncmp(text, field, std::strlen(field)) == 0) kib = std::atol(text + std::strlen(field));
      }
      if (in) std::fclose(in);
      return kib;
    };
    std::FILE* reset = std::fopen("/proc/self/clear_refs", "w");
    if (!reset) return 2;
    std::fputs("5", reset);
    std::fclose(reset);
    const long before = highWaterKiB("VmRSS:");
    const std::string text = view->loadAnsiFile(program.Ansi("large.txt"));
    const long peak = highWaterKiB("VmHWM:");
    const long used = peak - before;
    (void)!::write(report[1], &used, sizeof used);
    return text.size() == expected ? 0 : 1;
  });
  ::close(report[1]);
  long usedKiB = -1;
  ASSERT_EQ(::read(report[0], &usedKiB, sizeof usedKiB), static_cast<ssize_t>(sizeof usedKiB));
  ::close(report[0]);
  EXPECT_EQ(status, 0);
  // The file's size once, and a half of it for the allocator's and the
  // sanitizers' own; reading it twice over would not fit.
  EXPECT_LT(static_cast<std::size_t>(usedKiB) * 1024, size + size / 2) << usedKiB << " KiB for " << size << " bytes";
}

// What a page reads is held in memory whole, on the page's thread: a file
// past the limit (a package entry or a user.json unpacked huge) reads as ""
// at once, not a byte of it read, with an App Error line that names it; one
// at the limit is read.
TEST_F(DataMethods, ReadsAPageAsksForAreBounded) {
  const auto bytesRead = [] {
    std::FILE* in = std::fopen("/proc/self/io", "r");
    unsigned long long count = 0;
    char text[256];
    while (in && std::fgets(text, sizeof text, in)) {
      if (std::strncmp(text, "rchar:", 6) == 0) count = std::strtoull(text + 6, nullptr, 10);
    }
    if (in) std::fclose(in);
    return count;
  };
  struct Case {
    const char* what;
    std::uint64_t size;  // "A" CR LF, then zeros (a sparse file)
    bool read;
  };
  const Case cases[] = {
      {"at the limit", kPageReadLimit, true},
      {"one byte past it", kPageReadLimit + 1, false},
      {"a gibibyte", std::uint64_t{1} << 30, false},
  };
  const std::string savedState = program.Native("exam_data/P1/S1/data.sav");
  std::filesystem::create_directories(program.Native("exam_data/P1/S1"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& file : {program.Native("big.json"), savedState}) {
      WriteFile(file, "A\r\n");
      std::filesystem::resize_file(file, c.size);
    }
    struct Read {
      const char* method;
      std::vector<std::string> args;
      const char* text;  // when read
    };
    const Read reads[] = {
        {"loadFile", {PagePath("big.json")}, "A"},
        {"loadAnsiFile", {PagePath("big.json")}, "A\n\n"},
        {"loadData", {"P1", "S1"}, "A\n\n"},
    };
    for (const Read& r : reads) {
      SCOPED_TRACE(r.method);
      const std::string refusal = "] " + std::string(r.method) + " refused: ";
      const auto refusals = [&] {
        const std::string daily = Daily();
        std::size_t count = 0;
        for (std::size_t at = 0; (at = daily.find(refusal, at)) != std::string::npos; ++at) ++count;
        return count;
      };
      const std::size_t refusedBefore = refusals();
      const unsigned long long before = bytesRead();
      const std::string text = Text(r.method, r.args);
      const unsigned long long read = bytesRead() - before;
      EXPECT_EQ(text, c.read ? r.text : "");
      if (!c.read) {
        EXPECT_LT(read, 1u << 20);
      }
      EXPECT_EQ(refusals() - refusedBefore, c.read ? 0u : 1u);
    }
  }
  const std::string daily = Daily();
  EXPECT_NE(daily.find(Line("App Error", "loadFile refused: " + program.Ansi("big.json") + " holds 67108865 bytes, "
                                         "more than the 64 MiB a page may read")),
            std::string::npos)
      << daily;
  EXPECT_NE(daily.find("loadData refused: " + program.Ansi("exam_data/P1/S1/data.sav") + " holds 1073741824 bytes"),
            std::string::npos)
      << daily;
  EXPECT_NE(daily.find("loadAnsiFile refused: "), std::string::npos);
}

TEST_F(DataMethods, FilesThatCannotBeOpenedReadAsEmpty) {
  WriteFile(program.Native("held.txt"), "A\r\n");
  ASSERT_EQ(::mkdir(program.Native("folder").c_str(), 0777), 0);
  platform::fs::File holder;
  ASSERT_TRUE(holder.Open(program.Ansi("held.txt"), platform::fs::File::kRead, platform::fs::File::kShareRead,
                          platform::fs::File::kOpenExisting));
  const std::string paths[] = {PagePath("missing.txt"), PagePath("no\\such\\file.txt"), PagePath("folder"),
                               PagePath("held.txt"), ""};
  for (const std::string& path : paths) {
    EXPECT_EQ(Text("loadFile", {path}), "") << path;
    EXPECT_EQ(Text("loadAnsiFile", {path}), "") << path;
  }
}

TEST_F(DataMethods, SaveFileWritesUtf8WithoutBomInTextModeAndMakesItsFolders) {
  const std::string path = PagePath("exam_data\\P1/S1\\answers\\q1.txt");
  EXPECT_TRUE(Flag("saveFile", {path, kKorean + "\n2"}));
  EXPECT_EQ(ReadFile(program.Native("exam_data/P1/S1/answers/q1.txt")), kKorean + "\r\n2");
  EXPECT_EQ(Text("loadFile", {path}), kKorean + "2");
  // Replacing a longer file leaves nothing of it.
  EXPECT_TRUE(Flag("saveFile", {path, "x"}));
  EXPECT_EQ(ReadFile(program.Native("exam_data/P1/S1/answers/q1.txt")), "x");

  ASSERT_EQ(::mkdir(program.Native("folder").c_str(), 0777), 0);
  WriteFile(program.Native("readonly.txt"), "keep");
  ASSERT_EQ(::chmod(program.Native("readonly.txt").c_str(), 0444), 0);
  EXPECT_FALSE(Flag("saveFile", {PagePath("folder"), "x"}));
  EXPECT_FALSE(Flag("saveFile", {PagePath("readonly.txt"), "x"}));
  EXPECT_EQ(ReadFile(program.Native("readonly.txt")), "keep");
  EXPECT_EQ(boxes.Count(), 0u);
}

// Installed, the program folder's exam_data, offlineResult and log are
// relative links to the system's data folders: everything the pages keep
// goes through them, without a box.
TEST_F(DataMethods, TheDataFoldersMayBeLinksToFoldersElsewhere) {
  const testsupport::TempDir var;
  const char* folders[] = {"exam_data", "offlineResult", "log"};
  for (const char* name : folders) {
    ASSERT_EQ(::mkdir(var.Native(name).c_str(), 02770), 0);
    const std::string relative = std::filesystem::relative(var.Native(name), program.Native()).string();
    ASSERT_EQ(::symlink(relative.c_str(), program.Native(name).c_str()), 0);
  }
  Call("saveData", {"P1", "S1", "{\"page\":1}"});
  EXPECT_EQ(Text("loadData", {"P1", "S1"}), "{\"page\":1}\n");
  EXPECT_TRUE(Flag("saveFile", {PagePath("offlineResult\\result_7.json"), "{}"}));
  Call("setLogPath", {PagePath("exam_data\\P1\\S1\\log\\vwr_log.txt")});
  Call("eventLog", {"App Event", "page"});
  Call("setLogPath", {""});
  Call("eventLog", {"App Event", "daily"});

  EXPECT_EQ(boxes.Count(), 0u);
  EXPECT_EQ(ReadFile(var.Native("exam_data/P1/S1/data.sav")), "{\"page\":1}");
  EXPECT_EQ(ReadFile(var.Native("offlineResult/result_7.json")), "{}");
  EXPECT_EQ(ReadFile(var.Native("exam_data/P1/S1/log/vwr_log.txt")), Line("App Event", "page"));
  EXPECT_EQ(ReadFile(var.Native("log/20240315_event.log")), Line("App Event", "daily"));
  for (const char* name : folders) {
    EXPECT_TRUE(std::filesystem::is_symlink(program.Native(name))) << name;
  }
}

TEST_F(DataMethods, PageLinesGoToTheLogPathWhileOneIsSet) {
  Call("eventLog", {"App Event", "first"});
  const std::string file = PagePath("exam_data/P1\\S1/log\\vwr_log.txt");
  Call("setLogPath", {file});
  Call("eventLog", {"App Error", kKorean + " 100%s"});
  Call("setLogPath", {""});
  Call("eventLog", {"App Event", "third"});
  EXPECT_EQ(Daily(), Line("App Event", "first") + Line("App Event", "third"));
  EXPECT_EQ(ReadFile(program.Native("exam_data/P1/S1/log/vwr_log.txt")), Line("App Error", kKoreanAnsi + " 100%s"));
}

TEST_F(DataMethods, DeletionsAreLoggedAndFailuresToo) {
  WriteFile(program.Native("a.txt"), "x");
  WriteFile(program.Native("tree/sub/b.txt"), "x");
  WriteFile(program.Native("readonly/c.txt"), "x");
  ASSERT_EQ(::chmod(program.Native("readonly/c.txt").c_str(), 0444), 0);
  struct Case {
    const char* method;
    std::string path;  // ANSI
    bool fails;
    const char* event;
    const char* error;
  };
  const Case cases[] = {
      {"deleteFile", program.Ansi("a.txt"), false, "File Delete (", "File Delete Failed("},
      {"deleteFile", program.Ansi("missing.txt"), true, "File Delete (", "File Delete Failed("},
      {"deleteFile", program.Ansi(kKorean + ".txt"), true, "File Delete (", "File Delete Failed("},
      {"deleteDirectory", program.Ansi("tree"), false, "Directory Delete (", "Directory Delete Failed("},
      {"deleteDirectory", program.Ansi("missing"), true, "Directory Delete (", "Directory Delete Failed("},
      {"deleteDirectory", program.Ansi("readonly"), false, "Directory Delete (", "Directory Delete Failed("},
  };
  std::string expected;
  for (const Case& c : cases) {
    Call(c.method, {platform::AnsiToUtf8(c.path)});
    expected += Line("App Event", c.event + c.path + ")");
    if (c.fails) expected += Line("App Error", c.error + c.path + ")");
  }
  EXPECT_EQ(Daily(), expected);
  EXPECT_FALSE(Exists(program.Native("a.txt")));
  EXPECT_FALSE(Exists(program.Native("tree")));
  EXPECT_FALSE(Exists(program.Native("readonly")));

  // With a log path set, both lines go there.
  Call("setLogPath", {PagePath("log\\vwr_log.txt")});
  Call("deleteFile", {PagePath("gone.txt")});
  EXPECT_EQ(ReadFile(program.Native("log/vwr_log.txt")),
            Line("App Event", "File Delete (" + program.Ansi("gone.txt") + ")") +
                Line("App Error", "File Delete Failed(" + program.Ansi("gone.txt") + ")"));
}

TEST_F(DataMethods, SessionStoreKeepsValuesByKey) {
  EXPECT_EQ(Text("getSessionData", {"session"}), "");
  Call("setSessionData", {"session", "{\"name\":\"" + kKorean + "\"}"});
  Call("setSessionData", {"other", "1"});
  Call("setSessionData", {"other", "2"});
  EXPECT_EQ(Text("getSessionData", {"session"}), "{\"name\":\"" + kKorean + "\"}");
  EXPECT_EQ(Text("getSessionData", {"other"}), "2");
  EXPECT_EQ(Text("getSessionData", {"Session"}), "");
  Call("clearSessionData");
  EXPECT_EQ(Text("getSessionData", {"session"}), "");
  EXPECT_EQ(Text("getSessionData", {"other"}), "");
  // Nothing of the store reaches the disk.
  EXPECT_FALSE(Exists(program.Native("exam_data")));
}

TEST_F(DataMethods, CopyReplacesAndMakesFoldersCheckSeesFilesAndFolders) {
  WriteFile(program.Native("src.bin"), std::string("a\r\nb\0c", 6));
  EXPECT_TRUE(Flag("copyFile", {PagePath("src.bin"), PagePath("new\\folder\\dst.bin")}));
  EXPECT_EQ(ReadFile(program.Native("new/folder/dst.bin")), std::string("a\r\nb\0c", 6));
  WriteFile(program.Native("old.bin"), "something longer");
  EXPECT_TRUE(Flag("copyFile", {PagePath("src.bin"), PagePath("old.bin")}));
  EXPECT_EQ(ReadFile(program.Native("old.bin")), std::string("a\r\nb\0c", 6));
  EXPECT_FALSE(Flag("copyFile", {PagePath("missing.bin"), PagePath("x.bin")}));
  EXPECT_FALSE(Exists(program.Native("x.bin")));
  EXPECT_FALSE(Flag("copyFile", {PagePath("src.bin"), PagePath("src.bin")}));
  EXPECT_EQ(ReadFile(program.Native("src.bin")), std::string("a\r\nb\0c", 6));

  struct Case {
    std::string path;
    bool exists;
  };
  const Case cases[] = {
      {PagePath("src.bin"), true}, {PagePath("new"), true},         {PagePath("new\\"), true},
      {PagePath("new/folder/dst.bin"), true}, {PagePath("nope"), false}, {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Flag("checkFile", {c.path}), c.exists) << c.path;
}

TEST_F(DataMethods, MoveClearsTheDestinationFirst) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> before;  // native name, content ("/" ends a folder)
    std::string source;
    std::string destination;
    std::vector<std::pair<std::string, std::string>> after;  // name, content ("" = absent)
  };
  const Case cases[] = {
      {"onto a folder with content",
       {{"s.txt", "S"}, {"d/inner/x.txt", "X"}},
       "s.txt", "d",
       {{"d", "S"}, {"s.txt", ""}}},
      {"onto a file", {{"s.txt", "S"}, {"d.txt", "D"}}, "s.txt", "d.txt", {{"d.txt", "S"}, {"s.txt", ""}}},
      {"to a new name", {{"s.txt", "S"}}, "s.txt", "n.txt", {{"n.txt", "S"}, {"s.txt", ""}}},
      {"a folder onto a file", {{"f/a.txt", "A"}, {"d.txt", "D"}}, "f", "d.txt", {{"d.txt/a.txt", "A"}}},
      {"missing source leaves the cleared destination", {{"d.txt", "D"}}, "missing", "d.txt", {{"d.txt", ""}}},
      {"onto itself", {{"s.txt", "S"}}, "s.txt", "s.txt", {{"s.txt", "S"}}},
      {"onto itself by the other separator", {{"f/s.txt", "S"}}, "f/s.txt", "f\\s.txt", {{"f/s.txt", "S"}}},
      {"onto its own folder", {{"f/s.txt", "S"}, {"f/t.txt", "T"}}, "f\\s.txt", "f", {{"f/s.txt", "S"}, {"f/t.txt", "T"}}},
  };
  for (const Case& c : cases) {
    testsupport::ProgramFolder folder;
    for (const auto& [name, content] : c.before) WriteFile(folder.Native(name), content);
    Call("moveFile", {platform::AnsiToUtf8(folder.Ansi(c.source)), platform::AnsiToUtf8(folder.Ansi(c.destination))});
    for (const auto& [name, content] : c.after) {
      if (content.empty()) {
        EXPECT_FALSE(Exists(folder.Native(name))) << c.what << ": " << name;
      } else {
        EXPECT_EQ(ReadFile(folder.Native(name)), content) << c.what << ": " << name;
      }
    }
  }
}

// Paths that the file system cannot take fail the way any failing path does.
TEST_F(DataMethods, PathsTheFileSystemCannotTakeFailQuietly) {
  WriteFile(program.Native("file"), "kept");
  const std::string zero = PagePath("file") + std::string(1, '\0') + ".txt";
  const std::string longName = PagePath(std::string(300, 'n') + ".txt");
  for (const std::string& path : {zero, longName}) {
    EXPECT_FALSE(Flag("saveFile", {path, "x"}));
    EXPECT_EQ(Text("loadFile", {path}), "");
    EXPECT_EQ(Text("loadAnsiFile", {path}), "");
    EXPECT_FALSE(Flag("checkFile", {path}));
    EXPECT_FALSE(Flag("copyFile", {PagePath("file"), path}));
    EXPECT_FALSE(Flag("copyFile", {path, PagePath("copy")}));
    Call("moveFile", {path, PagePath("moved")});
    Call("moveFile", {PagePath("file"), path});
    Call("deleteFile", {path});
    Call("deleteDirectory", {path});
  }
  EXPECT_EQ(ReadFile(program.Native("file")), "kept");
  EXPECT_FALSE(Exists(program.Native("copy")));
  EXPECT_FALSE(Exists(program.Native("moved")));
  // Each deletion wrote its two lines.
  const std::string log = Daily();
  std::size_t failures = 0;
  for (std::size_t at = log.find("[App Error"); at != std::string::npos; at = log.find("[App Error", at + 1)) {
    ++failures;
  }
  EXPECT_EQ(failures, 4u);
  EXPECT_EQ(boxes.Count(), 0u);
}

}  // namespace
