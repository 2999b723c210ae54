// Writing INI files: CIniFile::Set and CIniFile::Save, read back through the
// reader.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IniFile.h"
#include "TestSupport.h"
#include "platform/error.h"
#include "platform/fs.h"

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

struct SetCall {
  const char* section;
  const char* key;
  const char* value;
};

struct RewriteCase {
  const char* name;
  std::string before;
  std::vector<SetCall> sets;
  std::string after;
};

// UTF-16LE with its byte-order mark.
std::string Utf16(const std::string& ascii) {
  std::string bytes = "\xFF\xFE";
  for (char c : ascii) {
    bytes.push_back(c);
    bytes.push_back('\0');
  }
  return bytes;
}

TEST(IniFileWrite, SetAndSaveRewriteTheWholeFileInNormalisedForm) {
  const std::vector<RewriteCase> cases = {
      {"nothing set: comments, blanks and quotes go, \" = \" between key and value",
       "; proctor PC\r\n\r\n[server]\r\n  addr=10.0.0.1   ; note\r\nport = \"22005\"\r\n\r\n[ seat ]\nno=3\n",
       {},
       "[server]\r\naddr = 10.0.0.1\r\nport = 22005\r\n\r\n[seat]\r\nno = 3\r\n\r\n"},
      {"section and key found ignoring case; the key takes the given case, the section keeps its name",
       "[SERVER]\r\nADDR=1.2.3.4\r\nport=1\r\n",
       {{"server", "addr", "10.0.0.9"}},
       "[SERVER]\r\naddr = 10.0.0.9\r\nport = 1\r\n\r\n"},
      {"a missing key goes to the end of its section, a missing section to the end of the file",
       "[server]\r\naddr=1.2.3.4\r\n[render]\r\nmethod=hwp\r\n",
       {{"server", "port", "70000"}, {"seat", "no", "7"}},
       "[server]\r\naddr = 1.2.3.4\r\nport = 70000\r\n\r\n[render]\r\nmethod = hwp\r\n\r\n[seat]\r\nno = 7\r\n\r\n"},
      {"duplicate keys are kept and only the first is set",
       "[server]\r\nport=1\r\nPort=2\r\n",
       {{"server", "PORT", "3"}},
       "[server]\r\nPORT = 3\r\nPort = 2\r\n\r\n"},
      {"sections equal but for case become one; a line without '=' keeps its text",
       "[a]\r\nx=1\r\nword\r\n[A]\r\ny=2\r\n",
       {},
       "[a]\r\nx = 1\r\nword = \r\ny = 2\r\n\r\n"},
      {"a UTF-16 file is written as 8-bit text",
       Utf16("[server]\r\naddr=1.2.3.4\r\n"),
       {{"seat", "no", "5"}},
       "[server]\r\naddr = 1.2.3.4\r\n\r\n[seat]\r\nno = 5\r\n\r\n"},
      {"an empty file gains the sections that are set",
       "",
       {{"server", "addr", "0.0.0.0"}, {"seat", "no", "1"}, {"server", "port", "22005"}, {"render", "method", "hwp"}},
       "[server]\r\naddr = 0.0.0.0\r\nport = 22005\r\n\r\n[seat]\r\nno = 1\r\n\r\n[render]\r\nmethod = hwp\r\n\r\n"},
  };
  for (const RewriteCase& c : cases) {
    testsupport::TempDir dir;
    WriteFile(dir.Native("config.ini"), c.before);
    CIniFile ini;
    ASSERT_TRUE(ini.Load(dir.Ansi("config.ini"))) << c.name;
    for (const SetCall& set : c.sets) EXPECT_TRUE(ini.Set(set.section, set.key, set.value)) << c.name;
    ASSERT_TRUE(ini.Save(dir.Ansi("config.ini"))) << c.name;
    EXPECT_EQ(ReadFile(dir.Native("config.ini")), c.after) << c.name;
  }
}

// What a rewrite keeps reads back the same, and values that needed their
// quotes change meaning.
TEST(IniFileWrite, RoundTripThroughTheReader) {
  testsupport::TempDir dir;
  WriteFile(dir.Native("config.ini"),
            "[server]\naddr = 192.168.0.10\nport=22005\n[seat]\nno=12\n[render]\nmethod=image\n"
            "[text]\nkorean=\xC7\xD1\xB1\xDB\nquoted=\"a;b\"\npadded=\"  x  \"\n");
  CIniFile ini;
  ASSERT_TRUE(ini.Load(dir.Ansi("config.ini")));
  ASSERT_TRUE(ini.Save(dir.Ansi("copy.ini")));
  CIniFile again;
  ASSERT_TRUE(again.Load(dir.Ansi("copy.ini")));
  EXPECT_EQ(again.GetString("server", "addr", ""), "192.168.0.10");
  EXPECT_EQ(again.GetInt("server", "port", 0), 22005);
  EXPECT_EQ(again.GetInt("seat", "no", 0), 12);
  EXPECT_EQ(again.GetString("render", "method", ""), "image");
  EXPECT_EQ(again.GetString("text", "korean", ""), "\xC7\xD1\xB1\xDB");
  EXPECT_EQ(again.GetString("text", "quoted", ""), "a");
  EXPECT_EQ(again.GetString("text", "padded", ""), "x");
}

TEST(IniFileWrite, SaveFailsWhenTheFileCannotBeWritten) {
  testsupport::TempDir dir;
  CIniFile ini;
  ini.Set("seat", "no", "1");
  EXPECT_FALSE(ini.Save(dir.Ansi("missing-folder\\config.ini")));
  WriteFile(dir.Native("config.ini"), "[seat]\r\nno=2\r\n");
  ASSERT_TRUE(platform::fs::SetFileAttributes(dir.Ansi("config.ini"), platform::fs::FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(ini.Save(dir.Ansi("config.ini")));
  EXPECT_EQ(ReadFile(dir.Native("config.ini")), "[seat]\r\nno=2\r\n");
}

// Saves in a child process whose disk is full after 100 bytes (the file size
// limit stands in for it): whether the save was reported as failed, with the
// system's reason.
bool SaveFailsOnAFullDisk(const CIniFile& ini, const std::string& path) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    const BOOL saved = ini.Save(path);
    _exit(saved ? 1 : platform::GetLastError() != ERROR_SUCCESS ? 0 : 2);
  }
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A disk that fills up during the write: the save is reported as failed,
// with the system's reason.
TEST(IniFileWrite, SaveFailsWhenTheDiskFillsUp) {
  testsupport::TempDir dir;
  CIniFile ini;
  ini.Set("server", "addr", std::string(4096, '1'));
  EXPECT_TRUE(SaveFailsOnAFullDisk(ini, dir.Ansi("config.ini")));
}

// The installed program folder's config.ini is a link to the settings
// folder's: a save replaces the file it leads to and the link stays; a save
// that fails half-way (a full disk) leaves the settings whole, with nothing
// beside them.
TEST(IniFileWrite, ASaveThroughALinkReplacesItsFileAndAFailedOneLeavesItWhole) {
  testsupport::TempDir dir;
  std::filesystem::create_directories(dir.Native("etc"));
  std::filesystem::create_directories(dir.Native("program"));
  WriteFile(dir.Native("etc/config.ini"), "[seat]\r\nno=2\r\n");
  std::filesystem::create_symlink("../etc/config.ini", dir.Native("program/config.ini"));
  const std::string link = dir.Ansi("program\\config.ini");
  const auto entries = [&] {
    std::vector<std::string> names;
    for (const char* folder : {"etc", "program"}) {
      for (const auto& entry : std::filesystem::directory_iterator(dir.Native(folder))) {
        names.push_back(std::string(folder) + "/" + entry.path().filename().string());
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = entries();

  CIniFile ini;
  ASSERT_TRUE(ini.Load(link));
  ini.Set("seat", "no", "9");
  ASSERT_TRUE(ini.Save(link));
  const std::string saved = "[seat]\r\nno = 9\r\n\r\n";
  EXPECT_EQ(ReadFile(dir.Native("etc/config.ini")), saved);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.Native("program/config.ini")));
  EXPECT_EQ(entries(), before);

  ini.Set("server", "addr", std::string(4096, '1'));
  EXPECT_TRUE(SaveFailsOnAFullDisk(ini, link));
  EXPECT_EQ(ReadFile(dir.Native("etc/config.ini")), saved);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.Native("program/config.ini")));
  EXPECT_EQ(entries(), before);

  // The settings file gone (the link leads nowhere): a save makes it where
  // the link leads, named relative to the current folder as the tool names it.
  std::filesystem::remove(dir.Native("etc/config.ini"));
  CIniFile fresh;
  fresh.Set("seat", "no", "5");
  const std::string current = platform::fs::GetCurrentDirectory();
  ASSERT_TRUE(platform::fs::SetCurrentDirectory(dir.Ansi("program")));
  EXPECT_TRUE(fresh.Save("config.ini"));
  ASSERT_TRUE(platform::fs::SetCurrentDirectory(current));
  EXPECT_EQ(ReadFile(dir.Native("etc/config.ini")), "[seat]\r\nno = 5\r\n\r\n");
  EXPECT_TRUE(std::filesystem::is_symlink(dir.Native("program/config.ini")));
  EXPECT_EQ(entries(), before);
}

}  // namespace
