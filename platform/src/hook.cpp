/*
 * Keeps an in-process chain of low-level keyboard hook procedures behind one mutex and calls into
 * it. Registering puts the newest procedure at the front and hands back its numeric id as the
 * handle. A run calls only the front procedure, and each procedure reaches the one after it by
 * passing its own handle to CallNextHookEx. Only WH_KEYBOARD_LL with a non-null procedure is
 * accepted.
 */
#include "platform/hook.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

namespace platform {
namespace {

struct Hook {
  std::uintptr_t id;
  HOOKPROC proc;
};

struct Chain {
  std::mutex mutex;
  std::vector<Hook> hooks;  // newest first
  std::uintptr_t nextId = 1;
};

Chain& TheChain() {
  static Chain chain;
  return chain;
}

// The procedure after the hook with that id; null at the end or for an id
// not in the chain.
HOOKPROC After(std::uintptr_t id) {
  Chain& chain = TheChain();
  std::lock_guard lock(chain.mutex);
  const auto it = std::find_if(chain.hooks.begin(), chain.hooks.end(), [&](const Hook& h) { return h.id == id; });
  if (it == chain.hooks.end() || it + 1 == chain.hooks.end()) return nullptr;
  return (it + 1)->proc;
}

}  // namespace

HHOOK SetWindowsHookEx(int idHook, HOOKPROC proc, void* /*module*/, DWORD /*threadId*/) {
  if (idHook != WH_KEYBOARD_LL || !proc) return nullptr;
  Chain& chain = TheChain();
  std::lock_guard lock(chain.mutex);
  // Ids start at 1, so a handle that was handed out is never null.
  const std::uintptr_t id = chain.nextId++;
  chain.hooks.insert(chain.hooks.begin(), Hook{id, proc});
  return reinterpret_cast<HHOOK>(id);
}

BOOL UnhookWindowsHookEx(HHOOK hook) {
  Chain& chain = TheChain();
  std::lock_guard lock(chain.mutex);
  const auto id = reinterpret_cast<std::uintptr_t>(hook);
  const auto it = std::find_if(chain.hooks.begin(), chain.hooks.end(), [&](const Hook& h) { return h.id == id; });
  if (it == chain.hooks.end()) return FALSE;
  chain.hooks.erase(it);
  return TRUE;
}

LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM message, LPARAM record) {
  // After takes and releases the lock itself, so the next procedure runs unlocked and may hook or
  // unhook.
  const HOOKPROC next = After(reinterpret_cast<std::uintptr_t>(hook));
  return next ? next(code, message, record) : 0;
}

bool HasLowLevelKeyboardHook() {
  Chain& chain = TheChain();
  std::lock_guard lock(chain.mutex);
  return !chain.hooks.empty();
}

bool RunLowLevelKeyboardHooks(UINT message, const KBDLLHOOKSTRUCT& record) {
  HOOKPROC first = nullptr;
  {
    Chain& chain = TheChain();
    std::lock_guard lock(chain.mutex);
    if (chain.hooks.empty()) return false;
    first = chain.hooks.front().proc;
  }
  // The front procedure runs after the lock is released and gets a copy, so it cannot change the
  // caller's record.
  KBDLLHOOKSTRUCT copy = record;
  return first(HC_ACTION, message, reinterpret_cast<LPARAM>(&copy)) != 0;
}

}  // namespace platform
