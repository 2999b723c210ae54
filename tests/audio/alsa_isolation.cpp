// Points ALSA at a configuration without devices before any test runs, so
// nothing in these tests can reach a real sound card, even through the ALSA
// backends.
#include <cstdlib>

namespace {
const bool alsaIsolated = [] {
  setenv("ALSA_CONFIG_PATH", EXAMORA_SOURCE_DIR "/tests/audio/no-sound-card.conf", 1);
  return true;
}();
}  // namespace
