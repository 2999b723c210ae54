/*
 * Emulates COM start-up and object creation for the audio endpoint enumerator. A per-thread
 * initialize count gates CoCreateInstance. That call checks its arguments and then asks the
 * installed backend for an enumerator, or the ALSA backend when none is installed. SetBackend
 * swaps the backend atomically and returns the one it replaces.
 */
#include "platform/coreaudio.h"

#include "coreaudio_alsa.h"

namespace platform::coreaudio {
namespace {

thread_local int initializeCount = 0;
std::atomic<Backend*> installedBackend{nullptr};

Backend& CurrentBackend() {
  Backend* backend = installedBackend.load();
  return backend ? *backend : AlsaBackend();
}

}  // namespace

// The count is kept per thread, so each thread must call this before creating objects; later calls
// on the same thread return S_FALSE.
HRESULT CoInitialize(void*) { return initializeCount++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
  if (initializeCount > 0) --initializeCount;
}

int CoInitializeCount() { return initializeCount; }

HRESULT CoCreateInstance(ClassId clsid, IUnknown* outer, DWORD clsCtx, InterfaceId iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (initializeCount == 0) return CO_E_NOTINITIALIZED;
  if (outer) return CLASS_E_NOAGGREGATION;
  if (clsid != ClassId::MMDeviceEnumerator || (clsCtx & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
  if (iid != InterfaceId::MMDeviceEnumerator) return E_NOINTERFACE;
  IMMDeviceEnumerator* enumerator = nullptr;
  const HRESULT hr = CurrentBackend().CreateDeviceEnumerator(&enumerator);
  // A backend that reports success but gives no enumerator yields E_FAIL; a failing backend's
  // stray enumerator is released.
  if (hr < 0 || !enumerator) {
    if (enumerator) enumerator->Release();
    return hr < 0 ? hr : E_FAIL;
  }
  *out = enumerator;
  return S_OK;
}

Backend* SetBackend(Backend* backend) { return installedBackend.exchange(backend); }

}  // namespace platform::coreaudio
