// Audio backends for tests: Core Audio endpoints and mixer devices held in
// memory. Constructing one puts it in place of the ALSA backend; destroying it
// puts back the backend in use before. No test touches the machine's volume.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/coreaudio.h"
#include "platform/mixer.h"

namespace platform::fake {

class FakeCoreAudio : public coreaudio::Backend {
 public:
  struct Endpoint {
    float level = 0.5f;
    BOOL mute = FALSE;
    // Activate refuses the volume interface.
    bool activateFails = false;
    // Every level and mute handed to the volume interface, accepted or not.
    std::vector<float> levelsSet;
    std::vector<BOOL> mutesSet;
  };
  struct Request {
    coreaudio::EDataFlow flow;
    coreaudio::ERole role;
  };

  FakeCoreAudio();
  ~FakeCoreAudio() override;
  FakeCoreAudio(const FakeCoreAudio&) = delete;
  FakeCoreAudio& operator=(const FakeCoreAudio&) = delete;

  // Adds an endpoint; the first of each flow becomes that flow's default.
  Endpoint& Add(const std::string& name, coreaudio::EDataFlow flow);
  Endpoint& operator[](const std::string& name);
  // The default endpoint of a flow, for every role ("" for none).
  void SetDefault(coreaudio::EDataFlow flow, const std::string& name);

  // CoCreateInstance finds no enumerator.
  bool enumeratorFails = false;
  // Enumerators, endpoints and volume interfaces not yet released.
  int LiveObjects() const { return *live; }
  // Every GetDefaultAudioEndpoint call, in order.
  const std::vector<Request>& Requests() const { return requests; }

  coreaudio::HRESULT CreateDeviceEnumerator(coreaudio::IMMDeviceEnumerator** out) override;

  // Internal: used by the fake's enumerators.
  std::shared_ptr<Endpoint> DefaultOf(coreaudio::EDataFlow flow, coreaudio::ERole role);
  std::shared_ptr<std::atomic<int>> LiveCounter() const { return live; }

 private:
  std::map<std::string, std::shared_ptr<Endpoint>> endpoints;
  std::map<coreaudio::EDataFlow, std::string> defaults;
  std::vector<Request> requests;
  std::shared_ptr<std::atomic<int>> live = std::make_shared<std::atomic<int>>(0);
  coreaudio::Backend* previous = nullptr;
};

class FakeMixers : public winmm::MixerBackend {
 public:
  struct Mixer {
    std::vector<winmm::MixerDestinationInfo> destinations;
    // Current value of each control.
    std::map<DWORD, DWORD> values;
    bool openFails = false;
    bool capsFails = false;
    bool closeFails = false;
    // Controls whose reads fail.
    std::vector<DWORD> unreadable;
    int opens = 0;
    int closes = 0;
    int openNow = 0;
    // The callback window of each open, in order.
    std::vector<HWND> callbackWindows;
    // Every value set, in order: (control, value).
    std::vector<std::pair<DWORD, DWORD>> sets;

    // Builders. Lines get identifiers as the ALSA mixer's do; controls are
    // numbered from 0 in the order they are added and start at their minimum.
    DWORD AddDestination(DWORD componentType);
    DWORD AddSource(DWORD destination, DWORD componentType);
    // source -1: a control of the destination line itself.
    DWORD AddControl(DWORD destination, int source, DWORD controlType, DWORD minimum, DWORD maximum);
    DWORD LineId(DWORD destination, int source = -1) const;

   private:
    DWORD nextControl = 0;
  };

  FakeMixers();
  ~FakeMixers() override;
  FakeMixers(const FakeMixers&) = delete;
  FakeMixers& operator=(const FakeMixers&) = delete;

  // Adds a mixer device; identifiers count from 0 in the order of adding.
  Mixer& Add();
  Mixer& operator[](UINT id) { return *mixers.at(id); }
  // A mixer such as a sound card has: speakers (volume 0, mute 1) with a
  // wave-out source (volume 2), and, when microphones > 0, a wave-in
  // destination with that many microphone sources (volume 3, 4 ...).
  Mixer& AddCard(DWORD minimum, DWORD maximum, int microphones);

  // Whether the "waveaudio" device opens.
  bool waveAudio = true;
  // Mixers open at the moment, over all devices.
  int OpenNow() const;

  UINT DeviceCount() override { return static_cast<UINT>(mixers.size()); }
  std::unique_ptr<winmm::MixerDevice> Open(UINT mixerId, HWND callbackWindow) override;
  bool WaveAudioAvailable() override { return waveAudio; }

 private:
  std::vector<std::unique_ptr<Mixer>> mixers;
  winmm::MixerBackend* previous = nullptr;
};

}  // namespace platform::fake
