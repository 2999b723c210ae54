// The Core Audio device: works on the system's default playback endpoint
// (master volume) and default capture endpoint (microphone). It keeps no audio
// object between calls: every operation looks the current default endpoint up
// afresh and releases everything before it returns, so a change of the
// default device needs no notice.
#pragma once

#include "AudioBase.h"

class CSonvarWin7 : public CAudioBase {
 public:
  CSonvarWin7() = default;
  // Balances the COM initialisation that InitAudio made for this device.
  ~CSonvarWin7() override;
  CSonvarWin7(const CSonvarWin7&) = delete;
  CSonvarWin7& operator=(const CSonvarWin7&) = delete;

  // 1 when there is a default playback endpoint; the window is not used.
  int Init(HWND notificationWindow) override;
  // Sets the playback endpoint to level + 0.01 (a value above 1.0 is refused
  // by the endpoint, which keeps its volume), then the mute.
  int SetMasterVolume(float level, BOOL mute) override;
  int GetMasterVolume(float* level, BOOL* mute) override;
  // Sets the capture endpoint to the level as given, then the mute.
  int SetMicVolume(float level, BOOL mute) override;
  // 0 without a default capture endpoint; 1 otherwise, also when the endpoint
  // gives no volume interface (the outputs are then not written).
  int GetMicVolume(float* level, BOOL* mute) override;
  int Close() override { return 1; }
};
