/*
 * Drives the mixer device through the winmm mixer functions. Init opens a playback mixer, keeping
 * the first one whose speakers destination has a volume control along with that control's
 * identifier, its range and any mute control. It then opens a capture mixer, searched downward
 * from the wave audio device's identifier, and maps its wave-in sources from index to line. Set
 * and Get turn fractions into control values through Scale, and values into percentages through
 * Percent, using the handles and identifiers Init left. Close releases both handles and the source
 * map, and Init calls it before opening again.
 */
#include "SonvarXP.h"

#include <cmath>
#include <cstdint>
#include <optional>

using namespace platform::winmm;

namespace {

// Playback mixer calls name the mixer by handle; capture mixer calls pass the
// handle with the mixer object flag, which the mixer layer takes as a handle too.
constexpr DWORD kPlayback = MIXER_OBJECTF_HMIXER;
constexpr DWORD kCapture = MIXER_OBJECTF_MIXER;

HMIXEROBJ Object(HMIXER mixer) { return reinterpret_cast<HMIXEROBJ>(mixer); }

// The line is zeroed first, so the size and the component type are the only inputs; true only on
// MMSYSERR_NOERROR.
bool LineOfType(HMIXER mixer, DWORD objectFlag, DWORD componentType, MIXERLINEA& line) {
  line = MIXERLINEA{};
  line.cbStruct = sizeof line;
  line.dwComponentType = componentType;
  return mixerGetLineInfoA(Object(mixer), &line, objectFlag | MIXER_GETLINEINFOF_COMPONENTTYPE) ==
         MMSYSERR_NOERROR;
}

// The one control of the type is written into control through pamxctrl, which points at the
// caller's object for the length of the call.
bool ControlOfType(HMIXER mixer, DWORD objectFlag, DWORD lineId, DWORD controlType, MIXERCONTROLA& control) {
  control = MIXERCONTROLA{};
  control.cbStruct = sizeof control;
  MIXERLINECONTROLSA controls;
  controls.cbStruct = sizeof controls;
  controls.dwLineID = lineId;
  controls.dwControlType = controlType;
  controls.cControls = 1;
  controls.cbmxctrl = sizeof control;
  controls.pamxctrl = &control;
  return mixerGetLineControlsA(Object(mixer), &controls, objectFlag | MIXER_GETLINECONTROLSF_ONEBYTYPE) ==
         MMSYSERR_NOERROR;
}

// The returned details point at value, so value must stay alive until the get or set that uses
// them returns.
MIXERCONTROLDETAILS OneValue(DWORD controlId, MIXERCONTROLDETAILS_UNSIGNED& value) {
  MIXERCONTROLDETAILS details;
  details.cbStruct = sizeof details;
  details.dwControlID = controlId;
  details.cChannels = 1;
  details.cMultipleItems = 0;
  details.cbDetails = sizeof value;
  details.paDetails = &value;
  return details;
}

bool SetValue(HMIXER mixer, DWORD objectFlag, DWORD controlId, DWORD value) {
  MIXERCONTROLDETAILS_UNSIGNED detail{value};
  MIXERCONTROLDETAILS details = OneValue(controlId, detail);
  return mixerSetControlDetails(Object(mixer), &details, objectFlag | MIXER_SETCONTROLDETAILSF_VALUE) ==
         MMSYSERR_NOERROR;
}

// value is written only on success, so a caller that ignores the result keeps what it held before.
bool GetValue(HMIXER mixer, DWORD objectFlag, DWORD controlId, DWORD& value) {
  MIXERCONTROLDETAILS_UNSIGNED detail{};
  MIXERCONTROLDETAILS details = OneValue(controlId, detail);
  if (mixerGetControlDetailsA(Object(mixer), &details, objectFlag | MIXER_GETCONTROLDETAILSF_VALUE) !=
      MMSYSERR_NOERROR) {
    return false;
  }
  value = detail.dwValue;
  return true;
}

// A mixer whose capabilities cannot be read is closed and counts as not opened, so mixer is null
// whenever this returns false.
bool OpenMixer(UINT mixerId, HWND window, HMIXER& mixer) {
  mixer = nullptr;
  if (mixerOpen(&mixer, mixerId, reinterpret_cast<DWORD_PTR>(window), 0, CALLBACK_WINDOW) != MMSYSERR_NOERROR) {
    mixer = nullptr;
    return false;
  }
  MIXERCAPSA caps;
  if (mixerGetDevCapsA(reinterpret_cast<DWORD_PTR>(mixer), &caps, sizeof caps) != MMSYSERR_NOERROR) {
    mixerClose(mixer);
    mixer = nullptr;
    return false;
  }
  return true;
}

// A fraction of the range above the minimum, cut toward zero. Levels outside
// 0.0-1.0 are held to its ends; a level that is no number sets nothing, as
// the Core Audio device's endpoint refuses it.
std::optional<DWORD> Scale(float level, DWORD range, DWORD minimum) {
  // Example: level 0.5 with range 65535 and minimum 0 gives 32767.5, cut to 32767; level 1.5 is
  // held to 1.0 and gives 65535.
  if (std::isnan(level)) return std::nullopt;
  double fraction = level;
  if (fraction < 0.0) fraction = 0.0;
  if (fraction > 1.0) fraction = 1.0;
  return static_cast<DWORD>(fraction * range + minimum);
}

// A control value as a whole percentage of the range, rounded down. The
// minimum is not taken off (a control whose minimum is not 0 reads that much
// higher than it was set).
float Percent(DWORD value, DWORD minimum, DWORD maximum) {
  // Example: value 32767 with range 0-65535 gives 3276700 / 65535 = 49. Both callers check that
  // maximum differs from minimum before calling.
  return static_cast<float>(static_cast<std::uint64_t>(value) * 100 /
                            (static_cast<std::uint64_t>(maximum) - minimum));
}

}  // namespace

// Errors from closing are not reported from the destructor.
CSonvarXP::~CSonvarXP() { Close(); }

int CSonvarXP::Init(HWND notificationWindow) {
  if (playbackMixer || captureMixer) Close();
  // If no capture mixer opens, this stays TRUE, so the microphone operations answer 1 without
  // touching a mixer.
  captureReady = TRUE;
  OpenPlaybackMixer(notificationWindow);
  OpenCaptureMixer(notificationWindow);
  return 1;
}

void CSonvarXP::OpenPlaybackMixer(HWND notificationWindow) {
  const UINT count = mixerGetNumDevs();
  // Every mixer identifier is opened in turn. Once one is kept, later ones are closed straight
  // away; a mixer without speaker volume is closed and the search goes on.
  for (UINT id = 0; id < count; ++id) {
    HMIXER mixer = nullptr;
    if (!OpenMixer(id, notificationWindow, mixer)) continue;
    if (playbackMixer) {
      mixerClose(mixer);
      continue;
    }
    playbackMixer = mixer;
    if (!SetUpSpeakerControls()) {
      mixerClose(playbackMixer);
      playbackMixer = nullptr;
    }
  }
}

bool CSonvarXP::SetUpSpeakerControls() {
  MIXERLINEA speakers;
  MIXERCONTROLA control;
  // Cleared first so a mixer from an earlier Init leaves no mute identifier behind; without a mute
  // control, SetMasterVolume sends no mute.
  muteControlId.reset();
  if (LineOfType(playbackMixer, kPlayback, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, speakers) &&
      ControlOfType(playbackMixer, kPlayback, speakers.dwLineID, MIXERCONTROL_CONTROLTYPE_MUTE, control)) {
    muteControlId = control.dwControlID;
  }
  // The speakers line is looked up again because the first lookup may have failed. Without a
  // speaker volume control the mixer is refused.
  if (!LineOfType(playbackMixer, kPlayback, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, speakers) ||
      !ControlOfType(playbackMixer, kPlayback, speakers.dwLineID, MIXERCONTROL_CONTROLTYPE_VOLUME, control)) {
    return false;
  }
  volumeControlId = control.dwControlID;
  volumeMin = control.dwMinimum;
  volumeMax = control.dwMaximum;

  // Wave output starts at half the speaker range on every start.
  MIXERLINEA waveOut;
  if (LineOfType(playbackMixer, kPlayback, MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, waveOut) &&
      ControlOfType(playbackMixer, kPlayback, waveOut.dwLineID, MIXERCONTROL_CONTROLTYPE_VOLUME, control)) {
    // Half the range without the minimum added: for 0-65535 this sends 32767. The result is not
    // checked.
    SetValue(playbackMixer, kPlayback, control.dwControlID, (volumeMax - volumeMin) / 2);
  }
  return true;
}

void CSonvarXP::OpenCaptureMixer(HWND notificationWindow) {
  // The identifier of the wave audio device is where the search for a mixer
  // with a recording destination starts; the device itself is not kept.
  MCI_OPEN_PARMSA open;
  open.lpstrDeviceType = "waveaudio";
  open.lpstrElementName = "";
  // When the open fails, the identifier is forced to 0, so the search below starts at mixer 0.
  if (mciSendCommandA(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT, &open) != 0) open.wDeviceID = 0;
  const MCIDEVICEID waveAudio = open.wDeviceID;
  if (waveAudio != 0) mciSendCommandA(waveAudio, MCI_CLOSE, 0, nullptr);

  // A signed counter lets the loop reach 0 and stop. The first mixer that opens is kept, whether
  // or not it has a wave-in destination.
  for (std::int64_t id = waveAudio; id >= 0; --id) {
    HMIXER mixer = nullptr;
    if (!OpenMixer(static_cast<UINT>(id), notificationWindow, mixer)) continue;
    captureMixer = mixer;
    break;
  }
  // FALSE only when a capture mixer opened but has no wave-in destination.
  if (captureMixer) captureReady = MapWaveInSources();
}

BOOL CSonvarXP::MapWaveInSources() {
  if (!captureMixer) return FALSE;
  MIXERLINEA waveIn;
  if (!LineOfType(captureMixer, kCapture, MIXERLINE_COMPONENTTYPE_DST_WAVEIN, waveIn)) return FALSE;
  // A source whose line information cannot be read is left out of the map.
  for (DWORD i = 0; i < waveIn.cConnections; ++i) {
    MIXERLINEA source;
    source.cbStruct = sizeof source;
    source.dwDestination = waveIn.dwDestination;
    source.dwSource = i;
    if (mixerGetLineInfoA(Object(captureMixer), &source, kCapture | MIXER_GETLINEINFOF_SOURCE) == MMSYSERR_NOERROR)
      sourceLines[i] = source.dwLineID;
  }
  // The range comes from the speaker volume control, so this relies on SetUpSpeakerControls having
  // run first, as Init orders it.
  micMin = volumeMin;
  micMax = volumeMax;
  return TRUE;
}

// The control is looked up on every call; none is kept.
std::optional<DWORD> CSonvarXP::SourceVolumeControl(DWORD lineId) const {
  MIXERCONTROLA control;
  if (!ControlOfType(captureMixer, kCapture, lineId, MIXERCONTROL_CONTROLTYPE_VOLUME, control)) return std::nullopt;
  return control.dwControlID;
}

int CSonvarXP::SetMasterVolume(float level, BOOL mute) {
  // The level is sent only with a mixer, a volume control and a level that is a number. The flag
  // is kept in every case, and the mute is sent as the given BOOL value.
  const std::optional<DWORD> value = Scale(level, volumeMax - volumeMin, volumeMin);
  if (playbackMixer && volumeControlId && value) SetValue(playbackMixer, kPlayback, *volumeControlId, *value);
  masterMute = mute;
  if (playbackMixer && muteControlId) SetValue(playbackMixer, kPlayback, *muteControlId, static_cast<DWORD>(mute));
  return 1;
}

int CSonvarXP::GetMasterVolume(float* level, BOOL* mute) {
  if (!playbackMixer || !volumeControlId) return 0;
  DWORD value = 0;
  if (!GetValue(playbackMixer, kPlayback, *volumeControlId, value)) return 0;
  if (volumeMax != volumeMin) *level = Percent(value, volumeMin, volumeMax);
  *mute = masterMute;
  return 1;
}

int CSonvarXP::SetMicVolume(float level, BOOL mute) {
  if (!captureReady) return 0;
  micMute = mute;
  // With equal ends the range is 1, so a level of 1.0 gives volumeMin + 1 and any lower level such
  // as 0.7 is cut to volumeMin.
  const DWORD range = micMax != micMin ? micMax - micMin : 1;
  const std::optional<DWORD> value = Scale(level, range, volumeMin);
  if (captureMixer && value) {
    // Each mapped source with a volume control gets the same value; the result of each set is not
    // checked.
    for (const auto& [index, lineId] : sourceLines) {
      if (auto control = SourceVolumeControl(lineId)) SetValue(captureMixer, kCapture, *control, *value);
    }
  }
  return 1;
}

int CSonvarXP::GetMicVolume(float* level, BOOL* mute) {
  if (!captureReady) return 0;
  *mute = micMute;
  DWORD value = 0;
  if (captureMixer) {
    GetValue(captureMixer, kCapture, 0, value);
    // value ends as the reading of the last control that answered. A failed read keeps the
    // previous value, which is 0 when nothing answered.
    for (const auto& [index, lineId] : sourceLines) {
      if (auto control = SourceVolumeControl(lineId)) GetValue(captureMixer, kCapture, *control, value);
    }
  }
  *level = volumeMax == volumeMin ? 0.0f : Percent(value, volumeMin, volumeMax);
  return 1;
}

int CSonvarXP::Close() {
  // Handles are cleared even when closing fails, so a second Close does nothing and returns 1.
  int result = 1;
  if (playbackMixer) {
    result = mixerClose(playbackMixer) == MMSYSERR_NOERROR ? 1 : 0;
    playbackMixer = nullptr;
  }
  if (captureMixer) {
    result = mixerClose(captureMixer) == MMSYSERR_NOERROR ? 1 : 0;
    captureMixer = nullptr;
  }
  // Cleared so the next Init maps the sources afresh; the control identifiers and ranges are kept
  // until Init sets them again.
  sourceLines.clear();
  return result;
}
