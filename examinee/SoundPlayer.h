// The viewer's one sound device: the file the pages asked to play, opened
// under the media-control alias "MediaFile" and reported to the view's
// window. The results of the command strings are not looked at: the view
// learns of a problem only through a failure notification.
#pragma once

#include <string>

#include "platform/types.h"

class CSoundPlayer {
 public:
  CSoundPlayer() = default;
  // A sound still open is stopped and closed.
  ~CSoundPlayer();
  CSoundPlayer(const CSoundPlayer&) = delete;
  CSoundPlayer& operator=(const CSoundPlayer&) = delete;

  // Closes the current sound (harmless when none is open), then opens the
  // file with its open reported to the window.
  void Play(const std::string& path, HWND window);
  // The open command with the notify window, then exact seeking in
  // milliseconds.
  void Open();
  // Stop, then close.
  void Close();
  // Plays the open sound from its start, the end reported to the window.
  void Start();
  void Stop();

  const std::string& File() const { return file; }
  HWND NotifyWindow() const { return notifyWindow; }

 private:
  std::string file;
  HWND notifyWindow = nullptr;
};
