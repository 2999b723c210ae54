#include "platform/fake_process.h"

#include <algorithm>

namespace platform::fake {

FakeProcessTable::FakeProcessTable(std::vector<std::string> names)
    : names_(std::move(names)) {
  previous_ = SetProcessTable(this);
}

FakeProcessTable::~FakeProcessTable() {
  SetProcessTable(previous_);
}

std::vector<std::string> FakeProcessTable::ImageNames() {
  std::lock_guard lock(mutex_);
  ++reads_;
  return names_;
}

void FakeProcessTable::Set(std::vector<std::string> names) {
  std::lock_guard lock(mutex_);
  names_ = std::move(names);
}

void FakeProcessTable::Add(const std::string& name) {
  std::lock_guard lock(mutex_);
  names_.push_back(name);
}

void FakeProcessTable::Remove(const std::string& name) {
  std::lock_guard lock(mutex_);
  const auto it = std::find(names_.begin(), names_.end(), name);
  if (it != names_.end()) names_.erase(it);
}

int FakeProcessTable::Reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

}  // namespace platform::fake
