/*
 * Emulates the WinMM mixer API and a minimal MCI open and close on top of a replaceable
 * MixerBackend, which is ALSA unless SetMixerBackend installs another. mixerOpen stores each
 * opened MixerDevice under a new handle in a mutex-guarded table. The query and control calls go
 * through WithDevice, which resolves a handle from that table or, with the mixer-object flag,
 * opens a device by identifier for that call only. A device describes itself as destinations, each
 * with source lines that hold controls; lookups walk this tree by index, line ID or control ID and
 * copy entries into the WinMM structures. MCI tracks only which wave-audio device IDs are open.
 */
#include "platform/mixer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string_view>

#include "mixer_alsa.h"

namespace platform::winmm {
namespace {

// One open handle's entry: the device it owns, with the identifier and callback window it was
// opened with.
struct OpenMixer {
  std::unique_ptr<MixerDevice> device;
  UINT mixerId = 0;
  HWND callbackWindow = nullptr;
};

std::atomic<MixerBackend*> installedBackend{nullptr};

// A null installed pointer means the ALSA backend.
MixerBackend& CurrentBackend() {
  MixerBackend* backend = installedBackend.load();
  return backend ? *backend : AlsaMixerBackend();
}

// Open mixers by handle. Handles are never reused and lie far above any mixer
// identifier, so a stale handle or an identifier is never taken for another
// mixer.
std::mutex tableMutex;
// Built on first use, so the map exists before any call, whatever the order of static
// initialization.
std::map<DWORD_PTR, OpenMixer>& Table() {
  static std::map<DWORD_PTR, OpenMixer> table;
  return table;
}
// Read and incremented only under tableMutex, in mixerOpen.
DWORD_PTR nextHandle = 0x10000;

std::mutex mciMutex;
// IDs of open wave-audio MCI devices, guarded by mciMutex; built on first use like the mixer
// table.
std::set<MCIDEVICEID>& OpenMciDevices() {
  static std::set<MCIDEVICEID> devices;
  return devices;
}

// Runs fn on the mixer that the object names: an open handle (with the handle
// or the mixer object flag) or, with the mixer object flag, a mixer identifier
// (opened for the call).
MMRESULT WithDevice(HMIXEROBJ object, DWORD flags, const std::function<MMRESULT(MixerDevice&)>& fn) {
  // Only handle and mixer-identifier object types are accepted; other kinds fail with
  // MMSYSERR_INVALFLAG.
  const DWORD type = flags & MIXER_OBJECTF_TYPEMASK;
  if (type != MIXER_OBJECTF_HMIXER && type != MIXER_OBJECTF_MIXER) return MMSYSERR_INVALFLAG;
  const auto key = reinterpret_cast<DWORD_PTR>(object);
  {
    // fn runs while tableMutex is held, so calls on open handles are serialized and mixerClose
    // can't destroy a device during one.
    std::lock_guard lock(tableMutex);
    auto it = Table().find(key);
    if (it != Table().end()) return fn(*it->second.device);
  }
  // A handle-typed object that isn't in the table is stale or was never opened; only the mixer
  // flag falls through to an identifier.
  if (type == MIXER_OBJECTF_HMIXER) return MMSYSERR_INVALHANDLE;
  MixerBackend& backend = CurrentBackend();
  // E.g. with one device, key 0 opens mixer 0 and key 1 gives MMSYSERR_BADDEVICEID.
  if (key >= backend.DeviceCount()) return MMSYSERR_BADDEVICEID;
  auto device = backend.Open(static_cast<UINT>(key), nullptr);
  if (!device) return MMSYSERR_NODRIVER;
  const MMRESULT result = fn(*device);
  // The temporary device is closed after fn, and Close's result is ignored so that fn's result is
  // returned.
  device->Close();
  return result;
}

void CopyName(char* target, std::size_t size, std::string_view name) {
  // Copies at most size - 1 bytes and always ends with a terminator, so size must be at least 1;
  // e.g. size 16 and a 20-character name keep the first 15 characters.
  const std::size_t n = std::min(size - 1, name.size());
  std::memcpy(target, name.data(), n);
  target[n] = '\0';
}

void FillLine(MIXERLINEA& out, DWORD destination, DWORD source, const MixerLineInfo& line,
              std::size_t connections) {
  out.dwDestination = destination;
  out.dwSource = source;
  out.dwLineID = line.lineId;
  out.fdwLine = 1;  // active
  out.dwComponentType = line.componentType;
  out.cChannels = line.channels;
  // The number of sources for a destination line and 0 for a source line, as the callers pass it.
  out.cConnections = static_cast<DWORD>(connections);
  out.cControls = static_cast<DWORD>(line.controls.size());
  CopyName(out.szShortName, sizeof out.szShortName, line.name);
  CopyName(out.szName, sizeof out.szName, line.name);
}

void FillControl(MIXERCONTROLA& out, const MixerControlInfo& control) {
  out.cbStruct = sizeof(MIXERCONTROLA);
  out.dwControlID = control.controlId;
  out.dwControlType = control.controlType;
  out.fdwControl = 1;  // uniform
  out.cMultipleItems = 0;
  CopyName(out.szShortName, sizeof out.szShortName, control.name);
  CopyName(out.szName, sizeof out.szName, control.name);
  out.dwMinimum = control.minimum;
  out.dwMaximum = control.maximum;
  // The width of the range, e.g. minimum 0 and maximum 1 for a mute give 1 step.
  out.cSteps = control.maximum - control.minimum;
}

// Searches the destinations in order, each destination's own line before its sources; the first
// match wins, so a duplicate ID resolves to the earliest line.
const MixerLineInfo* FindLine(const std::vector<MixerDestinationInfo>& destinations, DWORD lineId) {
  for (const auto& destination : destinations) {
    if (destination.line.lineId == lineId) return &destination.line;
    for (const auto& source : destination.sources)
      if (source.lineId == lineId) return &source;
  }
  return nullptr;
}

// Same search order as FindLine; when lineId is given, it receives the ID of the line that holds
// the control.
const MixerControlInfo* FindControl(const std::vector<MixerDestinationInfo>& destinations, DWORD controlId,
                                    DWORD* lineId = nullptr) {
  auto inLine = [&](const MixerLineInfo& line) -> const MixerControlInfo* {
    for (const auto& control : line.controls) {
      if (control.controlId == controlId) {
        if (lineId) *lineId = line.lineId;
        return &control;
      }
    }
    return nullptr;
  };
  for (const auto& destination : destinations) {
    if (const auto* c = inLine(destination.line)) return c;
    for (const auto& source : destination.sources)
      if (const auto* c = inLine(source)) return c;
  }
  return nullptr;
}

bool IsSwitch(const MixerControlInfo& control) {
  return (control.controlType & MIXERCONTROL_CT_CLASS_MASK) == MIXERCONTROL_CT_CLASS_SWITCH;
}

// Accepts only single-item unsigned requests with at least one channel; the callers read or write
// only the first entry of paDetails, whatever cChannels is.
MMRESULT CheckDetails(const MIXERCONTROLDETAILS* details) {
  if (!details || details->cbStruct < sizeof(MIXERCONTROLDETAILS)) return MMSYSERR_INVALPARAM;
  if (details->cChannels == 0 || details->cMultipleItems != 0) return MMSYSERR_INVALPARAM;
  if (details->cbDetails != sizeof(MIXERCONTROLDETAILS_UNSIGNED) || !details->paDetails) return MMSYSERR_INVALPARAM;
  return MMSYSERR_NOERROR;
}

}  // namespace

// Queries the backend on each call; no count is cached.
UINT mixerGetNumDevs() { return CurrentBackend().DeviceCount(); }

// The handle is cleared first, so every failure after this leaves it null.
MMRESULT mixerOpen(HMIXER* mixer, UINT mixerId, DWORD_PTR callback, DWORD_PTR, DWORD flags) {
  if (mixer) *mixer = nullptr;
  if (!mixer) return MMSYSERR_INVALPARAM;
  // Only the callback-type bits are compared; only no callback and window callbacks are supported,
  // and other types fail before anything is opened.
  const DWORD callbackType = flags & 0x00070000;
  if (callbackType != CALLBACK_NULL && callbackType != CALLBACK_WINDOW) return MMSYSERR_INVALFLAG;
  MixerBackend& backend = CurrentBackend();
  if (mixerId >= backend.DeviceCount()) return MMSYSERR_BADDEVICEID;
  HWND window = callbackType == CALLBACK_WINDOW ? reinterpret_cast<HWND>(callback) : nullptr;
  // The device is opened before the table lock is taken, so a slow open doesn't block calls on
  // other handles.
  auto device = backend.Open(mixerId, window);
  if (!device) return MMSYSERR_NODRIVER;
  std::lock_guard lock(tableMutex);
  const DWORD_PTR handle = nextHandle++;
  // The entry takes ownership of the device; nextHandle has moved on, so the same value is never
  // handed out twice.
  Table()[handle] = OpenMixer{std::move(device), mixerId, window};
  *mixer = reinterpret_cast<HMIXER>(handle);
  return MMSYSERR_NOERROR;
}

MMRESULT mixerClose(HMIXER mixer) {
  std::unique_ptr<MixerDevice> device;
  {
    std::lock_guard lock(tableMutex);
    auto it = Table().find(reinterpret_cast<DWORD_PTR>(mixer));
    if (it == Table().end()) return MMSYSERR_INVALHANDLE;
    // The device is moved out and its entry erased under the lock, then closed outside it; closing
    // the same handle again finds nothing and returns MMSYSERR_INVALHANDLE.
    device = std::move(it->second.device);
    Table().erase(it);
  }
  return device->Close() ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
}

MMRESULT mixerGetDevCapsA(DWORD_PTR mixerIdOrHandle, MIXERCAPSA* caps, UINT capsSize) {
  if (!caps || capsSize < sizeof(MIXERCAPSA)) return MMSYSERR_INVALPARAM;
  // With MIXER_OBJECTF_MIXER, the value is looked up as an open handle first and then used as a
  // mixer identifier.
  return WithDevice(reinterpret_cast<HMIXEROBJ>(mixerIdOrHandle), MIXER_OBJECTF_MIXER,
                    [&](MixerDevice& device) -> MMRESULT {
                      MIXERCAPSA filled;
                      if (!device.GetCaps(filled)) return MMSYSERR_ERROR;
                      // Replaced with the size of the device's own tree, so it matches what line
                      // queries by destination index accept.
                      filled.cDestinations = static_cast<DWORD>(device.Destinations().size());
                      *caps = filled;
                      return MMSYSERR_NOERROR;
                    });
}

MMRESULT mixerGetLineInfoA(HMIXEROBJ mixer, MIXERLINEA* line, DWORD flags) {
  if (!line || line->cbStruct < sizeof(MIXERLINEA)) return MMSYSERR_INVALPARAM;
  return WithDevice(mixer, flags, [&](MixerDevice& device) -> MMRESULT {
    const auto& destinations = device.Destinations();
    switch (flags & MIXER_GETLINEINFOF_QUERYMASK) {
      case MIXER_GETLINEINFOF_DESTINATION: {
        // The caller's dwDestination is an index into the device's destinations; on success
        // FillLine writes it back unchanged.
        if (line->dwDestination >= destinations.size()) return MMSYSERR_INVALPARAM;
        const auto& d = destinations[line->dwDestination];
        FillLine(*line, line->dwDestination, 0, d.line, d.sources.size());
        return MMSYSERR_NOERROR;
      }
      case MIXER_GETLINEINFOF_SOURCE: {
        if (line->dwDestination >= destinations.size()) return MMSYSERR_INVALPARAM;
        const auto& d = destinations[line->dwDestination];
        if (line->dwSource >= d.sources.size()) return MMSYSERR_INVALPARAM;
        FillLine(*line, line->dwDestination, line->dwSource, d.sources[line->dwSource], 0);
        return MMSYSERR_NOERROR;
      }
      case MIXER_GETLINEINFOF_LINEID:
      case MIXER_GETLINEINFOF_COMPONENTTYPE: {
        // Both queries share one search: first every destination line, then every source; e.g. a
        // component type found on a destination and on a source returns the destination.
        const bool byId = (flags & MIXER_GETLINEINFOF_QUERYMASK) == MIXER_GETLINEINFOF_LINEID;
        auto matches = [&](const MixerLineInfo& l) {
          return byId ? l.lineId == line->dwLineID : l.componentType == line->dwComponentType;
        };
        for (std::size_t d = 0; d < destinations.size(); ++d) {
          if (matches(destinations[d].line)) {
            FillLine(*line, static_cast<DWORD>(d), 0, destinations[d].line, destinations[d].sources.size());
            return MMSYSERR_NOERROR;
          }
        }
        for (std::size_t d = 0; d < destinations.size(); ++d) {
          for (std::size_t s = 0; s < destinations[d].sources.size(); ++s) {
            if (matches(destinations[d].sources[s])) {
              FillLine(*line, static_cast<DWORD>(d), static_cast<DWORD>(s), destinations[d].sources[s], 0);
              return MMSYSERR_NOERROR;
            }
          }
        }
        return MIXERR_INVALLINE;
      }
      default:
        return MMSYSERR_INVALFLAG;
    }
  });
}

MMRESULT mixerGetLineControlsA(HMIXEROBJ mixer, MIXERLINECONTROLSA* controls, DWORD flags) {
  if (!controls || controls->cbStruct < sizeof(MIXERLINECONTROLSA)) return MMSYSERR_INVALPARAM;
  if (controls->cbmxctrl < sizeof(MIXERCONTROLA) || !controls->pamxctrl) return MMSYSERR_INVALPARAM;
  return WithDevice(mixer, flags, [&](MixerDevice& device) -> MMRESULT {
    const auto& destinations = device.Destinations();
    switch (flags & MIXER_GETLINECONTROLSF_QUERYMASK) {
      case MIXER_GETLINECONTROLSF_ONEBYTYPE: {
        // Exactly one output slot is allowed; only the controls of the given line are searched,
        // and the first of the requested type is returned.
        if (controls->cControls != 1) return MMSYSERR_INVALPARAM;
        const MixerLineInfo* line = FindLine(destinations, controls->dwLineID);
        if (!line) return MIXERR_INVALLINE;
        for (const auto& control : line->controls) {
          if (control.controlType == controls->dwControlType) {
            FillControl(*controls->pamxctrl, control);
            return MMSYSERR_NOERROR;
          }
        }
        return MIXERR_INVALCONTROL;
      }
      case MIXER_GETLINECONTROLSF_ONEBYID: {
        if (controls->cControls != 1) return MMSYSERR_INVALPARAM;
        DWORD lineId = 0;
        // The caller needs only the control ID; the owning line's ID is written back into
        // dwLineID.
        const MixerControlInfo* control = FindControl(destinations, controls->dwControlID, &lineId);
        if (!control) return MIXERR_INVALCONTROL;
        controls->dwLineID = lineId;
        FillControl(*controls->pamxctrl, *control);
        return MMSYSERR_NOERROR;
      }
      case MIXER_GETLINECONTROLSF_ALL: {
        const MixerLineInfo* line = FindLine(destinations, controls->dwLineID);
        if (!line) return MIXERR_INVALLINE;
        // The caller's count must equal the line's control count exactly, and a line without
        // controls is rejected; controls are written in the line's order.
        if (controls->cControls != line->controls.size() || line->controls.empty()) return MMSYSERR_INVALPARAM;
        for (std::size_t i = 0; i < line->controls.size(); ++i) FillControl(controls->pamxctrl[i], line->controls[i]);
        return MMSYSERR_NOERROR;
      }
      default:
        return MMSYSERR_INVALFLAG;
    }
  });
}

MMRESULT mixerGetControlDetailsA(HMIXEROBJ mixer, MIXERCONTROLDETAILS* details, DWORD flags) {
  if (const MMRESULT r = CheckDetails(details); r != MMSYSERR_NOERROR) return r;
  if ((flags & MIXER_CONTROLDETAILSF_QUERYMASK) != MIXER_GETCONTROLDETAILSF_VALUE) return MMSYSERR_INVALFLAG;
  return WithDevice(mixer, flags, [&](MixerDevice& device) -> MMRESULT {
    const MixerControlInfo* control = FindControl(device.Destinations(), details->dwControlID);
    if (!control) return MIXERR_INVALCONTROL;
    DWORD value = 0;
    if (!device.GetValue(control->controlId, value)) return MMSYSERR_ERROR;
    // A switch reports any nonzero backend value as 1, so callers only ever see 0 or 1.
    if (IsSwitch(*control)) value = value ? 1 : 0;
    static_cast<MIXERCONTROLDETAILS_UNSIGNED*>(details->paDetails)->dwValue = value;
    return MMSYSERR_NOERROR;
  });
}

MMRESULT mixerSetControlDetails(HMIXEROBJ mixer, MIXERCONTROLDETAILS* details, DWORD flags) {
  if (const MMRESULT r = CheckDetails(details); r != MMSYSERR_NOERROR) return r;
  if ((flags & MIXER_CONTROLDETAILSF_QUERYMASK) != MIXER_SETCONTROLDETAILSF_VALUE) return MMSYSERR_INVALFLAG;
  return WithDevice(mixer, flags, [&](MixerDevice& device) -> MMRESULT {
    const MixerControlInfo* control = FindControl(device.Destinations(), details->dwControlID);
    if (!control) return MIXERR_INVALCONTROL;
    DWORD value = static_cast<const MIXERCONTROLDETAILS_UNSIGNED*>(details->paDetails)->dwValue;
    // Any nonzero value turns a switch on; other controls must lie within [minimum, maximum], e.g.
    // 5 on a control of 0 to 1 fails with MIXERR_INVALVALUE and nothing is set.
    if (IsSwitch(*control)) {
      value = value ? 1 : 0;
    } else if (value < control->minimum || value > control->maximum) {
      return MIXERR_INVALVALUE;
    }
    return device.SetValue(control->controlId, value) ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
  });
}

MCIERROR mciSendCommandA(MCIDEVICEID device, UINT message, DWORD flags, void* params) {
  if (message == MCI_OPEN) {
    auto* open = static_cast<MCI_OPEN_PARMSA*>(params);
    if (!open || (flags & MCI_OPEN_TYPE) == 0 || !open->lpstrDeviceType) return MCIERR_MISSING_PARAMETER;
    std::string type(open->lpstrDeviceType);
    // Lowercases ASCII letters only, so "WaveAudio" matches while other bytes are left unchanged.
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    if (type != "waveaudio") return MCIERR_INVALID_DEVICE_NAME;
    // Fails with MCIERR_HARDWARE when the backend has no wave audio, before any ID is taken.
    if (!CurrentBackend().WaveAudioAvailable()) return MCIERR_HARDWARE;
    std::lock_guard lock(mciMutex);
    MCIDEVICEID id = 1;
    while (OpenMciDevices().count(id)) ++id;
    OpenMciDevices().insert(id);
    open->wDeviceID = id;
    return 0;
  }
  if (message == MCI_CLOSE) {
    std::lock_guard lock(mciMutex);
    // erase returns how many were removed, so an unknown or already closed ID gives
    // MCIERR_INVALID_DEVICE_ID.
    return OpenMciDevices().erase(device) ? 0 : MCIERR_INVALID_DEVICE_ID;
  }
  // Every other message is refused, and its device ID is never checked.
  return MCIERR_UNRECOGNIZED_COMMAND;
}

// Returns the backend it replaces; installing null goes back to ALSA.
MixerBackend* SetMixerBackend(MixerBackend* backend) { return installedBackend.exchange(backend); }

}  // namespace platform::winmm
