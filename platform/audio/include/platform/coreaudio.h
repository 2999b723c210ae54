// The system's audio endpoints as the volume code sees them, in the shape of
// the Windows Core Audio interfaces: a device enumerator names the default
// playback or capture endpoint, and an endpoint hands out its volume interface
// (a scalar level from 0.0 to 1.0 and a mute flag).
//
//  - Objects are reference counted: whoever receives one releases it.
//  - Nothing is cached between calls: every enumerator looks the endpoints up
//    as they are at that moment, so a change of the default device needs no
//    notice.
//  - CoCreateInstance works only on a thread that called CoInitialize (and
//    not yet balanced it with CoUninitialize).
//
// Backends: ALSA (the default control device's "Master" playback element is
// the default playback endpoint, its "Capture" element the default capture
// endpoint; the scalar maps linearly onto the element's raw volume range), and
// a fake for tests (platform/fake_audio.h). A machine without a sound card has
// no default endpoints.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/types.h"

namespace platform::coreaudio {

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
constexpr HRESULT E_NOTFOUND = static_cast<HRESULT>(0x80070490);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0);
constexpr HRESULT AUDCLNT_E_DEVICE_INVALIDATED = static_cast<HRESULT>(0x88890004);

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;

enum class ClassId { MMDeviceEnumerator };
enum class InterfaceId { Unknown, MMDeviceEnumerator, MMDevice, AudioEndpointVolume };

inline constexpr ClassId CLSID_MMDeviceEnumerator = ClassId::MMDeviceEnumerator;
inline constexpr InterfaceId IID_IMMDeviceEnumerator = InterfaceId::MMDeviceEnumerator;
inline constexpr InterfaceId IID_IAudioEndpointVolume = InterfaceId::AudioEndpointVolume;

enum EDataFlow { eRender = 0, eCapture = 1, eAll = 2 };
enum ERole { eConsole = 0, eMultimedia = 1, eCommunications = 2 };

class IUnknown {
 public:
  virtual ULONG AddRef() = 0;
  // Drops one reference; the object goes away with the last one.
  virtual ULONG Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};

class IAudioEndpointVolume : public IUnknown {
 public:
  // A level outside 0.0 to 1.0 (or not a number) is refused with E_INVALIDARG
  // and the endpoint keeps its volume. The event context is not used.
  virtual HRESULT SetMasterVolumeLevelScalar(float level, const void* eventContext) = 0;
  virtual HRESULT GetMasterVolumeLevelScalar(float* level) = 0;
  // Any non-zero mute mutes.
  virtual HRESULT SetMute(BOOL mute, const void* eventContext) = 0;
  // Writes TRUE or FALSE.
  virtual HRESULT GetMute(BOOL* mute) = 0;
};

class IMMDevice : public IUnknown {
 public:
  // IID_IAudioEndpointVolume gives the endpoint's volume interface; anything
  // else E_NOINTERFACE. *out is null on failure.
  virtual HRESULT Activate(InterfaceId iid, DWORD clsCtx, void* activationParams, void** out) = 0;
};

class IMMDeviceEnumerator : public IUnknown {
 public:
  // The current default endpoint of the flow (eRender or eCapture) for the
  // role. None: E_NOTFOUND and *endpoint null.
  virtual HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** endpoint) = 0;
};

// Per-thread initialisation count: S_OK for the first, S_FALSE for each
// further call on the same thread; each must be balanced by CoUninitialize.
HRESULT CoInitialize(void* reserved);
void CoUninitialize();
// The calling thread's count (0 when uninitialised).
int CoInitializeCount();

// Creates the device enumerator. CLSID_MMDeviceEnumerator with
// IID_IMMDeviceEnumerator only; no outer object; CO_E_NOTINITIALIZED on a
// thread without CoInitialize.
HRESULT CoCreateInstance(ClassId clsid, IUnknown* outer, DWORD clsCtx, InterfaceId iid, void** out);

// A reference-counted implementation of an interface (the backends' objects).
template <class Interface>
class RefCounted : public Interface {
 public:
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override {
    const ULONG left = --refs;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> refs{1};
};

// Where the enumerators come from.
class Backend {
 public:
  virtual ~Backend() = default;
  // A new enumerator with one reference, or a failure code and null.
  virtual HRESULT CreateDeviceEnumerator(IMMDeviceEnumerator** out) = 0;
};

// Puts a backend in place (not owned; null puts ALSA back). Returns the one
// in use before (null for ALSA). Tests only.
Backend* SetBackend(Backend* backend);

}  // namespace platform::coreaudio
