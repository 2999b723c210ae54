#include "platform/screen.h"

#include <atomic>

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
};

XScreenBackend g_xBackend;
std::atomic<ScreenBackend*> g_backend{nullptr};
std::atomic<EXECUTION_STATE> g_executionState{ES_CONTINUOUS};

}  // namespace

ScreenBackend& GetScreenBackend() {
  ScreenBackend* backend = g_backend.load();
  return backend ? *backend : g_xBackend;
}

ScreenBackend* SetScreenBackend(ScreenBackend* backend) { return g_backend.exchange(backend); }

int GetSystemMetrics(int index) {
  if (index != SM_CXSCREEN && index != SM_CYSCREEN) return 0;
  int width = 0, height = 0;
  if (!GetScreenBackend().PrimarySize(width, height)) return 0;
  return index == SM_CXSCREEN ? width : height;
}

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
