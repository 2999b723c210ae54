// The Core Audio and mixer stand-ins: what the volume library relies on.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "alsa_mixer.h"
#include "platform/coreaudio.h"
#include "platform/fake_audio.h"
#include "platform/mixer.h"

namespace ca = platform::coreaudio;
namespace mm = platform::winmm;
using platform::fake::FakeCoreAudio;
using platform::fake::FakeMixers;

namespace {

// Balances COM on the test's thread: CoInitialize when built, CoUninitialize when destroyed, so a
// test that leaves early still drops the count it added.
class ComScope {
 public:
  ComScope() { ca::CoInitialize(nullptr); }
  ~ComScope() { ca::CoUninitialize(); }
};

// The mixer calls take an object handle. Together with MIXER_OBJECTF_HMIXER (or
// MIXER_OBJECTF_MIXER), this cast lets an open mixer handle be passed where they expect one.
mm::HMIXEROBJ Obj(mm::HMIXER mixer) { return reinterpret_cast<mm::HMIXEROBJ>(mixer); }

}  // namespace

TEST(CoreAudioLayer, EnumeratorNeedsComOnTheThread) {
  FakeCoreAudio fake;
  // Starts non-null so the check below can see that a failing CoCreateInstance clears the pointer
  // rather than leaving it untouched.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(ca::CoCreateInstance(ca::CLSID_MMDeviceEnumerator, nullptr, ca::CLSCTX_INPROC_SERVER,
                                 ca::IID_IMMDeviceEnumerator, &out),
            ca::CO_E_NOTINITIALIZED);
  EXPECT_EQ(out, nullptr);

  EXPECT_EQ(ca::CoInitialize(nullptr), ca::S_OK);
  // A second CoInitialize on the same thread gives S_FALSE but still counts, so the count reaches
  // 2 and two CoUninitialize calls are needed to bring it back to 0.
  EXPECT_EQ(ca::CoInitialize(nullptr), ca::S_FALSE);
  EXPECT_EQ(ca::CoInitializeCount(), 2);
  ASSERT_EQ(ca::CoCreateInstance(ca::CLSID_MMDeviceEnumerator, nullptr, ca::CLSCTX_INPROC_SERVER,
                                 ca::IID_IMMDeviceEnumerator, &out),
            ca::S_OK);
  ASSERT_NE(out, nullptr);
  // Released here so that LiveObjects is 0 at the end; any object made and not released would show
  // there.
  static_cast<ca::IMMDeviceEnumerator*>(out)->Release();
  // The enumerator class offers only the enumerator interface, so asking it for
  // IAudioEndpointVolume fails.
  EXPECT_EQ(ca::CoCreateInstance(ca::CLSID_MMDeviceEnumerator, nullptr, ca::CLSCTX_INPROC_SERVER,
                                 ca::IID_IAudioEndpointVolume, &out),
            ca::E_NOINTERFACE);
  ca::CoUninitialize();
  ca::CoUninitialize();
  EXPECT_EQ(ca::CoInitializeCount(), 0);
  EXPECT_EQ(fake.LiveObjects(), 0);
}

TEST(CoreAudioLayer, FailingBackendGivesNoEnumerator) {
  FakeCoreAudio fake;
  fake.enumeratorFails = true;
  ComScope com;
  void* out = nullptr;
  // The exact failure code is left open; any failing HRESULT is negative, and the out pointer must
  // stay null.
  EXPECT_LT(ca::CoCreateInstance(ca::CLSID_MMDeviceEnumerator, nullptr, ca::CLSCTX_INPROC_SERVER,
                                 ca::IID_IMMDeviceEnumerator, &out),
            0);
  EXPECT_EQ(out, nullptr);
}

// Scalar to raw value and back, for the ALSA backends.
TEST(AlsaVolumeMapping, ScalarsMapLinearlyOntoTheRawRange) {
  struct Case {
    double scalar;
    long min, max, raw;
  };
  // Each raw value is the scalar times the range, rounded to the nearest whole number and held to
  // the range. For example, 0.51 × 65536 = 33423.36 gives 33423. On 0..31, 0.5 gives 15.5 and so
  // 16, and 0.02 gives 0.62 and so 1. Scalars outside 0..1 give the range's ends, and an empty
  // range gives its one value.
  const Case cases[] = {
      {0.0, 0, 65536, 0},      {1.0, 0, 65536, 65536}, {0.51, 0, 65536, 33423}, {0.5, 0, 31, 16},
      {0.01, 0, 31, 0},        {0.02, 0, 31, 1},       {0.5, -40, 0, -20},      {1.5, 0, 100, 100},
      {-0.2, 0, 100, 0},       {0.7, 5, 5, 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::alsa::ScalarToRaw(c.scalar, c.min, c.max), c.raw)
        << c.scalar << " on " << c.min << ".." << c.max;
  }
  // NaN falls to the bottom of the range.
  EXPECT_EQ(platform::alsa::ScalarToRaw(std::numeric_limits<double>::quiet_NaN(), 0, 100), 0);

  // Read back as (raw − min) / (max − min), held to 0..1: 16 of 32 and −20 on −40..0 both give
  // 0.5. A raw value past the top gives 1.0, and an empty range gives 0.0.
  EXPECT_DOUBLE_EQ(platform::alsa::RawToScalar(16, 0, 32), 0.5);
  EXPECT_DOUBLE_EQ(platform::alsa::RawToScalar(-20, -40, 0), 0.5);
  EXPECT_DOUBLE_EQ(platform::alsa::RawToScalar(200, 0, 100), 1.0);
  EXPECT_DOUBLE_EQ(platform::alsa::RawToScalar(3, 3, 3), 0.0);
  // Every whole percentage from the pages, set with its 0.01 and read back
  // through a sound server's range, does not fall below itself.
  for (int page = 1; page <= 99; ++page) {
    // The added 0.01 keeps rounding from taking a level below its page. For example, 0.29 alone
    // gives 19005.44 → 19005, which reads back as 28.99 and truncates to 28. With 0.30 it gives
    // 19660.8 → 19661, which reads back as 30.0008 and truncates to 30.
    const double set = page / 100.0 + 0.01;
    const long raw = platform::alsa::ScalarToRaw(set, 0, 65536);
    EXPECT_GE(static_cast<int>(platform::alsa::RawToScalar(raw, 0, 65536) * 100.0), page) << page;
  }
}

// Levels through an element's decibel range, on the curve of ALSA's mapped
// volume.
TEST(AlsaVolumeMapping, LevelsFollowThePerceptualCurveOfTheDecibelRange) {
  using platform::alsa::DbToScalar;
  using platform::alsa::ScalarToDb;
  struct Case {
    double scalar;
    long minDb, maxDb;
    double dB;  // hundredths
  };
  // The expected values fit 6000·log10(s·(1 − m) + m) + max, where m = 10^((min − max)/6000). On
  // −6525..0, m is about 0.0817, so 0.5 gives 6000·log10(0.5409) ≈ −1601.4. With a mute bottom, m
  // is 0, so 0.5 gives 6000·log10(0.5) ≈ −1806.2.
  const Case cases[] = {
      {1.0, -6525, 0, 0.0},       {0.0, -6525, 0, -6525.0},
      // Half way is about -16 dB on a usual master control (a linear raw
      // mapping gave about -32 dB).
      {0.5, -6525, 0, -1601.4},   {0.1, -6525, 0, -4563.0},
      // A range whose bottom is silence: the curve alone.
      {0.5, SND_CTL_TLV_DB_GAIN_MUTE, 0, -1806.2}, {0.001, SND_CTL_TLV_DB_GAIN_MUTE, 0, -18000.0},
      // 24 dB or less: linear in decibels.
      {0.5, -2400, 0, -1200.0},   {0.25, -1000, 1000, -500.0},
      // Held to the range.
      {1.7, -6525, 0, 0.0},       {-1.0, -6525, 0, -6525.0},
  };
  for (const auto& c : cases) {
    // The reverse check runs only for scalars in (0, 1], since 0 and the held cases do not come
    // back as themselves. The decibels are rounded to whole hundredths first, as an element would
    // give them.
    EXPECT_NEAR(ScalarToDb(c.scalar, c.minDb, c.maxDb), c.dB, 2.0) << c.scalar << " on " << c.minDb << ".." << c.maxDb;
    if (c.scalar > 0.0 && c.scalar <= 1.0) {
      EXPECT_NEAR(DbToScalar(std::lround(c.dB), c.minDb, c.maxDb), c.scalar, 0.001) << c.dB;
    }
  }
  // Decibels below the range read as 0 and decibels above it as 1. An empty range reads as 0, and
  // NaN sets the bottom of the range.
  EXPECT_EQ(DbToScalar(-7000, -6525, 0), 0.0);
  EXPECT_EQ(DbToScalar(100, -6525, 0), 1.0);
  EXPECT_EQ(DbToScalar(-10, -10, -10), 0.0);
  EXPECT_NEAR(ScalarToDb(std::numeric_limits<double>::quiet_NaN(), -6525, 0), -6525.0, 0.01);

  // An element of 87 steps of 0.75 dB that rounds a set level up to its next
  // step: every whole percentage from the pages, set with its 0.01, reads
  // back at least as itself.
  const long minDb = -6525, step = 75;
  // The element is modelled by its steps. The wanted level is rounded up to whole hundredths, then
  // up to the next 0.75 dB step (6525 / 75 = 87 steps), and the step's decibels are read back.
  // Rounding up only raises the level, so the truncated percentage stays at or above the page.
  for (int page = 1; page <= 99; ++page) {
    const double set = page / 100.0 + 0.01;
    const double wanted = std::ceil(ScalarToDb(set, minDb, 0));
    const long raw = static_cast<long>(std::ceil((wanted - minDb) / step));
    EXPECT_GE(static_cast<int>(DbToScalar(minDb + raw * step, minDb, 0) * 100.0), page) << page;
  }
}

// Depends on the device-free ALSA configuration being set before the tests run. The enumerator
// itself is still made; only the endpoints and the mixers are missing.
TEST(AlsaBackends, MachineWithoutSoundCardHasNoEndpointAndNoMixer) {
  // The tests' ALSA configuration defines no device: this is what a machine
  // without a sound card looks like to both layers.
  ComScope com;
  void* made = nullptr;
  ASSERT_EQ(ca::CoCreateInstance(ca::CLSID_MMDeviceEnumerator, nullptr, ca::CLSCTX_INPROC_SERVER,
                                 ca::IID_IMMDeviceEnumerator, &made),
            ca::S_OK);
  auto* enumerator = static_cast<ca::IMMDeviceEnumerator*>(made);
  for (auto flow : {ca::eRender, ca::eCapture}) {
    ca::IMMDevice* endpoint = reinterpret_cast<ca::IMMDevice*>(1);
    // Render and capture both report E_NOTFOUND and clear the preset pointer.
    EXPECT_EQ(enumerator->GetDefaultAudioEndpoint(flow, ca::eConsole, &endpoint), ca::E_NOTFOUND);
    EXPECT_EQ(endpoint, nullptr);
  }
  enumerator->Release();

  EXPECT_EQ(mm::mixerGetNumDevs(), 0u);
  mm::HMIXER mixer = nullptr;
  EXPECT_EQ(mm::mixerOpen(&mixer, 0, 0, 0, mm::CALLBACK_NULL), mm::MMSYSERR_BADDEVICEID);
  EXPECT_EQ(mixer, nullptr);
}

// Each test starts with one card opened as mixer 0, with a callback window. Tests that close the
// handle themselves set it to null so that TearDown does not close it again.
class MixerLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeMixers::Mixer& card = fake.AddCard(0, 255, 2);
    ASSERT_EQ(mm::mixerOpen(&mixer, 0, reinterpret_cast<mm::DWORD_PTR>(window), 0, mm::CALLBACK_WINDOW),
              mm::MMSYSERR_NOERROR);
    ASSERT_NE(mixer, nullptr);
    EXPECT_EQ(card.callbackWindows, std::vector<HWND>{window});
  }
  void TearDown() override {
    if (mixer) mm::mixerClose(mixer);
    // Every open must be closed by now, including the ones the layer makes for a single call.
    EXPECT_EQ(fake.OpenNow(), 0);
  }

  FakeMixers fake;
  HWND window = reinterpret_cast<HWND>(0x4711);
  mm::HMIXER mixer = nullptr;
};

TEST_F(MixerLayer, LinesByComponentTypeSourceAndIdentifier) {
  mm::MIXERLINEA line;
  line.cbStruct = sizeof line;
  line.dwComponentType = mm::MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
  ASSERT_EQ(mm::mixerGetLineInfoA(Obj(mixer), &line, mm::MIXER_OBJECTF_HMIXER | mm::MIXER_GETLINEINFOF_COMPONENTTYPE),
            mm::MMSYSERR_NOERROR);
  // On this card the wave-in destination is number 1 and has two sources; line identifiers come
  // from the fake's LineId for destination and source.
  EXPECT_EQ(line.dwDestination, 1u);
  EXPECT_EQ(line.cConnections, 2u);
  EXPECT_EQ(line.dwLineID, fake[0].LineId(1));

  // A source type is found among the sources.
  mm::MIXERLINEA waveOut;
  waveOut.cbStruct = sizeof waveOut;
  waveOut.dwComponentType = mm::MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT;
  ASSERT_EQ(mm::mixerGetLineInfoA(Obj(mixer), &waveOut, mm::MIXER_GETLINEINFOF_COMPONENTTYPE), mm::MMSYSERR_NOERROR);
  EXPECT_EQ(waveOut.dwLineID, fake[0].LineId(0, 0));

  mm::MIXERLINEA source;
  source.cbStruct = sizeof source;
  source.dwDestination = 1;
  source.dwSource = 1;
  ASSERT_EQ(mm::mixerGetLineInfoA(Obj(mixer), &source, mm::MIXER_OBJECTF_HMIXER | mm::MIXER_GETLINEINFOF_SOURCE),
            mm::MMSYSERR_NOERROR);
  EXPECT_EQ(source.dwLineID, fake[0].LineId(1, 1));
  EXPECT_EQ(source.dwComponentType, mm::MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE);
  // Source 2 is past the wave-in destination's two connections.
  source.dwSource = 2;
  EXPECT_NE(mm::mixerGetLineInfoA(Obj(mixer), &source, mm::MIXER_OBJECTF_HMIXER | mm::MIXER_GETLINEINFOF_SOURCE),
            mm::MMSYSERR_NOERROR);

  mm::MIXERLINEA missing;
  missing.cbStruct = sizeof missing;
  missing.dwComponentType = 0x1234;
  EXPECT_EQ(mm::mixerGetLineInfoA(Obj(mixer), &missing, mm::MIXER_GETLINEINFOF_COMPONENTTYPE), mm::MIXERR_INVALLINE);

  mm::MIXERLINEA tooSmall;
  // A cbStruct too small for the structure is refused before any lookup.
  tooSmall.cbStruct = 8;
  tooSmall.dwComponentType = mm::MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
  EXPECT_EQ(mm::mixerGetLineInfoA(Obj(mixer), &tooSmall, mm::MIXER_GETLINEINFOF_COMPONENTTYPE),
            mm::MMSYSERR_INVALPARAM);
}

TEST_F(MixerLayer, ControlsByTypeAndIdentifier) {
  mm::MIXERCONTROLA control;
  mm::MIXERLINECONTROLSA controls;
  controls.cbStruct = sizeof controls;
  controls.dwLineID = fake[0].LineId(0);
  controls.dwControlType = mm::MIXERCONTROL_CONTROLTYPE_MUTE;
  controls.cControls = 1;
  controls.cbmxctrl = sizeof control;
  controls.pamxctrl = &control;
  ASSERT_EQ(mm::mixerGetLineControlsA(Obj(mixer), &controls, mm::MIXER_OBJECTF_HMIXER | mm::MIXER_GETLINECONTROLSF_ONEBYTYPE),
            mm::MMSYSERR_NOERROR);
  // The mute found on destination 0 is control 1; as a switch, its maximum is 1.
  EXPECT_EQ(control.dwControlID, 1u);
  EXPECT_EQ(control.dwMaximum, 1u);

  controls.dwLineID = fake[0].LineId(0, 0);  // wave-out has no mute
  EXPECT_EQ(mm::mixerGetLineControlsA(Obj(mixer), &controls, mm::MIXER_OBJECTF_HMIXER | mm::MIXER_GETLINECONTROLSF_ONEBYTYPE),
            mm::MIXERR_INVALCONTROL);

  // A lookup by identifier also fills in the line that owns the control: control 4 belongs to
  // source 1 of destination 1.
  controls.dwControlID = 4;  // the second microphone's volume
  ASSERT_EQ(mm::mixerGetLineControlsA(Obj(mixer), &controls, mm::MIXER_OBJECTF_HMIXER | mm::MIXER_GETLINECONTROLSF_ONEBYID),
            mm::MMSYSERR_NOERROR);
  EXPECT_EQ(controls.dwLineID, fake[0].LineId(1, 1));
  EXPECT_EQ(control.dwControlType, mm::MIXERCONTROL_CONTROLTYPE_VOLUME);
  EXPECT_EQ(control.dwMaximum, 255u);
}

TEST_F(MixerLayer, DetailsCheckRangesAndSwitches) {
  struct Case {
    DWORD control;
    DWORD value;
    mm::MMRESULT result;
    DWORD stored;
  };
  // The cases run in order and share the card. The refused 256 (above the volume's 255) leaves the
  // 200 stored by the case before it. The switch stores any non-zero value as 1, and unknown
  // control 99 has nothing to read back.
  const Case cases[] = {
      {0, 200, mm::MMSYSERR_NOERROR, 200},
      {0, 256, mm::MIXERR_INVALVALUE, 200},
      {1, 5, mm::MMSYSERR_NOERROR, 1},
      {1, 0, mm::MMSYSERR_NOERROR, 0},
      {99, 1, mm::MIXERR_INVALCONTROL, 0},
  };
  for (const auto& c : cases) {
    mm::MIXERCONTROLDETAILS_UNSIGNED value{c.value};
    mm::MIXERCONTROLDETAILS details;
    details.cbStruct = sizeof details;
    details.dwControlID = c.control;
    details.cChannels = 1;
    details.cbDetails = sizeof value;
    details.paDetails = &value;
    EXPECT_EQ(mm::mixerSetControlDetails(Obj(mixer), &details, mm::MIXER_OBJECTF_HMIXER), c.result) << c.control;
    if (c.result == mm::MMSYSERR_NOERROR || c.result == mm::MIXERR_INVALVALUE) {
      mm::MIXERCONTROLDETAILS_UNSIGNED read{};
      details.paDetails = &read;
      ASSERT_EQ(mm::mixerGetControlDetailsA(Obj(mixer), &details, mm::MIXER_OBJECTF_HMIXER), mm::MMSYSERR_NOERROR);
      EXPECT_EQ(read.dwValue, c.stored) << c.control << " " << c.value;
    }
  }
  // Anything but one 32-bit value is refused.
  mm::MIXERCONTROLDETAILS_UNSIGNED value{1};
  mm::MIXERCONTROLDETAILS details;
  details.cbStruct = sizeof details;
  details.dwControlID = 0;
  details.cChannels = 1;
  // Two bytes are not one 32-bit value, so the call is refused even though the control exists.
  details.cbDetails = 2;
  details.paDetails = &value;
  EXPECT_EQ(mm::mixerSetControlDetails(Obj(mixer), &details, mm::MIXER_OBJECTF_HMIXER), mm::MMSYSERR_INVALPARAM);
}

TEST_F(MixerLayer, MixerAddressedByHandleOrIdentifier) {
  mm::MIXERCAPSA caps;
  // The open handle is accepted here in place of a mixer identifier.
  EXPECT_EQ(mm::mixerGetDevCapsA(reinterpret_cast<mm::DWORD_PTR>(mixer), &caps, sizeof caps), mm::MMSYSERR_NOERROR);
  EXPECT_EQ(caps.cDestinations, 2u);

  mm::MIXERLINEA line;
  line.cbStruct = sizeof line;
  line.dwComponentType = mm::MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
  // The mixer object flag takes an open handle as the handle ...
  EXPECT_EQ(mm::mixerGetLineInfoA(Obj(mixer), &line, mm::MIXER_OBJECTF_MIXER | mm::MIXER_GETLINEINFOF_COMPONENTTYPE),
            mm::MMSYSERR_NOERROR);
  // ... and a mixer identifier as that mixer, opened for the call only.
  const int opensBefore = fake[0].opens;
  EXPECT_EQ(mm::mixerGetLineInfoA(reinterpret_cast<mm::HMIXEROBJ>(0), &line,
                                  mm::MIXER_OBJECTF_MIXER | mm::MIXER_GETLINEINFOF_COMPONENTTYPE),
            mm::MMSYSERR_NOERROR);
  // A call by identifier opens the mixer once more and closes it again: the opens grow by one
  // while only the fixture's handle stays open.
  EXPECT_EQ(fake[0].opens, opensBefore + 1);
  EXPECT_EQ(fake[0].openNow, 1);
  EXPECT_EQ(mm::mixerGetLineInfoA(reinterpret_cast<mm::HMIXEROBJ>(7), &line,
                                  mm::MIXER_OBJECTF_MIXER | mm::MIXER_GETLINEINFOF_COMPONENTTYPE),
            mm::MMSYSERR_BADDEVICEID);

  // A closed handle is dead for good.
  mm::HMIXER closed = mixer;
  EXPECT_EQ(mm::mixerClose(mixer), mm::MMSYSERR_NOERROR);
  // Cleared so that TearDown does not close the handle a third time.
  mixer = nullptr;
  EXPECT_EQ(mm::mixerClose(closed), mm::MMSYSERR_INVALHANDLE);
  EXPECT_EQ(mm::mixerGetLineInfoA(Obj(closed), &line, mm::MIXER_OBJECTF_HMIXER | mm::MIXER_GETLINEINFOF_COMPONENTTYPE),
            mm::MMSYSERR_INVALHANDLE);
}

TEST_F(MixerLayer, OpenAndCloseReportFailures) {
  // The added mixer is number 1, and its open fails; there is no mixer 2.
  fake.Add().openFails = true;
  mm::HMIXER other = nullptr;
  EXPECT_NE(mm::mixerOpen(&other, 1, 0, 0, mm::CALLBACK_NULL), mm::MMSYSERR_NOERROR);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(mm::mixerOpen(&other, 2, 0, 0, mm::CALLBACK_NULL), mm::MMSYSERR_BADDEVICEID);

  fake[0].closeFails = true;
  // The failure is reported, and the handle is still dropped so that TearDown does not retry it;
  // TearDown still expects nothing left open.
  EXPECT_EQ(mm::mixerClose(mixer), mm::MMSYSERR_ERROR);
  mixer = nullptr;
}

TEST(MciWaveAudio, OpenGivesLowestFreeIdentifier) {
  FakeMixers fake;
  // Turns any MCI error into 0, which the expected identifiers (1 and 2) never are.
  auto open = [] {
    mm::MCI_OPEN_PARMSA params;
    params.lpstrDeviceType = "waveaudio";
    params.lpstrElementName = "";
    const mm::MCIERROR error = mm::mciSendCommandA(0, mm::MCI_OPEN, mm::MCI_OPEN_TYPE | mm::MCI_OPEN_ELEMENT, &params);
    return error == 0 ? params.wDeviceID : 0u;
  };
  const mm::MCIDEVICEID first = open();
  const mm::MCIDEVICEID second = open();
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);
  EXPECT_EQ(mm::mciSendCommandA(first, mm::MCI_CLOSE, 0, nullptr), 0u);
  // Closing an identifier that is already closed is an error.
  EXPECT_NE(mm::mciSendCommandA(first, mm::MCI_CLOSE, 0, nullptr), 0u);
  // Identifier 1 is free again and is given before 3, so identifiers are reused from the lowest.
  EXPECT_EQ(open(), 1u);
  mm::mciSendCommandA(1, mm::MCI_CLOSE, 0, nullptr);
  mm::mciSendCommandA(second, mm::MCI_CLOSE, 0, nullptr);

  mm::MCI_OPEN_PARMSA other;
  other.lpstrDeviceType = "sequencer";
  // Only the waveaudio type opens; another type name is refused.
  EXPECT_EQ(mm::mciSendCommandA(0, mm::MCI_OPEN, mm::MCI_OPEN_TYPE, &other), mm::MCIERR_INVALID_DEVICE_NAME);

  fake.waveAudio = false;
  // With waveaudio turned off in the fake, even that type fails to open.
  EXPECT_EQ(open(), 0u);
}
