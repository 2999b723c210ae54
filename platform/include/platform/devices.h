// The block devices that can hold a medium the examinee brings: removable
// disks (USB sticks, card readers) and optical drives. Stands in for the
// drive letters, drive types and volume information of Windows.
//
// The real table is read from udev (the kernel's sysfs and udev's database):
// a disk or partition counts as removable when its disk's sysfs "removable"
// flag is set or it sits on USB or in a card reader, as optical when it is a
// CD/DVD drive (sr*); its file system is udev's ID_FS_TYPE, empty when no
// medium with a file system is present. Tests replace the table with a fake,
// or name a file that lists the devices (EXAMORA_DEVICE_TABLE, see
// platform/settings.h).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace platform {

enum class DriveType { kFixed, kRemovable, kOptical };

struct BlockDevice {
  std::string name;        // kernel name: "sdb1", "sr0", "mmcblk0p1"
  DriveType type = DriveType::kFixed;
  std::string fileSystem;  // "vfat", "iso9660" ...; empty: no medium mounted
  std::string path;        // mount point when mounted, else the device node
};

class DeviceTable {
 public:
  virtual ~DeviceTable() = default;
  // Every disk and partition, ordered by kernel name.
  virtual std::vector<BlockDevice> Devices() = 0;
};

// The table in use: the system's unless a test set another.
DeviceTable& GetDeviceTable();
// nullptr restores the system's. Returns the table set before (nullptr for the
// system's).
DeviceTable* SetDeviceTable(DeviceTable* table);

// The type and file system of one device from what udev knows of it: its
// kernel name, its udev properties (ID_BUS, ID_CDROM, ID_FS_TYPE,
// ID_DRIVE_FLASH_SD ...) and its disk's sysfs "removable" attribute.
BlockDevice ClassifyBlockDevice(const std::string& name, const std::map<std::string, std::string>& properties,
                                bool removableAttribute);

}  // namespace platform
