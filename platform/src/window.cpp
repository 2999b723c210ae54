#include "platform/window.h"

#include <glib.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/error.h"

namespace platform {
namespace {

// A message sent from another thread, with its own completion: the sender
// waits on it alone (a short spin, then a futex wait), and the window's
// thread completes it without waking anyone else.
struct SentCall {
  SentCall(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
      : window(window), message(message), wParam(wParam), lParam(lParam) {}
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result = 0;
  std::atomic<bool> done{false};

  void Complete(LRESULT value) {
    result = value;
    done.store(true, std::memory_order_release);
    done.notify_one();
  }
  LRESULT Wait() {
    // The answer often comes within microseconds: spin a little first.
    const auto spinEnd = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
    while (!done.load(std::memory_order_acquire)) {
      if (std::chrono::steady_clock::now() >= spinEnd) {
        done.wait(false, std::memory_order_acquire);
      }
    }
    return result;
  }
};

struct PostedMessage {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// The message queue of one UI thread (one GLib main context).
struct ThreadQueue {
  GMainContext* context = nullptr;
  GSource* source = nullptr;
  std::deque<PostedMessage> posted;
  std::deque<std::shared_ptr<SentCall>> sent;
  // Set while the thread looks out for the next sent message: a sender then
  // needs no wake-up, as the queue is looked at again before the look ends.
  bool serving = false;
  std::atomic<unsigned> sentCount{0};  // messages ever sent to the queue
  bool quit = false;
  int quitCode = 0;
  // The thread's nested loops that run now, the innermost last.
  std::vector<NestedLoop*> nested;
};

struct WindowRecord {
  HWND parent = nullptr;
  std::vector<HWND> children;
  std::string className;
  std::string title;
  DWORD style = 0;
  std::shared_ptr<WindowProc> proc;
  ThreadQueue* queue = nullptr;
  std::thread::id thread;
  std::map<UINT_PTR, GSource*> timers;
};

// One lock for the window table and every queue; it is never held while a
// window procedure runs.
std::mutex g_mutex;
std::unordered_map<std::uintptr_t, WindowRecord> g_windows;
std::vector<HWND> g_topLevel;
std::map<GMainContext*, std::unique_ptr<ThreadQueue>> g_queues;
std::uintptr_t g_nextHandle = 0x10010;

std::uintptr_t Key(HWND window) { return reinterpret_cast<std::uintptr_t>(window); }

WindowRecord* Find(HWND window) {
  const auto it = g_windows.find(Key(window));
  return it == g_windows.end() ? nullptr : &it->second;
}

LRESULT Call(const std::shared_ptr<WindowProc>& proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!proc || !*proc) return 0;
  return (*proc)(window, message, wParam, lParam);
}

// A posted quit is no work of the queue: the loops look at it themselves,
// so a nested loop that knows nothing of it does not spin.
gboolean QueueHasWork(ThreadQueue* queue) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return !queue->sent.empty() || !queue->posted.empty();
}

struct QueueSource {
  GSource base;
  ThreadQueue* queue;
};

gboolean SourcePrepare(GSource* source, gint* timeout) {
  *timeout = -1;
  return QueueHasWork(reinterpret_cast<QueueSource*>(source)->queue);
}

gboolean SourceCheck(GSource* source) { return QueueHasWork(reinterpret_cast<QueueSource*>(source)->queue); }

// Serves the waiting sent messages, then one posted message. Sent messages
// that follow each other closely (a transfer's progress) are served in one
// pass of at most about a millisecond, so nothing else of the thread starves.
gboolean SourceDispatch(GSource* source, GSourceFunc, gpointer) {
  ThreadQueue* queue = reinterpret_cast<QueueSource*>(source)->queue;
  using Clock = std::chrono::steady_clock;
  const auto passEnd = Clock::now() + std::chrono::milliseconds(1);
  bool servedAny = false;
  for (;;) {
    std::shared_ptr<SentCall> call;
    std::shared_ptr<WindowProc> proc;
    {
      std::unique_lock<std::mutex> lock(g_mutex);
      if (queue->sent.empty() && servedAny && Clock::now() < passEnd) {
        // A sender that was just answered often sends again at once: look
        // for it a few microseconds rather than going back to sleep. Meanwhile
        // senders need not wake the thread.
        queue->serving = true;
        const unsigned seen = queue->sentCount.load(std::memory_order_relaxed);
        lock.unlock();
        const auto spinEnd = std::min(passEnd, Clock::now() + std::chrono::microseconds(30));
        while (queue->sentCount.load(std::memory_order_relaxed) == seen && Clock::now() < spinEnd) {
        }
        lock.lock();
      }
      queue->serving = false;
      if (queue->sent.empty() || Clock::now() >= passEnd) break;
      call = queue->sent.front();
      queue->sent.pop_front();
      if (WindowRecord* record = Find(call->window)) proc = record->proc;
    }
    call->Complete(proc ? Call(proc, call->window, call->message, call->wParam, call->lParam) : 0);
    servedAny = true;
  }
  PostedMessage message{};
  std::shared_ptr<WindowProc> proc;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (queue->posted.empty()) return G_SOURCE_CONTINUE;
    message = queue->posted.front();
    queue->posted.pop_front();
    if (WindowRecord* record = Find(message.window)) proc = record->proc;
  }
  if (proc) Call(proc, message.window, message.message, message.wParam, message.lParam);
  return G_SOURCE_CONTINUE;
}

GSourceFuncs g_sourceFuncs = {SourcePrepare, SourceCheck, SourceDispatch, nullptr, nullptr, nullptr};

// The queue of the calling thread's default context; g_mutex must be held.
ThreadQueue* CurrentQueueLocked() {
  GMainContext* context = g_main_context_ref_thread_default();
  auto& slot = g_queues[context];
  if (!slot) {
    slot = std::make_unique<ThreadQueue>();
    slot->context = context;  // keeps the reference for the process's life
    GSource* source = g_source_new(&g_sourceFuncs, sizeof(QueueSource));
    reinterpret_cast<QueueSource*>(source)->queue = slot.get();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_name(source, "window messages");
    // A window procedure may run a nested loop (a modal box, a wait that
    // serves messages); messages keep flowing inside it.
    g_source_set_can_recurse(source, TRUE);
    g_source_attach(source, context);
    slot->source = source;
  } else {
    g_main_context_unref(context);
  }
  return slot.get();
}

ThreadQueue* CurrentQueue() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return CurrentQueueLocked();
}

bool SameText(const std::string& a, const char* b) { return ::strcasecmp(a.c_str(), b) == 0; }

void CollectSubtree(HWND window, std::vector<HWND>& out) {
  out.push_back(window);
  if (WindowRecord* record = Find(window)) {
    for (HWND child : record->children) CollectSubtree(child, out);
  }
}

struct TimerData {
  HWND window;
  UINT_PTR id;
};

gboolean TimerFired(gpointer data) {
  const auto* timer = static_cast<TimerData*>(data);
  std::shared_ptr<WindowProc> proc;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    WindowRecord* record = Find(timer->window);
    if (!record) return G_SOURCE_REMOVE;
    proc = record->proc;
  }
  Call(proc, timer->window, WM_TIMER, timer->id, 0);
  return G_SOURCE_CONTINUE;
}

void DeleteTimerData(gpointer data) { delete static_cast<TimerData*>(data); }

}  // namespace

HWND CreateWindow(HWND parent, std::string_view className, std::string_view title, WindowProc proc) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (parent && !Find(parent)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  const HWND handle = reinterpret_cast<HWND>(g_nextHandle);
  g_nextHandle += 2;
  WindowRecord record;
  record.parent = parent;
  record.className = std::string(className);
  record.title = std::string(title);
  record.proc = std::make_shared<WindowProc>(std::move(proc));
  record.queue = CurrentQueueLocked();
  record.thread = std::this_thread::get_id();
  g_windows.emplace(Key(handle), std::move(record));
  if (parent) Find(parent)->children.push_back(handle);
  else g_topLevel.push_back(handle);
  return handle;
}

BOOL DestroyWindow(HWND window) {
  std::vector<HWND> subtree;
  std::vector<std::shared_ptr<WindowProc>> procs;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!Find(window)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    CollectSubtree(window, subtree);
    for (HWND w : subtree) procs.push_back(Find(w)->proc);
  }
  // The window hears WM_DESTROY before its children, while all still exist.
  for (std::size_t i = 0; i < subtree.size(); ++i) Call(procs[i], subtree[i], WM_DESTROY, 0, 0);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (HWND w : subtree) {
      WindowRecord* record = Find(w);
      if (!record) continue;
      for (auto& [id, source] : record->timers) g_source_destroy(source), g_source_unref(source);
      if (record->queue) {
        auto& sent = record->queue->sent;
        for (auto it = sent.begin(); it != sent.end();) {
          if ((*it)->window == w) {
            (*it)->Complete(0);
            it = sent.erase(it);
          } else {
            ++it;
          }
        }
      }
      const HWND parent = record->parent;
      auto& siblings = parent && Find(parent) ? Find(parent)->children : g_topLevel;
      siblings.erase(std::remove(siblings.begin(), siblings.end(), w), siblings.end());
      g_windows.erase(Key(w));
    }
  }
  return TRUE;
}

BOOL IsWindow(HWND window) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Find(window) ? TRUE : FALSE;
}

void SetWindowProc(HWND window, WindowProc proc) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (WindowRecord* record = Find(window)) record->proc = std::make_shared<WindowProc>(std::move(proc));
}

HWND GetParent(HWND window) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const WindowRecord* record = Find(window);
  return record ? record->parent : nullptr;
}

std::string GetClassName(HWND window) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const WindowRecord* record = Find(window);
  return record ? record->className : std::string();
}

std::string GetWindowText(HWND window) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const WindowRecord* record = Find(window);
  return record ? record->title : std::string();
}

BOOL SetWindowText(HWND window, std::string_view title) {
  std::lock_guard<std::mutex> lock(g_mutex);
  WindowRecord* record = Find(window);
  if (!record) return FALSE;
  record->title = std::string(title);
  return TRUE;
}

DWORD GetWindowLong(HWND window, int index) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const WindowRecord* record = Find(window);
  return record && index == GWL_STYLE ? record->style : 0;
}

DWORD SetWindowLong(HWND window, int index, DWORD value) {
  std::lock_guard<std::mutex> lock(g_mutex);
  WindowRecord* record = Find(window);
  if (!record || index != GWL_STYLE) return 0;
  const DWORD before = record->style;
  record->style = value;
  return before;
}

HWND GetWindow(HWND window, UINT command) {
  std::lock_guard<std::mutex> lock(g_mutex);
  WindowRecord* record = Find(window);
  if (!record) return nullptr;
  if (command == GW_CHILD) return record->children.empty() ? nullptr : record->children.front();
  if (command == GW_HWNDNEXT) {
    const auto& siblings = record->parent ? Find(record->parent)->children : g_topLevel;
    const auto it = std::find(siblings.begin(), siblings.end(), window);
    if (it == siblings.end() || std::next(it) == siblings.end()) return nullptr;
    return *std::next(it);
  }
  return nullptr;
}

HWND FindWindowEx(HWND parent, HWND childAfter, const char* className, const char* title) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const std::vector<HWND>* children = &g_topLevel;
  if (parent) {
    WindowRecord* record = Find(parent);
    if (!record) return nullptr;
    children = &record->children;
  }
  auto it = children->begin();
  if (childAfter) {
    it = std::find(children->begin(), children->end(), childAfter);
    if (it == children->end()) return nullptr;
    ++it;
  }
  for (; it != children->end(); ++it) {
    const WindowRecord* record = Find(*it);
    if (className && !SameText(record->className, className)) continue;
    if (title && !SameText(record->title, title)) continue;
    return *it;
  }
  return nullptr;
}

BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  GMainContext* context = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    WindowRecord* record = Find(window);
    if (!record) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // The thread serves its posted messages one an iteration of its loop
    // until none is left, and each iteration looks at the queue first: only
    // the message that makes the queue non-empty has to wake it.
    std::deque<PostedMessage>& posted = record->queue->posted;
    if (posted.empty()) context = record->queue->context;
    posted.push_back({window, message, wParam, lParam});
  }
  if (context) g_main_context_wakeup(context);
  return TRUE;
}

LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<SentCall> call;
  GMainContext* context = nullptr;
  {
    std::unique_lock<std::mutex> lock(g_mutex);
    WindowRecord* record = Find(window);
    if (!record) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (record->thread == std::this_thread::get_id()) {
      const auto proc = record->proc;
      lock.unlock();
      return Call(proc, window, message, wParam, lParam);
    }
    call = std::make_shared<SentCall>(window, message, wParam, lParam);
    ThreadQueue* queue = record->queue;
    queue->sent.push_back(call);
    queue->sentCount.fetch_add(1, std::memory_order_relaxed);
    if (!queue->serving) context = queue->context;
  }
  if (context) g_main_context_wakeup(context);
  return call->Wait();
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapseMs) {
  std::lock_guard<std::mutex> lock(g_mutex);
  WindowRecord* record = Find(window);
  if (!record) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (const auto it = record->timers.find(id); it != record->timers.end()) {
    g_source_destroy(it->second);
    g_source_unref(it->second);
    record->timers.erase(it);
  }
  GSource* source = g_timeout_source_new(elapseMs);
  g_source_set_callback(source, TimerFired, new TimerData{window, id}, DeleteTimerData);
  g_source_attach(source, record->queue->context);
  record->timers[id] = source;
  return id;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
  std::lock_guard<std::mutex> lock(g_mutex);
  WindowRecord* record = Find(window);
  if (!record) return FALSE;
  const auto it = record->timers.find(id);
  if (it == record->timers.end()) return FALSE;
  g_source_destroy(it->second);
  g_source_unref(it->second);
  record->timers.erase(it);
  return TRUE;
}

int RunMessageLoop() {
  ThreadQueue* queue = CurrentQueue();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      if (queue->quit) {
        queue->quit = false;
        return queue->quitCode;
      }
    }
    g_main_context_iteration(queue->context, TRUE);
  }
}

void PostQuitMessage(int exitCode) {
  ThreadQueue* queue = nullptr;
  std::vector<NestedLoop*> nested;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    queue = CurrentQueueLocked();
    queue->quit = true;
    queue->quitCode = exitCode;
    nested = queue->nested;
  }
  // The nested loops end, the innermost first; each is its thread's, as is
  // this call.
  for (auto it = nested.rbegin(); it != nested.rend(); ++it) {
    NestedLoop* loop = *it;
    if (loop->ended_) continue;
    loop->ended_ = true;
    if (loop->end_) loop->end_();
  }
  g_main_context_wakeup(queue->context);
}

bool QuitPosted() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return CurrentQueueLocked()->quit;
}

NestedLoop::NestedLoop(std::function<void()> end) : end_(std::move(end)) {
  std::lock_guard<std::mutex> lock(g_mutex);
  ThreadQueue* queue = CurrentQueueLocked();
  ended_ = queue->quit;
  queue->nested.push_back(this);
}

NestedLoop::~NestedLoop() {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto& nested = CurrentQueueLocked()->nested;
  nested.erase(std::remove(nested.begin(), nested.end(), this), nested.end());
}

bool PumpMessages() {
  ThreadQueue* queue = CurrentQueue();
  bool any = false;
  for (int i = 0; i < 10000 && g_main_context_iteration(queue->context, FALSE); ++i) any = true;
  return any;
}

bool WaitServingMessages(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  ThreadQueue* queue = CurrentQueue();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return done();
    // Block for a message, but look at done() again at least every 10 ms:
    // it may turn true on another thread without any message.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    const auto slice = std::min<std::chrono::milliseconds>(left, std::chrono::milliseconds(10));
    GSource* wake = g_timeout_source_new(static_cast<guint>(slice.count()));
    g_source_set_callback(wake, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(wake, queue->context);
    g_main_context_iteration(queue->context, TRUE);
    g_source_destroy(wake);
    g_source_unref(wake);
  }
}

}  // namespace platform
