// Host methods of the sound player and the master volume, and the view's
// handling of the player's notifications. A sound starts only once its open
// is reported complete, and always from its start; the page hears of the end
// or failure of playback as "onPlaySoundEnd()" or "onPlaySoundError()", never
// of a sound stopped while it played.
#include "ChildView.h"
#if __has_include("Sonvar.h")
#include "Sonvar.h"
#define EXAMORA_HAS_SONVAR 1
#else
#define EXAMORA_HAS_SONVAR 0
#endif
#include "platform/mci.h"

void CChildView::playSound(const std::string& file) {
  player.Play(file, hwnd);
  startPending = true;
}

void CChildView::stopSound() {
  player.Stop();
  playing = false;
  startPending = false;
}

short CChildView::getMasterVolume() {
  float level = 0.0f;
  BOOL mute = FALSE;
#if EXAMORA_HAS_SONVAR
  // Without an audio device the library reports 0.0; its result is not used.
  GetMasterVolume(&level, &mute);
#endif
  // The percentage with its fraction cut off: 99.6 gives 99.
  return static_cast<short>(level);
}

void CChildView::setMasterVolume(short volume) {
  // Every change also clears a mute of the master volume.
#if EXAMORA_HAS_SONVAR
  ChangeVolume(static_cast<float>(volume / 100.0), FALSE);
#else
  (void)volume;
#endif
}

LRESULT CChildView::OnMciNotify(WPARAM wParam, LPARAM) {
  switch (wParam) {
    case platform::MCI_NOTIFY_SUCCESSFUL:
      if (startPending) {
        // The open is complete: playback starts.
        playing = true;
        startPending = false;
        player.Start();
      } else {
        // Playback reached the end, or the sound was stopped while it opened.
        playing = false;
        player.Close();
        ExecScript("onPlaySoundEnd()");
      }
      break;
    case platform::MCI_NOTIFY_FAILURE:
      if (startPending) {
        startPending = false;
      } else {
        playing = false;
      }
      player.Close();
      ExecScript("onPlaySoundError()");
      break;
    default:
      // Superseded and aborted requests: a sound stopped or replaced.
      break;
  }
  return 0;
}
