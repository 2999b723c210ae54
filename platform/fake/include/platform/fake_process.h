// A process table that tests fill. Constructing one puts it in place of the
// system's table; destroying it puts back the table that was in use before.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/process.h"

namespace platform::fake {

class FakeProcessTable : public ProcessTable {
 public:
  explicit FakeProcessTable(std::vector<std::string> names = {});
  ~FakeProcessTable() override;
  FakeProcessTable(const FakeProcessTable&) = delete;
  FakeProcessTable& operator=(const FakeProcessTable&) = delete;

  std::vector<std::string> ImageNames() override;

  void Set(std::vector<std::string> names);
  void Add(const std::string& name);
  // Removes one process of that exact image name, if any.
  void Remove(const std::string& name);
  // How many times the table was read.
  int Reads() const;

 private:
  ProcessTable* previous_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<std::string> names_;
  int reads_ = 0;
};

}  // namespace platform::fake
