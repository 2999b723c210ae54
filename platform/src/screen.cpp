/*
 * Answers the Windows layer's screen questions through a ScreenBackend: the primary screen's size,
 * requests to keep the display on, and screen-saver switches. By default that backend is the X
 * one, which forwards to x11screen. Windows passed to WatchScreenSize get WM_DISPLAYCHANGE when
 * the primary size changes. The first watcher records the starting size and starts the backend's
 * watch, and the last one to leave stops it. NotifyScreenSizeChanged, hooked to GDK's change
 * notices, sends only when the size differs from the one last told. A mutex guards the watcher
 * list and the told size, and messages are sent outside it.
 */
#include "platform/screen.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/window.h"

#include "screen_x11.h"

namespace platform {
namespace {

// The X server's side, kept apart from the layer's Windows types (Xlib
// defines a BOOL of its own).
class XScreenBackend final : public ScreenBackend {
 public:
  bool PrimarySize(int& width, int& height) override { return x11screen::PrimarySize(width, height); }
  void KeepDisplayOn(bool on) override { x11screen::KeepDisplayOn(on); }
  void SetScreenSaverActive(bool active) override { x11screen::SetScreenSaverActive(active); }
  ScreenSaverState SaverState() override {
    ScreenSaverState state;
    x11screen::SaverState(state.timeout, state.dpmsEnabled);
    return state;
  }
  void RestoreSaverState(const ScreenSaverState& found) override {
    x11screen::RestoreSaverState(found.timeout, found.dpmsEnabled);
  }
  // NotifyScreenSizeChanged is the callback; false passes null, which stops the watch.
  void WatchSize(bool watch) override { x11screen::WatchSize(watch ? &NotifyScreenSizeChanged : nullptr); }
};

XScreenBackend g_xBackend;
std::atomic<ScreenBackend*> g_backend{nullptr};
// Starts as ES_CONTINUOUS alone, so the display is not held on until someone asks.
std::atomic<EXECUTION_STATE> g_executionState{ES_CONTINUOUS};

// The windows that watch the screen's size, and the size they were last told.
std::mutex g_watchMutex;
std::vector<HWND> g_watchers;
// The size last sent, or the one found when watching began; an equal size is not sent again.
int g_toldWidth = 0, g_toldHeight = 0;

}  // namespace

ScreenBackend& GetScreenBackend() {
  ScreenBackend* backend = g_backend.load();
  return backend ? *backend : g_xBackend;
}

ScreenBackend* SetScreenBackend(ScreenBackend* backend) { return g_backend.exchange(backend); }

// Only SM_CXSCREEN and SM_CYSCREEN are answered; any other index, or a failing backend, gives 0.
int GetSystemMetrics(int index) {
  if (index != SM_CXSCREEN && index != SM_CYSCREEN) return 0;
  int width = 0, height = 0;
  if (!GetScreenBackend().PrimarySize(width, height)) return 0;
  return index == SM_CXSCREEN ? width : height;
}

void WatchScreenSize(HWND window) {
  bool first = false;
  {
    std::lock_guard lock(g_watchMutex);
    // A window already watching is not added twice.
    if (std::find(g_watchers.begin(), g_watchers.end(), window) != g_watchers.end()) return;
    first = g_watchers.empty();
    g_watchers.push_back(window);
  }
  // Only the first watcher starts the backend's watch, and the size is read before that so an
  // early notice has something to compare with.
  if (!first) return;
  int width = 0, height = 0;
  // A failed read leaves 0 by 0, so the next notice with a real size is sent.
  GetScreenBackend().PrimarySize(width, height);
  {
    std::lock_guard lock(g_watchMutex);
    g_toldWidth = width;
    g_toldHeight = height;
  }
  GetScreenBackend().WatchSize(true);
}

void ForgetScreenSizeWatcher(HWND window) {
  bool last = false;
  {
    std::lock_guard lock(g_watchMutex);
    auto it = std::find(g_watchers.begin(), g_watchers.end(), window);
    if (it == g_watchers.end()) return;
    g_watchers.erase(it);
    last = g_watchers.empty();
  }
  // The last watcher leaving stops the backend's notices.
  if (last) GetScreenBackend().WatchSize(false);
}

void NotifyScreenSizeChanged() {
  int width = 0, height = 0;
  if (!GetScreenBackend().PrimarySize(width, height)) return;
  std::vector<HWND> watchers;
  {
    std::lock_guard lock(g_watchMutex);
    // Nothing is sent when nobody watches or the size is unchanged, since a monitor change can
    // leave the primary size as it was.
    if (g_watchers.empty() || (width == g_toldWidth && height == g_toldHeight)) return;
    g_toldWidth = width;
    g_toldHeight = height;
    // Copied so messages go out without the lock held, letting a receiver call WatchScreenSize or
    // ForgetScreenSizeWatcher.
    watchers = g_watchers;
  }
  // The width goes in the low 16 bits and the height in the high 16; for example 1920 by 1080
  // gives 0x04380780.
  const auto size = static_cast<LPARAM>((static_cast<DWORD>(height & 0xFFFF) << 16) | (width & 0xFFFF));
  // Windows destroyed while still on the list are skipped.
  for (HWND window : watchers)
    if (IsWindow(window)) SendMessage(window, WM_DISPLAYCHANGE, 0, size);
}

// Without ES_CONTINUOUS the call only reports the current state. Otherwise the flags become the
// state, and the backend is told only when ES_DISPLAY_REQUIRED turns on or off. The previous state
// is returned.
EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags) {
  if (!(flags & ES_CONTINUOUS)) return g_executionState.load();
  const EXECUTION_STATE before = g_executionState.exchange(flags);
  const bool wasOn = (before & ES_DISPLAY_REQUIRED) != 0;
  const bool on = (flags & ES_DISPLAY_REQUIRED) != 0;
  if (on != wasOn) GetScreenBackend().KeepDisplayOn(on);
  return before;
}

void SetScreenSaverActive(bool active) { GetScreenBackend().SetScreenSaverActive(active); }

ScreenSaverState GetScreenSaverState() { return GetScreenBackend().SaverState(); }

void RestoreScreenSaverState(const ScreenSaverState& found) { GetScreenBackend().RestoreSaverState(found); }

}  // namespace platform
