// Notifications of removable media: a medium inserted into a drive, a drive
// (a partition of a removable disk) added or removed. A registered window
// hears each change as its message, sent on the window's thread, with
//   wParam: pointer to a MediaChangeItems (valid during the call only),
//   lParam: the event (SHCNE_*).
// The path is the volume's mount point once it is mounted, else its device
// node, in the ANSI code page; "" when there is none.
//
// The real source watches udev (block devices: partitions and discs) from
// the UI thread's main context; where a file stands in for the machine's
// devices (EXAMORA_DEVICE_TABLE, platform/settings.h) it watches that file
// instead; tests put a fake in its place.
#pragma once

#include <memory>
#include <string>

#include "platform/types.h"

namespace platform {

constexpr LPARAM SHCNE_MEDIAINSERTED = 0x20;
constexpr LPARAM SHCNE_MEDIAREMOVED = 0x40;
constexpr LPARAM SHCNE_DRIVEREMOVED = 0x80;
constexpr LPARAM SHCNE_DRIVEADD = 0x100;

struct MediaChangeItems {
  std::string paths[2];  // the changed item, and a second one (unused: "")
};

class IMediaSource {
 public:
  virtual ~IMediaSource() = default;
  // Starts reporting to the window with the message; returns the
  // registration's id, 0 when changes cannot be watched.
  virtual unsigned long Register(HWND window, UINT message) = 0;
  virtual BOOL Deregister(unsigned long id) = 0;
};

// The source in use: the udev source unless a test put another in place.
IMediaSource& GetMediaSource();
// Puts a source in place (null: the udev source again); returns the previous.
IMediaSource* SetMediaSource(IMediaSource* source);

// The path of the first item of a change (wParam of the message); "" when
// it has none.
std::string MediaChangePath(WPARAM items);

}  // namespace platform
