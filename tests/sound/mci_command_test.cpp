// The command strings that the media-control layer takes, and the codes with
// which it refuses the rest.
#include <gtest/gtest.h>

#include "mci_command.h"

namespace {

using platform::mci::Command;
using platform::mci::ParseCommand;

// The device name comes back in lower case ("MediaFile" gives "mediafile"), and the quoted path
// comes back without its quotes.
TEST(MciCommand, TheSoundPlayersCommandsAreTakenAsWritten) {
  Command c;
  ASSERT_EQ(ParseCommand("open \"C:\\Exam Data\\headset_test.mp3\" type MPEGVideo alias MediaFile notify", c), 0u);
  EXPECT_EQ(c.verb, Command::Verb::kOpen);
  EXPECT_EQ(c.file, "C:\\Exam Data\\headset_test.mp3");
  EXPECT_EQ(c.device, "mediafile");
  EXPECT_TRUE(c.notify);

  // One Command is reused here, and each parse resets it, so a set reports only the part it names;
  // the flags of the command before do not stay.
  ASSERT_EQ(ParseCommand("set MediaFile time format milliseconds", c), 0u);
  EXPECT_EQ(c.verb, Command::Verb::kSet);
  EXPECT_TRUE(c.setsMilliseconds);
  EXPECT_FALSE(c.setsSeekExactly);

  ASSERT_EQ(ParseCommand("set MediaFile seek exactly on", c), 0u);
  EXPECT_TRUE(c.setsSeekExactly);
  EXPECT_TRUE(c.seekExactly);
  EXPECT_FALSE(c.setsMilliseconds);

  // A from gives hasFrom and the number; notify is set by its keyword alone.
  ASSERT_EQ(ParseCommand("play MediaFile from 0 notify", c), 0u);
  EXPECT_EQ(c.verb, Command::Verb::kPlay);
  EXPECT_EQ(c.device, "mediafile");
  EXPECT_TRUE(c.hasFrom);
  EXPECT_EQ(c.from, 0u);
  EXPECT_TRUE(c.notify);

  ASSERT_EQ(ParseCommand("stop MediaFile", c), 0u);
  EXPECT_EQ(c.verb, Command::Verb::kStop);
  // close ends with notify false although the play before it set notify, another sign that each
  // parse starts afresh.
  ASSERT_EQ(ParseCommand("close MediaFile", c), 0u);
  EXPECT_EQ(c.verb, Command::Verb::kClose);
  EXPECT_FALSE(c.notify);
}

// Verbs and keywords take any case, blanks may run on, lead or trail, type and alias come in
// either order, and a path without blanks needs no quotes.
TEST(MciCommand, CaseBlanksAndOptionalParts) {
  Command c;
  ASSERT_EQ(ParseCommand("  OPEN   \"a b.mp3\"  ALIAS Snd   TYPE mpegvideo ", c), 0u);
  EXPECT_EQ(c.file, "a b.mp3");
  EXPECT_EQ(c.device, "snd");
  EXPECT_FALSE(c.notify);
  ASSERT_EQ(ParseCommand("open sound.mp3 type MPEGVideo alias x", c), 0u);
  EXPECT_EQ(c.file, "sound.mp3");
  ASSERT_EQ(ParseCommand("Play x", c), 0u);
  EXPECT_FALSE(c.hasFrom);
  EXPECT_FALSE(c.notify);
  // notify and from may come in either order after the device.
  ASSERT_EQ(ParseCommand("play x notify from 1500", c), 0u);
  EXPECT_EQ(c.from, 1500u);
  // ms stands for milliseconds, and one set may carry both the time format and seek exactly.
  ASSERT_EQ(ParseCommand("set x time format ms seek exactly off", c), 0u);
  EXPECT_TRUE(c.setsMilliseconds);
  EXPECT_TRUE(c.setsSeekExactly);
  EXPECT_FALSE(c.seekExactly);
}

// The table shows which check comes first: a verb with no device fails on the device before
// anything else, and open without type fails before a missing alias is noticed.
TEST(MciCommand, AnythingElseIsRefusedWithItsCode) {
  struct Case {
    const char* text;
    platform::MCIERROR code;
  };
  // 4294967296 is 2 to the 32nd, one past the largest 32-bit value, so it is refused like a
  // negative or fractional number; a keyword given twice is refused as unrecognized.
  const Case cases[] = {
      {"", platform::MCIERR_MISSING_COMMAND_STRING},
      {"   ", platform::MCIERR_MISSING_COMMAND_STRING},
      {"pause MediaFile", platform::MCIERR_UNRECOGNIZED_COMMAND},
      {"status MediaFile length", platform::MCIERR_UNRECOGNIZED_COMMAND},
      {"\"play\" MediaFile", platform::MCIERR_UNRECOGNIZED_COMMAND},
      {"play", platform::MCIERR_MISSING_DEVICE_NAME},
      {"open", platform::MCIERR_MISSING_DEVICE_NAME},
      {"open \"\" type MPEGVideo alias a", platform::MCIERR_MISSING_DEVICE_NAME},
      {"open \"a.mp3 type MPEGVideo alias a", platform::MCIERR_NO_CLOSING_QUOTE},
      {"open \"a.mp3\" alias a", platform::MCIERR_DEVICE_TYPE_REQUIRED},
      {"open \"a.mp3\" type waveaudio alias a", platform::MCIERR_INVALID_DEVICE_NAME},
      {"open \"a.mp3\" type MPEGVideo", platform::MCIERR_MISSING_PARAMETER},
      {"open \"a.mp3\" type MPEGVideo alias", platform::MCIERR_MISSING_STRING_ARGUMENT},
      {"open \"a.mp3\" type", platform::MCIERR_MISSING_STRING_ARGUMENT},
      {"open \"a.mp3\" type MPEGVideo alias a shareable", platform::MCIERR_UNRECOGNIZED_KEYWORD},
      {"open \"a.mp3\" type MPEGVideo alias a alias b", platform::MCIERR_UNRECOGNIZED_KEYWORD},
      // A quote inside the path ends it: the rest is no keyword.
      {"open \"a\"b.mp3\" type MPEGVideo alias a", platform::MCIERR_UNRECOGNIZED_KEYWORD},
      {"set a", platform::MCIERR_MISSING_PARAMETER},
      {"set a time format frames", platform::MCIERR_BAD_TIME_FORMAT},
      {"set a time format", platform::MCIERR_MISSING_PARAMETER},
      {"set a time", platform::MCIERR_UNRECOGNIZED_KEYWORD},
      {"set a seek exactly maybe", platform::MCIERR_BAD_CONSTANT},
      {"set a audio all off", platform::MCIERR_UNRECOGNIZED_KEYWORD},
      {"play a from", platform::MCIERR_MISSING_PARAMETER},
      {"play a from -1", platform::MCIERR_BAD_INTEGER},
      {"play a from 1.5", platform::MCIERR_BAD_INTEGER},
      {"play a from 4294967296", platform::MCIERR_BAD_INTEGER},
      {"play a to 100", platform::MCIERR_UNRECOGNIZED_KEYWORD},
      {"play a notify notify", platform::MCIERR_UNRECOGNIZED_KEYWORD},
      {"stop a notify", platform::MCIERR_UNRECOGNIZED_KEYWORD},
      {"close a wait", platform::MCIERR_UNRECOGNIZED_KEYWORD},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh Command, so no earlier parse can affect the code it returns.
    Command command;
    EXPECT_EQ(ParseCommand(c.text, command), c.code) << c.text;
  }
}

}  // namespace
