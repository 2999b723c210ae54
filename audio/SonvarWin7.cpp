#include "SonvarWin7.h"

#include "platform/coreaudio.h"

using namespace platform::coreaudio;

namespace {

// Holds one reference and releases it.
template <class T>
class Ref {
 public:
  Ref() = default;
  ~Ref() { Reset(); }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;

  void Reset(T* object = nullptr) {
    if (pointer) pointer->Release();
    pointer = object;
  }
  T* operator->() const { return pointer; }
  explicit operator bool() const { return pointer != nullptr; }

 private:
  T* pointer = nullptr;
};

// The current default endpoint of the flow for the role; the enumerator is
// released before this returns.
bool DefaultEndpoint(EDataFlow flow, ERole role, Ref<IMMDevice>& endpoint) {
  Ref<IMMDeviceEnumerator> enumerator;
  void* made = nullptr;
  if (CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_INPROC_SERVER, IID_IMMDeviceEnumerator,
                       &made) != S_OK) {
    return false;
  }
  enumerator.Reset(static_cast<IMMDeviceEnumerator*>(made));
  if (!enumerator) return false;
  IMMDevice* found = nullptr;
  const HRESULT hr = enumerator->GetDefaultAudioEndpoint(flow, role, &found);
  endpoint.Reset(found);
  enumerator.Reset();
  return hr >= 0 && endpoint;
}

// The endpoint's volume interface, taken only when Activate answers S_OK.
bool ActivateVolume(Ref<IMMDevice>& endpoint, Ref<IAudioEndpointVolume>& volume) {
  void* activated = nullptr;
  const HRESULT hr = endpoint->Activate(IID_IAudioEndpointVolume, CLSCTX_INPROC_SERVER, nullptr, &activated);
  auto* activatedVolume = static_cast<IAudioEndpointVolume*>(activated);
  if (hr != S_OK) {
    if (activatedVolume) activatedVolume->Release();
    return false;
  }
  volume.Reset(activatedVolume);
  return static_cast<bool>(volume);
}

// The volume interface of the current default endpoint of the flow for the
// role; the endpoint is released once the interface is taken.
enum class VolumeLookup { kNoEndpoint, kNoVolume, kReady };
VolumeLookup DefaultVolume(EDataFlow flow, ERole role, Ref<IAudioEndpointVolume>& volume) {
  Ref<IMMDevice> endpoint;
  if (!DefaultEndpoint(flow, role, endpoint)) return VolumeLookup::kNoEndpoint;
  return ActivateVolume(endpoint, volume) ? VolumeLookup::kReady : VolumeLookup::kNoVolume;
}

// Reads the level as a percentage and the mute flag.
void ReadVolume(Ref<IAudioEndpointVolume>& volume, float* level, BOOL* mute) {
  volume->GetMasterVolumeLevelScalar(level);
  *level = *level * 100.0f;
  volume->GetMute(mute);
}

}  // namespace

CSonvarWin7::~CSonvarWin7() { CoUninitialize(); }

int CSonvarWin7::Init(HWND) {
  Ref<IMMDevice> endpoint;
  return DefaultEndpoint(eRender, eConsole, endpoint) ? 1 : 0;
}

int CSonvarWin7::SetMasterVolume(float level, BOOL mute) {
  Ref<IAudioEndpointVolume> volume;
  if (DefaultVolume(eRender, eConsole, volume) != VolumeLookup::kReady) return 0;
  // The 0.01 keeps a level read back and cut to a whole percentage at the
  // value that was set. Results are not looked at: a refused level still lets
  // the mute through.
  volume->SetMasterVolumeLevelScalar(static_cast<float>(static_cast<double>(level) + 0.01), nullptr);
  volume->SetMute(mute, nullptr);
  return 1;
}

int CSonvarWin7::GetMasterVolume(float* level, BOOL* mute) {
  Ref<IAudioEndpointVolume> volume;
  if (DefaultVolume(eRender, eConsole, volume) != VolumeLookup::kReady) return 0;
  ReadVolume(volume, level, mute);
  return 1;
}

int CSonvarWin7::SetMicVolume(float level, BOOL mute) {
  Ref<IAudioEndpointVolume> volume;
  if (DefaultVolume(eCapture, eMultimedia, volume) != VolumeLookup::kReady) return 0;
  volume->SetMasterVolumeLevelScalar(level, nullptr);
  volume->SetMute(mute, nullptr);
  return 1;
}

int CSonvarWin7::GetMicVolume(float* level, BOOL* mute) {
  Ref<IAudioEndpointVolume> volume;
  switch (DefaultVolume(eCapture, eMultimedia, volume)) {
    case VolumeLookup::kNoEndpoint: return 0;
    case VolumeLookup::kNoVolume: return 1;  // an endpoint without a volume reads as done
    case VolumeLookup::kReady: break;
  }
  ReadVolume(volume, level, mute);
  return 1;
}
