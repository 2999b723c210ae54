// The mixer device against fake mixers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "SonvarXP.h"
#include "platform/fake_audio.h"

namespace mm = platform::winmm;
using platform::fake::FakeMixers;
using Sets = std::vector<std::pair<DWORD, DWORD>>;

namespace {

// Controls of FakeMixers::AddCard.
constexpr DWORD kSpeakerVolume = 0;
constexpr DWORD kSpeakerMute = 1;
constexpr DWORD kWaveOutVolume = 2;
constexpr DWORD kFirstMicrophone = 3;

const HWND kWindow = reinterpret_cast<HWND>(0x5150);

TEST(SonvarXP, PlaybackMixerIsTheFirstWithSpeakersAndWaveOutStartsAtHalf) {
  FakeMixers fake;
  FakeMixers::Mixer& recorder = fake.Add();  // no speakers destination
  const DWORD waveIn = recorder.AddDestination(mm::MIXERLINE_COMPONENTTYPE_DST_WAVEIN);
  recorder.AddControl(waveIn, static_cast<int>(recorder.AddSource(waveIn, mm::MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE)),
                      mm::MIXERCONTROL_CONTROLTYPE_VOLUME, 0, 255);
  FakeMixers::Mixer& card = fake.AddCard(0, 255, 1);
  {
    CSonvarXP device;
    EXPECT_EQ(device.Init(kWindow), 1);
    // The first mixer was tried and closed again; the second serves playback
    // and, from the wave audio device's identifier 1 down, capture.
    EXPECT_EQ(recorder.opens, 1);
    EXPECT_EQ(recorder.openNow, 0);
    EXPECT_EQ(card.opens, 2);
    EXPECT_EQ(card.openNow, 2);
    EXPECT_EQ(card.values[kWaveOutVolume], 127u);
    EXPECT_EQ(card.callbackWindows, (std::vector<HWND>{kWindow, kWindow}));
    EXPECT_EQ(recorder.callbackWindows, std::vector<HWND>{kWindow});

    ASSERT_EQ(device.SetMasterVolume(0.5f, FALSE), 1);
    EXPECT_EQ(card.sets, (Sets{{kWaveOutVolume, 127}, {kSpeakerVolume, 127}, {kSpeakerMute, 0}}));
    float level = -1.0f;
    BOOL mute = -1;
    ASSERT_EQ(device.GetMasterVolume(&level, &mute), 1);
    EXPECT_EQ(level, 49.0f);  // 12 700 / 255, rounded down
    EXPECT_EQ(mute, FALSE);
  }
  EXPECT_EQ(fake.OpenNow(), 0);
}

TEST(SonvarXP, MasterScaling) {
  struct Case {
    DWORD min, max;
    float level;
    DWORD set;
    float read;
  };
  const Case cases[] = {
      {0, 255, 0.5f, 127, 49.0f},
      {0, 65535, 0.5f, 32767, 49.0f},
      {0, 65535, 1.0f, 65535, 100.0f},
      {0, 65535, 0.0f, 0, 0.0f},
      {0, 255, 0.3f, 76, 29.0f},
      // The minimum is added on the way in but not taken off on the way
      // out: 22 700 / 255 and 35 500 / 255, rounded down.
      {100, 355, 0.5f, 227, 89.0f},
      {100, 355, 1.0f, 355, 139.0f},
      {100, 355, 0.0f, 100, 39.0f},
      // Levels outside 0.0-1.0 are held to the ends of the range.
      {0, 255, 1.5f, 255, 100.0f},
      {0, 255, -0.5f, 0, 0.0f},
  };
  for (const auto& c : cases) {
    FakeMixers fake;
    FakeMixers::Mixer& card = fake.AddCard(c.min, c.max, 0);
    CSonvarXP device;
    device.Init(kWindow);
    ASSERT_EQ(device.SetMasterVolume(c.level, FALSE), 1);
    EXPECT_EQ(card.values[kSpeakerVolume], c.set) << c.min << ".." << c.max << " " << c.level;
    float level = -1.0f;
    BOOL mute = -1;
    ASSERT_EQ(device.GetMasterVolume(&level, &mute), 1);
    EXPECT_EQ(level, c.read) << c.min << ".." << c.max << " " << c.level;
  }
}

// A level that is no number sets no volume (the Core Audio device's
// endpoint refuses it too); the mute still goes through.
TEST(SonvarXP, ALevelThatIsNoNumberLeavesTheVolume) {
  FakeMixers fake;
  FakeMixers::Mixer& card = fake.AddCard(0, 255, 0);
  CSonvarXP device;
  device.Init(kWindow);
  ASSERT_EQ(device.SetMasterVolume(0.5f, FALSE), 1);
  ASSERT_EQ(card.values[kSpeakerVolume], 127u);
  EXPECT_EQ(device.SetMasterVolume(std::numeric_limits<float>::quiet_NaN(), TRUE), 1);
  EXPECT_EQ(card.values[kSpeakerVolume], 127u);
  EXPECT_EQ(card.values[kSpeakerMute], 1u);
  float level = -1.0f;
  BOOL mute = -1;
  ASSERT_EQ(device.GetMasterVolume(&level, &mute), 1);
  EXPECT_EQ(level, 49.0f);
  EXPECT_NE(mute, FALSE);
}

TEST(SonvarXP, MasterMuteIsTheFlagLastGiven) {
  FakeMixers fake;
  FakeMixers::Mixer& card = fake.AddCard(0, 255, 0);
  CSonvarXP device;
  device.Init(kWindow);
  float level = 0.0f;
  BOOL mute = -1;

  ASSERT_EQ(device.SetMasterVolume(0.5f, TRUE), 1);
  EXPECT_EQ(card.values[kSpeakerMute], 1u);
  ASSERT_EQ(device.GetMasterVolume(&level, &mute), 1);
  EXPECT_NE(mute, FALSE);

  ASSERT_EQ(device.SetMasterVolume(0.5f, FALSE), 1);
  EXPECT_EQ(card.values[kSpeakerMute], 0u);
  // Muted outside the library: still the flag last given.
  card.values[kSpeakerMute] = 1;
  ASSERT_EQ(device.GetMasterVolume(&level, &mute), 1);
  EXPECT_EQ(mute, FALSE);

  // A volume that cannot be read gives nothing.
  card.unreadable = {kSpeakerVolume};
  level = -1.0f;
  EXPECT_EQ(device.GetMasterVolume(&level, &mute), 0);
  EXPECT_EQ(level, -1.0f);
}

TEST(SonvarXP, MicrophoneSetsEveryWaveInSourceInOrder) {
  FakeMixers fake;
  FakeMixers::Mixer& card = fake.AddCard(0, 255, 2);
  CSonvarXP device;
  device.Init(kWindow);
  card.sets.clear();

  ASSERT_EQ(device.SetMicVolume(0.3f, TRUE), 1);
  EXPECT_EQ(card.sets, (Sets{{kFirstMicrophone, 76}, {kFirstMicrophone + 1, 76}}));
  float level = -1.0f;
  BOOL mute = FALSE;
  ASSERT_EQ(device.GetMicVolume(&level, &mute), 1);
  EXPECT_NE(mute, FALSE);
  EXPECT_EQ(level, 29.0f);

  // The last source that can be read gives the level.
  card.values[kFirstMicrophone] = 100;
  card.values[kFirstMicrophone + 1] = 200;
  card.unreadable = {kFirstMicrophone + 1};
  ASSERT_EQ(device.GetMicVolume(&level, &mute), 1);
  EXPECT_EQ(level, 39.0f);
  card.unreadable.clear();
  ASSERT_EQ(device.GetMicVolume(&level, &mute), 1);
  EXPECT_EQ(level, 78.0f);

  ASSERT_EQ(device.SetMicVolume(1.0f, FALSE), 1);
  ASSERT_EQ(device.GetMicVolume(&level, &mute), 1);
  EXPECT_EQ(mute, FALSE);
  EXPECT_EQ(level, 100.0f);
}

TEST(SonvarXP, CaptureMixerWithoutWaveInRefusesMicrophone) {
  FakeMixers fake;
  fake.AddCard(0, 255, 0);
  CSonvarXP device;
  device.Init(kWindow);
  float level = -1.0f;
  BOOL mute = -1;
  EXPECT_EQ(device.SetMicVolume(0.5f, TRUE), 0);
  EXPECT_EQ(device.GetMicVolume(&level, &mute), 0);
  EXPECT_EQ(level, -1.0f);
  EXPECT_EQ(mute, -1);
  EXPECT_EQ(device.SetMasterVolume(0.5f, FALSE), 1);
}

TEST(SonvarXP, NoMixerAtAll) {
  FakeMixers fake;
  CSonvarXP device;
  EXPECT_EQ(device.Init(kWindow), 1);
  float level = -1.0f;
  BOOL mute = -1;
  EXPECT_EQ(device.SetMasterVolume(0.5f, TRUE), 1);
  EXPECT_EQ(device.GetMasterVolume(&level, &mute), 0);
  EXPECT_EQ(level, -1.0f);
  EXPECT_EQ(mute, -1);
  // Without a capture mixer the microphone keeps only its flag.
  EXPECT_EQ(device.SetMicVolume(0.2f, TRUE), 1);
  EXPECT_EQ(device.GetMicVolume(&level, &mute), 1);
  EXPECT_EQ(level, 0.0f);
  EXPECT_NE(mute, FALSE);
  EXPECT_EQ(device.Close(), 1);
}

TEST(SonvarXP, CaptureSearchStartsAtTheWaveAudioIdentifier) {
  struct Case {
    bool waveAudio;
    bool secondCapsFail;
    int firstOpens, secondOpens;
  };
  const Case cases[] = {
      // Identifier 1: the second mixer is the capture mixer.
      {true, false, 1, 2},
      // The wave audio device does not open: only mixer 0 is tried.
      {false, false, 2, 1},
      // Mixer 1 fails its capabilities: closed again, mixer 0 follows.
      {true, true, 2, 2},
  };
  for (const auto& c : cases) {
    FakeMixers fake;
    fake.waveAudio = c.waveAudio;
    FakeMixers::Mixer& first = fake.AddCard(0, 255, 1);
    FakeMixers::Mixer& second = fake.AddCard(0, 255, 1);
    second.capsFails = c.secondCapsFail;
    CSonvarXP device;
    device.Init(kWindow);
    EXPECT_EQ(first.opens, c.firstOpens) << c.waveAudio << c.secondCapsFail;
    EXPECT_EQ(second.opens, c.secondOpens) << c.waveAudio << c.secondCapsFail;
    EXPECT_EQ(fake.OpenNow(), 2);
    EXPECT_EQ(device.SetMicVolume(0.5f, FALSE), 1);
  }
}

TEST(SonvarXP, CloseAndInitAgain) {
  FakeMixers fake;
  FakeMixers::Mixer& card = fake.AddCard(0, 255, 1);
  CSonvarXP device;
  device.Init(kWindow);
  // Starting again closes the mixers held before.
  device.Init(nullptr);
  EXPECT_EQ(card.opens, 4);
  EXPECT_EQ(card.openNow, 2);
  EXPECT_EQ(card.callbackWindows.back(), nullptr);

  EXPECT_EQ(device.Close(), 1);
  EXPECT_EQ(card.openNow, 0);
  // The sources are forgotten: nothing is written any more.
  card.sets.clear();
  EXPECT_EQ(device.SetMicVolume(0.5f, FALSE), 1);
  EXPECT_TRUE(card.sets.empty());
  EXPECT_EQ(device.Close(), 1);  // nothing open

  device.Init(kWindow);
  card.closeFails = true;
  EXPECT_EQ(device.Close(), 0);
  EXPECT_EQ(card.openNow, 0);
}

}  // namespace
