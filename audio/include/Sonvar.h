// Sonvar, the audio volume library: reads and sets the master (playback) and
// microphone (capture) volume of the PC's audio device, each with its mute
// state. Examora links it at load time and calls it on its UI thread.
//
// Every function returns 1 for done and 0 for not possible. Levels handed to a
// Change function are fractions from 0.0 (silent) to 1.0 (full); levels handed
// back by a Get function are percentages from 0.0 to 100.0. Mute flags:
// non-zero = muted. The out pointers of the Get functions receive 0.0 and 0
// whenever the device gives no value.
#pragma once

#include "platform/types.h"

#define SONVAR_API __attribute__((visibility("default")))

extern "C" {

// Makes the process's audio device for the system version (the mixer device
// on major version 5, the Core Audio device on 6 and later; a device made
// earlier is destroyed first) and starts it with the notification window
// (which the mixer device's mixers report their changes to; may be null).
// 0 for a major version below 5, else 1, also when no usable audio device is
// found.
SONVAR_API int InitAudio(HWND notificationWindow);
// Starts the existing device again with the window; 0 without a device.
SONVAR_API int SetInitAudio(HWND notificationWindow);
SONVAR_API int GetMICVolum(float* level, BOOL* mute);
SONVAR_API int ChangeMICVolum(float level, BOOL mute);
SONVAR_API int GetMasterVolume(float* level, BOOL* mute);
SONVAR_API int ChangeVolume(float level, BOOL mute);
// Destroys the device (the mixers are closed, the COM initialisation is
// balanced); 1 in every case.
SONVAR_API int DestoryAudio();

}  // extern "C"
