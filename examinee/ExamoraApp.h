// The viewer's application: InitInstance decides whether the viewer may run
// on this PC (screen size, one instance, no forbidden program, a usable
// config.ini, no removable or optical medium), locks the PC down and shows the
// main frame; ExitInstance puts the PC back, starts the cursor-file restorer
// when the HWP cursor file was swapped, prunes old event-log files, gives up
// the single-instance lock and logs the end of the run.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LockDown.h"
#include "platform/hook.h"
#include "platform/instance.h"
#include "platform/types.h"

// The application title: the caption of every start-up box.
inline constexpr const char* kAppTitle = "Examora";
// The single-instance name: the application id and the lock's name.
inline constexpr const char* kSingleInstanceName = "kr.examora.Examora";

struct ForbiddenProcessEntry {
  std::string imageName;
  std::string shownName;
};

// Fills an empty list from "proclist" in the program folder (ANSI lines;
// "--" comments; fields split as a quoted, escaped comma list; image name and
// shown name first). A line the list rules reject is skipped and logged.
void LoadForbiddenProcessList(std::vector<ForbiddenProcessEntry>& list);
// The first entry in list order whose image name is running.
bool FindRunningForbiddenProcess(const std::vector<ForbiddenProcessEntry>& list, std::string& shownName);
// FALSE after its message when a removable or optical drive holds a medium.
BOOL CheckRemovableMedia();
// Starts Pointfix from the program folder when hwpFolder is not empty.
void StartCursorRestorer();
// Deletes event.log in the program folder and the log folder's files that are
// no daily files of the last 30 days.
void CleanUpLogs();

// The first of the data folders (log, exam_data, offlineResult in the program
// folder) in which this account cannot make a file, with logWritable false
// when it is the log folder; "" when every one can be written. A missing
// folder counts as writable when it can be made (it is removed again).
std::string FindUnwritableDataFolder(bool& logWritable);
// The start-up's one box (and, where the log can be written, its line) for a
// data folder this account cannot write: the folder, and that the account
// must be in the data group.
void ReportUnwritableDataFolder(const std::string& folder, bool logWritable);
// Why the configuration does not let the viewer start, in the log and on
// standard error (nothing shows on screen).
void ReportUnusableConfig(const class CConfig& config);

// On the first run on a machine (the store holds nothing of the user's
// Windows settings yet), makes the two keys that the lock-down opens but never
// creates, empty, as a configured exam PC has them. Start-up calls it once the
// start-up checks have passed.
void PrepareUserKeysOnFirstRun();

// What start-up needs of the main frame.
class IMainWindow {
 public:
  virtual ~IMainWindow() = default;
  // Creates the frame window and its view and loads the main page; FALSE when
  // the window cannot be made.
  virtual BOOL LoadFrame() = 0;
  // Shows the frame maximised over the whole monitor.
  virtual void ShowMaximized() = 0;
  // Keeps the frame above every other window, and paints it.
  virtual void MakeTopmost() = 0;
  // Closes the frame as the end of the session does; its destruction ends the
  // message loop.
  virtual void Close() = 0;
  // Asks the pages to close, as the examinee's close key does: the run ends
  // after the pages' farewell and the exit delay. By default the frame
  // closes at once.
  virtual void AskToClose() { Close(); }
};

class CExamoraApp {
 public:
  struct Parts {
    // Makes the main frame (not yet its window).
    std::function<std::unique_ptr<IMainWindow>()> makeFrame;
    // The low-level keyboard hook procedure (the frame's keyboard lock).
    platform::HOOKPROC keyboardLockProc = nullptr;
    // The toolkit and the browser engine are usable (start-up step 9).
    std::function<bool()> initComponents;
  };

  explicit CExamoraApp(Parts parts);
  ~CExamoraApp();
  CExamoraApp(const CExamoraApp&) = delete;
  CExamoraApp& operator=(const CExamoraApp&) = delete;

  // args: the program's arguments, the program's own name first.
  BOOL InitInstance(const std::vector<std::string>& args);
  int ExitInstance();
  // InitInstance; when it succeeds, the message loop until the frame is gone;
  // then ExitInstance. SIGINT (Ctrl+C where the viewer was started) closes
  // the viewer as the examinee's close key does; SIGTERM, SIGHUP and a second
  // SIGINT end the session at once.
  int Run(const std::vector<std::string>& args);
  // Closes the frame, as the end of the session does (the signals), and
  // posts the quit, which also ends a box that is open.
  void EndSession();
  // The close key's way out: the pages are asked to close and the run ends
  // after the exit delay. Asked a second time, or with no frame yet, the
  // session ends at once.
  void AskToClose();

  IMainWindow* MainWindow() const { return mainWindow.get(); }
  // Forgets the frame (its window is gone).
  void DestroyMainWindow() { mainWindow.reset(); }

  platform::InstanceLock instanceMutex;
  bool lockdownApplied = false;
  DWORD savedProxyEnable = 0;
  CLockDown lockDown;

 private:
  // Undoes what start-up changed on the PC before a later step failed.
  BOOL RefuseAfterLockDown();

  Parts parts;
  std::unique_ptr<IMainWindow> mainWindow;
  bool closeAsked = false;
  // False when the log folder cannot be written: the run then logs nothing.
  bool logWritable = true;
};
