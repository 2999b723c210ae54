// The library's functions: one audio device for the whole process, chosen by
// the system's major version. No locks: the caller uses one thread.
#include "Sonvar.h"

#include <memory>
#include <new>

#include "SonvarWin7.h"
#include "SonvarXP.h"
#include "platform/coreaudio.h"
#include "platform/settings.h"

namespace {

std::unique_ptr<CAudioBase> device;

// Runs a Get of the device into the library's own variables and copies them
// to the caller, so values the device did not write reach it as 0.0 and 0.
template <class Get>
int CopyOut(float* level, BOOL* mute, Get get) {
  float ownLevel = 0.0f;
  BOOL ownMute = FALSE;
  int result = 0;
  try {
    if (device) result = get(*device, &ownLevel, &ownMute);
  } catch (...) {
    result = 0;
  }
  if (level) *level = ownLevel;
  if (mute) *mute = ownMute;
  return result;
}

}  // namespace

extern "C" {

SONVAR_API int InitAudio(HWND notificationWindow) {
  // Linux reports no Windows version; the platform settings give it (6
  // unless configured otherwise), so the version query cannot fail here.
  const int major = platform::GetSettings().windowsMajorVersion;
  if (major < 5) return 0;
  try {
    // A device made earlier goes first: its mixers are closed and its COM
    // initialisation balanced before the new one starts.
    device.reset();
    if (major == 5) {
      device.reset(new (std::nothrow) CSonvarXP());
    } else {
      device.reset(new (std::nothrow) CSonvarWin7());
      if (device) platform::coreaudio::CoInitialize(nullptr);
    }
    if (device) device->Init(notificationWindow);
  } catch (...) {
    // The device stays as far as it got; it answers through its operations.
  }
  return 1;
}

SONVAR_API int SetInitAudio(HWND notificationWindow) {
  try {
    return device ? device->Init(notificationWindow) : 0;
  } catch (...) {
    return 0;
  }
}

SONVAR_API int GetMICVolum(float* level, BOOL* mute) {
  return CopyOut(level, mute, [](CAudioBase& d, float* l, BOOL* m) { return d.GetMicVolume(l, m); });
}

SONVAR_API int ChangeMICVolum(float level, BOOL mute) {
  try {
    return device ? device->SetMicVolume(level, mute) : 0;
  } catch (...) {
    return 0;
  }
}

SONVAR_API int GetMasterVolume(float* level, BOOL* mute) {
  return CopyOut(level, mute, [](CAudioBase& d, float* l, BOOL* m) { return d.GetMasterVolume(l, m); });
}

SONVAR_API int ChangeVolume(float level, BOOL mute) {
  try {
    return device ? device->SetMasterVolume(level, mute) : 0;
  } catch (...) {
    return 0;
  }
}

SONVAR_API int DestoryAudio() {
  device.reset();
  return 1;
}

}  // extern "C"
