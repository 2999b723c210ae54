#include "platform/devices.h"

#include <libudev.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>

#include "platform/settings.h"

namespace platform {
namespace {

std::string Property(const std::map<std::string, std::string>& properties, const std::string& key) {
  const auto it = properties.find(key);
  return it == properties.end() ? std::string() : it->second;
}

// Mount points by device node, from /proc/self/mounts (octal escapes decoded).
std::map<std::string, std::string> MountPoints() {
  std::map<std::string, std::string> result;
  std::ifstream mounts("/proc/self/mounts");
  std::string line;
  const auto decode = [](const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
      if (field[i] == '\\' && i + 3 < field.size()) {
        const std::string digits = field.substr(i + 1, 3);
        if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
          out += static_cast<char>(std::stoi(digits, nullptr, 8));
          i += 3;
          continue;
        }
      }
      out += field[i];
    }
    return out;
  };
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string device, mountPoint;
    if (fields >> device >> mountPoint) result.emplace(decode(device), decode(mountPoint));
  }
  return result;
}

class UdevDeviceTable final : public DeviceTable {
 public:
  std::vector<BlockDevice> Devices() override {
    std::vector<BlockDevice> devices;
    udev* context = udev_new();
    if (!context) return devices;
    const std::map<std::string, std::string> mounts = MountPoints();
    udev_enumerate* enumerate = udev_enumerate_new(context);
    udev_enumerate_add_match_subsystem(enumerate, "block");
    udev_enumerate_scan_devices(enumerate);
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
      udev_device* device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
      if (!device) continue;
      const char* devtype = udev_device_get_devtype(device);
      const char* sysname = udev_device_get_sysname(device);
      if (sysname && devtype && (std::string(devtype) == "disk" || std::string(devtype) == "partition")) {
        std::map<std::string, std::string> properties;
        udev_list_entry* property = nullptr;
        udev_list_entry_foreach(property, udev_device_get_properties_list_entry(device)) {
          const char* value = udev_list_entry_get_value(property);
          properties[udev_list_entry_get_name(property)] = value ? value : "";
        }
        // A partition's removable flag is its disk's.
        udev_device* disk = std::string(devtype) == "partition"
                                ? udev_device_get_parent_with_subsystem_devtype(device, "block", "disk")
                                : device;
        const char* removable = disk ? udev_device_get_sysattr_value(disk, "removable") : nullptr;
        BlockDevice classified =
            ClassifyBlockDevice(sysname, properties, removable && std::string(removable) == "1");
        const char* node = udev_device_get_devnode(device);
        classified.path = node ? node : "";
        if (const auto mounted = mounts.find(classified.path); mounted != mounts.end()) {
          classified.path = mounted->second;
        }
        devices.push_back(std::move(classified));
      }
      udev_device_unref(device);
    }
    udev_enumerate_unref(enumerate);
    udev_unref(context);
    std::sort(devices.begin(), devices.end(),
              [](const BlockDevice& a, const BlockDevice& b) { return a.name < b.name; });
    return devices;
  }
};

// The devices listed in the file that EXAMORA_DEVICE_TABLE names; none when
// it cannot be read.
class FileDeviceTable final : public DeviceTable {
 public:
  std::vector<BlockDevice> Devices() override {
    std::vector<BlockDevice> devices;
    std::ifstream file(GetSettings().deviceTableFile);
    std::string line;
    while (std::getline(file, line)) {
      std::istringstream fields(line);
      BlockDevice device;
      std::string type;
      if (!(fields >> device.name >> type >> device.fileSystem)) continue;
      std::getline(fields >> std::ws, device.path);
      if (device.fileSystem == "-") device.fileSystem.clear();
      device.type = type == "removable" ? DriveType::kRemovable
                    : type == "optical" ? DriveType::kOptical
                                        : DriveType::kFixed;
      devices.push_back(std::move(device));
    }
    std::sort(devices.begin(), devices.end(),
              [](const BlockDevice& a, const BlockDevice& b) { return a.name < b.name; });
    return devices;
  }
};

UdevDeviceTable g_udevTable;
FileDeviceTable g_fileTable;
std::atomic<DeviceTable*> g_table{nullptr};

}  // namespace

DeviceTable& GetDeviceTable() {
  DeviceTable* table = g_table.load();
  if (table) return *table;
  if (!GetSettings().deviceTableFile.empty()) return g_fileTable;
  return g_udevTable;
}

DeviceTable* SetDeviceTable(DeviceTable* table) { return g_table.exchange(table); }

BlockDevice ClassifyBlockDevice(const std::string& name, const std::map<std::string, std::string>& properties,
                                bool removableAttribute) {
  BlockDevice device;
  device.name = name;
  const bool optical = name.rfind("sr", 0) == 0 || Property(properties, "ID_CDROM") == "1";
  const bool cardReader = name.rfind("mmcblk", 0) == 0 || Property(properties, "ID_DRIVE_FLASH_SD") == "1" ||
                          Property(properties, "ID_DRIVE_FLASH_MS") == "1" ||
                          Property(properties, "ID_DRIVE_FLASH_CF") == "1";
  if (optical) {
    device.type = DriveType::kOptical;
  } else if (removableAttribute || Property(properties, "ID_BUS") == "usb" || cardReader) {
    device.type = DriveType::kRemovable;
  }
  device.fileSystem = Property(properties, "ID_FS_TYPE");
  return device;
}

}  // namespace platform
