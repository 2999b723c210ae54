// A device table that tests fill. Constructing one puts it in place of the
// system's table; destroying it puts back the table in use before.
#pragma once

#include <mutex>
#include <vector>

#include "platform/devices.h"

namespace platform::fake {

class FakeDeviceTable : public DeviceTable {
 public:
  explicit FakeDeviceTable(std::vector<BlockDevice> devices = {});
  ~FakeDeviceTable() override;
  FakeDeviceTable(const FakeDeviceTable&) = delete;
  FakeDeviceTable& operator=(const FakeDeviceTable&) = delete;

  std::vector<BlockDevice> Devices() override;
  void Set(std::vector<BlockDevice> devices);
  int Reads() const;

 private:
  DeviceTable* previous_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<BlockDevice> devices_;
  int reads_ = 0;
};

}  // namespace platform::fake
