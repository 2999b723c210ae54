// The mixer device: works through two mixers that Init opens and that stay
// open until the device goes away: a playback mixer whose speakers destination
// carries the master volume and mute, and a capture mixer whose wave-in
// sources carry the microphone volume. The mute flags it reports are the ones
// it was last given, not read back from the mixer.
#pragma once

#include <map>
#include <optional>

#include "AudioBase.h"
#include "platform/mixer.h"

class CSonvarXP : public CAudioBase {
 public:
  CSonvarXP() = default;
  // Closes the mixers.
  ~CSonvarXP() override;
  CSonvarXP(const CSonvarXP&) = delete;
  CSonvarXP& operator=(const CSonvarXP&) = delete;

  // Opens the playback mixer and then the capture mixer, both reporting their
  // changes to the window. Mixers held from before are closed first. 1.
  int Init(HWND notificationWindow) override;
  // Sets the speaker volume and mute and keeps the flag; 1, also without a
  // playback mixer.
  int SetMasterVolume(float level, BOOL mute) override;
  // 0 without a playback mixer or when its volume cannot be read.
  int GetMasterVolume(float* level, BOOL* mute) override;
  // 0 when the capture mixer has no wave-in destination.
  int SetMicVolume(float level, BOOL mute) override;
  int GetMicVolume(float* level, BOOL* mute) override;
  // Closes both mixers; 0 when the last close attempted failed.
  int Close() override;

 private:
  using HMIXER = platform::winmm::HMIXER;

  void OpenPlaybackMixer(HWND notificationWindow);
  bool SetUpSpeakerControls();
  void OpenCaptureMixer(HWND notificationWindow);
  BOOL MapWaveInSources();
  // The volume control of a wave-in source line of the capture mixer.
  std::optional<DWORD> SourceVolumeControl(DWORD lineId) const;

  BOOL masterMute = FALSE;
  BOOL captureReady = TRUE;
  HMIXER playbackMixer = nullptr;
  // Wave-in source index to that source's line identifier.
  std::map<DWORD, DWORD> sourceLines;
  HMIXER captureMixer = nullptr;
  DWORD micMin = 0;
  DWORD micMax = 0;
  DWORD volumeMin = 0;
  DWORD volumeMax = 0;
  std::optional<DWORD> volumeControlId;
  std::optional<DWORD> muteControlId;
  BOOL micMute = FALSE;
};
