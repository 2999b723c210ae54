// Mixer devices in the shape of the Windows multimedia mixer: each device has
// destination lines (speakers, wave-in ...), each destination has source
// lines (wave-out, microphone ...), and lines carry controls (volume, mute)
// with a range and a current value that is read and set through control
// details. The "waveaudio" device of the media control interface can be opened
// and closed, which is all its users ask of it.
//
//  - A mixer is addressed by its handle; MIXER_OBJECTF_MIXER with an open
//    handle is taken as the handle, as the system does.
//  - One 32-bit value per call, uniform over the channels. Switch controls
//    (mute) read 0 or 1 and take any non-zero value as on.
//  - The callback window given to mixerOpen is kept with the mixer; the
//    backends here post no change messages to it.
//
// Backends: ALSA, and a fake for tests (platform/fake_audio.h). The ALSA
// backend has one mixer device, the default control device: a speakers
// destination made of its "Master" playback element (volume and mute) with a
// wave-out source made of its "PCM" element (volume), and a wave-in
// destination with one microphone source made of its "Capture" element
// (volume and mute). Volume controls range from 0 to 65535, mapped linearly
// onto the element's raw range. A machine without a sound card has no mixer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/types.h"

namespace platform::winmm {

using MMRESULT = UINT;
using DWORD_PTR = std::uintptr_t;

constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT MIXERR_INVALLINE = 1024;
constexpr MMRESULT MIXERR_INVALCONTROL = 1025;
constexpr MMRESULT MIXERR_INVALVALUE = 1026;

struct HMIXER__;
using HMIXER = HMIXER__*;
using HMIXEROBJ = HMIXER__*;

constexpr DWORD CALLBACK_NULL = 0x00000000;
constexpr DWORD CALLBACK_WINDOW = 0x00010000;

constexpr DWORD MIXER_OBJECTF_HANDLE = 0x80000000;
constexpr DWORD MIXER_OBJECTF_MIXER = 0x00000000;
constexpr DWORD MIXER_OBJECTF_HMIXER = MIXER_OBJECTF_HANDLE | MIXER_OBJECTF_MIXER;
constexpr DWORD MIXER_OBJECTF_TYPEMASK = 0xF0000000;

constexpr DWORD MIXER_GETLINEINFOF_DESTINATION = 0x0;
constexpr DWORD MIXER_GETLINEINFOF_SOURCE = 0x1;
constexpr DWORD MIXER_GETLINEINFOF_LINEID = 0x2;
constexpr DWORD MIXER_GETLINEINFOF_COMPONENTTYPE = 0x3;
constexpr DWORD MIXER_GETLINEINFOF_QUERYMASK = 0xF;

constexpr DWORD MIXER_GETLINECONTROLSF_ALL = 0x0;
constexpr DWORD MIXER_GETLINECONTROLSF_ONEBYID = 0x1;
constexpr DWORD MIXER_GETLINECONTROLSF_ONEBYTYPE = 0x2;
constexpr DWORD MIXER_GETLINECONTROLSF_QUERYMASK = 0xF;

constexpr DWORD MIXER_GETCONTROLDETAILSF_VALUE = 0x0;
constexpr DWORD MIXER_SETCONTROLDETAILSF_VALUE = 0x0;
constexpr DWORD MIXER_CONTROLDETAILSF_QUERYMASK = 0xF;

constexpr DWORD MIXERLINE_COMPONENTTYPE_DST_UNDEFINED = 0;
constexpr DWORD MIXERLINE_COMPONENTTYPE_DST_SPEAKERS = 4;
constexpr DWORD MIXERLINE_COMPONENTTYPE_DST_WAVEIN = 7;
constexpr DWORD MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE = 0x1003;
constexpr DWORD MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT = 0x1008;

constexpr DWORD MIXERCONTROL_CT_CLASS_MASK = 0xF0000000;
constexpr DWORD MIXERCONTROL_CT_CLASS_SWITCH = 0x20000000;
constexpr DWORD MIXERCONTROL_CONTROLTYPE_MUTE = 0x20010002;
constexpr DWORD MIXERCONTROL_CONTROLTYPE_VOLUME = 0x50030001;

struct MIXERCAPSA {
  WORD wMid = 0;
  WORD wPid = 0;
  DWORD vDriverVersion = 0;
  char szPname[32] = {};
  DWORD fdwSupport = 0;
  DWORD cDestinations = 0;
};

struct MIXERLINEA {
  DWORD cbStruct = 0;
  DWORD dwDestination = 0;
  DWORD dwSource = 0;
  DWORD dwLineID = 0;
  DWORD fdwLine = 0;
  DWORD dwComponentType = 0;
  DWORD cChannels = 0;
  DWORD cConnections = 0;
  DWORD cControls = 0;
  char szShortName[16] = {};
  char szName[64] = {};
};

struct MIXERCONTROLA {
  DWORD cbStruct = 0;
  DWORD dwControlID = 0;
  DWORD dwControlType = 0;
  DWORD fdwControl = 0;
  DWORD cMultipleItems = 0;
  char szShortName[16] = {};
  char szName[64] = {};
  DWORD dwMinimum = 0;
  DWORD dwMaximum = 0;
  DWORD cSteps = 0;
};

struct MIXERLINECONTROLSA {
  DWORD cbStruct = 0;
  DWORD dwLineID = 0;
  // The control wanted: its identifier (ONEBYID) or its type (ONEBYTYPE).
  DWORD dwControlID = 0;
  DWORD dwControlType = 0;
  DWORD cControls = 0;
  DWORD cbmxctrl = 0;
  MIXERCONTROLA* pamxctrl = nullptr;
};

struct MIXERCONTROLDETAILS {
  DWORD cbStruct = 0;
  DWORD dwControlID = 0;
  DWORD cChannels = 0;
  DWORD cMultipleItems = 0;
  DWORD cbDetails = 0;
  void* paDetails = nullptr;
};

struct MIXERCONTROLDETAILS_UNSIGNED {
  DWORD dwValue = 0;
};

UINT mixerGetNumDevs();
// callback: the window's handle as a number when flags hold CALLBACK_WINDOW.
MMRESULT mixerOpen(HMIXER* mixer, UINT mixerId, DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
MMRESULT mixerClose(HMIXER mixer);
MMRESULT mixerGetDevCapsA(DWORD_PTR mixerIdOrHandle, MIXERCAPSA* caps, UINT capsSize);
// COMPONENTTYPE: the first line of the type, destinations before sources;
// DESTINATION: by dwDestination; SOURCE: by dwDestination and dwSource;
// LINEID: by dwLineID. cbStruct must cover the record.
MMRESULT mixerGetLineInfoA(HMIXEROBJ mixer, MIXERLINEA* line, DWORD flags);
// ONEBYTYPE and ONEBYID fill one control (cControls 1); ALL fills the line's
// controls (cControls = their number).
MMRESULT mixerGetLineControlsA(HMIXEROBJ mixer, MIXERLINECONTROLSA* controls, DWORD flags);
// One MIXERCONTROLDETAILS_UNSIGNED (cbDetails 4, no multiple items). A value
// outside a volume control's range is refused with MIXERR_INVALVALUE.
MMRESULT mixerGetControlDetailsA(HMIXEROBJ mixer, MIXERCONTROLDETAILS* details, DWORD flags);
MMRESULT mixerSetControlDetails(HMIXEROBJ mixer, MIXERCONTROLDETAILS* details, DWORD flags);

// Media control interface, as far as opening and closing "waveaudio" goes.
using MCIDEVICEID = UINT;
using MCIERROR = DWORD;
constexpr UINT MCI_OPEN = 0x0803;
constexpr UINT MCI_CLOSE = 0x0804;
constexpr DWORD MCI_NOTIFY = 0x00000001;
constexpr DWORD MCI_WAIT = 0x00000002;
constexpr DWORD MCI_OPEN_ELEMENT = 0x00000200;
constexpr DWORD MCI_OPEN_TYPE = 0x00002000;
constexpr MCIERROR MCIERR_INVALID_DEVICE_ID = 257;
constexpr MCIERROR MCIERR_UNRECOGNIZED_COMMAND = 261;
constexpr MCIERROR MCIERR_HARDWARE = 262;
constexpr MCIERROR MCIERR_INVALID_DEVICE_NAME = 263;
constexpr MCIERROR MCIERR_MISSING_PARAMETER = 273;
constexpr MCIERROR MCIERR_UNSUPPORTED_FUNCTION = 274;

struct MCI_OPEN_PARMSA {
  DWORD_PTR dwCallback = 0;
  MCIDEVICEID wDeviceID = 0;
  const char* lpstrDeviceType = nullptr;
  const char* lpstrElementName = nullptr;
  const char* lpstrAlias = nullptr;
};

// MCI_OPEN (MCI_OPEN_TYPE "waveaudio", with or without an element) gives the
// lowest free device identifier from 1 up in wDeviceID; MCI_CLOSE frees it.
// Other devices and commands are not supported.
MCIERROR mciSendCommandA(MCIDEVICEID device, UINT message, DWORD flags, void* params);

// ---- Backends ----

struct MixerControlInfo {
  DWORD controlId = 0;
  DWORD controlType = 0;
  DWORD minimum = 0;
  DWORD maximum = 0;
  std::string name;
};

struct MixerLineInfo {
  DWORD lineId = 0;
  DWORD componentType = 0;
  DWORD channels = 1;
  std::string name;
  std::vector<MixerControlInfo> controls;
};

struct MixerDestinationInfo {
  MixerLineInfo line;
  std::vector<MixerLineInfo> sources;
};

// One open mixer device. Its lines and controls stay the same while it is
// open; control identifiers are unique within the device.
class MixerDevice {
 public:
  virtual ~MixerDevice() = default;
  virtual bool GetCaps(MIXERCAPSA& caps) = 0;
  virtual const std::vector<MixerDestinationInfo>& Destinations() = 0;
  virtual bool GetValue(DWORD controlId, DWORD& value) = 0;
  virtual bool SetValue(DWORD controlId, DWORD value) = 0;
  // Called by mixerClose; false makes it fail (the handle is gone either way).
  virtual bool Close() = 0;
};

class MixerBackend {
 public:
  virtual ~MixerBackend() = default;
  virtual UINT DeviceCount() = 0;
  // Null when the device cannot be opened.
  virtual std::unique_ptr<MixerDevice> Open(UINT mixerId, HWND callbackWindow) = 0;
  // Whether the "waveaudio" device can be opened.
  virtual bool WaveAudioAvailable() = 0;
};

// Puts a backend in place (not owned; null puts ALSA back). Returns the one in
// use before (null for ALSA). Tests only.
MixerBackend* SetMixerBackend(MixerBackend* backend);

}  // namespace platform::winmm
