// Settings of the platform layer. Each is read once from the environment and
// may be set by tests before use.
#pragma once

#include <string>

namespace platform {

struct Settings {
  // EXAMORA_SYSTEM_STORE: the folder that keeps what Linux has no counterpart
  // for (registry, taskbar state, accessibility records ...). Default:
  // $XDG_STATE_HOME/examora/system, else ~/.local/state/examora/system.
  std::string systemStoreDir;
  // EXAMORA_WINDOWS_VERSION: the major version the layer reports as the
  // Windows version (6 = Vista and later, 5 = XP). Default 6.
  int windowsMajorVersion = 6;
  // EXAMORA_PROGRAM_FILE: stands in for the program's own file (native path);
  // empty means /proc/self/exe. Tests point it into a temporary folder.
  std::string programFile;
  // EXAMORA_AUDIO_SINK: the GStreamer sink that sound is played into, as a
  // pipeline description ("fakesink sync=true" in tests, so no sound card is
  // ever reached). Empty: the system's default audio output.
  std::string audioSink;
  // EXAMORA_DEVICE_TABLE: a text file that stands in for the machine's block
  // devices (tests of the whole program), one device a line: kernel name,
  // "fixed", "removable" or "optical", file system ("-" for none) and path,
  // separated by blanks; a volume added to the file or taken out of it is a
  // media change (platform/media.h). Empty: the devices udev knows.
  std::string deviceTableFile;
  // EXAMORA_INSTALLER_KEY: the publisher's public key (PEM) that a downloaded
  // installer's signature must verify against (native path); empty means
  // "installer_key.pem" beside the program.
  std::string installerKeyFile;
};

Settings& GetSettings();

// The program's own file (native path): programFile, else /proc/self/exe's
// target; empty when neither is known.
std::string ProgramFileNative();

}  // namespace platform
