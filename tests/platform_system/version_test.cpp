/*
 * Tests the version-resource reader against PE files built by a Python fixture script.
 * GetFileVersionInfo loads a VersionInfo from a path, and VerQueryFixedFileInfo,
 * VerQueryTranslations and VerQueryValueString then read the fixed block, the translation list and
 * single string values from it. The cases cover PE32 and PE32+ layouts, blocks with parts left
 * out, failing files with their exact last-error code, paths in the ANSI code page, raw blocks
 * given straight to ParseVersionBlock, and the running program's own resource.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/codepage.h"
#include "platform/error.h"
#include "platform/version.h"

namespace {

using platform::VersionInfo;

// Builds a PE fixture with tests/platform_system/make_pe.py.
std::string MakePe(const testsupport::TempDir& dir, const std::string& name, const std::string& options) {
  const std::string path = dir.Native(name);
  // The path is single-quoted for the shell but the options are not, so each "--flag value" pair
  // is split into separate arguments. EXAMORA_SOURCE_DIR joins the literal at compile time.
  const std::string command = "python3 '" EXAMORA_SOURCE_DIR "/tests/platform_system/make_pe.py' '" + path +
                              "' " + options;
  // A failed script run is only reported here; the path is still returned, and the caller's ASSERT
  // on GetFileVersionInfo stops the test.
  EXPECT_EQ(testsupport::Run(command), 0) << command;
  return path;
}

std::string Query(const VersionInfo& info, const std::string& subBlock) {
  std::string value;
  return platform::VerQueryValueString(info, subBlock, value) ? value : "<none>";
}

class VersionTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
};

TEST_F(VersionTest, ReadsFixedInfoTranslationsAndStrings) {
  struct Case {
    const char* what;
    const char* options;
  };
  // Every case builds the same version data and changes only the PE layout, so one set of
  // expectations checks each layout.
  const Case cases[] = {
      {"PE32", ""},
      {"PE32+", "--pe32plus"},
      {"another resource type first", "--other-resource"},
      {"string lengths counted in bytes", "--value-length-bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path =
        MakePe(dir_, "hwp.exe",
               std::string(c.options) +
                   " --fixed 9.1.0.2170 --translation 0412:1200 --translation 0409:949 --table 041204B0"
                   " --string 'FileVersion=9, 1, 0, 2170' --string 'CompanyName=한글과컴퓨터'"
                   " --string 'Comments='");
    VersionInfo info;
    ASSERT_TRUE(platform::GetFileVersionInfo(dir_.Ansi("hwp.exe"), info));

    platform::VS_FIXEDFILEINFO fixed;
    ASSERT_TRUE(platform::VerQueryFixedFileInfo(info, fixed));
    EXPECT_EQ(fixed.dwSignature, platform::VS_FFI_SIGNATURE);
    // The fixed version 9.1.0.2170 packs into two 32-bit halves: MS = 9<<16 | 1 = 0x00090001, and
    // LS = 0<<16 | 2170 = 0x0000087A.
    EXPECT_EQ(fixed.dwFileVersionMS, 0x00090001U);
    EXPECT_EQ(fixed.dwFileVersionLS, 0x0000087AU);

    std::vector<platform::VersionTranslation> translations;
    ASSERT_TRUE(platform::VerQueryTranslations(info, translations));
    ASSERT_EQ(translations.size(), 2U);
    EXPECT_EQ(translations[0].language, 0x0412);
    EXPECT_EQ(translations[0].codePage, 1200);
    EXPECT_EQ(translations[1].language, 0x0409);
    EXPECT_EQ(translations[1].codePage, 949);

    // The query a caller builds with "%04x%04x" meets the stored "041204B0".
    EXPECT_EQ(Query(info, "\\StringFileInfo\\041204b0\\FileVersion"), "9, 1, 0, 2170");
    // The key is matched without regard to case, and the table name "041204b0" also matches the
    // stored upper-case "041204B0".
    EXPECT_EQ(Query(info, "\\StringFileInfo\\041204b0\\fileversion"), "9, 1, 0, 2170");
    EXPECT_EQ(Query(info, "\\StringFileInfo\\041204b0\\CompanyName"), platform::Utf8ToAnsi("한글과컴퓨터"));
    EXPECT_EQ(Query(info, "\\StringFileInfo\\041204b0\\Comments"), "");
    EXPECT_EQ(Query(info, "\\StringFileInfo\\040904b5\\FileVersion"), "<none>");
    EXPECT_EQ(Query(info, "\\StringFileInfo\\041204b0\\ProductVersion"), "<none>");
    // Only leaf string values are returned. A table path or the binary Translation value gives no
    // string.
    EXPECT_EQ(Query(info, "\\StringFileInfo\\041204b0"), "<none>");
    EXPECT_EQ(Query(info, "\\VarFileInfo\\Translation"), "<none>");
  }
}

TEST_F(VersionTest, BlockWithoutTablesOrFixedInfo) {
  MakePe(dir_, "bare.exe", "--no-fixed");
  VersionInfo info;
  ASSERT_TRUE(platform::GetFileVersionInfo(dir_.Ansi("bare.exe"), info));
  platform::VS_FIXEDFILEINFO fixed;
  std::vector<platform::VersionTranslation> translations;
  EXPECT_FALSE(platform::VerQueryFixedFileInfo(info, fixed));
  EXPECT_FALSE(platform::VerQueryTranslations(info, translations));
  EXPECT_EQ(Query(info, "\\StringFileInfo\\041204b0\\FileVersion"), "<none>");

  // An empty translation table counts as none.
  MakePe(dir_, "empty.exe", "--translation=");
  ASSERT_TRUE(platform::GetFileVersionInfo(dir_.Ansi("empty.exe"), info));
  EXPECT_FALSE(platform::VerQueryTranslations(info, translations));
}

TEST_F(VersionTest, FilesWithoutVersionResourceFail) {
  struct Case {
    const char* what;
    std::string path;  // ANSI
    DWORD error;
  };
  MakePe(dir_, "noresource.exe", "--no-resource");
  MakePe(dir_, "cut.exe", "--translation 0412:1200 --string FileVersion=1 --truncate 700");
  MakePe(dir_, "headers.exe", "--truncate 300");
  testsupport::WriteFile(dir_.Native("text.exe"), "MZ but nothing else of a program file\n");
  testsupport::WriteFile(dir_.Native("empty.exe"), "");
  const Case cases[] = {
      {"PE without resources", dir_.Ansi("noresource.exe"), ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"resource data cut off", dir_.Ansi("cut.exe"), ERROR_INVALID_DATA},
      {"section table cut off", dir_.Ansi("headers.exe"), ERROR_BAD_EXE_FORMAT},
      {"not a PE file", dir_.Ansi("text.exe"), ERROR_BAD_EXE_FORMAT},
      {"empty file", dir_.Ansi("empty.exe"), ERROR_BAD_EXE_FORMAT},
      {"missing file", dir_.Ansi("missing.exe"), ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VersionInfo info;
    // Clearing the last error first ensures the code checked below was set by this call and not
    // left over from an earlier one.
    platform::SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(platform::GetFileVersionInfo(c.path, info));
    EXPECT_EQ(platform::GetLastError(), c.error);
  }
}

TEST_F(VersionTest, PathsInTheAnsiCodePage) {
  MakePe(dir_, "한글.exe", "--fixed 2.5.0.1 --translation 0412:1200 --string FileVersion=2.5.0.1");
  VersionInfo info;
  const std::string ansiPath = dir_.Ansi("한글.exe");
  // This checks that the non-ASCII name really appears in the ANSI path, so the test runs through
  // a converted path and not a plain ASCII one.
  ASSERT_NE(ansiPath.find(platform::Utf8ToAnsi("한글.exe")), std::string::npos);
  ASSERT_TRUE(platform::GetFileVersionInfo(ansiPath, info));
  EXPECT_EQ(Query(info, "\\StringFileInfo\\041204b0\\FileVersion"), "2.5.0.1");
}

TEST_F(VersionTest, MalformedBlocksAreRefusedOrReadAsFarAsTheyGo) {
  VersionInfo info;
  EXPECT_FALSE(platform::ParseVersionBlock("", info));
  EXPECT_FALSE(platform::ParseVersionBlock(std::string("\x04\x00\x00\x00\x00\x00", 6), info));
  // A root that is not VS_VERSION_INFO.
  std::u16string key = u"NOT_VERSION";
  // The six zero bytes are the block's 16-bit header words; the key follows them.
  std::string block(6, '\0');
  // Each UTF-16 code unit is stored little-endian, low byte first.
  for (char16_t c : key) block.append({static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)});
  block.append(2, '\0');
  // Byte 0 is the low byte of the block length: 6 + 11*2 + 2 = 30, which fits in one byte. The
  // length is therefore valid, and only the key is wrong.
  block[0] = static_cast<char>(block.size());
  EXPECT_FALSE(platform::ParseVersionBlock(block, info));
}

TEST(OwnVersion, IsTwoZeroOneZero) {
  const VersionInfo& info = platform::GetOwnVersionInfo();
  platform::VS_FIXEDFILEINFO fixed;
  ASSERT_TRUE(platform::VerQueryFixedFileInfo(info, fixed));
  EXPECT_EQ(fixed.dwFileVersionMS >> 16, 2U);
  EXPECT_EQ(fixed.dwFileVersionMS & 0xFFFF, 0U);
  EXPECT_EQ(fixed.dwFileVersionLS >> 16, 1U);
  EXPECT_EQ(fixed.dwFileVersionLS & 0xFFFF, 0U);
  std::vector<platform::VersionTranslation> translations;
  ASSERT_TRUE(platform::VerQueryTranslations(info, translations));
  char key[64];
  // The string-table name is built the way a caller would build it, with lower-case hex from the
  // first translation.
  std::snprintf(key, sizeof key, "\\StringFileInfo\\%04x%04x\\FileVersion", translations[0].language,
                translations[0].codePage);
  EXPECT_EQ(Query(info, key), "2.0.1.0");
}

}  // namespace
