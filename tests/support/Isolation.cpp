// Runs before any test: keeps every test program away from the machine's own
// settings and devices.
//  - ALSA sees a configuration without devices, so no test can reach a real
//    sound card or change its volume, even through the real backends.
//  - GStreamer plays into a synchronous fake sink (no sound card) and keeps
//    its plugin registry in the build folder, not in the home folder.
//  - The system bus points where nothing listens, so no test can ask
//    logind to switch the machine off, even through the real backend.
//  - The emulated system store (registry, taskbar state ...) lives in the
//    build folder unless the test names another.
#include <cstdlib>

namespace {
const bool isolated = [] {
  setenv("ALSA_CONFIG_PATH", EXAMORA_SOURCE_DIR "/tests/support/no-sound-card.conf", 1);
  setenv("EXAMORA_AUDIO_SINK", "fakesink sync=true", 1);
  setenv("GST_REGISTRY", EXAMORA_TEST_GST_REGISTRY, 1);
  setenv("EXAMORA_SYSTEM_STORE", EXAMORA_TEST_STORE, 0);
  // No test may reach the machine's system bus (power-off and the like):
  // tests that need a bus start a private one.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/examora-tests-have-no-system-bus", 1);
  return true;
}();
}  // namespace
