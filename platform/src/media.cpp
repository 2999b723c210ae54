#include "platform/media.h"

#include <glib-unix.h>
#include <glib.h>
#include <libudev.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/codepage.h"
#include "platform/devices.h"
#include "platform/settings.h"
#include "platform/window.h"

namespace platform {

namespace {

// "\040" and the like in /proc/self/mountinfo fields.
std::string UnescapeMountField(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '7') {
      out += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// Where the device is mounted, "" when it is not.
std::string MountPointOf(const std::string& deviceNode) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> parts;
    std::string part;
    while (fields >> part) parts.push_back(part);
    auto dash = std::find(parts.begin(), parts.end(), "-");
    if (dash == parts.end() || parts.size() < 5 || std::distance(dash, parts.end()) < 3) continue;
    if (UnescapeMountField(*(dash + 2)) == deviceNode) return UnescapeMountField(parts[4]);
  }
  return {};
}

bool Property(udev_device* device, const char* name, const char* value) {
  const char* v = udev_device_get_property_value(device, name);
  return v && std::strcmp(v, value) == 0;
}

// The event a udev block event stands for, 0 for none.
LPARAM EventOf(udev_device* device) {
  const char* action = udev_device_get_action(device);
  const char* sysname = udev_device_get_sysname(device);
  const char* devtype = udev_device_get_devtype(device);
  if (!action || !sysname || !devtype) return 0;
  for (const char* skipped : {"loop", "ram", "zram", "dm-", "md", "nbd"})
    if (std::strncmp(sysname, skipped, std::strlen(skipped)) == 0) return 0;
  const bool disc = std::strncmp(sysname, "sr", 2) == 0;
  if (disc && std::strcmp(action, "change") == 0 && Property(device, "DISK_MEDIA_CHANGE", "1"))
    return Property(device, "ID_CDROM_MEDIA", "1") ? SHCNE_MEDIAINSERTED : SHCNE_MEDIAREMOVED;
  // A volume: a partition, or a whole disk that carries a file system.
  const bool volume = std::strcmp(devtype, "partition") == 0 ||
                      (!disc && udev_device_get_property_value(device, "ID_FS_TYPE") != nullptr);
  if (!volume) return 0;
  if (std::strcmp(action, "add") == 0) return SHCNE_DRIVEADD;
  if (std::strcmp(action, "remove") == 0) return SHCNE_DRIVEREMOVED;
  return 0;
}

// The windows registered with a source: the source watches while there is
// at least one, and each change is sent to every one of them.
class WatchingMediaSource : public IMediaSource {
 public:
  unsigned long Register(HWND window, UINT message) override {
    if (!Watching() && !Start()) return 0;
    registrations_.push_back({++lastId_, window, message});
    return lastId_;
  }

  BOOL Deregister(unsigned long id) override {
    auto it = std::find_if(registrations_.begin(), registrations_.end(),
                           [&](const Registration& r) { return r.id == id; });
    if (it == registrations_.end()) return FALSE;
    registrations_.erase(it);
    if (registrations_.empty()) Stop();
    return TRUE;
  }

 protected:
  virtual bool Watching() const = 0;
  virtual bool Start() = 0;
  virtual void Stop() = 0;

  void Deliver(const MediaChangeItems& items, LPARAM event) {
    // A handler may deregister: deliver to the registrations of now.
    std::vector<Registration> targets = registrations_;
    for (const Registration& r : targets)
      SendMessage(r.window, r.message, reinterpret_cast<WPARAM>(&items), event);
  }

 private:
  struct Registration {
    unsigned long id;
    HWND window;
    UINT message;
  };
  unsigned long lastId_ = 0;
  std::vector<Registration> registrations_;
};

class UdevMediaSource : public WatchingMediaSource {
 public:
  ~UdevMediaSource() override { Stop(); }

 private:
  bool Watching() const override { return monitor_ != nullptr; }

  bool Start() override {
    udev_ = udev_new();
    if (!udev_) return false;
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (!monitor_ || udev_monitor_filter_add_match_subsystem_devtype(monitor_, "block", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor_) < 0) {
      Stop();
      return false;
    }
    watch_ = g_unix_fd_add(udev_monitor_get_fd(monitor_), G_IO_IN, OnReadable, this);
    return true;
  }

  void Stop() override {
    if (watch_) g_source_remove(watch_);
    watch_ = 0;
    if (monitor_) udev_monitor_unref(monitor_);
    monitor_ = nullptr;
    if (udev_) udev_unref(udev_);
    udev_ = nullptr;
  }

  static gboolean OnReadable(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<UdevMediaSource*>(data);
    while (self->monitor_) {
      udev_device* device = udev_monitor_receive_device(self->monitor_);
      if (!device) break;
      LPARAM event = EventOf(device);
      if (event) {
        MediaChangeItems items;
        if (const char* node = udev_device_get_devnode(device)) {
          std::string mountPoint = event == SHCNE_DRIVEREMOVED ? std::string() : MountPointOf(node);
          items.paths[0] = Utf8ToAnsi(mountPoint.empty() ? node : mountPoint);
        }
        self->Deliver(items, event);
      }
      udev_device_unref(device);
    }
    // The last registration may have gone during a delivery (the watch is
    // then removed already).
    return self->monitor_ ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }

  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  guint watch_ = 0;
};

// Where a file of devices stands in for the machine's (EXAMORA_DEVICE_TABLE),
// its changes are the media changes: the table is read again every 250 ms,
// and a volume (a device with a file system) that appears or goes is
// reported as udev's would be, an optical drive's as its medium.
class TableMediaSource : public WatchingMediaSource {
 public:
  ~TableMediaSource() override { Stop(); }

 private:
  static constexpr guint kPollMs = 250;

  bool Watching() const override { return timer_ != 0; }

  bool Start() override {
    known_ = Volumes();
    timer_ = g_timeout_add(kPollMs, OnTick, this);
    return true;
  }

  void Stop() override {
    if (timer_) g_source_remove(timer_);
    timer_ = 0;
  }

  static std::vector<BlockDevice> Volumes() {
    std::vector<BlockDevice> volumes;
    for (BlockDevice& device : GetDeviceTable().Devices())
      if (!device.fileSystem.empty()) volumes.push_back(std::move(device));
    return volumes;
  }

  static bool Holds(const std::vector<BlockDevice>& volumes, const BlockDevice& device) {
    return std::any_of(volumes.begin(), volumes.end(), [&](const BlockDevice& v) { return v.name == device.name; });
  }

  void Report(const BlockDevice& device, LPARAM event) {
    MediaChangeItems items;
    items.paths[0] = Utf8ToAnsi(device.path);
    Deliver(items, event);
  }

  static gboolean OnTick(gpointer data) {
    auto* self = static_cast<TableMediaSource*>(data);
    std::vector<BlockDevice> now = Volumes();
    const std::vector<BlockDevice> before = std::exchange(self->known_, now);
    for (const BlockDevice& gone : before) {
      if (self->timer_ && !Holds(now, gone))
        self->Report(gone, gone.type == DriveType::kOptical ? SHCNE_MEDIAREMOVED : SHCNE_DRIVEREMOVED);
    }
    for (const BlockDevice& added : now) {
      if (self->timer_ && !Holds(before, added))
        self->Report(added, added.type == DriveType::kOptical ? SHCNE_MEDIAINSERTED : SHCNE_DRIVEADD);
    }
    // A handler may have deregistered the last window (the timer is then
    // removed already).
    return self->timer_ ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }

  guint timer_ = 0;
  std::vector<BlockDevice> known_;
};

std::atomic<IMediaSource*> g_source{nullptr};

}  // namespace

IMediaSource& GetMediaSource() {
  if (IMediaSource* source = g_source.load()) return *source;
  if (!GetSettings().deviceTableFile.empty()) {
    static TableMediaSource tableSource;
    return tableSource;
  }
  static UdevMediaSource udevSource;
  return udevSource;
}

IMediaSource* SetMediaSource(IMediaSource* source) { return g_source.exchange(source); }

std::string MediaChangePath(WPARAM items) {
  const auto* list = reinterpret_cast<const MediaChangeItems*>(items);
  return list ? list->paths[0] : std::string();
}

}  // namespace platform
