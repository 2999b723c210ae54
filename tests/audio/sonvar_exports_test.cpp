// The library's seven functions, in-process against the fake backends, with
// the system version set through the platform settings.
#include <gtest/gtest.h>

#include "Sonvar.h"
#include "platform/coreaudio.h"
#include "platform/fake_audio.h"
#include "platform/settings.h"

namespace ca = platform::coreaudio;
using platform::fake::FakeCoreAudio;
using platform::fake::FakeMixers;

namespace {

// Only passed to InitAudio and SetInitAudio and compared back, never used as a real window.
const HWND kWindow = reinterpret_cast<HWND>(0x2210);

// The exports keep one device for the whole process, so the fixture both starts and ends by
// destroying it. One render endpoint, one capture endpoint and one mixer card with a 0 to 255
// range back every test.
class SonvarExports : public ::testing::Test {
 protected:
  void SetUp() override {
    // This drops any device left by an earlier test before the counts below start.
    DestoryAudio();
    savedVersion = platform::GetSettings().windowsMajorVersion;
    coreAudio.Add("speakers", ca::eRender);
    coreAudio.Add("microphone", ca::eCapture);
    card = &mixers.AddCard(0, 255, 1);
  }
  void TearDown() override {
    DestoryAudio();
    platform::GetSettings().windowsMajorVersion = savedVersion;
    // Each InitAudio has to be balanced by DestoryAudio: COM is uninitialised and no mixer is left
    // open.
    EXPECT_EQ(ca::CoInitializeCount(), 0);
    EXPECT_EQ(mixers.OpenNow(), 0);
  }
  // InitAudio reads this setting to choose the device.
  static void UseVersion(int major) { platform::GetSettings().windowsMajorVersion = major; }

  // Every Set and Get answers 0, and the Gets write 0.0 and 0.
  static void ExpectNoDevice() {
    // The -1 sentinels show that the Gets overwrite their outputs even when they answer 0.
    float level = -1.0f;
    BOOL mute = -1;
    EXPECT_EQ(GetMasterVolume(&level, &mute), 0);
    EXPECT_EQ(level, 0.0f);
    EXPECT_EQ(mute, 0);
    level = -1.0f;
    mute = -1;
    EXPECT_EQ(GetMICVolum(&level, &mute), 0);
    EXPECT_EQ(level, 0.0f);
    EXPECT_EQ(mute, 0);
    EXPECT_EQ(ChangeVolume(0.5f, FALSE), 0);
    EXPECT_EQ(ChangeMICVolum(0.5f, FALSE), 0);
    EXPECT_EQ(SetInitAudio(kWindow), 0);
  }

  int savedVersion = 6;
  FakeCoreAudio coreAudio;
  FakeMixers mixers;
  FakeMixers::Mixer* card = nullptr;
};

// Without a device, no call reaches any backend: no endpoint is requested and the card is never
// opened.
TEST_F(SonvarExports, NothingBeforeInitAudio) {
  ExpectNoDevice();
  EXPECT_TRUE(coreAudio.Requests().empty());
  EXPECT_EQ(card->opens, 0);
}

// Versions 3 and 4 give no device, 5 gives the mixer device, and 6 and 10 give Core Audio. Each
// pass destroys the device, so the next pass starts from nothing.
TEST_F(SonvarExports, DeviceChosenBySystemVersion) {
  struct Case {
    int major;
    int result;
    bool mixer;     // the mixer device (opens the mixers with the window)
    bool coreAudio;  // the Core Audio device (COM initialised once)
  };
  const Case cases[] = {
      {3, 0, false, false}, {4, 0, false, false}, {5, 1, true, false},
      {6, 1, false, true},  {10, 1, false, true},
  };
  for (const auto& c : cases) {
    UseVersion(c.major);
    // The card's open count adds up across passes, so only growth during this pass counts.
    const int opensBefore = card->opens;
    EXPECT_EQ(InitAudio(kWindow), c.result) << c.major;
    EXPECT_EQ(card->opens > opensBefore, c.mixer) << c.major;
    if (c.mixer) {
      EXPECT_EQ(card->callbackWindows.back(), kWindow);
    }
    EXPECT_EQ(ca::CoInitializeCount(), c.coreAudio ? 1 : 0) << c.major;
    if (c.result == 0) ExpectNoDevice();
    EXPECT_EQ(DestoryAudio(), 1);
    EXPECT_EQ(ca::CoInitializeCount(), 0);
    EXPECT_EQ(mixers.OpenNow(), 0);
  }
}

// A refused InitAudio keeps the Core Audio device already made, and its COM initialisation stays
// in place.
TEST_F(SonvarExports, VersionBelowFiveKeepsTheDeviceAsItWas) {
  UseVersion(6);
  ASSERT_EQ(InitAudio(kWindow), 1);
  UseVersion(4);
  EXPECT_EQ(InitAudio(kWindow), 0);
  EXPECT_EQ(ChangeVolume(0.5f, FALSE), 1);
  EXPECT_EQ(ca::CoInitializeCount(), 1);
}

// The parameter is the system version: 5 selects the mixer device and 6 selects Core Audio.
class SonvarExportsOnBothDevices : public SonvarExports, public ::testing::WithParamInterface<int> {};

TEST_P(SonvarExportsOnBothDevices, MasterMuteSetAndCleared) {
  UseVersion(GetParam());
  ASSERT_EQ(InitAudio(kWindow), 1);
  float level = -1.0f;
  BOOL mute = -1;
  ASSERT_EQ(ChangeVolume(0.5f, TRUE), 1);
  ASSERT_EQ(GetMasterVolume(&level, &mute), 1);
  EXPECT_NE(mute, 0);
  // After this call the level reads 49 on the mixer (0.5 of 255 is 127, and 12 700 / 255 rounded
  // down is 49) and 51 on Core Audio (0.5 plus 0.01 on the endpoint).
  ASSERT_EQ(ChangeVolume(0.5f, FALSE), 1);
  ASSERT_EQ(GetMasterVolume(&level, &mute), 1);
  EXPECT_EQ(mute, 0);
  // Core Audio: 0.51 on the endpoint; mixer: 127 of 255.
  EXPECT_EQ(static_cast<int>(level), GetParam() == 5 ? 49 : 51);
  // values[1] is the card's speaker mute control.
  if (GetParam() == 5) {
    EXPECT_EQ(card->values[1], 0u);
  } else {
    EXPECT_EQ(coreAudio["speakers"].mute, FALSE);
  }

  // Mixer: 0.25 of 255 is 63, and 6 300 / 255 rounded down is 24. Core Audio stores the microphone
  // level as given, so it reads 25.
  ASSERT_EQ(ChangeMICVolum(0.25f, TRUE), 1);
  ASSERT_EQ(GetMICVolum(&level, &mute), 1);
  EXPECT_NE(mute, 0);
  EXPECT_EQ(static_cast<int>(level), GetParam() == 5 ? 24 : 25);
}

TEST_P(SonvarExportsOnBothDevices, DestroyTwiceAndInitAfresh) {
  UseVersion(GetParam());
  ASSERT_EQ(InitAudio(kWindow), 1);
  ASSERT_EQ(ChangeVolume(0.5f, TRUE), 1);
  EXPECT_EQ(DestoryAudio(), 1);
  EXPECT_EQ(DestoryAudio(), 1);
  ExpectNoDevice();
  EXPECT_EQ(ca::CoInitializeCount(), 0);
  EXPECT_EQ(mixers.OpenNow(), 0);

  ASSERT_EQ(InitAudio(kWindow), 1);
  float level = 0.0f;
  BOOL mute = -1;
  // Each mixer Init opens the card twice, so two Inits make 4 opens.
  if (GetParam() == 5) {
    // A fresh mixer device: its mute flag starts cleared again.
    EXPECT_EQ(card->opens, 4);
    ASSERT_EQ(GetMasterVolume(&level, &mute), 1);
    EXPECT_EQ(mute, 0);
  } else {
    // The fake endpoint kept the mute set before the destroy, and Core Audio reports it from
    // there.
    EXPECT_EQ(ca::CoInitializeCount(), 1);
    ASSERT_EQ(GetMasterVolume(&level, &mute), 1);
    EXPECT_NE(mute, 0);  // the endpoint kept it
  }
}

// Replacing the device releases the old one: the mixer path ends with 2 opens rather than 4, and
// COM is initialised once, not twice.
TEST_P(SonvarExportsOnBothDevices, SecondInitAudioReplacesTheDevice) {
  UseVersion(GetParam());
  ASSERT_EQ(InitAudio(kWindow), 1);
  ASSERT_EQ(InitAudio(kWindow), 1);
  EXPECT_EQ(mixers.OpenNow(), GetParam() == 5 ? 2 : 0);
  EXPECT_EQ(ca::CoInitializeCount(), GetParam() == 5 ? 0 : 1);
  EXPECT_EQ(SetInitAudio(kWindow), 1);
  EXPECT_EQ(mixers.OpenNow(), GetParam() == 5 ? 2 : 0);
}

std::string DeviceName(const ::testing::TestParamInfo<int>& version) {
  return version.param == 5 ? "Mixer" : "CoreAudio";
}

INSTANTIATE_TEST_SUITE_P(MixerAndCoreAudio, SonvarExportsOnBothDevices, ::testing::Values(5, 6), DeviceName);

TEST_F(SonvarExports, MissingSoundDevice) {
  // Core Audio without endpoints: the device exists and answers 0.
  coreAudio.SetDefault(ca::eRender, "");
  coreAudio.SetDefault(ca::eCapture, "");
  UseVersion(6);
  EXPECT_EQ(InitAudio(kWindow), 1);
  ExpectNoDevice();
  DestoryAudio();

  // Mixer device without a mixer: master Sets keep the flag (1), Gets give
  // nothing.
  FakeMixers none;
  UseVersion(5);
  EXPECT_EQ(InitAudio(kWindow), 1);
  float level = -1.0f;
  BOOL mute = -1;
  EXPECT_EQ(ChangeVolume(0.5f, TRUE), 1);
  // The exported Get writes 0.0 and 0 even though the mixer device itself writes nothing when it
  // has no mixer.
  EXPECT_EQ(GetMasterVolume(&level, &mute), 0);
  EXPECT_EQ(level, 0.0f);
  EXPECT_EQ(mute, 0);
  DestoryAudio();
}

// The device's microphone read answers 1 and writes nothing, and the export still writes zeros
// over the sentinels.
TEST_F(SonvarExports, GetsWriteZeroWhatTheDeviceLeaves) {
  coreAudio["microphone"].activateFails = true;
  UseVersion(6);
  ASSERT_EQ(InitAudio(kWindow), 1);
  float level = -1.0f;
  BOOL mute = -1;
  EXPECT_EQ(GetMICVolum(&level, &mute), 1);
  EXPECT_EQ(level, 0.0f);
  EXPECT_EQ(mute, 0);
}

}  // namespace
