/*
 * Builds the process's settings from environment variables on the first call to GetSettings, and
 * gives the running program's path. The store folder defaults to a folder under XDG_STATE_HOME,
 * else under HOME's .local/state, else under /tmp/.local/state when HOME is unset.
 */
#include "platform/settings.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace platform {
namespace {
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

Settings LoadSettings() {
  Settings s;
  s.systemStoreDir = Env("EXAMORA_SYSTEM_STORE");
  if (s.systemStoreDir.empty()) {
    std::string state = Env("XDG_STATE_HOME");
    if (state.empty()) {
      const std::string home = Env("HOME");
      state = (home.empty() ? std::string("/tmp") : home) + "/.local/state";
    }
    s.systemStoreDir = state + "/examora/system";
  }
  const std::string version = Env("EXAMORA_WINDOWS_VERSION");
  // atoi gives 0 for text that is not a number; an unset variable leaves the Settings default.
  if (!version.empty()) s.windowsMajorVersion = std::atoi(version.c_str());
  s.programFile = Env("EXAMORA_PROGRAM_FILE");
  s.audioSink = Env("EXAMORA_AUDIO_SINK");
  s.deviceTableFile = Env("EXAMORA_DEVICE_TABLE");
  s.installerKeyFile = Env("EXAMORA_INSTALLER_KEY");
  return s;
}
}  // namespace

Settings& GetSettings() {
  // Read once, so later changes to the environment are not seen.
  static Settings settings = LoadSettings();
  return settings;
}

// The configured path wins; otherwise /proc/self/exe is read, and a failure gives an empty string.
std::string ProgramFileNative() {
  std::string native = GetSettings().programFile;
  if (native.empty()) {
    std::vector<char> buffer(4096);
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n > 0) native.assign(buffer.data(), static_cast<std::size_t>(n));
  }
  return native;
}

}  // namespace platform
