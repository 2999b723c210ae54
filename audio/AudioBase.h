// The audio device behind the library's functions: the Core Audio device
// (CSonvarWin7) or the mixer device (CSonvarXP).
#pragma once

#include "platform/types.h"

class CAudioBase {
 public:
  virtual ~CAudioBase() = default;

  // Each gives 1 for done and 0 for not possible. Set levels are fractions
  // 0.0-1.0, Get levels percentages 0.0-100.0; mute non-zero = muted. A Get
  // may leave its outputs unwritten.
  virtual int Init(HWND notificationWindow) = 0;
  virtual int SetMasterVolume(float level, BOOL mute) = 0;
  virtual int GetMasterVolume(float* level, BOOL* mute) = 0;
  virtual int SetMicVolume(float level, BOOL mute) = 0;
  virtual int GetMicVolume(float* level, BOOL* mute) = 0;
  virtual int Close() = 0;
};
