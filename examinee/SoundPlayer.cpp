/*
 * Plays one sound through media-control command strings on the alias MediaFile: Play closes
 * whatever is open, keeps the file and window, and opens it; Start then plays from 0, and Close
 * always stops before closing.
 */
#include "SoundPlayer.h"

#include "platform/mci.h"

CSoundPlayer::~CSoundPlayer() { Close(); }

void CSoundPlayer::Play(const std::string& path, HWND window) {
  // Closing first frees the alias so the new open can take it.
  Close();
  notifyWindow = window;
  file = path;
  Open();
}

void CSoundPlayer::Open() {
  // The path stands between the quotes as it is: Windows paths hold none.
  platform::mciSendString("open \"" + file + "\" type MPEGVideo alias MediaFile notify", nullptr, 0, notifyWindow);
  platform::mciSendString("set MediaFile time format milliseconds", nullptr, 0, nullptr);
  platform::mciSendString("set MediaFile seek exactly on", nullptr, 0, nullptr);
}

void CSoundPlayer::Close() {
  Stop();
  platform::mciSendString("close MediaFile", nullptr, 0, nullptr);
}

void CSoundPlayer::Start() { platform::mciSendString("play MediaFile from 0 notify", nullptr, 0, notifyWindow); }

void CSoundPlayer::Stop() { platform::mciSendString("stop MediaFile", nullptr, 0, nullptr); }
