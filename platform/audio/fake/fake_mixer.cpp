/*
 * Serves in-memory mixer devices to the winmm mixer functions in place of the ALSA backend while a
 * FakeMixers exists. Tests build each Mixer's destinations, sources and controls with the Add
 * builders, then Open hands out a FakeMixerDevice that reads and writes that Mixer's values map
 * and counts opens and closes on it. The device holds a plain reference, so a Mixer has to outlive
 * every device opened on it.
 */
#include <algorithm>

#include "platform/fake_audio.h"

namespace platform::fake {

using namespace platform::winmm;

namespace {

class FakeMixerDevice : public MixerDevice {
 public:
  explicit FakeMixerDevice(FakeMixers::Mixer& mixer) : mixer(mixer) {}

  bool GetCaps(MIXERCAPSA& caps) override {
    if (mixer.capsFails) return false;
    caps = MIXERCAPSA{};
    return true;
  }
  const std::vector<MixerDestinationInfo>& Destinations() override { return mixer.destinations; }
  // A control listed as unreadable fails even when it has a value; an identifier never added fails
  // as well.
  bool GetValue(DWORD controlId, DWORD& value) override {
    if (std::find(mixer.unreadable.begin(), mixer.unreadable.end(), controlId) != mixer.unreadable.end())
      return false;
    auto it = mixer.values.find(controlId);
    if (it == mixer.values.end()) return false;
    value = it->second;
    return true;
  }
  // No range check: any value is stored and recorded, and the call never fails.
  bool SetValue(DWORD controlId, DWORD value) override {
    mixer.sets.emplace_back(controlId, value);
    mixer.values[controlId] = value;
    return true;
  }
  bool Close() override {
    // Only the first call counts a close, so the destructor's call after an explicit Close changes
    // nothing.
    if (closed) return true;
    closed = true;
    ++mixer.closes;
    --mixer.openNow;
    // The counters change even when closeFails makes the result false.
    return !mixer.closeFails;
  }
  // A device dropped without Close still brings openNow back down; the result is ignored here.
  ~FakeMixerDevice() override { Close(); }

 private:
  FakeMixers::Mixer& mixer;
  bool closed = false;
};

}  // namespace

DWORD FakeMixers::Mixer::AddDestination(DWORD componentType) {
  const auto d = static_cast<DWORD>(destinations.size());
  MixerDestinationInfo destination;
  // Destination 1 gets line id 0xFFFF0000 + 1 = 0xFFFF0001.
  destination.line.lineId = 0xFFFF0000u + d;
  destination.line.componentType = componentType;
  destinations.push_back(std::move(destination));
  return d;
}

DWORD FakeMixers::Mixer::AddSource(DWORD destination, DWORD componentType) {
  auto& sources = destinations.at(destination).sources;
  const auto s = static_cast<DWORD>(sources.size());
  MixerLineInfo line;
  // Source index in the high half, destination in the low: source 1 of destination 0 gets
  // 0x00010000.
  line.lineId = (s << 16) | destination;
  line.componentType = componentType;
  sources.push_back(std::move(line));
  return s;
}

DWORD FakeMixers::Mixer::AddControl(DWORD destination, int source, DWORD controlType, DWORD minimum,
                                    DWORD maximum) {
  auto& d = destinations.at(destination);
  // A bad destination or source index throws std::out_of_range through at().
  MixerLineInfo& line = source < 0 ? d.line : d.sources.at(static_cast<std::size_t>(source));
  const DWORD id = nextControl++;
  line.controls.push_back(MixerControlInfo{id, controlType, minimum, maximum, "control"});
  values[id] = minimum;
  return id;
}

DWORD FakeMixers::Mixer::LineId(DWORD destination, int source) const {
  const auto& d = destinations.at(destination);
  return source < 0 ? d.line.lineId : d.sources.at(static_cast<std::size_t>(source)).lineId;
}

FakeMixers::FakeMixers() { previous = SetMixerBackend(this); }

FakeMixers::~FakeMixers() { SetMixerBackend(previous); }

FakeMixers::Mixer& FakeMixers::Add() {
  // Mixers are held by unique_ptr so a Mixer's address, which devices and callers keep, stays put
  // when the vector grows.
  mixers.push_back(std::make_unique<Mixer>());
  return *mixers.back();
}

FakeMixers::Mixer& FakeMixers::AddCard(DWORD minimum, DWORD maximum, int microphones) {
  Mixer& mixer = Add();
  const DWORD speakers = mixer.AddDestination(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS);
  mixer.AddControl(speakers, -1, MIXERCONTROL_CONTROLTYPE_VOLUME, minimum, maximum);
  mixer.AddControl(speakers, -1, MIXERCONTROL_CONTROLTYPE_MUTE, 0, 1);
  const DWORD waveOut = mixer.AddSource(speakers, MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT);
  mixer.AddControl(speakers, static_cast<int>(waveOut), MIXERCONTROL_CONTROLTYPE_VOLUME, minimum, maximum);
  if (microphones > 0) {
    const DWORD waveIn = mixer.AddDestination(MIXERLINE_COMPONENTTYPE_DST_WAVEIN);
    for (int i = 0; i < microphones; ++i) {
      // With two microphones the wave-in destination is 1, its sources get line ids 0x00000001 and
      // 0x00010001, and their volumes are controls 3 and 4.
      const DWORD source = mixer.AddSource(waveIn, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE);
      mixer.AddControl(waveIn, static_cast<int>(source), MIXERCONTROL_CONTROLTYPE_VOLUME, minimum, maximum);
    }
  }
  return mixer;
}

int FakeMixers::OpenNow() const {
  int total = 0;
  for (const auto& mixer : mixers) total += mixer->openNow;
  return total;
}

std::unique_ptr<MixerDevice> FakeMixers::Open(UINT mixerId, HWND callbackWindow) {
  // An unknown id or openFails gives null without counting an open or recording the window.
  if (mixerId >= mixers.size()) return nullptr;
  Mixer& mixer = *mixers[mixerId];
  if (mixer.openFails) return nullptr;
  ++mixer.opens;
  ++mixer.openNow;
  mixer.callbackWindows.push_back(callbackWindow);
  return std::make_unique<FakeMixerDevice>(mixer);
}

}  // namespace platform::fake
