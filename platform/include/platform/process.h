// The running processes, as a process snapshot gives them on Windows: the image
// name of every process, that is the base name of its executable file (ANSI,
// no folder). The real table reads /proc; tests replace it with their own.
#pragma once

#include <string>
#include <vector>

namespace platform {

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // One image name per running process, in any order.
  virtual std::vector<std::string> ImageNames() = 0;
};

// The table in use: the system's unless a test set another.
ProcessTable& GetProcessTable();
// nullptr restores the system's table. The table must outlive its use.
// Returns the table set before (nullptr for the system's).
ProcessTable* SetProcessTable(ProcessTable* table);

// The image names of the running processes (GetProcessTable().ImageNames()).
// Each process of /proc is named by the target of /proc/<pid>/exe, else by the
// first argument of its command line, else by its comm name; a process that
// ends while the table is read is left out.
std::vector<std::string> ListProcessImageNames();

// The image name that /proc gives for one process id; empty when the process
// does not exist (or has no name at all).
std::string ProcessImageName(int pid);

}  // namespace platform
