// The Core Audio device against fake endpoints.
#include <gtest/gtest.h>

#include "SonvarWin7.h"
#include "platform/coreaudio.h"
#include "platform/fake_audio.h"

namespace ca = platform::coreaudio;
using platform::fake::FakeCoreAudio;

namespace {

// The fixture makes the single CoInitialize call the library would make. Destroying the device
// must bring the count back to 0.
class SonvarWin7 : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.Add("speakers", ca::eRender);
    fake.Add("microphone", ca::eCapture);
    // The library initialises COM for the device; the device balances it.
    ca::CoInitialize(nullptr);
    device = std::make_unique<CSonvarWin7>();
  }
  void TearDown() override {
    // The device is reset first so that its release of COM and of the endpoint objects is counted
    // by the checks below.
    device.reset();
    EXPECT_EQ(ca::CoInitializeCount(), 0);
    // Nothing is kept between calls.
    EXPECT_EQ(fake.LiveObjects(), 0);
  }

  FakeCoreAudio fake;
  std::unique_ptr<CSonvarWin7> device;
};

// The device hands the endpoint the level plus 0.01: 0.5 becomes 0.51. For 1.0 the endpoint is
// handed 1.01, refuses it and keeps its 0.3.
TEST_F(SonvarWin7, MasterLevelGetsOneHundredthAdded) {
  struct Case {
    float level;
    float handed;
    float after;  // the endpoint's level afterwards
  };
  const Case cases[] = {
      {0.5f, 0.51f, 0.51f},
      {0.0f, 0.01f, 0.01f},  // silence only through the mute
      {0.99f, 1.0f, 1.0f},
      {0.02f, 0.03f, 0.03f},
      {1.0f, 1.01f, 0.3f},  // refused: the endpoint keeps its volume
  };
  for (const auto& c : cases) {
    // Each case resets the level and the mute, so after shows whether the handed value took.
    fake["speakers"].level = 0.3f;
    fake["speakers"].mute = TRUE;
    EXPECT_EQ(device->SetMasterVolume(c.level, FALSE), 1) << c.level;
    ASSERT_FALSE(fake["speakers"].levelsSet.empty());
    EXPECT_EQ(fake["speakers"].levelsSet.back(), c.handed) << c.level;
    EXPECT_EQ(fake["speakers"].level, c.after) << c.level;
    // The mute is applied whatever became of the level.
    EXPECT_EQ(fake["speakers"].mute, FALSE) << c.level;
  }
  // One handed level per call: no call retries a refused level.
  EXPECT_EQ(fake["speakers"].levelsSet.size(), std::size(cases));
}

// Unlike the mixer device, the mute is read from the endpoint each time.
TEST_F(SonvarWin7, MasterMuteSetAndCleared) {
  float level = -1.0f;
  BOOL mute = -1;
  ASSERT_EQ(device->SetMasterVolume(0.5f, TRUE), 1);
  ASSERT_EQ(device->GetMasterVolume(&level, &mute), 1);
  EXPECT_NE(mute, FALSE);
  ASSERT_EQ(device->SetMasterVolume(0.5f, FALSE), 1);
  ASSERT_EQ(device->GetMasterVolume(&level, &mute), 1);
  EXPECT_EQ(mute, FALSE);
  // 0.51 times 100 is not exactly 51 in float, hence the near comparison.
  EXPECT_FLOAT_EQ(level, 51.0f);
  // A mute changed outside the library is what is reported.
  fake["speakers"].mute = TRUE;
  ASSERT_EQ(device->GetMasterVolume(&level, &mute), 1);
  EXPECT_NE(mute, FALSE);
}

// Gets return scalar times 100 and take no 0.01 back off, so 0.999 reads 99.9.
TEST_F(SonvarWin7, GetsReportPercentages) {
  const float scalars[] = {0.0f, 0.25f, 0.999f, 1.0f};
  for (float scalar : scalars) {
    fake["speakers"].level = scalar;
    fake["microphone"].level = scalar;
    float master = -1.0f;
    float mic = -1.0f;
    BOOL mute = -1;
    ASSERT_EQ(device->GetMasterVolume(&master, &mute), 1);
    ASSERT_EQ(device->GetMicVolume(&mic, &mute), 1);
    EXPECT_EQ(master, scalar * 100.0f);
    EXPECT_EQ(mic, scalar * 100.0f);
  }
}

// Only the capture endpoint is touched, and its level is not raised by 0.01: 0.3 reads 30.
TEST_F(SonvarWin7, MicrophoneTakesTheLevelAsGivenOnTheCaptureEndpoint) {
  ASSERT_EQ(device->SetMicVolume(0.3f, TRUE), 1);
  EXPECT_EQ(fake["microphone"].levelsSet, std::vector<float>{0.3f});
  EXPECT_EQ(fake["microphone"].mute, TRUE);
  EXPECT_TRUE(fake["speakers"].levelsSet.empty());
  float level = 0.0f;
  BOOL mute = FALSE;
  ASSERT_EQ(device->GetMicVolume(&level, &mute), 1);
  EXPECT_FLOAT_EQ(level, 30.0f);
  EXPECT_NE(mute, FALSE);

  // Playback is asked for the console role, capture for multimedia.
  ASSERT_EQ(device->Init(nullptr), 1);
  const auto& requests = fake.Requests();
  // Each of the three calls asks for its endpoint anew, so Init's playback request comes third.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].flow, ca::eCapture);
  EXPECT_EQ(requests[0].role, ca::eMultimedia);
  EXPECT_EQ(requests[2].flow, ca::eRender);
  EXPECT_EQ(requests[2].role, ca::eConsole);
}

// The default endpoint is looked up on every call. After the switch the headset gets 0.6 plus
// 0.01, and the speakers keep 0.41.
TEST_F(SonvarWin7, EveryCallActsOnTheCurrentDefaultEndpoint) {
  fake.Add("headset", ca::eRender).level = 0.8f;
  ASSERT_EQ(device->SetMasterVolume(0.4f, FALSE), 1);
  EXPECT_FLOAT_EQ(fake["speakers"].level, 0.41f);

  fake.SetDefault(ca::eRender, "headset");
  float level = 0.0f;
  BOOL mute = FALSE;
  ASSERT_EQ(device->GetMasterVolume(&level, &mute), 1);
  EXPECT_FLOAT_EQ(level, 80.0f);
  ASSERT_EQ(device->SetMasterVolume(0.6f, TRUE), 1);
  EXPECT_FLOAT_EQ(fake["headset"].level, 0.61f);
  EXPECT_EQ(fake["headset"].mute, TRUE);
  EXPECT_FLOAT_EQ(fake["speakers"].level, 0.41f);
  EXPECT_EQ(fake["speakers"].mute, FALSE);
}

// Init needs only the playback endpoint: a missing microphone still gives 1, and a missing render
// endpoint gives 0.
TEST_F(SonvarWin7, MissingEndpointsAnswerZero) {
  fake.SetDefault(ca::eCapture, "");
  float level = -1.0f;
  BOOL mute = -1;
  EXPECT_EQ(device->SetMicVolume(0.5f, FALSE), 0);
  EXPECT_EQ(device->GetMicVolume(&level, &mute), 0);
  EXPECT_EQ(level, -1.0f);
  EXPECT_EQ(mute, -1);
  EXPECT_EQ(device->Init(nullptr), 1);

  fake.SetDefault(ca::eRender, "");
  EXPECT_EQ(device->Init(nullptr), 0);
  EXPECT_EQ(device->SetMasterVolume(0.5f, FALSE), 0);
  EXPECT_EQ(device->GetMasterVolume(&level, &mute), 0);
  EXPECT_EQ(level, -1.0f);
  EXPECT_EQ(device->Close(), 1);
}

// Init does not activate the volume interface, so it still succeeds.
TEST_F(SonvarWin7, EndpointWithoutVolumeInterface) {
  fake["speakers"].activateFails = true;
  fake["microphone"].activateFails = true;
  float level = -1.0f;
  BOOL mute = -1;
  EXPECT_EQ(device->Init(nullptr), 1);
  EXPECT_EQ(device->SetMasterVolume(0.5f, FALSE), 0);
  EXPECT_EQ(device->GetMasterVolume(&level, &mute), 0);
  EXPECT_EQ(device->SetMicVolume(0.5f, FALSE), 0);
  // The microphone read counts as done, with nothing written.
  EXPECT_EQ(device->GetMicVolume(&level, &mute), 1);
  EXPECT_EQ(level, -1.0f);
  EXPECT_EQ(mute, -1);
}

// Every call needs the enumerator, Init included.
TEST_F(SonvarWin7, NoEnumeratorAnswersZero) {
  fake.enumeratorFails = true;
  float level = 0.0f;
  BOOL mute = FALSE;
  EXPECT_EQ(device->Init(nullptr), 0);
  EXPECT_EQ(device->SetMasterVolume(0.5f, FALSE), 0);
  EXPECT_EQ(device->GetMasterVolume(&level, &mute), 0);
  EXPECT_EQ(device->SetMicVolume(0.5f, FALSE), 0);
  EXPECT_EQ(device->GetMicVolume(&level, &mute), 0);
}

}  // namespace
