// Zip extraction against archives built by Python's zipfile (make_zip.py) and
// by the zip command.
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "ZipExtractor.h"
#include "platform/fs.h"

namespace fs = platform::fs;
using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

using testsupport::Hex;

// One entry description for make_zip.py; data is given as text and method picks stored or
// deflated.
Json::Value Entry(const std::string& name, const std::string& data = "", bool deflated = false) {
  Json::Value e;
  e["name"] = name;
  e["data"] = data;
  e["method"] = deflated ? "deflated" : "stored";
  return e;
}

// The name goes in as hex so that bytes which are not UTF-8, such as code-page names, reach the
// archive unchanged through JSON.
Json::Value HexEntry(const std::string& nameHex, const std::string& data) {
  Json::Value e;
  e["name_hex"] = nameHex;
  e["data"] = data;
  return e;
}

Json::Value DirEntry(const std::string& name) {
  Json::Value e;
  e["name"] = name;
  e["dir"] = true;
  return e;
}

// Callers add further top-level keys (patch, flip, truncate) to the object this gives.
Json::Value Archive(std::initializer_list<Json::Value> entries) {
  Json::Value d;
  d["entries"] = Json::Value(Json::arrayValue);
  for (const auto& e : entries) d["entries"].append(e);
  return d;
}

// A header field overwritten after the archive is built; where defaults to both headers, and
// "local" changes only the local header so it disagrees with the central directory.
Json::Value Patch(int entry, const std::string& field, Json::UInt64 value, const std::string& where = "both") {
  Json::Value p;
  p["entry"] = entry;
  p["field"] = field;
  p["value"] = value;
  p["where"] = where;
  return p;
}

// Little-endian encodings as used in extra fields, e.g. Le16(300) gives the bytes 0x2C 0x01.
std::string Le16(unsigned v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string Le32(std::uint32_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                     static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
}

// timegm reads the fields as UTC whatever TZ says, which keeps expected values fixed in
// ZipTimesTest where TZ is changed.
std::time_t UtcSeconds(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return timegm(&tm);
}

std::uint64_t Ticks(const FILETIME& ft) { return (std::uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime; }
std::time_t UnixOf(const FILETIME& ft) {
  // Ticks are 100-ns units since 1601; dividing by 10000000 gives seconds and 11644473600 shifts
  // the count from 1601 to 1970.
  return static_cast<std::time_t>(static_cast<std::int64_t>(Ticks(ft) / 10000000) - 11644473600LL);
}

// Every test works in a fresh folder whose "out" folder is the current
// directory, so the root of an opened archive is <tmp>/out/.
class ZipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The saved directory is restored in TearDown, which runs before tmp is destroyed, so the
    // process leaves the folder before it is removed.
    savedCwd = fs::GetCurrentDirectory();
    std::filesystem::create_directories(tmp.Native("out"));
    ASSERT_TRUE(fs::SetCurrentDirectory(tmp.Ansi("out")));
  }
  void TearDown() override { fs::SetCurrentDirectory(savedCwd); }

  // Builds the archive with Python's zipfile; gives its ANSI path.
  std::string Build(const Json::Value& description, const std::string& name = "a.zip") {
    // The description sits beside the archive with a .json extension, so Escaped skips it.
    const std::string json = tmp.Native(name + ".json");
    testsupport::WriteFile(json, Json::writeString(Json::StreamWriterBuilder(), description));
    const std::string command =
        "python3 '" EXAMORA_SOURCE_DIR "/tests/zip/make_zip.py' '" + tmp.Native(name) + "' < '" + json + "'";
    // A failed build is a non-fatal failure; the path is returned anyway.
    EXPECT_EQ(testsupport::Run(command), 0) << command;
    return tmp.Ansi(name);
  }

  // Builds several archives in one run of Python; gives their ANSI paths.
  std::vector<std::string> BuildAll(const std::vector<std::pair<std::string, Json::Value>>& archives) {
    Json::Value all(Json::arrayValue);
    std::vector<std::string> paths;
    for (const auto& [name, description] : archives) {
      Json::Value one = description;
      // Each description carries its own output path, so one Python run reads an array from
      // standard input and needs no path argument.
      one["output"] = tmp.Native(name);
      all.append(one);
      paths.push_back(tmp.Ansi(name));
    }
    const std::string json = tmp.Native("all.json");
    testsupport::WriteFile(json, Json::writeString(Json::StreamWriterBuilder(), all));
    EXPECT_EQ(testsupport::Run("python3 '" EXAMORA_SOURCE_DIR "/tests/zip/make_zip.py' < '" + json + "'"), 0);
    return paths;
  }

  // Out("") gives "<tmp>/out/", used below to check that nothing was written.
  std::string Out(const std::string& relative) const { return tmp.Native("out/" + relative); }

  // Every file or folder that exists under the temporary folder but outside
  // "out", apart from the archives and their descriptions.
  std::vector<std::string> Escaped() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp.Native())) {
      const std::string path = entry.path().string();
      // rfind at position 0 is a prefix test on the path text.
      if (path.rfind(tmp.Native("out"), 0) == 0) continue;
      const std::string ext = entry.path().extension().string();
      // This also skips the damaged d<N>.zip copies written by the byte-damage test.
      if (ext == ".zip" || ext == ".json") continue;
      found.push_back(path);
    }
    return found;
  }

  TempDir tmp;
  std::string savedCwd;
};

struct Handle {
  // h is null when OpenZipFile failed, and then nothing is closed.
  explicit Handle(const std::string& path) : h(OpenZipFile(path)) {}
  ~Handle() {
    if (h) CloseZipFile(h);
  }
  ZipHandle* h;
};

TEST_F(ZipTest, ExtractsNestedFoldersEmptyFilesStoredAndDeflated) {
  Json::Value big;
  big["name"] = "media/big.bin";
  big["data_random"] = 300000;
  big["method"] = "deflated";
  Json::Value text;
  text["name"] = "a/b/c.txt";
  text["data_repeat"] = Json::Value(Json::arrayValue);
  text["data_repeat"].append("question ");
  text["data_repeat"].append(5000);
  text["method"] = "deflated";
  // The set mixes a folder entry, a nested file, an empty stored file, a large deflated file and
  // small stored and deflated files.
  const std::string zip = Build(Archive({DirEntry("docs/"), text, Entry("empty.txt"), big,
                                         Entry("test.json", "{\"q\":1}"), Entry("docs/x.txt", "x", true)}));
  ExtractAllEntries(zip);

  EXPECT_TRUE(std::filesystem::is_directory(Out("docs")));
  std::string expected;
  for (int i = 0; i < 5000; ++i) expected += "question ";
  EXPECT_EQ(ReadFile(Out("a/b/c.txt")), expected);
  EXPECT_TRUE(Exists(Out("empty.txt")));
  EXPECT_EQ(std::filesystem::file_size(Out("empty.txt")), 0u);
  EXPECT_EQ(std::filesystem::file_size(Out("media/big.bin")), 300000u);
  // The large entry is compared by SHA-256 against what unzip reads from the same archive, not
  // just by size.
  EXPECT_EQ(testsupport::RunOutput("cd '" + tmp.Native() + "' && unzip -p a.zip media/big.bin | sha256sum"),
            testsupport::RunOutput("sha256sum < '" + Out("media/big.bin") + "'"));
  EXPECT_EQ(ReadFile(Out("test.json")), "{\"q\":1}");
  EXPECT_EQ(ReadFile(Out("docs/x.txt")), "x");
  EXPECT_TRUE(Escaped().empty());
}

TEST_F(ZipTest, ItemsDescribeTheEntries) {
  const std::string zip = Build(Archive({DirEntry("docs/"), Entry("docs/a.txt", std::string(1000, 'a'), true)}));
  Handle handle(zip);
  ASSERT_NE(handle.h, nullptr);
  ZipItem count;
  // Index -1 asks for the count: index receives the number of entries while name, attributes and
  // sizes are cleared.
  ASSERT_EQ(GetZipFileItem(handle.h, -1, count), kZipOk);
  EXPECT_EQ(count.index, 2);
  EXPECT_STREQ(count.name, "");
  EXPECT_EQ(count.attributes, 0u);
  EXPECT_EQ(count.compressedSize, 0u);

  ZipItem item;
  ASSERT_EQ(GetZipFileItem(handle.h, 1, item), kZipOk);
  EXPECT_EQ(item.index, 1);
  EXPECT_STREQ(item.name, "docs/a.txt");
  EXPECT_EQ(item.uncompressedSize, 1000u);
  // A thousand repeated 'a' deflate to far fewer than 100 bytes, which shows the compressed size
  // is the stored one.
  EXPECT_LT(item.compressedSize, 100u);
  EXPECT_EQ(item.attributes, 0x20u);
  ZipItem again;
  ASSERT_EQ(GetZipFileItem(handle.h, 1, again), kZipOk);
  // Reading the same index twice gives byte-identical structures, so every byte of the item, name
  // buffer included, is filled the same way each time.
  EXPECT_EQ(std::memcmp(&item, &again, sizeof item), 0);

  // Items can be read in any order, including backwards.
  ASSERT_EQ(GetZipFileItem(handle.h, 0, item), kZipOk);  // going back
  EXPECT_STREQ(item.name, "docs/");
  EXPECT_EQ(item.attributes, 0x30u);
  // The root is the current directory at open time, in ANSI form with a trailing backslash.
  EXPECT_EQ(handle.h->extractor->Root(), tmp.Ansi("out") + "\\");
}

TEST_F(ZipTest, ArgumentsAndHandlesAreChecked) {
  const std::string zip = Build(Archive({Entry("a.txt", "a")}));
  Handle handle(zip);
  ASSERT_NE(handle.h, nullptr);
  ZipItem item;
  // Valid indices run from 0 to count minus one; -1 is accepted only by GetZipFileItem, as the
  // count request.
  EXPECT_EQ(GetZipFileItem(handle.h, 1, item), kZipBadArgument);  // index equal to the count
  EXPECT_EQ(GetZipFileItem(handle.h, -2, item), kZipBadArgument);
  EXPECT_EQ(ExtractZipFileItem(handle.h, -1, "a.txt"), kZipBadArgument);
  EXPECT_EQ(ExtractZipFileItem(handle.h, 1, "a.txt"), kZipBadArgument);
  EXPECT_EQ(GetZipFileItem(nullptr, 0, item), kZipBadArgument);
  EXPECT_EQ(ExtractZipFileItem(nullptr, 0, "a.txt"), kZipBadArgument);
  EXPECT_EQ(CloseZipFile(nullptr), kZipBadArgument);
  // An extractor that already holds an archive refuses a second Open.
  EXPECT_EQ(handle.h->extractor->Open(zip), kZipAlreadyOpen);

  ZipHandle other;
  // A handle not made by OpenZipFile is refused through its kind, even though it carries a working
  // extractor.
  other.kind = 2;
  other.extractor = std::make_unique<CZipExtractor>();
  EXPECT_EQ(GetZipFileItem(&other, 0, item), kZipBadHandle);
  EXPECT_EQ(ExtractZipFileItem(&other, 0, "a.txt"), kZipBadHandle);
  EXPECT_EQ(CloseZipFile(&other), kZipBadHandle);
  // None of the refused calls wrote anything.
  EXPECT_FALSE(Exists(Out("a.txt")));
}

TEST_F(ZipTest, UnreadableArchivesGiveNoHandle) {
  Json::Value truncated = Archive({Entry("a.txt", std::string(5000, 'a')), Entry("b.txt", "b")});
  truncated["truncate"] = 3000;
  Json::Value tail = Archive({Entry("a.txt", "a")});
  tail["truncate"] = -10;  // inside the end record
  // good.zip holds the same entries as cut.zip before truncation, so only the damage makes the
  // difference.
  const std::vector<std::string> zips =
      BuildAll({{"good.zip", Archive({Entry("a.txt", std::string(5000, 'a')), Entry("b.txt", "b")})},
                {"cut.zip", truncated},
                {"tail.zip", tail}});
  const std::string good = zips[0], cut = zips[1], cutTail = zips[2];
  testsupport::WriteFile(tmp.Native("text.zip"), "this is not an archive, only text that is long enough");
  testsupport::WriteFile(tmp.Native("empty.zip"), "");

  for (const std::string& path :
       {cut, cutTail, tmp.Ansi("text.zip"), tmp.Ansi("empty.zip"), tmp.Ansi("missing.zip"), tmp.Ansi("out")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(OpenZipFile(path), nullptr);
    ExtractAllEntries(path);  // does nothing
  }
  // No failed open created anything under out.
  EXPECT_TRUE(std::filesystem::is_empty(Out("")));
  Handle handle(good);
  EXPECT_NE(handle.h, nullptr);
}

TEST_F(ZipTest, ArchiveWithoutEntries) {
  const std::string zip = Build(Archive({}));
  Handle handle(zip);
  ASSERT_NE(handle.h, nullptr);
  ZipItem count;
  // 99 is preset to show that the count request overwrites index.
  count.index = 99;
  ASSERT_EQ(GetZipFileItem(handle.h, -1, count), kZipOk);
  EXPECT_EQ(count.index, 0);
  EXPECT_STREQ(count.name, "");
  ZipItem item;
  EXPECT_EQ(GetZipFileItem(handle.h, 0, item), kZipBadArgument);
  ExtractAllEntries(zip);
  EXPECT_TRUE(std::filesystem::is_empty(Out("")));
}

// Drive letters, leading separators and ".." steps are stripped; a ".." that is followed by
// another part is removed together with everything before it, so "a/../b/../../c" becomes "c",
// while a name ending in ".." keeps it.
TEST(ZipNames, SanitisingRemovesDrivesRootsAndUpwardSteps) {
  const struct {
    const char* stored;
    const char* name;
  } cases[] = {
      {"C:\\Windows\\win.ini", "Windows\\win.ini"},
      {"\\\\srv\\share\\f.txt", "srv\\share\\f.txt"},
      {"../../evil.txt", "evil.txt"},
      {"sub\\..\\..\\x.txt", "x.txt"},
      {"..\\up.txt", "up.txt"},
      {"docs/a.txt", "docs/a.txt"},
      {"/etc/passwd", "etc/passwd"},
      {"C:/../D:\\x", "x"},
      {"a/../b/../../c", "c"},
      {"a\\../b", "b"},
      {"a/..\\b", "b"},
      {"x/", "x/"},
      {"..", ".."},
      {"a/..", "a/.."},
      {"...\\x", "...\\x"},
      {"", ""},
      // A two-byte character whose second byte is a '\' is not a separator
      // for the search ...
      {"\x81\\..\\x", "\x81\\..\\x"},
      // ... but the later steps are found on character boundaries.
      {"\xb0\xa1\\..\\y", "y"},
  };
  for (const auto& c : cases) {
    // Both separators count: "a\\../b" and "a/..\\b" both reduce to "b".
    EXPECT_EQ(SanitizeEntryName(c.stored), c.name) << c.stored;
  }
}

// Archives whose names try to leave the target folder: whatever they hold,
// nothing is written outside it.
TEST_F(ZipTest, NamesNeverLeaveTheTargetFolder) {
  const struct {
    const char* stored;
    // Names that stay ending in ".." after sanitising are the ones that write nothing.
    const char* landsAt;  // under out/, or null when nothing is written
  } cases[] = {
      {"../../evil1.txt", "evil1.txt"},
      {"..\\evil2.txt", "evil2.txt"},
      {"C:\\Windows\\evil3.ini", "Windows/evil3.ini"},
      {"\\\\srv\\share\\evil4.txt", "srv/share/evil4.txt"},
      {"/tmp/evil5.txt", "tmp/evil5.txt"},
      {"sub\\..\\..\\evil6.txt", "evil6.txt"},
      {"a/../../../evil7.txt", "evil7.txt"},
      {"..", nullptr},
      {"a/..", nullptr},
      {"x/../..", nullptr},
      {"\x81\\..\\evil8.txt", nullptr},
      {"\x81/../../evil9.txt", "evil9.txt"},
      {"\x81\\..\\\x81\\..\\..\\evil10.txt", "evil10.txt"},
  };
  Json::Value description = Archive({});
  // All cases go in one archive as hex names holding "evil", so one extraction tries them all.
  for (const auto& c : cases) description["entries"].append(HexEntry(Hex(c.stored), "evil"));
  description["entries"].append(DirEntry("../updir/"));
  // Folder entries with upward steps are sanitised too: "../updir/" lands as out/updir.
  description["entries"].append(DirEntry("../../"));
  const std::string zip = Build(description);

  ExtractAllEntries(zip);
  // Comparing against an empty vector prints any escaped path in the failure message.
  EXPECT_EQ(Escaped(), std::vector<std::string>{});
  for (const auto& c : cases) {
    if (c.landsAt) {
      EXPECT_EQ(ReadFile(Out(c.landsAt)), "evil") << c.stored;
    }
  }
  EXPECT_TRUE(std::filesystem::is_directory(Out("updir")));

  // Target names that step upwards are refused, whoever passes them.
  Handle handle(zip);
  ASSERT_NE(handle.h, nullptr);
  // Target names passed by the caller are checked as well: ".." steps give kZipCannotOpen before
  // anything is written.
  EXPECT_EQ(ExtractZipFileItem(handle.h, 0, "../outside.txt"), kZipCannotOpen);
  EXPECT_EQ(ExtractZipFileItem(handle.h, 0, "a\\..\\..\\outside.txt"), kZipCannotOpen);
  EXPECT_EQ(ExtractZipFileItem(handle.h, 0, "a/.."), kZipCannotOpen);
  EXPECT_EQ(Escaped(), std::vector<std::string>{});
}

TEST_F(ZipTest, SymbolicLinkEntriesBecomePlainFiles) {
  Json::Value link = Entry("link", "/etc");
  // Host 3 with mode 0120777 in the upper 16 bits of external_attr marks a Unix symbolic link
  // whose data, "/etc", is its target.
  link["create_system"] = 3;
  link["external_attr"] = static_cast<Json::UInt>(0120777u << 16);
  Json::Value through = Entry("link/evil.txt", "evil");
  const std::string zip = Build(Archive({link, through}));
  // The link is written as a plain file, so "link/evil.txt" cannot reach /etc through it.
  ExtractAllEntries(zip);
  EXPECT_FALSE(std::filesystem::is_symlink(Out("link")));
  EXPECT_EQ(ReadFile(Out("link")), "/etc");
  EXPECT_FALSE(Exists("/etc/evil.txt"));
  EXPECT_EQ(Escaped(), std::vector<std::string>{});
}

TEST_F(ZipTest, LinksAlreadyInTheTargetAreNotFollowed) {
  std::filesystem::create_directories(tmp.Native("outside"));
  testsupport::WriteFile(tmp.Native("victim.txt"), "victim");
  // The links are planted in the target before extraction; the first four entries pass through one
  // of them.
  std::filesystem::create_directory_symlink(tmp.Native("outside"), Out("dirlink"));
  std::filesystem::create_symlink(tmp.Native("victim.txt"), Out("filelink.txt"));
  const std::string zip =
      Build(Archive({Entry("dirlink/x.txt", "x"), Entry("dirlink/deeper/y.txt", "y"), DirEntry("dirlink/sub/"),
                     Entry("filelink.txt", "overwritten"), Entry("fine/z.txt", "z")}));
  Handle handle(zip);
  ASSERT_NE(handle.h, nullptr);
  for (int i = 0; i < 4; ++i) {
    ZipItem item;
    ASSERT_EQ(GetZipFileItem(handle.h, i, item), kZipOk);
    // Each entry through a link, whether file, deeper file, folder or overwrite of a file link,
    // gives kZipCannotOpen.
    EXPECT_EQ(ExtractZipFileItem(handle.h, i, item.name), kZipCannotOpen) << item.name;
  }
  ZipItem item;
  ASSERT_EQ(GetZipFileItem(handle.h, 4, item), kZipOk);
  EXPECT_EQ(ExtractZipFileItem(handle.h, 4, item.name), kZipOk);
  EXPECT_EQ(ReadFile(Out("fine/z.txt")), "z");
  // The link targets stay untouched: the outside folder empty, the victim file unchanged.
  EXPECT_TRUE(std::filesystem::is_empty(tmp.Native("outside")));
  EXPECT_EQ(ReadFile(tmp.Native("victim.txt")), "victim");
}

TEST_F(ZipTest, KoreanNamesAreReadAsCodePage949) {
  // "한글/문제.txt" and "시험.json" in code page 949.
  const std::string folder = "\xc7\xd1\xb1\xdb";
  const std::string file = "\xb9\xae\xc1\xa6.txt";
  const std::string zip =
      Build(Archive({HexEntry(Hex(folder + "/" + file), "q1"), HexEntry(Hex("\xbd\xc3\xc7\xe8.json"), "{}")}));
  Handle handle(zip);
  ASSERT_NE(handle.h, nullptr);
  ZipItem item;
  ASSERT_EQ(GetZipFileItem(handle.h, 0, item), kZipOk);
  // GetZipFileItem gives the stored code-page bytes unchanged; only the names on disk are
  // converted.
  EXPECT_EQ(std::string(item.name), folder + "/" + file);
  ExtractAllEntries(zip);
  EXPECT_EQ(ReadFile(Out("한글/문제.txt")), "q1");
  EXPECT_EQ(ReadFile(Out("시험.json")), "{}");
}

// Hosts 3 and 10 derive attributes from the Unix mode in the upper 16 bits: 0100444 lacks the 0200
// write bit, so 0x20 becomes 0x21. The other hosts take the low bits as DOS attributes.
TEST_F(ZipTest, AttributesFollowTheHostSystem) {
  const struct {
    int host;
    std::uint32_t external;
    bool dir;
    DWORD attributes;
  } cases[] = {
      {3, 0100644u << 16, false, 0x20},          // Unix file, owner may write
      {3, 0100444u << 16, false, 0x21},          // Unix file without owner write
      {3, (040755u << 16) | 0x10, true, 0x30},   // Unix folder
      {3, 0100644u << 16 | 0x07, false, 0x20},   // DOS bits ignored for Unix
      {10, 0100444u << 16 | 0x20, false, 0x21},  // host 10 follows the Unix rule
      {0, 0x21, false, 0x21},                    // DOS: read-only, archive
      {0, 0x06, false, 0x06},                    // DOS: hidden, system, no archive
      {0, 0x10, true, 0x10},                     // DOS folder
      {11, 0x01, false, 0x01},                   // NTFS
      {14, 0x20, false, 0x20},                   // VFAT
      {7, 0x02, false, 0x02},                    // Macintosh (DOS bits)
  };
  Json::Value description = Archive({});
  int i = 0;
  for (const auto& c : cases) {
    // Names carry the case index, so f1, f0, f5, d2 and d7 below are cases 1, 0, 5, 2 and 7.
    Json::Value e = c.dir ? DirEntry("d" + std::to_string(i) + "/") : Entry("f" + std::to_string(i), "x");
    e["create_system"] = c.host;
    e["external_attr"] = static_cast<Json::UInt>(c.external);
    description["entries"].append(e);
    ++i;
  }
  const std::string zip = Build(description);
  Handle handle(zip);
  ASSERT_NE(handle.h, nullptr);
  for (i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    ZipItem item;
    ASSERT_EQ(GetZipFileItem(handle.h, i, item), kZipOk);
    EXPECT_EQ(item.attributes, cases[i].attributes) << "case " << i;
    EXPECT_EQ(ExtractZipFileItem(handle.h, i, item.name), kZipOk) << "case " << i;
  }
  // Read-only files have no write bit; the others keep theirs.
  struct stat st {};
  // Case 1, a Unix file without owner write, is written with no write bit for anyone.
  ASSERT_EQ(::stat(Out("f1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  ASSERT_EQ(::stat(Out("f0").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 0200, 0u);
  // Case 5's DOS 0x21 reads back through the layer as read-only alone, without the archive bit.
  EXPECT_EQ(fs::GetFileAttributes(tmp.Ansi("out/f5")), fs::FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(std::filesystem::is_directory(Out("d2")));
  EXPECT_TRUE(std::filesystem::is_directory(Out("d7")));
}

TEST(ZipTimes, DosTimesConvert) {
  // 1980-01-01 00:00:00 is 119600064000000000 in 100-ns units since 1601.
  EXPECT_EQ(Ticks(ConvertDosTime((0 << 9) | (1 << 5) | 1, 0)), 119600064000000000ull);
  // 2021-03-04 05:06:08
  const WORD date = static_cast<WORD>((41 << 9) | (3 << 5) | 4);
  const WORD time = static_cast<WORD>((5 << 11) | (6 << 5) | 4);
  // The expected values are UTC, so ConvertDosTime itself applies no time zone.
  EXPECT_EQ(UnixOf(ConvertDosTime(date, time)), UtcSeconds(2021, 3, 4, 5, 6, 8));
  // 2024-02-29 23:59:58, a leap day.
  EXPECT_EQ(UnixOf(ConvertDosTime((44 << 9) | (2 << 5) | 29, (23 << 11) | (59 << 5) | 29)),
            UtcSeconds(2024, 2, 29, 23, 59, 58));
  // Dates that do not exist give no time.
  EXPECT_EQ(Ticks(ConvertDosTime(0, 0)), 0u);                                // month 0
  EXPECT_EQ(Ticks(ConvertDosTime((41 << 9) | (2 << 5) | 30, 0)), 0u);        // 30 February
  EXPECT_EQ(Ticks(ConvertDosTime((41 << 9) | (13 << 5) | 1, 0)), 0u);        // month 13
  EXPECT_EQ(Ticks(ConvertDosTime((41 << 9) | (1 << 5) | 1, 24 << 11)), 0u);  // hour 24
}

class ZipTimesTest : public ZipTest {
 protected:
  // TZ is fixed to a zone nine hours east without summer time so the local-time shift is a
  // constant 9 hours; tzset makes the C library read the new value, and the old TZ, or its
  // absence, is restored afterwards.
  void SetUp() override {
    ZipTest::SetUp();
    const char* tz = std::getenv("TZ");
    savedTz = tz ? tz : "";
    hadTz = tz != nullptr;
    ::setenv("TZ", "KST-9", 1);  // nine hours east of UTC, no summer time
    ::tzset();
  }
  void TearDown() override {
    if (hadTz)
      ::setenv("TZ", savedTz.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
    ZipTest::TearDown();
  }
  std::string savedTz;
  bool hadTz = false;
};

// An extended timestamp block: tag "UT", a 16-bit length of what follows, a flags byte, then one
// 32-bit time per value, e.g. UtBlock(1, {m}) has length 5.
std::string UtBlock(int flags, std::initializer_list<std::int32_t> times) {
  std::string data(1, static_cast<char>(flags));
  for (std::int32_t t : times) data += Le32(static_cast<std::uint32_t>(t));
  return "UT" + Le16(static_cast<unsigned>(data.size())) + data;
}

TEST_F(ZipTimesTest, FileTimesComeFromDosTimeAndExtendedTimestamps) {
  const std::time_t dosLocalAsUtc = UtcSeconds(2021, 3, 4, 5, 6, 8);
  // The DOS date and time are read as local time in the zone set by the fixture, so the UTC
  // instant is nine hours earlier.
  const std::time_t dos = dosLocalAsUtc - 9 * 3600;
  const std::int32_t m = 1600000000, a = 1600001000, c = 1600002000;

  Json::Value plain = Entry("plain.txt", "p");
  Json::Value mOnly = Entry("m.txt", "m");
  mOnly["extra_hex"] = Hex(UtBlock(1, {m}));
  Json::Value all = Entry("all.txt", "a");
  all["extra_hex"] = Hex(UtBlock(7, {m, a, c}));
  Json::Value afterBig = Entry("big.txt", "b");  // a 300-byte block comes first
  // An unknown 300-byte block comes first, so the reader must skip blocks by their length to find
  // the timestamps.
  afterBig["extra_hex"] = Hex("\x99\x99" + Le16(300) + std::string(300, 'z') + UtBlock(3, {m, a}));
  Json::Value accessOnly = Entry("a.txt", "a");  // flag 2: the first time is the access time
  accessOnly["extra_hex"] = Hex(UtBlock(2, {a}));
  Json::Value shortBlock = Entry("short.txt", "s");  // flags promise more than the block holds
  // The block length of 5 covers only the flags and the first time, though flags 7 promise three;
  // what follows is another block header of length zero.
  shortBlock["extra_hex"] = Hex("UT" + Le16(5) + std::string(1, '\x07') + Le32(static_cast<std::uint32_t>(m)) +
                                std::string("\x99\x99\x00\x00", 4));
  Json::Value description = Archive({plain, mOnly, all, afterBig, accessOnly, shortBlock});
  // Every entry gets the same DOS date and time, so the differences come only from the timestamp
  // blocks.
  for (auto& e : description["entries"]) {
    e["date_time"] = Json::Value(Json::arrayValue);
    for (int v : {2021, 3, 4, 5, 6, 8}) e["date_time"].append(v);
  }
  const std::string zip = Build(description);

  // Flag bit 1 gives the modification time, bit 2 the access time and bit 4 the creation time; any
  // time absent, or beyond the block's length, falls back to the DOS time.
  const struct {
    const char* name;
    std::time_t mtime, atime, ctime;
  } expected[] = {
      {"plain.txt", dos, dos, dos}, {"m.txt", m, dos, dos}, {"all.txt", m, a, c},
      {"big.txt", m, a, dos},       {"a.txt", dos, a, dos}, {"short.txt", m, dos, dos},
  };
  Handle handle(zip);
  ASSERT_NE(handle.h, nullptr);
  for (int i = 0; i < static_cast<int>(std::size(expected)); ++i) {
    const auto& e = expected[i];
    SCOPED_TRACE(e.name);
    ZipItem item;
    ASSERT_EQ(GetZipFileItem(handle.h, i, item), kZipOk);
    EXPECT_EQ(UnixOf(item.mtime), e.mtime);
    EXPECT_EQ(UnixOf(item.atime), e.atime);
    EXPECT_EQ(UnixOf(item.ctime), e.ctime);
    ASSERT_EQ(ExtractZipFileItem(handle.h, i, item.name), kZipOk);
    struct stat st {};
    ASSERT_EQ(::stat(Out(e.name).c_str(), &st), 0);
    // On disk only modification and access times are compared.
    EXPECT_EQ(st.st_mtime, e.mtime);
    EXPECT_EQ(st.st_atime, e.atime);
  }
}

TEST_F(ZipTest, FoldersAreCreatedAlongThePath) {
  // A folder named with backslashes, "x\\y\\", becomes the nested folders x/y.
  const std::string zip = Build(Archive({Entry("a/b/c.txt", "c"), DirEntry("docs/"), DirEntry("x\\y\\")}));
  ExtractAllEntries(zip);
  EXPECT_EQ(ReadFile(Out("a/b/c.txt")), "c");
  EXPECT_TRUE(std::filesystem::is_directory(Out("docs")));
  EXPECT_TRUE(std::filesystem::is_directory(Out("x/y")));

  // A root that went away after the archive was opened is made again.
  Handle handle(zip);
  ASSERT_NE(handle.h, nullptr);
  // The process leaves out before it is deleted; the extraction still targets the root taken at
  // open and makes it again.
  ASSERT_TRUE(fs::SetCurrentDirectory(tmp.Ansi()));
  std::filesystem::remove_all(Out(""));
  EXPECT_EQ(ExtractZipFileItem(handle.h, 0, "a/b/c.txt"), kZipOk);
  EXPECT_EQ(ReadFile(Out("a/b/c.txt")), "c");

  // With a base, the path is made under it and both separators split parts; with a null base the
  // path is taken as absolute, and a trailing separator makes the last part a folder.
  CreatePathFolders((tmp.Ansi("base") + "\\").c_str(), "p/q\\r/");
  EXPECT_TRUE(std::filesystem::is_directory(tmp.Native("base/p/q/r")));
  CreatePathFolders(nullptr, tmp.Ansi("abs/s/"));
  EXPECT_TRUE(std::filesystem::is_directory(tmp.Native("abs/s")));
}

TEST_F(ZipTest, FoldersThatGoAwayDuringTheExtractionAreMadeAgain) {
  const std::string zip = Build(Archive({Entry("a/b/c.txt", "c"), Entry("a/b/d.txt", "d"), Entry("a\\b\\e.txt", "e"),
                                         Entry("a/b/f.txt", "f")}));
  Handle handle(zip);
  ASSERT_NE(handle.h, nullptr);
  EXPECT_EQ(ExtractZipFileItem(handle.h, 0, "a/b/c.txt"), kZipOk);
  // Folders are made again for each extraction, not remembered from the one before.
  std::filesystem::remove_all(Out("a"));
  EXPECT_EQ(ExtractZipFileItem(handle.h, 1, "a/b/d.txt"), kZipOk);
  EXPECT_EQ(ReadFile(Out("a/b/d.txt")), "d");
  // The same folder under the other separator, and again after the folder
  // was swapped for a link to somewhere else.
  EXPECT_EQ(ExtractZipFileItem(handle.h, 2, "a\\b\\e.txt"), kZipOk);
  EXPECT_EQ(ReadFile(Out("a/b/e.txt")), "e");
  std::filesystem::create_directories(tmp.Native("outside"));
  std::filesystem::remove_all(Out("a"));
  std::filesystem::create_directory_symlink(tmp.Native("outside"), Out("a"));
  // A folder swapped for a link to elsewhere is refused, and nothing appears outside.
  EXPECT_EQ(ExtractZipFileItem(handle.h, 3, "a/b/f.txt"), kZipCannotOpen);
  EXPECT_TRUE(std::filesystem::is_empty(tmp.Native("outside")));
}

TEST_F(ZipTest, AbsoluteTargetNamesAreWrittenAsTheyStand) {
  const std::string zip = Build(Archive({Entry("a.txt", "a"), DirEntry("d/")}));
  Handle handle(zip);
  ASSERT_NE(handle.h, nullptr);
  // An absolute target ignores the root; a relative one, even a different name, goes under the
  // root.
  EXPECT_EQ(ExtractZipFileItem(handle.h, 0, tmp.Ansi("elsewhere/new.txt")), kZipOk);
  EXPECT_EQ(ReadFile(tmp.Native("elsewhere/new.txt")), "a");
  EXPECT_EQ(ExtractZipFileItem(handle.h, 1, tmp.Ansi("dirs/d/")), kZipOk);
  EXPECT_TRUE(std::filesystem::is_directory(tmp.Native("dirs/d")));
  EXPECT_EQ(ExtractZipFileItem(handle.h, 0, "renamed.txt"), kZipOk);
  EXPECT_EQ(ReadFile(Out("renamed.txt")), "a");
}

TEST_F(ZipTest, DamagedEntriesGiveTheirCodesAndTheOthersStillExtract) {
  const std::string data(20000, 'q');
  const struct {
    const char* what;
    Json::Value patch;
    bool flip;
    DWORD code;
    // code is the expected result and fileLeft whether damaged.txt remains; entry 0 holds 20000
    // deflated bytes so its data is large enough to damage.
    bool fileLeft;
  } cases[] = {
      {"wrong CRC in both headers", Patch(0, "crc", 0x12345678), false, kZipBadData, true},
      {"local CRC differs", Patch(0, "crc", 0x12345678, "local"), false, kZipBadEntry, false},
      {"local signature", Patch(0, "sig", 0x04034b51, "local"), false, kZipBadEntry, false},
      {"local name length", Patch(0, "name_len", 3, "local"), false, kZipBadEntry, false},
      {"method 12 (bzip2)", Patch(0, "method", 12), false, kZipBadEntry, false},
      {"method 99", Patch(0, "method", 99), false, kZipBadEntry, false},
      {"local extra field past the end", Patch(0, "extra_len", 0xFFFF, "local"), false, kZipBadExtraField, false},
      {"entry longer than its data", Patch(0, "usize", 30000), false, kZipBadData, true},
      {"damaged deflate data", Json::Value(), true, kZipBadData, true},
  };
  std::vector<std::pair<std::string, Json::Value>> archives;
  for (const auto& c : cases) {
    Json::Value description = Archive({Entry("damaged.txt", data, true), Entry("fine.txt", "fine")});
    // Patches apply to entry 0 only; flip damages entry 0's deflate stream for the last case.
    if (!c.patch.isNull()) description["patch"].append(c.patch);
    if (c.flip) {
      Json::Value flip;
      flip["entry"] = 0;
      flip["offset"] = 5;
      description["flip"].append(flip);
    }
    // All case archives are built in one Python run, named case0.zip, case1.zip and so on in table
    // order.
    archives.emplace_back("case" + std::to_string(archives.size()) + ".zip", description);
  }
  const std::vector<std::string> zips = BuildAll(archives);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string zip = zips[static_cast<std::size_t>(n)];
    const std::string name = "case" + std::to_string(n++);
    std::filesystem::create_directories(Out(name));
    // Each case extracts into its own subfolder, so fileLeft is checked per case.
    ASSERT_TRUE(fs::SetCurrentDirectory(tmp.Ansi("out/" + name)));
    {
      // The handle closes at the end of this block, before the files are inspected.
      Handle handle(zip);
      ASSERT_NE(handle.h, nullptr);
      ZipItem item;
      const DWORD got = GetZipFileItem(handle.h, 0, item);
      // Some damage already shows when the item is read; then extraction by name must give the
      // same code, otherwise only extraction reports it.
      if (got == kZipOk) {
        EXPECT_EQ(ExtractZipFileItem(handle.h, 0, item.name), c.code);
      } else {
        EXPECT_EQ(got, c.code);
        EXPECT_EQ(ExtractZipFileItem(handle.h, 0, "damaged.txt"), c.code);
      }
      // The object stays usable for the next entry.
      ZipItem fine;
      ASSERT_EQ(GetZipFileItem(handle.h, 1, fine), kZipOk);
      EXPECT_EQ(ExtractZipFileItem(handle.h, 1, fine.name), kZipOk);
    }
    // Damage found in or after the data, wrong CRC or short data, leaves the written file; header
    // damage leaves no file.
    EXPECT_EQ(Exists(Out(name + "/damaged.txt")), c.fileLeft);
    EXPECT_EQ(ReadFile(Out(name + "/fine.txt")), "fine");
  }
  EXPECT_EQ(Escaped(), std::vector<std::string>{});
}

TEST_F(ZipTest, WrongCrcKeepsTheWrittenData) {
  Json::Value description = Archive({Entry("a.txt", "stored text")});
  description["patch"].append(Patch(0, "crc", 1));
  const std::string zip = Build(description);
  Handle handle(zip);
  ASSERT_NE(handle.h, nullptr);
  // The stored data is written in full before the CRC mismatch is reported, and the file is kept.
  EXPECT_EQ(ExtractZipFileItem(handle.h, 0, "a.txt"), kZipBadData);
  EXPECT_EQ(ReadFile(Out("a.txt")), "stored text");
}

TEST_F(ZipTest, EncryptedEntryLeavesAnEmptyFile) {
  testsupport::WriteFile(tmp.Native("src/secret.txt"), "secret");
  testsupport::WriteFile(tmp.Native("src/open.txt"), "open");
  // zip -P encrypts secret.txt, the first entry; open.txt is added unencrypted.
  ASSERT_EQ(testsupport::Run("cd '" + tmp.Native("src") +
                             "' && zip -q -P pw ../enc.zip secret.txt && zip -q ../enc.zip open.txt"),
            0);
  std::filesystem::remove_all(tmp.Native("src"));
  Handle handle(tmp.Ansi("enc.zip"));
  ASSERT_NE(handle.h, nullptr);
  ZipItem item;
  ASSERT_EQ(GetZipFileItem(handle.h, 0, item), kZipOk);
  EXPECT_EQ(ExtractZipFileItem(handle.h, 0, item.name), kZipEncrypted);
  // The target is created before the encryption stops the extraction, leaving a zero-length file.
  EXPECT_TRUE(Exists(Out("secret.txt")));
  EXPECT_EQ(std::filesystem::file_size(Out("secret.txt")), 0u);
  ASSERT_EQ(GetZipFileItem(handle.h, 1, item), kZipOk);
  EXPECT_EQ(ExtractZipFileItem(handle.h, 1, item.name), kZipOk);
  EXPECT_EQ(ReadFile(Out("open.txt")), "open");
}

TEST_F(ZipTest, TargetsThatCannotBeWritten) {
  const std::string zip = Build(Archive({Entry("ro.txt", "new"), Entry("blocked/f.txt", "f"), Entry("d.txt", "d")}));
  testsupport::WriteFile(Out("ro.txt"), "old");
  // Three blockers: a read-only existing file, a file where a folder is needed, and a folder where
  // the file should go.
  ASSERT_TRUE(fs::SetFileAttributes(tmp.Ansi("out/ro.txt"), fs::FILE_ATTRIBUTE_READONLY));
  testsupport::WriteFile(Out("blocked"), "a file where a folder should be");
  std::filesystem::create_directories(Out("d.txt"));
  Handle handle(zip);
  ASSERT_NE(handle.h, nullptr);
  EXPECT_EQ(ExtractZipFileItem(handle.h, 0, "ro.txt"), kZipCannotOpen);
  EXPECT_EQ(ReadFile(Out("ro.txt")), "old");
  EXPECT_EQ(ExtractZipFileItem(handle.h, 1, "blocked/f.txt"), kZipCannotOpen);
  EXPECT_EQ(ExtractZipFileItem(handle.h, 2, "d.txt"), kZipCannotOpen);
  // An existing writable file is replaced.
  testsupport::WriteFile(Out("other.txt"), "a much longer old content");
  EXPECT_EQ(ExtractZipFileItem(handle.h, 0, "other.txt"), kZipOk);
  // The longer old content is fully replaced, with no leftover bytes after "new".
  EXPECT_EQ(ReadFile(Out("other.txt")), "new");
}

TEST_F(ZipTest, OverlongNamesAndPathsAreRefused) {
  const std::string longName(300, 'n');
  const std::string justFits(259, 'k');
  const std::string zip = Build(Archive({Entry(longName, "x"), Entry(justFits, "y"), Entry("ok.txt", "ok")}));
  Handle handle(zip);
  ASSERT_NE(handle.h, nullptr);
  ZipItem item;
  // A stored name of 300 characters is refused when the item is read; one of 259 is accepted.
  EXPECT_EQ(GetZipFileItem(handle.h, 0, item), kZipBadEntry);
  EXPECT_EQ(ExtractZipFileItem(handle.h, 0, "x"), kZipBadEntry);
  ASSERT_EQ(GetZipFileItem(handle.h, 1, item), kZipOk);
  EXPECT_EQ(std::string(item.name), justFits);
  // One name of 259 characters is more than the file system takes.
  EXPECT_EQ(ExtractZipFileItem(handle.h, 1, item.name), kZipCannotOpen);
  // The path limit is the system's: a path of exactly that length is
  // written, one character more is refused.
  const std::string root = handle.h->extractor->Root();
  std::string fits;
  while (root.size() + fits.size() + 201 < fs::kMaxPathChars) fits += std::string(200, 'd') + "\\";
  fits += std::string(fs::kMaxPathChars - root.size() - fits.size(), 'f');
  ASSERT_EQ(root.size() + fits.size(), fs::kMaxPathChars);
  EXPECT_EQ(ExtractZipFileItem(handle.h, 2, fits), kZipOk);
  EXPECT_EQ(ExtractZipFileItem(handle.h, 2, fits + "g"), kZipCannotOpen);
  // ExtractAllEntries gives false when any entry fails, here the two long names, yet ok.txt is
  // still written.
  EXPECT_FALSE(ExtractAllEntries(zip));
  EXPECT_EQ(ReadFile(Out("ok.txt")), "ok");
}

TEST_F(ZipTest, EntriesOfFourGibibytesOrMoreAreRefused) {
  // A ZIP64 size field (0xFFFFFFFF in the header, the real size in the
  // extra field) claiming 5 GiB; the entry beside it still extracts.
  const std::string size5GiB = "0000004001000000";
  Json::Value huge = Entry("huge.bin", "abc");
  // With usize patched to 0xFFFFFFFF the real size comes from this ZIP64 block, which claims
  // size5GiB.
  huge["extra_hex"] = "01000800" + size5GiB;
  Json::Value description = Archive({huge, Entry("ok.txt", "ok")});
  description["patch"].append(Patch(0, "usize", 0xFFFFFFFFu));
  const std::string zip = Build(description);
  Handle handle(zip);
  ASSERT_NE(handle.h, nullptr);
  ZipItem item;
  EXPECT_EQ(GetZipFileItem(handle.h, 0, item), kZipBadEntry);
  EXPECT_EQ(ExtractZipFileItem(handle.h, 0, "huge.bin"), kZipBadEntry);
  // The refusal comes before anything is written.
  EXPECT_FALSE(Exists(Out("huge.bin")));
  EXPECT_EQ(ExtractZipFileItem(handle.h, 1, "ok.txt"), kZipOk);
  EXPECT_EQ(ReadFile(Out("ok.txt")), "ok");
}

TEST_F(ZipTest, RootIsTakenWhenTheArchiveIsOpened) {
  const std::string zip = Build(Archive({Entry("r.txt", "r")}));
  Handle handle(zip);
  ASSERT_NE(handle.h, nullptr);
  std::filesystem::create_directories(tmp.Native("later"));
  ASSERT_TRUE(fs::SetCurrentDirectory(tmp.Ansi("later")));
  // The later change of directory does not move the target: the root was taken at open.
  EXPECT_EQ(ExtractZipFileItem(handle.h, 0, "r.txt"), kZipOk);
  EXPECT_EQ(ReadFile(Out("r.txt")), "r");
  EXPECT_FALSE(Exists(tmp.Native("later/r.txt")));
}

}  // namespace

namespace {

// Damage anywhere in an archive, byte by byte: extraction neither crashes nor
// writes outside its target folder.
TEST_F(ZipTest, DamagedArchivesStayInsideTheTarget) {
  Json::Value text = Entry("sub/text.txt", "", true);
  text["data_repeat"] = Json::Value(Json::arrayValue);
  text["data_repeat"].append("answer ");
  text["data_repeat"].append(300);
  Json::Value timed = Entry("t.txt", "timed");
  timed["extra_hex"] = Hex("UT" + Le16(9) + std::string(1, '\x03') + Le32(1600000000) + Le32(1600000001));
  // The set covers a folder, a deflated file, a timestamp block and a name with an upward step, so
  // damage can reach each kind of parsing.
  const std::string zip = Build(Archive({DirEntry("sub/"), text, timed, Entry("../up.txt", "up")}));
  const std::string original = ReadFile(tmp.Native("a.zip"));
  // A fixed-seed linear congruential generator, wrapping modulo 2^32, makes the damage the same on
  // every run.
  std::uint32_t x = 12345;
  for (int round = 0; round < 300; ++round) {
    std::string damaged = original;
    // Every position once for the first rounds, then random ones, each with
    // a value that tends to make sizes and offsets large.
    for (int k = 0; k < 1 + round / 100; ++k) {
      x = x * 1664525u + 1013904223u;
      const std::size_t at =
          round < 100 ? (static_cast<std::size_t>(round) * original.size()) / 100 : (x >> 8) % damaged.size();
      // The high bit is always set, so each damaged byte is 0x80 or above.
      damaged[at] = static_cast<char>((x >> 24) | 0x80);
    }
    const std::string name = "d" + std::to_string(round);
    testsupport::WriteFile(tmp.Native(name + ".zip"), damaged);
    std::filesystem::create_directories(Out(name));
    ASSERT_TRUE(fs::SetCurrentDirectory(tmp.Ansi("out/" + name)));
    // The result is ignored: only crashes and writes outside out matter, and each round has its
    // own archive and subfolder.
    ExtractAllEntries(tmp.Ansi(name + ".zip"));
  }
  // One check over all rounds covers every damaged copy, including the "../up.txt" entry.
  EXPECT_EQ(Escaped(), std::vector<std::string>{});
}

}  // namespace
