// The pages' volume slider: getMasterVolume and setMasterVolume through the
// audio library's functions, against the fake Core Audio backend.
#include <gtest/gtest.h>

#include <memory>

#include "ChildView.h"
#include "Sonvar.h"
#include "TestSupport.h"
#include "platform/coreaudio.h"
#include "platform/fake_audio.h"

namespace {

using platform::ScriptValue;

class ViewVolume : public ::testing::Test {
 protected:
  void SetUp() override {
    DestoryAudio();
    speakers = &coreAudio.Add("speakers", platform::coreaudio::eRender);
    view = testsupport::MakeFakeView(browser);
  }
  void TearDown() override { view.reset(); }

  // As the page calls it.
  platform::ExternalResult Call(const std::string& method, std::vector<ScriptValue> args = {}) {
    return browser->CallExternal(method, args);
  }

  platform::fake::FakeCoreAudio coreAudio;
  platform::fake::FakeCoreAudio::Endpoint* speakers = nullptr;
  platform::FakeBrowserControl* browser = nullptr;
  std::unique_ptr<CChildView> view;
};

TEST_F(ViewVolume, GetMasterVolumeCutsTheFractionOff) {
  view->OnInitialUpdate();  // starts the audio library with the view
  struct Case {
    float level;
    BOOL mute;
    double volume;
  };
  const Case cases[] = {{0.996f, FALSE, 99}, {0.4999f, FALSE, 49}, {1.0f, FALSE, 100},
                        {0.0f, FALSE, 0},    {0.5f, TRUE, 50},     {0.011f, FALSE, 1}};
  for (const Case& c : cases) {
    speakers->level = c.level;
    speakers->mute = c.mute;
    const auto result = Call("getMasterVolume");
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.value.type, ScriptValue::Type::kNumber);
    EXPECT_EQ(result.value.number, c.volume) << c.level;
  }
}

TEST_F(ViewVolume, SetMasterVolumeHandsOverAFractionAndClearsTheMute) {
  view->OnInitialUpdate();
  struct Case {
    double volume;
    float handedOver;  // the level the view hands to the library
  };
  const Case cases[] = {{0, 0.0f}, {1, 0.01f}, {50, 0.5f}, {99, 0.99f}, {100, 1.0f}};
  for (const Case& c : cases) {
    speakers->mute = TRUE;
    const auto result = Call("setMasterVolume", {ScriptValue::Number(c.volume)});
    ASSERT_TRUE(result.ok) << result.error;
    // The Core Audio device adds its 0.01 on the way to the endpoint.
    const float reached = static_cast<float>(static_cast<double>(c.handedOver) + 0.01);
    ASSERT_FALSE(speakers->levelsSet.empty());
    EXPECT_EQ(speakers->levelsSet.back(), reached) << c.volume;
    ASSERT_FALSE(speakers->mutesSet.empty());
    EXPECT_EQ(speakers->mutesSet.back(), FALSE) << c.volume;
    EXPECT_EQ(speakers->mute, FALSE) << c.volume;
  }
}

TEST_F(ViewVolume, WithoutAnAudioDeviceTheVolumeIsZeroAndChangesNothing) {
  // The view never started the audio library.
  speakers->level = 0.7f;
  const auto get = Call("getMasterVolume");
  ASSERT_TRUE(get.ok) << get.error;
  EXPECT_EQ(get.value.number, 0);
  ASSERT_TRUE(Call("setMasterVolume", {ScriptValue::Number(30)}).ok);
  EXPECT_TRUE(speakers->levelsSet.empty());
  EXPECT_EQ(speakers->level, 0.7f);
}

}  // namespace
