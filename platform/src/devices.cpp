/*
 * Lists the machine's block devices and classifies each as optical, fixed or removable. The list
 * comes from the table set through SetDeviceTable, else from a text file when the settings name
 * one, else from udev. The udev table reads the mount points and works out which disks hold the
 * root folder and the program's folder. To do that it walks sysfs through device-mapper, RAID and
 * loop layers, and through mountinfo for file systems without a block number of their own. It then
 * passes each disk's or partition's udev properties to ClassifyBlockDevice. Both tables sort their
 * result by device name.
 */
#include "platform/devices.h"

#include <dirent.h>
#include <libudev.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/settings.h"

namespace platform {
namespace {

// A missing key gives an empty string, so callers compare against a value without checking for
// presence.
std::string Property(const std::map<std::string, std::string>& properties, const std::string& key) {
  const auto it = properties.find(key);
  return it == properties.end() ? std::string() : it->second;
}

// Mount points by device node, from /proc/self/mounts (octal escapes decoded).
std::map<std::string, std::string> MountPoints() {
  std::map<std::string, std::string> result;
  std::ifstream mounts("/proc/self/mounts");
  std::string line;
  // The mounts file writes a space and a few other characters as a backslash followed by three
  // octal digits. For example "/media/my\040disk" becomes "/media/my disk". A backslash not
  // followed by three octal digits is kept as it stands.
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
    // Only the first two fields are read. When a device is mounted several times, emplace keeps
    // the mount point from its first line.
    if (fields >> device >> mountPoint) result.emplace(decode(device), decode(mountPoint));
  }
  return result;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  // An empty result means the path does not resolve. DisksOfPath treats empty as nothing to
  // follow.
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// With no slash, rfind gives npos, and npos + 1 wraps to 0, so the whole string comes back.
std::string LastName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string Folder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // "/a/b" gives "/a". Both "/a" (slash at 0) and a name with no slash give "/".
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string FirstLine(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

// Major 8 and minor 1 give "8:1", the form of the links under /sys/dev/block and of mountinfo's
// third field.
std::string NumberOf(dev_t device) { return std::to_string(major(device)) + ":" + std::to_string(minor(device)); }

void DisksOfPath(const std::string& device, const std::string& sysfs, int depth, std::set<std::string>& disks);

void DisksOfFolder(const std::string& folder, const std::string& sysfs, int depth, std::set<std::string>& disks) {
  struct stat st {};
  // The depth bound ends recursion through layered devices and loop files that lead back into one
  // another.
  if (depth > 16 || ::stat(folder.c_str(), &st) != 0) return;
  const std::string number = NumberOf(st.st_dev);
  // The file system's device has a sysfs entry, so the walk follows that block device and its
  // layers.
  if (Exists(sysfs + "/dev/block/" + number)) {
    DisksOfPath(RealPath(sysfs + "/dev/block/" + number), sysfs, depth + 1, disks);
    return;
  }
  // A file system without a block device number of its own (btrfs, for one):
  // the device its mount names, the mount being the longest of that number
  // whose mount point leads the folder's path.
  const std::string real = RealPath(folder);
  std::ifstream mountinfo("/proc/self/mountinfo");
  std::string line, source;
  std::size_t longest = 0;
  while (std::getline(mountinfo, line)) {
    std::istringstream fields(line);
    std::string id, parent, numbers, root, mountPoint;
    // mountinfo's fields are the mount id, the parent id, major:minor, the root and the mount
    // point. Only mounts with the folder's own device number are considered.
    if (!(fields >> id >> parent >> numbers >> root >> mountPoint) || numbers != number) continue;
    // The file system type and the mount source follow " - ", after the variable number of
    // optional fields.
    const std::size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream tail(line.substr(dash + 3));
    std::string type, mountSource;
    if (!(tail >> type >> mountSource)) continue;
    // The mount point must lead the path at a component boundary. "/home" leads "/home/u" but not
    // "/homework", and "/" leads every path.
    const bool leads = real.rfind(mountPoint, 0) == 0 &&
                       (real.size() == mountPoint.size() || mountPoint == "/" || real[mountPoint.size()] == '/');
    // With >=, a later line whose mount point is as long as the longest so far replaces the
    // earlier source.
    if (leads && mountPoint.size() >= longest) {
      longest = mountPoint.size();
      source = mountSource;
    }
  }
  struct stat node {};
  // Only a source under /dev that is a block device node is followed. Any other source adds no
  // disk.
  if (source.rfind("/dev/", 0) == 0 && ::stat(source.c_str(), &node) == 0 && S_ISBLK(node.st_mode)) {
    DisksOfPath(RealPath(sysfs + "/dev/block/" + NumberOf(node.st_rdev)), sysfs, depth + 1, disks);
  }
}

// device: a block device's folder in sysfs.
void DisksOfPath(const std::string& device, const std::string& sysfs, int depth, std::set<std::string>& disks) {
  // An empty path comes from a RealPath that failed.
  if (device.empty() || depth > 16) return;
  bool layered = false;
  // Device-mapper (LVM, dm-crypt) and software RAID: the devices beneath.
  if (DIR* slaves = ::opendir((device + "/slaves").c_str())) {
    while (const dirent* entry = ::readdir(slaves)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      // A device with anything beneath it is not counted itself; only the devices beneath it are.
      layered = true;
      DisksOfPath(RealPath(device + "/slaves/" + name), sysfs, depth + 1, disks);
    }
    ::closedir(slaves);
  }
  // A loop device: the disk that holds its file.
  const std::string backingFile = FirstLine(device + "/loop/backing_file");
  // FirstLine gives an empty string when the backing_file entry is missing, as it is for a device
  // that is not a loop device.
  if (!backingFile.empty()) {
    layered = true;
    DisksOfFolder(Folder(backingFile), sysfs, depth + 1, disks);
  }
  if (layered) return;
  // A partition's sysfs folder sits inside its disk's folder, so ".../sda/sda1" counts as "sda". A
  // whole disk counts under its own name.
  disks.insert(Exists(device + "/partition") ? LastName(Folder(device)) : LastName(device));
}

class UdevDeviceTable final : public DeviceTable {
 public:
  // Returns an empty list when no udev context can be created.
  std::vector<BlockDevice> Devices() override {
    std::vector<BlockDevice> devices;
    udev* context = udev_new();
    if (!context) return devices;
    const std::map<std::string, std::string> mounts = MountPoints();
    std::vector<std::string> systemFolders = {"/"};
    // The program's own folder is added so that the disk it runs from is classed as fixed too.
    if (const std::string program = ProgramFileNative(); !program.empty()) systemFolders.push_back(Folder(program));
    const std::set<std::string> systemDisks = DisksHolding(systemFolders);
    udev_enumerate* enumerate = udev_enumerate_new(context);
    udev_enumerate_add_match_subsystem(enumerate, "block");
    udev_enumerate_scan_devices(enumerate);
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
      udev_device* device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
      if (!device) continue;
      const char* devtype = udev_device_get_devtype(device);
      const char* sysname = udev_device_get_sysname(device);
      // Only devices whose devtype is "disk" or "partition" are listed. Other block devices are
      // skipped.
      if (sysname && devtype && (std::string(devtype) == "disk" || std::string(devtype) == "partition")) {
        BlockDeviceRecord record;
        record.name = sysname;
        udev_list_entry* property = nullptr;
        udev_list_entry_foreach(property, udev_device_get_properties_list_entry(device)) {
          const char* value = udev_list_entry_get_value(property);
          // A property with a null value is stored as an empty string.
          record.properties[udev_list_entry_get_name(property)] = value ? value : "";
        }
        // A partition's removable flag, card and place are its disk's.
        udev_device* disk = std::string(devtype) == "partition"
                                ? udev_device_get_parent_with_subsystem_devtype(device, "block", "disk")
                                : device;
        // When a partition has no parent disk, the removable flag stays false and holdsSystem
        // stays false.
        const char* removable = disk ? udev_device_get_sysattr_value(disk, "removable") : nullptr;
        record.removableAttribute = removable && std::string(removable) == "1";
        if (udev_device* card = disk ? udev_device_get_parent_with_subsystem_devtype(disk, "mmc", nullptr) : nullptr) {
          const char* type = udev_device_get_sysattr_value(card, "type");
          record.cardType = type ? type : "";
        }
        const char* diskName = disk ? udev_device_get_sysname(disk) : nullptr;
        // This compares sysnames, the same names DisksOfPath inserts, such as "sda".
        record.holdsSystem = diskName && systemDisks.count(diskName) > 0;
        BlockDevice classified = ClassifyBlockDevice(record);
        const char* node = udev_device_get_devnode(device);
        classified.path = node ? node : "";
        // A mounted device reports its mount point instead of its node. When the node is not
        // mounted, the node path stays.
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
  // Each line reads "name type filesystem path", for example "sdb removable vfat /media/stick". A
  // file system of "-" means none, and the path is the rest of the line. Any type other than
  // removable or optical counts as fixed. Lines with fewer than three fields are skipped.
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
  // When no override is set, a device table file named in the settings takes precedence over udev.
  // The choice is made again on every call.
  if (!GetSettings().deviceTableFile.empty()) return g_fileTable;
  return g_udevTable;
}

// Returns the previous override. Null goes back to the choice between the settings file and udev.
DeviceTable* SetDeviceTable(DeviceTable* table) { return g_table.exchange(table); }

// The checks run in order of precedence: optical first; then a disk holding the system is fixed
// even if it sits on USB or is flagged removable; then any removable, flash, SD card or USB sign
// makes it removable. Otherwise the type keeps BlockDevice's default.
BlockDevice ClassifyBlockDevice(const BlockDeviceRecord& record) {
  const auto has = [&record](const std::string& key) { return Property(record.properties, key) == "1"; };
  // udev's names for a card reader's slot (ID_DRIVE_FLASH_SD, _CF, _MS ...)
  // and for a USB stick.
  const auto flashSlot = [](const std::pair<const std::string, std::string>& property) {
    // Any property beginning with ID_DRIVE_FLASH and set to "1" counts as a flash slot.
    return property.first.rfind("ID_DRIVE_FLASH", 0) == 0 && property.second == "1";
  };
  BlockDevice device;
  device.name = record.name;
  // A device is optical when its name starts with "sr" or udev sets ID_CDROM to "1".
  const bool optical = record.name.rfind("sr", 0) == 0 || has("ID_CDROM");
  const bool flashDrive =
      has("ID_DRIVE_THUMB") || std::any_of(record.properties.begin(), record.properties.end(), flashSlot);
  const bool sdCard = record.cardType == "SD";
  if (optical) {
    device.type = DriveType::kOptical;
  } else if (record.holdsSystem) {
    device.type = DriveType::kFixed;
  } else if (record.removableAttribute || flashDrive || sdCard || Property(record.properties, "ID_BUS") == "usb") {
    device.type = DriveType::kRemovable;
  }
  device.fileSystem = Property(record.properties, "ID_FS_TYPE");
  return device;
}

std::set<std::string> DisksHolding(const std::vector<std::string>& folders, const std::string& sysfs) {
  std::set<std::string> disks;
  // The sets of disks from all folders are merged, so a disk named by two folders appears once.
  for (const std::string& folder : folders) DisksOfFolder(folder, sysfs, 0, disks);
  return disks;
}

std::set<std::string> DisksOfBlockDevice(const std::string& number, const std::string& sysfs) {
  std::set<std::string> disks;
  // The number has the "major:minor" form that NumberOf gives. A number with no sysfs entry yields
  // an empty set.
  DisksOfPath(RealPath(sysfs + "/dev/block/" + number), sysfs, 0, disks);
  return disks;
}

}  // namespace platform
