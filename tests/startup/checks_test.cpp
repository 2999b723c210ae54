// The start-up checks and the exit's log clean-up, each as a table.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "ExamoraApp.h"
#include "LockDownState.h"
#include "StartupFixture.h"
#include "platform/devices.h"
#include "platform/instance.h"

namespace {

using namespace startuptest;
using platform::BlockDevice;
using platform::DriveType;

// Fixture for the start-up checks; besides what it inherits, it only adds a way to feed the
// forbidden-process loader a file's text and to print what came back.
class ChecksTest : public Machine {
 protected:
  // Writes the text as the program folder's proclist and runs the real loader on it, so every case
  // goes through the file-reading path; each call overwrites the file, and the list starts empty
  // so only this load's entries come back.
  std::vector<ForbiddenProcessEntry> Load(const std::string& proclist) {
    testsupport::WriteFile(program.Native("proclist"), proclist);
    std::vector<ForbiddenProcessEntry> list;
    LoadForbiddenProcessList(list);
    return list;
  }
  // Prints each entry as [image|shown] with nothing trimmed, so one string comparison checks the
  // count, the order, both fields and any blank or control character; an empty list gives "".
  static std::string Joined(const std::vector<ForbiddenProcessEntry>& list) {
    std::string text;
    for (const auto& e : list) text += "[" + e.imageName + "|" + e.shownName + "]";
    return text;
  }
};

// In the second case the leading blank keeps " --x" from being a comment, a lone "-" has one field
// and is dropped, and "--" is a comment. In the third, a blank line and a one-field line give
// nothing, while "," gives an entry with both names empty. A carriage return is dropped only right
// before a line feed. A byte-order mark is not stripped, so the dashes after it no longer start
// the line.
TEST_F(ChecksTest, ProclistLinesAsTheListRulesReadThem) {
  struct Case {
    const char* name;
    std::string file;
    std::string entries;
  } cases[] = {
      {"comment then entry", "-- image,shown\r\nteamviewer,TeamViewer\r\n", "[teamviewer|TeamViewer]"},
      {"comment needs two dashes at the very start", " --x,y\n-x,y\n-\n--\n", "[ --x|y][-x|y]"},
      {"one field is no entry", "onlyname\n\n,\n", "[|]"},
      {"further fields ignored, blanks kept", "a.exe , Shown A ,third,fourth\n", "[a.exe | Shown A ]"},
      {"quoted comma kept, quotes dropped", "obs,\"OBS, recorder\"\n", "[obs|OBS, recorder]"},
      {"escapes", "a\\,b,c\\\\d\\\"e\\nf\n", "[a,b|c\\d\"e\nf]"},
      {"duplicates kept in file order", "x,1\nx,2\n", "[x|1][x|2]"},
      {"last line without line feed", "x,1\ny,2", "[x|1][y|2]"},
      {"a lone carriage return stays", "x\r,1\n", "[x\r|1]"},
      {"a UTF-8 mark makes a comment a normal line", "\xEF\xBB\xBF--a,b\n", "[\xEF\xBB\xBF--a|b]"},
      {"empty file", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Joined(Load(c.file)), c.entries);
  }
  // None of these lines is rejected, so the loader must have written nothing to the day's log.
  EXPECT_EQ(DailyLog(), "");
}

// An unknown escape and a backslash at the end of a line are each rejected, while the lines around
// them still load; the logged line number counts from 1, so the middle line is 2.
TEST_F(ChecksTest, ARejectedProclistLineIsSkippedAndLogged) {
  struct Case {
    const char* line;
  } cases[] = {{"bad\\q,Shown"}, {"bad,Shown\\"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The log grows across the loop's cases, so only the part appended by this load is searched.
    const std::string before = DailyLog();
    EXPECT_EQ(Joined(Load(std::string("first,1\n") + c.line + "\nlast,2\n")), "[first|1][last|2]");
    const std::string added = DailyLog().substr(before.size());
    EXPECT_NE(added.find("[App Error ("), std::string::npos) << added;
    EXPECT_NE(added.find("proclist line 2 skipped"), std::string::npos) << added;
  }
}

TEST_F(ChecksTest, MissingProclistGivesAnEmptyList) {
  std::vector<ForbiddenProcessEntry> list;
  LoadForbiddenProcessList(list);
  EXPECT_TRUE(list.empty());
}

// The first line is a comment and the first entry is not running; the second and third both run,
// and the earlier of them in the file names the program, whatever order the process list gives.
TEST_F(ChecksTest, TheFirstRunningEntryInFileOrderNamesTheProgram) {
  const auto list = Load("--\nnotepad,Never\nOBS,First\nbash,Second\n");
  std::string shown;
  processes.Set({"bash", "obs"});
  EXPECT_TRUE(FindRunningForbiddenProcess(list, shown));
  EXPECT_EQ(shown, "First");  // image names compare without regard to case
  // With no entry running, the call returns false and leaves the out-parameter as it found it.
  processes.Set({"init"});
  shown = "unchanged";
  EXPECT_FALSE(FindRunningForbiddenProcess(list, shown));
  EXPECT_EQ(shown, "unchanged");
}

// Each case expects either no box and TRUE, or exactly one box and FALSE; removable and optical
// drives with an empty file system hold no medium and pass. In the last case the removable drive
// without a file system is passed over, the optical one with a medium is the first hit, and the
// later removable drive never gets a message of its own.
TEST_F(ChecksTest, RemovableMediaWalk) {
  const std::string removable = Ansi("이동식 디스크가 연결되어 있습니다. 이동식 디스크를 제거하고 다시 실행해 주시기 바랍니다.");
  const std::string optical = Ansi("CD 혹은 DVD 드라이브에 매체가 들어있습니다. 매체를 제거하고 다시 실행해 주시기 바랍니다.");
  struct Case {
    const char* name;
    std::vector<BlockDevice> devices;
    std::string message;  // empty: passes
  } cases[] = {
      {"no drives", {}, ""},
      {"fixed disks with file systems", {{"nvme0n1p1", DriveType::kFixed, "ext4", "/"}}, ""},
      {"empty card reader and empty DVD drive",
       {{"mmcblk0", DriveType::kRemovable, "", "/dev/mmcblk0"}, {"sr0", DriveType::kOptical, "", "/dev/sr0"}},
       ""},
      {"USB disk with a file system", {{"sdb1", DriveType::kRemovable, "vfat", "/media/usb"}}, removable},
      {"DVD with a medium", {{"sr0", DriveType::kOptical, "iso9660", "/media/cdrom"}}, optical},
      {"the first hit alone speaks",
       {{"sda1", DriveType::kFixed, "ext4", "/"},
        {"sdb1", DriveType::kRemovable, "", ""},
        {"sr0", DriveType::kOptical, "udf", ""},
        {"sr1", DriveType::kRemovable, "vfat", ""}},
       optical},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Boxes recorded by an earlier case would otherwise be counted again.
    boxes.Clear();
    devices.Set(c.devices);
    EXPECT_EQ(CheckRemovableMedia(), c.message.empty() ? TRUE : FALSE);
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), c.message.empty() ? 0u : 1u);
    if (!c.message.empty()) {
      EXPECT_EQ(shown[0].text, c.message);
      EXPECT_EQ(shown[0].caption, "Examora");
      EXPECT_EQ(shown[0].type, platform::MB_OK | platform::MB_ICONEXCLAMATION);
    }
  }
}

// The table shows the rules. A device holding the system is fixed even when it is flagged
// removable, sits on USB, or is a thumb or SD card. Otherwise the kernel's removable flag, ID_BUS
// usb, or ID_DRIVE_THUMB, ID_DRIVE_FLASH_SD or ID_DRIVE_FLASH_CF set to "1" makes it removable, as
// does card type SD. Card type MMC does not, and sdi shows that "0" does not count. sr0 with no
// properties, or a record with ID_CDROM, is optical even when flagged removable.
TEST(BlockDeviceClassification, FromUdevRecords) {
  using Properties = std::map<std::string, std::string>;
  // Each case is one udev record: the name, its properties, the kernel's removable attribute, the
  // card type and whether the device holds the system, followed by the type expected.
  struct Case {
    const char* name;
    Properties properties;
    bool removableAttribute;
    const char* cardType;
    bool holdsSystem;
    DriveType type;
  } cases[] = {
      {"sda", {{"ID_BUS", "ata"}}, false, "", false, DriveType::kFixed},
      {"nvme0n1p2", {{"ID_FS_TYPE", "ext4"}}, false, "", true, DriveType::kFixed},
      {"nvme1n1p1", {{"ID_FS_TYPE", "ntfs"}}, false, "", false, DriveType::kFixed},
      // The kernel's flag.
      {"sdc", {}, true, "", false, DriveType::kRemovable},
      // A USB stick or disk that reports fixed.
      {"sdb1", {{"ID_BUS", "usb"}, {"ID_FS_TYPE", "vfat"}}, false, "", false, DriveType::kRemovable},
      {"sdf", {{"ID_DRIVE_THUMB", "1"}}, false, "", false, DriveType::kRemovable},
      // Card readers by udev's names, and an SD card in a built-in slot.
      {"sdd", {{"ID_DRIVE_FLASH_SD", "1"}}, false, "", false, DriveType::kRemovable},
      {"sdg1", {{"ID_DRIVE_FLASH_CF", "1"}, {"ID_FS_TYPE", "vfat"}}, false, "", false, DriveType::kRemovable},
      {"mmcblk1p1", {{"ID_FS_TYPE", "exfat"}}, false, "SD", false, DriveType::kRemovable},
      // A laptop's eMMC, its system disk or not, and a PC booted from a USB
      // SSD: fixed, as Windows has them.
      {"mmcblk0p2", {{"ID_FS_TYPE", "ext4"}}, false, "MMC", true, DriveType::kFixed},
      {"mmcblk0p1", {{"ID_FS_TYPE", "vfat"}}, false, "MMC", false, DriveType::kFixed},
      {"sde2", {{"ID_BUS", "usb"}, {"ID_FS_TYPE", "ext4"}}, false, "", true, DriveType::kFixed},
      // A system disk that reports removable, on a card or a stick.
      {"sdh3", {{"ID_BUS", "usb"}, {"ID_DRIVE_THUMB", "1"}}, true, "", true, DriveType::kFixed},
      {"mmcblk2p2", {{"ID_DRIVE_FLASH_SD", "1"}}, true, "SD", true, DriveType::kFixed},
      {"sr0", {}, false, "", false, DriveType::kOptical},
      {"sde", {{"ID_CDROM", "1"}, {"ID_BUS", "usb"}}, true, "", false, DriveType::kOptical},
      {"sdi", {{"ID_DRIVE_FLASH_SD", "0"}}, false, "", false, DriveType::kFixed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BlockDevice device =
        platform::ClassifyBlockDevice({c.name, c.properties, c.removableAttribute, c.cardType, c.holdsSystem});
    EXPECT_EQ(device.type, c.type);
    EXPECT_EQ(device.name, c.name);
    // The file system is copied from ID_FS_TYPE and is empty when the property is absent, the
    // value the media walk above reads as no medium.
    const auto fs = c.properties.find("ID_FS_TYPE");
    EXPECT_EQ(device.fileSystem, fs == c.properties.end() ? "" : fs->second);
  }
}

// The disks beneath a block device, in a sysfs tree planted as the kernel
// lays it out: a partition's disk is its folder's; device-mapper volumes
// (LVM over an encrypted partition, a mirror over two disks) lead to the
// disks beneath them.
TEST(BlockDeviceClassification, SystemDisksThroughTheLayersAbove) {
  // A temporary folder stands in for /sys; folder makes a directory, and link makes a relative
  // symbolic link whose target resolves from the link's own folder, as in the kernel's tree.
  testsupport::TempDir sys;
  const auto folder = [&](const std::string& path) { std::filesystem::create_directories(sys.Native(path)); };
  const auto link = [&](const std::string& target, const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(sys.Native(path)).parent_path());
    std::filesystem::create_symlink(target, sys.Native(path));
  };
  // A partition file marks nvme0n1p3 and sda1 as partitions, so their disks are the folders that
  // hold them.
  folder("devices/pci/nvme0n1/nvme0n1p3");
  testsupport::WriteFile(sys.Native("devices/pci/nvme0n1/nvme0n1p3/partition"), "3\n");
  folder("devices/pci/nvme0n1/slaves");
  folder("devices/pci/sda/sda1");
  testsupport::WriteFile(sys.Native("devices/pci/sda/sda1/partition"), "1\n");
  folder("devices/pci/sdb");
  folder("devices/virtual/dm-0");  // crypt over nvme0n1p3
  link("../../../pci/nvme0n1/nvme0n1p3", "devices/virtual/dm-0/slaves/nvme0n1p3");
  folder("devices/virtual/dm-1");  // LVM over dm-0
  link("../../dm-0", "devices/virtual/dm-1/slaves/dm-0");
  folder("devices/virtual/md0");  // a mirror over sda1 and sdb
  link("../../../pci/sda/sda1", "devices/virtual/md0/slaves/sda1");
  link("../../../pci/sdb", "devices/virtual/md0/slaves/sdb");
  link("../../devices/pci/nvme0n1/nvme0n1p3", "dev/block/259:3");
  link("../../devices/pci/nvme0n1", "dev/block/259:0");
  link("../../devices/virtual/dm-1", "dev/block/254:1");
  link("../../devices/virtual/md0", "dev/block/9:0");
  // 254:1 walks from dm-1 to dm-0 to nvme0n1p3 and up to nvme0n1. 9:0 fans out to sda1, whose disk
  // is sda, and to the whole disk sdb. 8:99 has no link under dev/block and gives an empty set.
  struct Case {
    const char* number;
    std::set<std::string> disks;
  } cases[] = {
      {"259:3", {"nvme0n1"}}, {"259:0", {"nvme0n1"}}, {"254:1", {"nvme0n1"}}, {"9:0", {"sda", "sdb"}}, {"8:99", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::DisksOfBlockDevice(c.number, sys.Native()), c.disks) << c.number;
  }
}

// This machine's own root: when it lies on a block device, its disk is
// found and is a disk the kernel knows.
TEST(BlockDeviceClassification, TheRootsDiskOnThisMachine) {
  const std::set<std::string> disks = platform::DisksHolding({"/"});
  struct stat root {};
  ASSERT_EQ(::stat("/", &root), 0);
  const std::string number = std::to_string(major(root.st_dev)) + ":" + std::to_string(minor(root.st_dev));
  // A root whose device number has no entry there, as with a file system not on a block device,
  // may give an empty set.
  if (testsupport::Exists("/sys/dev/block/" + number)) {
    EXPECT_FALSE(disks.empty());
  }
  // Each disk reported must be a whole disk the kernel lists, not a partition.
  for (const std::string& disk : disks) {
    EXPECT_TRUE(testsupport::Exists("/sys/class/block/" + disk)) << disk;
    EXPECT_FALSE(testsupport::Exists("/sys/class/block/" + disk + "/partition")) << disk;
  }
}

// TZ is set to UTC so the dates in the names and clock.now are read alike on any host. Worked:
// 1710495005 − 30 × 86400 = 1707903005, which is 34205 seconds past the midnight that starts the
// day of the 30-days-back file. That file, taken at its midnight, is therefore older than the
// cut-off and goes.
TEST_F(ChecksTest, CleanUpLogsKeepsTheLast30DaysOfDailyFiles) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  clock.now = 1710495005;  // 2024-03-15 09:30:05 UTC
  struct Case {
    const char* name;
    bool kept;
  } cases[] = {
      {"20240315_event.log", true},   // today
      {"20240215_event.log", true},   // 29 days back
      {"20240214_event.log", false},  // 30 days back, not at midnight
      {"20231206_event.log", false},  // 100 days back
      {"20300101_event.log", true},   // in the future
      {"2024031_x", false},           // shorter than ten characters
      {"event_20240315.log", false},  // led by a letter
      {"20241399_event.log", false},  // no valid date
      {"00000000_event.log", false},  // no valid date
      {"2024-03-15.log", false},      // month field "-0" reads 0
  };
  for (const Case& c : cases) testsupport::WriteFile(program.Native(std::string("log/") + c.name), "x");
  // The subfolder and its short-named file must survive, so only files lying directly in the log
  // folder are judged by name.
  std::filesystem::create_directories(program.Native("log/sub"));
  testsupport::WriteFile(program.Native("log/sub/1.log"), "x");
  // In the program folder itself, event.log is removed while other.log stays, so besides the log
  // folder only that one fixed name is cleared there.
  testsupport::WriteFile(program.Native("event.log"), "x");
  testsupport::WriteFile(program.Native("other.log"), "x");

  CleanUpLogs();
  for (const Case& c : cases) {
    EXPECT_EQ(testsupport::Exists(program.Native(std::string("log/") + c.name)), c.kept) << c.name;
  }
  EXPECT_TRUE(testsupport::Exists(program.Native("log/sub/1.log")));
  EXPECT_FALSE(testsupport::Exists(program.Native("event.log")));
  EXPECT_TRUE(testsupport::Exists(program.Native("other.log")));
  ::unsetenv("TZ");
  ::tzset();
}

// Worked: 1710460800 − 2592000 = 1707868800, exactly the midnight of the 30-days-back file, so
// that file is not before the cut-off and stays, while the day before it goes.
TEST_F(ChecksTest, CleanUpLogsAtMidnightKeepsTheFileOf30DaysBack) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  clock.now = 1710460800;  // 2024-03-15 00:00:00 UTC
  testsupport::WriteFile(program.Native("log/20240214_event.log"), "x");
  testsupport::WriteFile(program.Native("log/20240213_event.log"), "x");
  CleanUpLogs();
  EXPECT_TRUE(testsupport::Exists(program.Native("log/20240214_event.log")));
  EXPECT_FALSE(testsupport::Exists(program.Native("log/20240213_event.log")));
  ::unsetenv("TZ");
  ::tzset();
}

// Only a non-empty hwpFolder leads to a start; with it empty the call does nothing. It is cleared
// right after the second call so later code does not see it, and the single recorded start is a
// program in the program folder, written as starter records it.
TEST_F(ChecksTest, CursorRestorerStartsPointfixOnlyAfterTheCursorFileWasSwapped) {
  hwpFolder.clear();
  StartCursorRestorer();
  EXPECT_TRUE(starter.started.empty());
  hwpFolder = "C:\\HNC\\Hwp80";
  StartCursorRestorer();
  hwpFolder.clear();
  ASSERT_EQ(starter.started.size(), 1u);
  EXPECT_EQ(starter.started[0], program.Ansi() + "\\Pointfix||");
}

// Even within one process, a second InstanceLock object cannot take a name another holds, while a
// different name is free; the lock file sits in the store folder under the name plus .lock.
TEST_F(ChecksTest, OneInstanceLockPerNameFreedWhenItsHolderEnds) {
  platform::InstanceLock first, second;
  EXPECT_TRUE(first.TryAcquire("kr.examora.Test"));
  EXPECT_EQ(platform::InstanceLock::PathOf("kr.examora.Test"), store.Native("kr.examora.Test.lock"));
  EXPECT_FALSE(second.TryAcquire("kr.examora.Test"));
  EXPECT_TRUE(second.TryAcquire("kr.examora.Other"));
  first.Release();
  EXPECT_TRUE(second.TryAcquire("kr.examora.Test"));
  second.Release();

  // A holder that dies without letting go does not block the next start.
  int ready[2];
  // The child reports through the pipe and the parent's blocking read waits for that report, so
  // the parent's attempt is made only while the child holds the lock.
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  // The child holds the lock until killed; _exit leaves without running exit handlers copied from
  // the parent.
  if (child == 0) {
    platform::InstanceLock held;
    const char ok = held.TryAcquire("kr.examora.Test") ? '1' : '0';
    (void)!::write(ready[1], &ok, 1);
    ::pause();
    ::_exit(0);
  }
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  EXPECT_EQ(ok, '1');
  EXPECT_FALSE(first.TryAcquire("kr.examora.Test"));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // After the child is killed and reaped, with no release of its own, the name can be taken again.
  EXPECT_TRUE(first.TryAcquire("kr.examora.Test"));
  ::close(ready[0]);
  ::close(ready[1]);
}

// Without a runtime folder the lock goes to the user's cache folder, made
// for the user alone when missing; when that cannot be made either, to the
// temporary folder under the user's id. A start is never refused for want of
// a folder.
TEST_F(ChecksTest, TheLocksFolderIsMadeOrAnotherTaken) {
  // Records whether a variable was set at all, so one that was unset before is unset again rather
  // than left empty.
  const auto saveEnv = [](const char* name) {
    const char* value = std::getenv(name);
    return std::pair<std::string, bool>(value ? value : "", value != nullptr);
  };
  const char* const names[] = {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME", "TMPDIR"};
  std::vector<std::pair<std::string, bool>> saved;
  for (const char* name : names) saved.push_back(saveEnv(name));
  // HOME and TMPDIR point into a temporary folder; tmp is made here but user is not, so the cache
  // folder below has to be created.
  testsupport::TempDir home;
  ::unsetenv("XDG_RUNTIME_DIR");
  ::unsetenv("XDG_CACHE_HOME");
  ::setenv("HOME", home.Native("user").c_str(), 1);
  ::setenv("TMPDIR", home.Native("tmp").c_str(), 1);
  std::filesystem::create_directories(home.Native("tmp"));

  platform::InstanceLock lock, other;
  EXPECT_TRUE(lock.TryAcquire("kr.examora.Test"));
  // PathOf follows the environment of the moment, here the user's cache folder under HOME.
  EXPECT_EQ(platform::InstanceLock::PathOf("kr.examora.Test"), home.Native("user/.cache/kr.examora.Test.lock"));
  struct stat cache {};
  ASSERT_EQ(::stat(home.Native("user/.cache").c_str(), &cache), 0);
  EXPECT_EQ(cache.st_mode & 0777, 0700u);
  EXPECT_FALSE(other.TryAcquire("kr.examora.Test"));
  lock.Release();

  // A runtime folder that is named but missing is made too.
  ::setenv("XDG_RUNTIME_DIR", home.Native("run/user").c_str(), 1);
  EXPECT_TRUE(lock.TryAcquire("kr.examora.Test"));
  EXPECT_TRUE(testsupport::Exists(home.Native("run/user/kr.examora.Test.lock")));
  lock.Release();

  // Neither can be made (a file stands where the folders would go).
  testsupport::WriteFile(home.Native("file"), "x");
  ::setenv("XDG_RUNTIME_DIR", home.Native("file/run").c_str(), 1);
  ::setenv("HOME", home.Native("file/home").c_str(), 1);
  // Making file/run or file/home/.cache fails because file is a plain file, so the lock falls back
  // to TMPDIR with the user id in its name, and it still keeps out a second holder.
  EXPECT_TRUE(lock.TryAcquire("kr.examora.Test"));
  EXPECT_EQ(platform::InstanceLock::PathOf("kr.examora.Test"),
            home.Native("tmp/kr.examora.Test-" + std::to_string(::getuid()) + ".lock"));
  EXPECT_FALSE(other.TryAcquire("kr.examora.Test"));
  lock.Release();

  for (std::size_t i = 0; i < saved.size(); ++i) {
    if (saved[i].second) {
      ::setenv(names[i], saved[i].first.c_str(), 1);
    } else {
      ::unsetenv(names[i]);
    }
  }
}

}  // namespace
