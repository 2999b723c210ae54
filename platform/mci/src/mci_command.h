// The command strings of the media-control layer, parsed into what they ask
// for. Pure: no device is looked at here.
#pragma once

#include <string>
#include <string_view>

#include "platform/mci.h"

namespace platform::mci {

struct Command {
  enum class Verb { kOpen, kSet, kPlay, kStop, kClose };
  Verb verb = Verb::kOpen;
  // open: the file as written (ANSI, between the quotes); the new alias.
  std::string file;
  // The alias the command addresses (open: the alias it gives), lower case.
  std::string device;
  bool notify = false;
  // set: which settings the command carries.
  bool setsMilliseconds = false;
  bool setsSeekExactly = false;
  bool seekExactly = false;
  // play: "from" and its position in the device's time format.
  bool hasFrom = false;
  DWORD from = 0;
};

// 0 and the parsed command, or the MCI error code that refuses the text.
MCIERROR ParseCommand(std::string_view text, Command& out);

}  // namespace platform::mci
