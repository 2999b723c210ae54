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
#pragma once

#include <string>
#include <vector>

#include "platform/hook.h"
#include "platform/types.h"

class LockDownOperation {
 public:
  virtual ~LockDownOperation() = default;
  virtual const char* Name() const = 0;
  virtual void Perform() = 0;
  virtual void Undo() = 0;
};

// HideTaskbar / the taskbar always on top (its state before is not kept).
class TaskbarAutoHide final : public LockDownOperation {
 public:
  const char* Name() const override { return "taskbar"; }
  void Perform() override;
  void Undo() override;
};

// DisableTaskManager / the policy value deleted, whatever it was before.
class TaskManagerPolicy final : public LockDownOperation {
 public:
  const char* Name() const override { return "task manager"; }
  void Perform() override;
  void Undo() override;
};

// Installs the procedure as the low-level keyboard hook (keyboardHook).
class KeyboardHook final : public LockDownOperation {
 public:
  explicit KeyboardHook(platform::HOOKPROC procedure) : procedure(procedure) {}
  const char* Name() const override { return "keyboard hook"; }
  void Perform() override;
  void Undo() override;

 private:
  platform::HOOKPROC procedure;
};

// Saves the three accessibility records and switches their hot keys off.
class AccessibilityHotkeysOff final : public LockDownOperation {
 public:
  const char* Name() const override { return "accessibility hot keys"; }
  void Perform() override;
  void Undo() override;
};

// DisableProxy / RestoreProxy, keeping the value found in savedProxyEnable.
class ProxyOff final : public LockDownOperation {
 public:
  explicit ProxyOff(DWORD& savedProxyEnable) : saved(savedProxyEnable) {}
  const char* Name() const override { return "proxy"; }
  void Perform() override;
  void Undo() override;

 private:
  DWORD& saved;
};

// The display kept on and the screen saver off / both allowed again (the
// screen saver on whatever it was before).
class DisplayKeptOn final : public LockDownOperation {
 public:
  const char* Name() const override { return "display"; }
  void Perform() override;
  void Undo() override;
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

  // Performs one operation and remembers it.
  void Perform(LockDownOperation& operation);
  // Undoes the operations performed, in exit's order, and forgets them.
  void UndoAll();
  // Names of the operations performed and not undone, in the order performed.
  std::vector<std::string> Performed() const;

 private:
  std::vector<LockDownOperation*> performed;
};

// The free functions behind the operations.
void HideTaskbar();
void DisableTaskManager();
void DisableProxy(DWORD& savedProxyEnable);
void RestoreProxy(DWORD savedProxyEnable);
// See ExamoraApp.h.
void PrepareUserKeysOnFirstRun();
