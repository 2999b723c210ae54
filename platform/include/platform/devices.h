// The block devices that can hold a medium the examinee brings: removable
// disks (USB sticks, card readers) and optical drives. Stands in for the
// drive letters, drive types and volume information of Windows.
//
// The real table is read from udev (the kernel's sysfs and udev's database):
// a disk or partition counts as optical when it is a CD/DVD drive (sr*); as
// fixed when its disk holds the running system (the root file system or the
// program folder's, through device-mapper and loop layers), as Windows
// reports its system disk whatever its bus; else as removable when its
// disk's sysfs "removable" flag is set, when udev names it a card reader's
// or a USB stick's (ID_DRIVE_FLASH_*, ID_DRIVE_THUMB), when it is an SD
// card, or when it sits on USB (sticks that report fixed). An eMMC or any
// other disk inside the PC is fixed. Its file system is udev's ID_FS_TYPE,
// empty when no medium with a file system is present. Tests replace the table with a fake,
// or name a file that lists the devices (EXAMORA_DEVICE_TABLE, see
// platform/settings.h).
#pragma once

#include <map>
#include <set>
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

// What udev and sysfs tell of one disk or partition.
struct BlockDeviceRecord {
  std::string name;                               // kernel name
  std::map<std::string, std::string> properties;  // udev's: ID_BUS, ID_CDROM, ID_FS_TYPE, ID_DRIVE_FLASH_SD ...
  bool removableAttribute = false;                // its disk's sysfs "removable"
  std::string cardType;                           // a memory card's sysfs "type" ("SD", "MMC" ...); else empty
  bool holdsSystem = false;                       // its disk holds the root or the program folder's file system
};

// The type and file system of one device (see the head of this file).
BlockDevice ClassifyBlockDevice(const BlockDeviceRecord& record);

// The kernel names of the disks ("nvme0n1", "mmcblk0") that hold the file
// systems of these folders (native paths), followed through device-mapper
// layers (LVM, encrypted volumes) and loop devices to the disks beneath.
// sysfs: the folder where sysfs is mounted (tests plant a tree of their own).
std::set<std::string> DisksHolding(const std::vector<std::string>& folders, const std::string& sysfs = "/sys");
// The same for one block device, by its number "major:minor".
std::set<std::string> DisksOfBlockDevice(const std::string& number, const std::string& sysfs = "/sys");

}  // namespace platform
