// Media control by command strings, the way the viewer plays sound: a device
// is opened under an alias and every later command addresses it by that
// alias. The real backend plays through GStreamer (playbin); any format that
// GStreamer decodes stands in for the "MPEGVideo" device type. Only sound is
// played: a file's video and subtitle streams are left out.
//
// The commands understood (names and keywords without regard to case):
//   open "<file>" type MPEGVideo alias <alias> [notify]
//   set <alias> time format milliseconds     (also "ms")
//   set <alias> seek exactly on|off
//   play <alias> [from <position>] [notify]
//   stop <alias>
//   close <alias>
// Any other command is refused with an MCI error code and changes nothing.
//
// Notifications: a command with "notify" names a callback window; when the
// command is done the layer posts MM_MCINOTIFY to that window (so it arrives on
// the window's own thread), with the outcome in wParam and the device's
// identifier in lParam. A device holds at most one notification request:
//  - open: the file is ready to play (prerolled) → MCI_NOTIFY_SUCCESSFUL;
//    a path that names no regular file (missing, a FIFO, a device, a zero
//    character inside) → MCI_NOTIFY_FAILURE, the open never waiting on it;
//  - play: playback reached the end → MCI_NOTIFY_SUCCESSFUL;
//  - an error of the device while a request waits → MCI_NOTIFY_FAILURE;
//  - a waiting play stopped by "stop", or any request ended by "close"
//    → MCI_NOTIFY_ABORTED ("stop" leaves a waiting open alone);
//  - a request replaced by a newer one with "notify" → MCI_NOTIFY_SUPERSEDED.
// Each request gets exactly one notification. A refused command posts none.
#pragma once

#include <string>
#include <string_view>

#include "platform/types.h"

namespace platform {

constexpr UINT MM_MCINOTIFY = 0x03B9;

constexpr WPARAM MCI_NOTIFY_SUCCESSFUL = 0x0001;
constexpr WPARAM MCI_NOTIFY_SUPERSEDED = 0x0002;
constexpr WPARAM MCI_NOTIFY_ABORTED = 0x0004;
constexpr WPARAM MCI_NOTIFY_FAILURE = 0x0008;

using MCIERROR = DWORD;
// Error codes, numbered as Windows numbers them.
constexpr MCIERROR MCIERR_UNRECOGNIZED_KEYWORD = 259;
constexpr MCIERROR MCIERR_UNRECOGNIZED_COMMAND = 261;
constexpr MCIERROR MCIERR_INVALID_DEVICE_NAME = 263;
constexpr MCIERROR MCIERR_CANNOT_LOAD_DRIVER = 266;
constexpr MCIERROR MCIERR_MISSING_COMMAND_STRING = 267;
constexpr MCIERROR MCIERR_MISSING_STRING_ARGUMENT = 269;
constexpr MCIERROR MCIERR_BAD_INTEGER = 270;
constexpr MCIERROR MCIERR_MISSING_PARAMETER = 273;
constexpr MCIERROR MCIERR_DEVICE_TYPE_REQUIRED = 287;
constexpr MCIERROR MCIERR_DUPLICATE_ALIAS = 289;
constexpr MCIERROR MCIERR_BAD_CONSTANT = 290;
constexpr MCIERROR MCIERR_MISSING_DEVICE_NAME = 292;
constexpr MCIERROR MCIERR_BAD_TIME_FORMAT = 293;
constexpr MCIERROR MCIERR_NO_CLOSING_QUOTE = 294;

// Runs one command string (ANSI, code page 949; the file path may use '\\'
// or '/'). The return text, when a buffer is given, receives what the command
// reports: the new device's identifier for "open", else the empty text.
// Returns 0 when the command was taken, else an MCI error code.
MCIERROR mciSendString(std::string_view command, char* returnString, UINT returnLength, HWND callback);

namespace mci {

// Where command strings go: the GStreamer devices, or a fake in tests.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual MCIERROR SendString(std::string_view command, std::string& returned, HWND callback) = 0;
};

// Puts a backend in place of the GStreamer one (null: back to GStreamer);
// returns the backend in use before.
Backend* SetBackend(Backend* backend);

}  // namespace mci
}  // namespace platform
