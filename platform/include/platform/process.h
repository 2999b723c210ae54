// Processes: the table of running processes, and the starter of programs.
//
// The table gives what a process snapshot gives on Windows: the image name of
// every process, that is the base name of its executable file (ANSI, no
// folder). The real table reads /proc; tests replace it with their own.
//
// The starter starts a program the way the Windows shell does for the viewer:
// a file and one parameter string, split into arguments by the Windows C
// runtime's rules, the program started on its own (the caller neither waits
// for it nor has to reap it). Tests replace it with a recorder (see
// platform/fake_process.h); no test starts a real installer or shutdown.
#pragma once

#include <string>
#include <string_view>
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

class IProcessStarter {
 public:
  virtual ~IProcessStarter() = default;
  // Starts the program file (ANSI; '\\' or '/' separate) with the parameter
  // string (ANSI) in the folder currentDirectory (ANSI; empty: the caller's
  // current folder). True once the program runs; false with the last error
  // set when it could not be started. See StartProcess.
  virtual bool Start(std::string_view file, std::string_view parameters, std::string_view currentDirectory) = 0;
};

// The starter in use: the system's unless a test set another.
IProcessStarter& GetProcessStarter();
// nullptr restores the system's starter. The starter must outlive its use.
// Returns the starter set before (nullptr for the system's).
IProcessStarter* SetProcessStarter(IProcessStarter* starter);

// Starts a program through GetProcessStarter(). The system's starter:
//  - takes each text up to its first zero byte, as the shell's C strings do;
//  - looks a file name without any folder ("shutdown") up in PATH, and takes
//    any other name as a path (relative ones from the new current folder);
//  - passes SplitCommandLine of the parameters (converted to UTF-8) as the
//    program's arguments after its own name; an empty string gives none;
//  - starts the program in a session of its own, its standard input from
//    /dev/null, none of the caller's other open files inherited, and leaves no
//    child behind: the program is handed to the system's reaper at once;
//  - runs an executable file that has no format the system knows with
//    /bin/sh, as execvp does;
//  - fails with ERROR_FILE_NOT_FOUND (no such file, or an empty name),
//    ERROR_ACCESS_DENIED (not executable, or a folder), ERROR_DIRECTORY (the
//    current folder cannot be entered), or another code for the system's
//    reason.
bool StartProcess(std::string_view file, std::string_view parameters, std::string_view currentDirectory = {});

// Splits a parameter string into arguments as the Windows C runtime does:
// blanks and tabs separate arguments outside double quotes; a double quote
// opens or closes a quoted part and is dropped, except that "" inside a quoted
// part gives one literal quote; 2n backslashes before a quote give n
// backslashes (and the quote acts as above), 2n+1 give n and a literal quote;
// backslashes before anything else stay as they are. "" alone gives an empty
// argument. Works on bytes: suited to ASCII and UTF-8, whose multi-byte
// characters contain no ASCII bytes.
std::vector<std::string> SplitCommandLine(std::string_view parameters);

}  // namespace platform
