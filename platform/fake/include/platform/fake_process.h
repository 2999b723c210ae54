// A process table that tests fill, and a starter that records programs
// instead of starting them. Constructing either puts it in place of the
// system's; destroying it puts back the one that was in use before.
#pragma once

#include <mutex>
#include <string_view>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/types.h"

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

// One Start call, its texts as the caller passed them (ANSI).
struct StartedProcess {
  std::string file;
  std::string parameters;
  std::string currentDirectory;
  // The parameters as the system's starter would pass them to the program.
  std::vector<std::string> Arguments() const;
  bool operator==(const StartedProcess& other) const {
    return file == other.file && parameters == other.parameters && currentDirectory == other.currentDirectory;
  }
};

class RecordingProcessStarter : public IProcessStarter {
 public:
  RecordingProcessStarter();
  ~RecordingProcessStarter() override;
  RecordingProcessStarter(const RecordingProcessStarter&) = delete;
  RecordingProcessStarter& operator=(const RecordingProcessStarter&) = delete;

  // Records the call; succeeds unless FailWith set an error code.
  bool Start(std::string_view file, std::string_view parameters, std::string_view currentDirectory) override;

  // Later calls fail with this Win32 code (ERROR_SUCCESS: succeed again).
  void FailWith(DWORD code);
  std::vector<StartedProcess> Started() const;
  void Clear();

 private:
  IProcessStarter* previous_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<StartedProcess> started_;
  DWORD failure_ = 0;
};

}  // namespace platform::fake
