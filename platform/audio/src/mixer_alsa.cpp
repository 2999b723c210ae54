// The default control device as one mixer device: a speakers destination
// ("Master": volume and mute) with a wave-out source ("PCM": volume), and a
// wave-in destination with a microphone source ("Capture": volume and mute).
// Elements the card lacks leave their line or control out.
#include <cmath>
#include <cstdio>

#include "alsa_mixer.h"
#include "mixer_alsa.h"

namespace platform::winmm {
namespace {

// The IDs are fixed whichever elements exist, so each keeps its meaning when lines are left out,
// and ElementOf maps each one back to its element.
enum ControlId : DWORD {
  kSpeakersVolume = 0,
  kSpeakersMute = 1,
  kWaveOutVolume = 2,
  kMicrophoneVolume = 3,
  kMicrophoneMute = 4,
};

// A destination ID holds the index under an all-ones high word and a source ID holds the source
// index above the destination index; e.g. destination 0 gives 0xFFFF0000 and source 0 of
// destination 1 gives 0x00000001.
constexpr DWORD DestinationLineId(DWORD destination) { return 0xFFFF0000u + destination; }
constexpr DWORD SourceLineId(DWORD destination, DWORD source) { return (source << 16) | destination; }

// Volume controls run from 0 to kAlsaVolumeMaximum; GetValue and SetValue map the element's scalar
// onto that range.
MixerControlInfo Volume(DWORD id, const char* name) {
  return MixerControlInfo{id, MIXERCONTROL_CONTROLTYPE_VOLUME, 0, kAlsaVolumeMaximum, name};
}
MixerControlInfo Mute(DWORD id, const char* name) {
  return MixerControlInfo{id, MIXERCONTROL_CONTROLTYPE_MUTE, 0, 1, name};
}

class AlsaMixerDevice : public MixerDevice {
 public:
  // Null when the device has neither a "Master" nor a "Capture" element.
  static std::unique_ptr<AlsaMixerDevice> Open() {
    auto mixer = alsa::Mixer::Open();
    if (!mixer) return nullptr;
    // The constructor is private, so the device is built with new here rather than make_unique.
    std::unique_ptr<AlsaMixerDevice> device(new AlsaMixerDevice(mixer));
    if (device->destinations.empty()) return nullptr;
    return device;
  }

  bool GetCaps(MIXERCAPSA& caps) override {
    caps = MIXERCAPSA{};
    caps.vDriverVersion = 0x0100;
    // The product name is the ALSA device name, cut to fit szPname by snprintf.
    std::snprintf(caps.szPname, sizeof caps.szPname, "%s", alsa::kMixerDevice);
    return true;
  }
  const std::vector<MixerDestinationInfo>& Destinations() override { return destinations; }

  bool GetValue(DWORD controlId, DWORD& value) override {
    alsa::Element* element = ElementOf(controlId);
    if (!element) return false;
    // Takes in changes made elsewhere, e.g. by another program, before reading.
    element->Refresh();
    if (controlId == kSpeakersMute || controlId == kMicrophoneMute) {
      bool muted = false;
      if (!element->GetMuted(muted)) return false;
      value = muted ? 1 : 0;
      return true;
    }
    double scalar = 0.0;
    if (!element->GetScalar(scalar)) return false;
    // Rounded to the nearest step; e.g. a scalar of 0.25 becomes a quarter of kAlsaVolumeMaximum,
    // rounded.
    value = static_cast<DWORD>(std::lround(scalar * kAlsaVolumeMaximum));
    return true;
  }

  bool SetValue(DWORD controlId, DWORD value) override {
    alsa::Element* element = ElementOf(controlId);
    if (!element) return false;
    if (controlId == kSpeakersMute || controlId == kMicrophoneMute) return element->SetMuted(value != 0);
    // The inverse of GetValue's mapping; mixerSetControlDetails has already held the value to the
    // control's range.
    return element->SetScalar(static_cast<double>(value) / kAlsaVolumeMaximum);
  }

  // There is nothing to release here: the elements hold the mixer open until the device object is
  // destroyed.
  bool Close() override { return true; }

 private:
  explicit AlsaMixerDevice(const std::shared_ptr<alsa::Mixer>& mixer)
      : master(alsa::Element::Find(mixer, alsa::kMasterElement, alsa::Direction::Playback)),
        pcm(alsa::Element::Find(mixer, alsa::kPcmElement, alsa::Direction::Playback)),
        capture(alsa::Element::Find(mixer, alsa::kCaptureElement, alsa::Direction::Capture)) {
    // Indexes follow the order of building, so speakers is destination 0 when Master exists and
    // wave-in is 0 or 1, and the line IDs follow those indexes.
    if (master) {
      MixerDestinationInfo speakers;
      const auto d = static_cast<DWORD>(destinations.size());
      speakers.line = MixerLineInfo{DestinationLineId(d), MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, 2, "Master", {}};
      speakers.line.controls.push_back(Volume(kSpeakersVolume, "Master Volume"));
      if (master->HasSwitch()) speakers.line.controls.push_back(Mute(kSpeakersMute, "Master Mute"));
      // PCM is offered only as a source under Master; a card with PCM but no Master shows neither.
      if (pcm) {
        speakers.sources.push_back(
            MixerLineInfo{SourceLineId(d, 0), MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, 2, "PCM", {}});
        speakers.sources.back().controls.push_back(Volume(kWaveOutVolume, "PCM Volume"));
      }
      destinations.push_back(std::move(speakers));
    }
    if (capture) {
      MixerDestinationInfo waveIn;
      const auto d = static_cast<DWORD>(destinations.size());
      waveIn.line = MixerLineInfo{DestinationLineId(d), MIXERLINE_COMPONENTTYPE_DST_WAVEIN, 2, "Recording", {}};
      MixerLineInfo microphone{SourceLineId(d, 0), MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, 2, "Capture", {}};
      microphone.controls.push_back(Volume(kMicrophoneVolume, "Capture Volume"));
      if (capture->HasSwitch()) microphone.controls.push_back(Mute(kMicrophoneMute, "Capture Mute"));
      waveIn.sources.push_back(std::move(microphone));
      destinations.push_back(std::move(waveIn));
    }
  }

  alsa::Element* ElementOf(DWORD controlId) {
    std::optional<alsa::Element>* element = nullptr;
    switch (controlId) {
      case kSpeakersVolume:
      case kSpeakersMute:
        element = &master;
        break;
      case kWaveOutVolume:
        element = &pcm;
        break;
      case kMicrophoneVolume:
      case kMicrophoneMute:
        element = &capture;
        break;
      default:
        return nullptr;
    }
    // Null when the element wasn't found, so GetValue and SetValue fail for its controls.
    return *element ? &**element : nullptr;
  }

  std::optional<alsa::Element> master;
  std::optional<alsa::Element> pcm;
  std::optional<alsa::Element> capture;
  std::vector<MixerDestinationInfo> destinations;
};

class AlsaMixers : public MixerBackend {
 public:
  // Builds a whole device just to test it, reporting 1 only when Master or Capture exists.
  UINT DeviceCount() override { return AlsaMixerDevice::Open() ? 1 : 0; }
  std::unique_ptr<MixerDevice> Open(UINT mixerId, HWND) override {
    if (mixerId != 0) return nullptr;
    return AlsaMixerDevice::Open();
  }
  bool WaveAudioAvailable() override {
    // Silences ALSA's messages before the first ALSA call; snd_card_next starting from -1 gives
    // the first card's index, or -1 when there is no card.
    alsa::SilenceAlsaMessages();
    int card = -1;
    return snd_card_next(&card) == 0 && card >= 0;
  }
};

}  // namespace

MixerBackend& AlsaMixerBackend() {
  static AlsaMixers backend;
  return backend;
}

}  // namespace platform::winmm
