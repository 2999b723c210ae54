// Core Audio endpoints on ALSA: the default control device's "Master" playback
// element is the default playback endpoint and its "Capture" element the
// default capture endpoint, for every role. Each enumerator call opens the
// mixer afresh, so it sees the device that is the default at that moment.
#include <new>

#include "alsa_mixer.h"
#include "coreaudio_alsa.h"

namespace platform::coreaudio {
namespace {

class AlsaEndpointVolume : public RefCounted<IAudioEndpointVolume> {
 public:
  explicit AlsaEndpointVolume(alsa::Element element) : element(std::move(element)) {}

  HRESULT SetMasterVolumeLevelScalar(float level, const void*) override {
    // The negated test also rejects NaN, which fails both comparisons.
    if (!(level >= 0.0f && level <= 1.0f)) return E_INVALIDARG;
    return element.SetScalar(level) ? S_OK : E_FAIL;
  }
  HRESULT GetMasterVolumeLevelScalar(float* level) override {
    if (!level) return E_POINTER;
    // Takes in changes made elsewhere before reading, so the level is current and not what the
    // mixer held when it was loaded.
    element.Refresh();
    double scalar = 0.0;
    if (!element.GetScalar(scalar)) return E_FAIL;
    *level = static_cast<float>(scalar);
    return S_OK;
  }
  HRESULT SetMute(BOOL mute, const void*) override {
    // An element without a switch can't be muted, so asking to mute fails; asking to unmute
    // succeeds, since GetMuted reports such an element as never muted.
    if (!element.HasSwitch()) return mute ? E_FAIL : S_OK;
    return element.SetMuted(mute != 0) ? S_OK : E_FAIL;
  }
  HRESULT GetMute(BOOL* mute) override {
    if (!mute) return E_POINTER;
    element.Refresh();
    bool muted = false;
    if (!element.GetMuted(muted)) return E_FAIL;
    *mute = muted ? TRUE : FALSE;
    return S_OK;
  }

 private:
  alsa::Element element;
};

class AlsaDevice : public RefCounted<IMMDevice> {
 public:
  explicit AlsaDevice(alsa::Element element) : element(std::move(element)) {}

  HRESULT Activate(InterfaceId iid, DWORD, void*, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != InterfaceId::AudioEndpointVolume) return E_NOINTERFACE;
    // Each activation gets its own Element by value; the copies share the mixer's shared pointer,
    // so the mixer stays open while any volume object or device lives.
    auto* volume = new (std::nothrow) AlsaEndpointVolume(element);
    if (!volume) return E_OUTOFMEMORY;
    *out = static_cast<IAudioEndpointVolume*>(volume);
    return S_OK;
  }

 private:
  alsa::Element element;
};

class AlsaEnumerator : public RefCounted<IMMDeviceEnumerator> {
 public:
  HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole, IMMDevice** endpoint) override {
    if (!endpoint) return E_POINTER;
    *endpoint = nullptr;
    if (flow != eRender && flow != eCapture) return E_INVALIDARG;
    // The role is ignored, so every role of a flow gives the same element; a fresh mixer is opened
    // on each call.
    auto element = flow == eRender
                       ? alsa::Element::Find(alsa::Mixer::Open(), alsa::kMasterElement, alsa::Direction::Playback)
                       : alsa::Element::Find(alsa::Mixer::Open(), alsa::kCaptureElement, alsa::Direction::Capture);
    // No card, no device or no such element all give the same E_NOTFOUND.
    if (!element) return E_NOTFOUND;
    auto* device = new (std::nothrow) AlsaDevice(std::move(*element));
    if (!device) return E_OUTOFMEMORY;
    *endpoint = device;
    return S_OK;
  }
};

class Alsa : public Backend {
 public:
  HRESULT CreateDeviceEnumerator(IMMDeviceEnumerator** out) override {
    *out = new (std::nothrow) AlsaEnumerator();
    return *out ? S_OK : E_OUTOFMEMORY;
  }
};

}  // namespace

Backend& AlsaBackend() {
  // A function-local static is built on first use, thread-safely since C++11, and lasts until
  // exit, so the returned reference stays valid.
  static Alsa backend;
  return backend;
}

}  // namespace platform::coreaudio
