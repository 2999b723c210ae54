/*
 * Serves in-memory Core Audio endpoints to the volume code in place of the ALSA backend for as
 * long as a FakeCoreAudio exists. CreateDeviceEnumerator hands out an enumerator, its
 * GetDefaultAudioEndpoint hands out a device for the flow's default endpoint, and the device's
 * Activate hands out a volume interface that reads and writes that endpoint's level and mute.
 * Devices and volumes share the Endpoint record through shared_ptr, so a test sees each change
 * they make, and each object counts itself in one shared live counter until its last Release.
 */
#include <algorithm>
#include <new>
#include <stdexcept>

#include "platform/fake_audio.h"

namespace platform::fake {

using namespace platform::coreaudio;

namespace {

// Counts itself among the fake's live objects while it exists.
class Counted {
 public:
  // The counter is shared rather than held in the fake, so an object released after its
  // FakeCoreAudio is gone still decrements a counter that exists.
  explicit Counted(std::shared_ptr<std::atomic<int>> live) : live(std::move(live)) { ++*this->live; }
  ~Counted() { --*live; }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;

 private:
  std::shared_ptr<std::atomic<int>> live;
};

class FakeVolume : public RefCounted<IAudioEndpointVolume> {
 public:
  FakeVolume(std::shared_ptr<FakeCoreAudio::Endpoint> endpoint, std::shared_ptr<std::atomic<int>> live)
      : counted(std::move(live)), endpoint(std::move(endpoint)) {}

  HRESULT SetMasterVolumeLevelScalar(float level, const void*) override {
    // Recorded before the check, so levelsSet also holds refused values; a NaN fails both
    // comparisons and is refused.
    endpoint->levelsSet.push_back(level);
    if (!(level >= 0.0f && level <= 1.0f)) return E_INVALIDARG;
    endpoint->level = level;
    return S_OK;
  }
  HRESULT GetMasterVolumeLevelScalar(float* level) override {
    if (!level) return E_POINTER;
    *level = endpoint->level;
    return S_OK;
  }
  HRESULT SetMute(BOOL mute, const void*) override {
    endpoint->mutesSet.push_back(mute);
    // A non-zero value such as 2 is stored as TRUE, while mutesSet keeps the 2.
    endpoint->mute = mute ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT GetMute(BOOL* mute) override {
    if (!mute) return E_POINTER;
    *mute = endpoint->mute;
    return S_OK;
  }

 private:
  Counted counted;
  std::shared_ptr<FakeCoreAudio::Endpoint> endpoint;
};

class FakeDevice : public RefCounted<IMMDevice> {
 public:
  // counted is declared before live, so it copies the counter before live takes it by move; with
  // the members the other way round counted would receive a null pointer.
  FakeDevice(std::shared_ptr<FakeCoreAudio::Endpoint> endpoint, std::shared_ptr<std::atomic<int>> live)
      : counted(live), endpoint(std::move(endpoint)), live(std::move(live)) {}

  HRESULT Activate(InterfaceId iid, DWORD, void*, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The interface is checked before activateFails, so an unsupported one gives E_NOINTERFACE
    // even on a failing endpoint.
    if (iid != InterfaceId::AudioEndpointVolume) return E_NOINTERFACE;
    if (endpoint->activateFails) return AUDCLNT_E_DEVICE_INVALIDATED;
    *out = static_cast<IAudioEndpointVolume*>(new FakeVolume(endpoint, live));
    return S_OK;
  }

 private:
  Counted counted;
  std::shared_ptr<FakeCoreAudio::Endpoint> endpoint;
  std::shared_ptr<std::atomic<int>> live;
};

class FakeEnumerator : public RefCounted<IMMDeviceEnumerator> {
 public:
  explicit FakeEnumerator(FakeCoreAudio& audio) : counted(audio.LiveCounter()), audio(audio) {}

  HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** endpoint) override {
    if (!endpoint) return E_POINTER;
    *endpoint = nullptr;
    auto found = audio.DefaultOf(flow, role);
    if (!found) return E_NOTFOUND;
    *endpoint = new FakeDevice(found, audio.LiveCounter());
    return S_OK;
  }

 private:
  Counted counted;
  FakeCoreAudio& audio;
};

}  // namespace

// Fakes nest: each restores the backend it displaced, so they have to be destroyed in reverse
// order of construction.
FakeCoreAudio::FakeCoreAudio() { previous = SetBackend(this); }

FakeCoreAudio::~FakeCoreAudio() { SetBackend(previous); }

FakeCoreAudio::Endpoint& FakeCoreAudio::Add(const std::string& name, EDataFlow flow) {
  // Adding a name again replaces its Endpoint; devices and volumes already handed out keep the old
  // record.
  auto& slot = endpoints[name];
  slot = std::make_shared<Endpoint>();
  // After SetDefault(flow, "") the next endpoint added for that flow becomes its default again.
  if (defaults[flow].empty()) defaults[flow] = name;
  return *slot;
}

FakeCoreAudio::Endpoint& FakeCoreAudio::operator[](const std::string& name) {
  auto it = endpoints.find(name);
  if (it == endpoints.end()) throw std::out_of_range("no fake endpoint " + name);
  return *it->second;
}

void FakeCoreAudio::SetDefault(EDataFlow flow, const std::string& name) { defaults[flow] = name; }

HRESULT FakeCoreAudio::CreateDeviceEnumerator(IMMDeviceEnumerator** out) {
  *out = nullptr;
  if (enumeratorFails) return REGDB_E_CLASSNOTREG;
  *out = new FakeEnumerator(*this);
  return S_OK;
}

std::shared_ptr<FakeCoreAudio::Endpoint> FakeCoreAudio::DefaultOf(EDataFlow flow, ERole role) {
  // The role is recorded, but only the flow picks the endpoint.
  requests.push_back(Request{flow, role});
  auto name = defaults.find(flow);
  // A default name with no endpoint behind it also gives null, which the enumerator turns into
  // E_NOTFOUND.
  if (name == defaults.end() || name->second.empty()) return nullptr;
  auto it = endpoints.find(name->second);
  return it == endpoints.end() ? nullptr : it->second;
}

}  // namespace platform::fake
