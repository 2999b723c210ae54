/*
 * Tests CConfig, whose Load fills its fields from config.ini in the program folder and whose
 * ToJson serializes them; each fixture test writes that file through LoadWith first, then checks
 * Load's answer and the fields.
 */
#include <gtest/gtest.h>

#include "Config.h"
#include "TestSupport.h"

namespace {

class ConfigTest : public ::testing::Test {
 protected:
  bool LoadWith(const std::string& ini) {
    testsupport::WriteFile(program.Native("config.ini"), ini);
    return config.Load();
  }
  testsupport::ProgramFolder program;
  CConfig config;
};

// Without the file, Load returns false and leaves earlier field values in place.
TEST_F(ConfigTest, MissingFileRefusesAndKeepsTheFields) {
  config.seatNo = 7;
  EXPECT_FALSE(config.Load());
  EXPECT_EQ(config.seatNo, 7);
}

TEST_F(ConfigTest, DefaultsApplyToMissingKeys) {
  EXPECT_TRUE(LoadWith("[app]\nsrc=html\n[server]\naddr=192.168.0.10\n[seat]\nno=3\n"));
  EXPECT_EQ(config.lang, "ko_KR");
  EXPECT_EQ(config.serverPort, 22005);
  EXPECT_EQ(config.renderMethod, "hwp");
  EXPECT_EQ(config.seatNo, 3);
  EXPECT_EQ(config.GetSrc(), "html");
  EXPECT_FALSE(config.isOffline);
}

TEST_F(ConfigTest, ValidityRule) {
  struct Case {
    const char* ini;
    bool valid;
  };
  // Section and key names in upper or mixed case still load, so their lookup ignores case.
  const char* base = "[APP]\nSRC=html\n[Server]\nAddr=10.0.0.1\n";
  // A seat number is valid when it is a nonzero integer, negatives included; an empty lang fails
  // the load, but a non-numeric port passes.
  const Case cases[] = {
      {"[seat]\nno=3\n", true},
      {"[seat]\nno=-2\n", true},
      {"[seat]\nno=0\n", false},
      {"[seat]\nno=abc\n", false},
      {"", false},
      {"[seat]\nno=3\n[app]\nlang=\n", false},
      {"[seat]\nno=3\n[server]\nport=abc\n", true},
  };
  for (const Case& c : cases) EXPECT_EQ(LoadWith(std::string(base) + c.ini), c.valid) << c.ini;
  EXPECT_EQ(config.serverPort, 0);  // the last case: present but not a number
}

TEST_F(ConfigTest, ToJsonIsCompactSortedAndWithoutSource) {
  // The src value is loaded yet left out of the JSON, and the keys come out sorted by name with no
  // spaces.
  ASSERT_TRUE(LoadWith(
      "[app]\nsrc=secret\nlang=ko_KR\n[server]\naddr=10.0.0.1\nport=22005\n[seat]\nno=12\n[render]\nmethod=image\n"));
  EXPECT_EQ(config.ToJson(),
            R"({"isOffline":false,"lang":"ko_KR","renderMethod":"image","seatNo":12,"serverAddr":"10.0.0.1","serverPort":22005})");
  config.isOffline = true;
  config.serverAddr = "a\"b\\c\x01\xC7\xD1";
  config.seatNo = -4;
  EXPECT_EQ(config.ToJson(),
            "{\"isOffline\":true,\"lang\":\"ko_KR\",\"renderMethod\":\"image\",\"seatNo\":-4,"
            "\"serverAddr\":\"a\\\"b\\\\c\\u0001\xC7\xD1\",\"serverPort\":22005}");
}

TEST(ConfigInstance, IsOneRecord) {
  CConfig* first = CConfig::GetInstance();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(CConfig::GetInstance(), first);
}

}  // namespace
