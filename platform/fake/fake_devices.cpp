/*
 * Installs itself as the process-wide block device table for its lifetime and puts the previous
 * table back on destruction. It serves a mutex-guarded device list and counts every read, so tests
 * can check how often devices were polled.
 */
#include "platform/fake_devices.h"

namespace platform::fake {

FakeDeviceTable::FakeDeviceTable(std::vector<BlockDevice> devices)
    : previous_(SetDeviceTable(this)), devices_(std::move(devices)) {}

FakeDeviceTable::~FakeDeviceTable() { SetDeviceTable(previous_); }

std::vector<BlockDevice> FakeDeviceTable::Devices() {
  std::lock_guard lock(mutex_);
  ++reads_;
  return devices_;
}

void FakeDeviceTable::Set(std::vector<BlockDevice> devices) {
  std::lock_guard lock(mutex_);
  devices_ = std::move(devices);
}

int FakeDeviceTable::Reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

}  // namespace platform::fake
