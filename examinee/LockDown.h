// The lock-down as named operations, one per thing it changes on the PC, each
// with its perform (what start-up does) and its undo (what exit does):
//
//   operation             perform (start-up step)          undo (exit step)
//   taskbar               auto-hide (8)                    always on top (1)
//   Task Manager policy   DisableTaskMgr = "1" (12)        value deleted (2)
//   keyboard hook         low-level hook installed (10)    removed (3)
//   accessibility keys    records saved, hot keys off (11) saved records back (4)
//   proxy                 ProxyEnable saved, set 0 (13)    saved value back (5)
//   display               kept on, screen saver off (17)   may sleep, saver on (6)
//
// CLockDown performs them in start-up's order as start-up asks, and undoes
// exactly those performed in exit's order, whether at exit or after a start
// that failed part-way.
//
// A run may end without its exit steps (killed, crashed, its X session
// gone). So before an operation changes anything, what it found (the value
// its undo puts back) is written to the lock-down journal in the user's
// state folder, the system store's folder (platform/store.h); the undo of
// the last operation deletes the journal. A start that finds a journal, once
// it holds the single-instance lock (so the run that wrote it has ended),
// undoes from it what that run left before it reads any setting itself.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/hook.h"
#include "platform/screen.h"
#include "platform/store.h"
#include "platform/types.h"

class LockDownOperation {
 public:
  virtual ~LockDownOperation() = default;
  virtual const char* Name() const = 0;
  // Reads what the change replaces and its undo puts back.
  virtual void Find() {}
  // What Find found, as the journal keeps it (one line of printable
  // text); none when the change ends with the process (nothing to journal).
  virtual std::optional<std::string> Found() const { return std::string(); }
  // Takes what a journal kept in place of Find; false when it does not read.
  virtual bool Recall(const std::string& found) { return found.empty(); }
  // Changes the PC.
  virtual void Change() = 0;
  virtual void Undo() = 0;
  // Find, then Change.
  void Perform() {
    Find();
    Change();
  }
};

// HideTaskbar / the taskbar always on top (its state before is not kept).
class TaskbarAutoHide final : public LockDownOperation {
 public:
  const char* Name() const override { return "taskbar"; }
  void Change() override;
  void Undo() override;
};

// DisableTaskManager / the policy value deleted, whatever it was before.
class TaskManagerPolicy final : public LockDownOperation {
 public:
  const char* Name() const override { return "task manager"; }
  void Change() override;
  void Undo() override;
};

// Installs the procedure as the low-level keyboard hook (keyboardHook).
class KeyboardHook final : public LockDownOperation {
 public:
  explicit KeyboardHook(platform::HOOKPROC procedure) : procedure(procedure) {}
  const char* Name() const override { return "keyboard hook"; }
  // The hook ends with the process.
  std::optional<std::string> Found() const override { return std::nullopt; }
  bool Recall(const std::string&) override { return false; }
  void Change() override;
  void Undo() override;

 private:
  platform::HOOKPROC procedure;
};

// Saves the three accessibility records and switches their hot keys off;
// the undo writes the records back and switches the X keyboard's hot keys
// on again when they were on.
class AccessibilityHotkeysOff final : public LockDownOperation {
 public:
  const char* Name() const override { return "accessibility hot keys"; }
  void Find() override;
  std::optional<std::string> Found() const override;
  bool Recall(const std::string& found) override;
  void Change() override;
  void Undo() override;

 private:
  int keyboardHotKeysFound = -1;
};

// DisableProxy / RestoreProxy, keeping the value found in savedProxyEnable.
class ProxyOff final : public LockDownOperation {
 public:
  explicit ProxyOff(DWORD& savedProxyEnable) : saved(savedProxyEnable) {}
  const char* Name() const override { return "proxy"; }
  void Find() override;
  std::optional<std::string> Found() const override;
  bool Recall(const std::string& found) override;
  void Change() override;
  void Undo() override;

 private:
  DWORD& saved;
};

// The display kept on and the screen saver off / both allowed again (the
// store's screen-saver switch on whatever it was before; the X screen saver's
// timeout and display power management as found).
class DisplayKeptOn final : public LockDownOperation {
 public:
  const char* Name() const override { return "display"; }
  void Find() override;
  std::optional<std::string> Found() const override;
  bool Recall(const std::string& found) override;
  void Change() override;
  void Undo() override;

 private:
  platform::ScreenSaverState found;
};

class CLockDown {
 public:
  CLockDown(platform::HOOKPROC keyboardProcedure, DWORD& savedProxyEnable);
  CLockDown(const CLockDown&) = delete;
  CLockDown& operator=(const CLockDown&) = delete;

  TaskbarAutoHide taskbar;
  TaskManagerPolicy taskManager;
  KeyboardHook keyboardHook;
  AccessibilityHotkeysOff accessibility;
  ProxyOff proxy;
  DisplayKeptOn display;

  // Finds what the operation changes, journals it, then changes it and
  // remembers it.
  void Perform(LockDownOperation& operation);
  // Undoes the operations performed, in exit's order, forgets them and
  // deletes the journal.
  void UndoAll();
  // Undoes what the journal of a run that ended without its exit steps
  // records, as that run's exit would have; false when there is no journal.
  bool UndoEndedRun();
  // Names of the operations performed and not undone, in the order performed.
  std::vector<std::string> Performed() const;

 private:
  std::vector<LockDownOperation*> performed;
  // What the operations performed found, by name, as last journaled.
  platform::JournalEntries journal;
};

// The journal's name in the system store.
inline constexpr const char* kLockDownJournal = "lockdown";

// The free functions behind the operations.
void HideTaskbar();
void DisableTaskManager();
void DisableProxy(DWORD& savedProxyEnable);
void RestoreProxy(DWORD savedProxyEnable);
// See ExamoraApp.h.
void PrepareUserKeysOnFirstRun();
