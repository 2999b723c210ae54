/*
 * Downloads one URL to a local file on detached threads, one download per job at a time. Start
 * takes a one-count slot, records the request in the shared State and starts a monitor thread. The
 * monitor starts a transfer thread, waits for it to end or for a cancel, then reports through
 * Finish, posts an optional silent-end message and returns the slot. The transfer writes the HTTP
 * body through PendingWrites, sending progress messages and asking the callback whether to go on.
 * Stop signals the cancel and waits for both workers to clear, marking any still recorded as
 * abandoned; Close stops, removes the slot and waits for the last workers' records.
 */
#include "HttpDownloadJob.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "platform/error.h"
#include "platform/fs.h"
#include "platform/window.h"

namespace http = platform::http;
using Clock = std::chrono::steady_clock;

namespace {

constexpr DWORD ERROR_NOT_READY = 21;
constexpr DWORD ERROR_CANNOT_MAKE = 82;
constexpr DWORD ERROR_IO_PENDING = 997;
constexpr DWORD ERROR_INTERNAL_ERROR = 1359;

// True only when the attributes can be read and carry the directory bit; a missing path or a plain
// file gives false.
bool PathIsDirectory(std::string_view path) {
  const DWORD attributes = platform::fs::GetFileAttributes(path);
  return attributes != platform::fs::INVALID_FILE_ATTRIBUTES &&
         (attributes & platform::fs::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A folder that exists afterwards, or the Win32 code of the failed creation.
DWORD MakeFolder(std::string_view path) {
  // A folder that already exists succeeds without creating anything, so every prefix of a path can
  // be passed in turn.
  if (PathIsDirectory(path)) return ERROR_SUCCESS;
  if (!platform::fs::CreateDirectory(path)) return platform::GetLastError();
  return ERROR_SUCCESS;
}

// total × 100 ÷ length, both as unsigned 32-bit numbers, truncated; 0 for a
// length of 0. A length of -1 (none given) counts as 4294967295.
DWORD Percent(DWORD total, int length) {
  // The cast turns a length of -1 into 4294967295, so with no Content-Length the percent stays
  // near 0: 5,000,000 bytes gives 500,000,000 / 4294967295 ≈ 0.12, truncated to 0.
  const auto divisor = static_cast<DWORD>(length);
  if (divisor == 0) return 0;
  // Worked in double so that total × 100 cannot wrap 32 bits: 512 of 1024 bytes gives 51,200 /
  // 1024 = 50.
  const double percent = static_cast<double>(total) * 100.0 / static_cast<double>(divisor);
  // Clamped when the quotient reaches 4294967295: 50,000,000 bytes against a length of 1 gives
  // 5,000,000,000, which becomes 0xFFFFFFFF.
  return percent >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<DWORD>(percent);
}

// The body arrives in chunks of the job's buffer size (1 KiB by default);
// writing each one costs a system call, so chunks are gathered and written
// up to 64 KiB at a time: whenever the next chunk would wait on the network,
// the file holds all that has arrived. What is gathered is written before the
// file is closed, whatever ended the transfer.
class PendingWrites {
 public:
  // Holds a reference, so the file must outlive this object; in Transfer it is declared after the
  // file. The reserve keeps appends below 64 KiB from reallocating.
  explicit PendingWrites(platform::fs::File& file) : file_(file) { bytes_.reserve(kSize); }

  bool Add(const char* data, UINT count) {
    bytes_.append(data, count);
    // Writes only once 64 KiB have gathered (every 64th chunk of 1 KiB); smaller adds just return
    // true.
    return bytes_.size() < kSize || Flush();
  }

  // Writes what is gathered; on failure the code is in GetLastError and the
  // gathered bytes are dropped, so a second call does not repeat the write.
  bool Flush() {
    // An empty buffer counts as written without calling the file.
    if (bytes_.empty()) return true;
    const bool written = file_.Write(bytes_.data(), bytes_.size());
    bytes_.clear();
    return written;
  }

 private:
  static constexpr std::size_t kSize = 64 * 1024;
  platform::fs::File& file_;
  std::string bytes_;
};

// Shared by all jobs in the process; the exchange in MonitorThread clears it, so one call fails
// exactly one thread start.
std::atomic<bool> failNextTransferThreadStart{false};

}  // namespace

// A worker thread as the job sees it. The thread itself is detached at once;
// this record tells whether it has ended and whether it was let go.
struct CHttpDownloadJob::Worker {
  // Set last by the worker itself, under the mutex; MonitorThread and Close wait for it on
  // State::changed.
  bool ended = false;                  // guarded by State::mutex
  // Atomic because the abort check, the progress step and the done message read it without the
  // mutex.
  std::atomic<bool> abandoned{false};  // let go: no further effect on anything
};

// A manual-reset event, guarded by State::mutex.
struct CHttpDownloadJob::Event {
  // Only ever set to true; Start makes a new cancel event for each run instead of clearing the old
  // one.
  bool signalled = false;
};

// The monitor copies the request into these under the mutex, so the transfer thread never reads
// State's request fields.
struct CHttpDownloadJob::TransferArgs {
  HWND notifyWindow = nullptr;
  std::string url;
  std::string localPath;
  DWORD bufferSize = 0;
  UINT progressMessage = 0;
  UINT doneMessage = 0;
  WPARAM progressWord = 0;
  RequestStep requestStep;
};

// The job's fields. The job and its worker threads share them, so a thread
// that has been let go never outlives the memory it uses. The mutex guards
// everything but the flags and the result, which are single atomic words.
struct CHttpDownloadJob::State {
  std::mutex mutex;
  std::condition_variable changed;

  // Start takes the slot in WaitForSlot; the monitor's end or a failed start gives it back; Close
  // removes it so waiters return.
  bool slotExists = false;                 // 1 slot semaphore (count 1, maximum 1)
  int slotCount = 0;
  std::shared_ptr<Worker> monitorThread;   // 2
  std::shared_ptr<Worker> transferThread;  // 3
  std::string url;                         // 4
  std::string localPath;                   // 5
  DWORD bufferSize = 0;                    // 6
  std::shared_ptr<Event> completionEvent;  // 7
  Callback callback;                       // 8
  DWORD callbackUserWord = 0;              // 9
  HWND notifyWindow = nullptr;             // 10
  UINT progressMessage = 0;                // 11
  UINT doneMessage = 0;                    // 12
  WPARAM progressWord = 0;                 // 13
  std::shared_ptr<Event> cancelEvent;      // 14
  // Set to 1 by the monitor when a cancel arrives; the transfer's abort check and ContinueCheck
  // read it without the mutex.
  std::atomic<int> cancelled{0};           // 15
  std::atomic<int> closed{0};              // 16
  // 1 while Start is between taking the slot and launching the monitor; Stop waits briefly when it
  // sees it set.
  std::atomic<int> starting{0};            // 17
  // Written by the transfer only when it was not abandoned, and read by Finish.
  std::atomic<DWORD> result{0};            // 18

  RequestStep requestStep;
  // Posted by the monitor when it ends with an error or lets the transfer go; 0 posts nothing.
  UINT silentEndMessage = 0;
  WaitLimits limits;
  // The threads of the latest run until they have really ended; Close waits
  // for them (unless they were let go).
  std::shared_ptr<Worker> lastMonitor;
  std::shared_ptr<Worker> lastTransfer;

  // Capped at one, so a second release cannot admit two downloads; the notify wakes every wait on
  // changed.
  void ReleaseSlotLocked() {
    if (slotExists && slotCount < 1) ++slotCount;
    changed.notify_all();
  }
};

// By default the request step opens the URL through the session with kOpenUrlFlags.
CHttpDownloadJob::CHttpDownloadJob()
    : CHttpDownloadJob([](http::InternetSession& session, const std::string& url) {
        return session.OpenURL(url, kOpenUrlFlags);
      }) {}

// The two header lines are joined by a newline.
std::string CHttpDownloadJob::ExplicitRequestHeaders(const std::string& userId, const std::string& password) {
  return "USER_ID: " + userId + "\nUSER_PWD: " + password;
}

// Captures the user id and password by value, so the step keeps them after the caller's strings
// are gone; each run copies it into TransferArgs.
CHttpDownloadJob::RequestStep CHttpDownloadJob::ExplicitRequest(std::string userId, std::string password) {
  return [userId = std::move(userId), password = std::move(password)](
             http::InternetSession& session, const std::string& url) -> std::unique_ptr<http::HttpFile> {
    DWORD service = 0;
    std::string server;
    std::string object;
    http::INTERNET_PORT port = 0;
    // A parse failure leaves the last error at success, which Transfer turns into
    // ERROR_INVALID_PARAMETER.
    if (!http::ParseURL(url, service, server, object, port)) {
      platform::SetLastError(ERROR_SUCCESS);
      return nullptr;
    }
    DWORD flags = kExplicitRequestFlags;
    // The secure flag is set for the HTTPS scheme, or for the default HTTPS port even under
    // another scheme.
    if (service == http::AFX_INET_SERVICE_HTTPS || port == http::INTERNET_DEFAULT_HTTPS_PORT) {
      flags |= http::INTERNET_FLAG_SECURE;
    }
    const auto connection = session.GetHttpConnection(server, flags, port);
    if (!connection) return nullptr;
    auto request = connection->OpenRequest("GET", object, flags);
    if (!request) return nullptr;
    // Transfer later requires status 200 from the returned request.
    request->SendRequest(ExplicitRequestHeaders(userId, password));
    return request;
  };
}

// The slot starts existing and free, with a count of 1.
CHttpDownloadJob::CHttpDownloadJob(RequestStep requestStep) : state(std::make_shared<State>()) {
  state->requestStep = std::move(requestStep);
  state->slotExists = true;
  state->slotCount = 1;
}

// Closing here blocks until the last workers end or were let go.
CHttpDownloadJob::~CHttpDownloadJob() { Close(); }

void CHttpDownloadJob::SetSilentEndMessage(UINT message) {
  std::lock_guard<std::mutex> lock(state->mutex);
  state->silentEndMessage = message;
}

void CHttpDownloadJob::FailNextTransferThreadStartForTesting() { failNextTransferThreadStart = true; }

void CHttpDownloadJob::SetWaitLimitsForTesting(const WaitLimits& limits) {
  std::lock_guard<std::mutex> lock(state->mutex);
  state->limits = limits;
}

// Checks closed, takes the slot, then sets starting; every failure after that goes through giveUp,
// which returns the slot.
DWORD CHttpDownloadJob::Start(const std::string& url, const std::string& localPath, HWND notifyWindow,
                              UINT progressMessage, UINT doneMessage) {
  State& s = *state;
  if (s.closed) return ERROR_CANCELLED;
  WaitForSlot();
  s.starting = 1;

  // Clears the cancel event and flag and returns the slot under the mutex, then clears starting
  // after unlocking.
  const auto giveUp = [&s](DWORD code) {
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      s.cancelEvent.reset();
      s.cancelled = 0;
      s.ReleaseSlotLocked();
    }
    s.starting = 0;
    return code;
  };

  // Close may have run while this call waited for the slot; Close removes the slot, so WaitForSlot
  // returned without taking it.
  if (s.closed) return giveUp(ERROR_CANCELLED);
  if (url.empty() || localPath.empty()) return giveUp(ERROR_INVALID_PARAMETER);
  {
    std::unique_lock<std::mutex> lock(s.mutex);
    // A monitor still recorded gets one second to clear before the start is refused with
    // ERROR_IO_PENDING.
    if (s.monitorThread) {
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      lock.lock();
      if (s.monitorThread) {
        lock.unlock();
        return giveUp(ERROR_IO_PENDING);
      }
    }
    if (s.transferThread) {
      lock.unlock();
      return giveUp(ERROR_IO_PENDING);
    }

    s.url = url;
    s.localPath = localPath;
    // The buffer size is always kBufferSize. The callback and completion event are cleared so
    // nothing from an earlier run carries over, and result holds ERROR_NOT_READY until a transfer
    // writes one.
    s.bufferSize = kBufferSize;
    s.completionEvent.reset();
    s.callback = nullptr;
    s.callbackUserWord = 0;
    s.notifyWindow = notifyWindow;
    s.progressMessage = progressMessage;
    s.doneMessage = doneMessage;
    s.progressWord = 0;
    s.cancelEvent.reset();
    s.result = ERROR_NOT_READY;
    s.cancelled = 0;

    try {
      s.cancelEvent = std::make_shared<Event>();
    } catch (const std::bad_alloc&) {
      lock.unlock();
      return giveUp(ERROR_INTERNAL_ERROR);
    }
  }
  // Checked again after the mutex is released, since Close may have begun in between.
  if (s.closed) return giveUp(ERROR_CANCELLED);

  {
    std::unique_lock<std::mutex> lock(s.mutex);
    try {
      auto monitor = std::make_shared<Worker>();
      // The handle is stored before the monitor can reach Finish: Finish
      // takes the mutex held here.
      std::thread(&CHttpDownloadJob::MonitorThread, state, monitor).detach();
      // lastMonitor keeps the record for Close after Finish clears monitorThread.
      s.monitorThread = monitor;
      s.lastMonitor = monitor;
    } catch (const std::exception&) {
      lock.unlock();
      return giveUp(ERROR_CANNOT_MAKE);
    }
  }
  s.starting = 0;
  return ERROR_SUCCESS;
}

// Returns with the slot taken, or without it once the slot no longer exists; Start then sees
// closed.
void CHttpDownloadJob::WaitForSlot() {
  State& s = *state;
  // Takes the mutex itself because the wait function calls it outside any lock.
  const auto slotFreeOrGone = [&s] {
    std::lock_guard<std::mutex> lock(s.mutex);
    return !s.slotExists || s.slotCount > 0;
  };
  // Retakes the slot under the lock after each wake or one-second timeout, since another caller
  // may take it between the check and the retake.
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      if (!s.slotExists) return;
      if (s.slotCount > 0) {
        --s.slotCount;
        return;
      }
    }
    // Serves the caller's messages meanwhile, the progress messages of the
    // running download included.
    platform::WaitServingMessages(slotFreeOrGone, std::chrono::milliseconds(1000));
  }
}

// Works in a fixed order: snapshot, transfer, wait, Finish, silent-end message, slot release, then
// ended under the mutex. The slot is free only after Finish, and ended is the last thing Close
// waits for.
void CHttpDownloadJob::MonitorThread(std::shared_ptr<State> state, std::shared_ptr<Worker> self) {
  State& s = *state;
  DWORD code = ERROR_SUCCESS;
  std::shared_ptr<Event> cancelEvent;
  TransferArgs args;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    // A transfer still recorded, a missing cancel event, or a closed job each keeps the transfer
    // from starting; the first match decides the code.
    if (s.transferThread) {
      code = ERROR_IO_PENDING;
    } else if (!s.cancelEvent) {
      code = ERROR_NOT_READY;
    } else if (s.closed) {
      code = ERROR_CANCELLED;
    }
    // The monitor keeps its own reference, so the event stays valid after Finish or Close resets
    // State's.
    cancelEvent = s.cancelEvent;
    args.notifyWindow = s.notifyWindow;
    args.url = s.url;
    args.localPath = s.localPath;
    args.bufferSize = s.bufferSize;
    args.progressMessage = s.progressMessage;
    args.doneMessage = s.doneMessage;
    args.progressWord = s.progressWord;
    args.requestStep = s.requestStep;
  }
  const HWND notifyWindow = args.notifyWindow;
  const UINT doneMessage = args.doneMessage;
  bool transferLetGo = false;

  if (code == ERROR_SUCCESS) {
    auto transfer = std::make_shared<Worker>();
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      try {
        // The testing hook throws the same exception type that a failed thread start throws.
        if (failNextTransferThreadStart.exchange(false)) {
          throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        // Started while the mutex is held, so the transfer cannot mark itself ended before
        // transferThread records it.
        std::thread(&CHttpDownloadJob::TransferThread, state, transfer, std::move(args)).detach();
        s.transferThread = transfer;
        s.lastTransfer = transfer;
      } catch (const std::exception&) {
        code = ERROR_CANNOT_MAKE;
      }
    }
    if (code == ERROR_SUCCESS) {
      std::unique_lock<std::mutex> lock(s.mutex);
      // Wakes when the transfer marks itself ended or when Stop signals the cancel event.
      s.changed.wait(lock, [&] { return transfer->ended || cancelEvent->signalled; });
      if (!transfer->ended) {
        // Cancelled: the transfer notices the flag at its next check, or
        // sooner through the HTTP layer's abort check while it waits.
        s.cancelled = 1;
        const auto ended = [&] { return transfer->ended; };
        // Waits cancelFirst, then cancelSecond; if the transfer has still not ended, it is
        // abandoned, and its result, progress and done messages are suppressed.
        if (!s.changed.wait_for(lock, s.limits.cancelFirst, ended) &&
            !s.changed.wait_for(lock, s.limits.cancelSecond, ended)) {
          transfer->abandoned = true;
          transferLetGo = true;
        }
      }
    }
  }

  {
    std::lock_guard<std::mutex> lock(s.mutex);
    // Cleared before Finish, so once Finish clears monitorThread, Stop's wait sees both workers
    // gone.
    s.transferThread.reset();
  }
  Finish(s, *self, code);
  UINT silentEndMessage = 0;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    silentEndMessage = s.silentEndMessage;
  }
  // wParam is the monitor's error, or ERROR_CANCELLED when only the transfer was let go; lParam is
  // the done message's number.
  if ((code != ERROR_SUCCESS || transferLetGo) && silentEndMessage != 0 && !self->abandoned &&
      platform::IsWindow(notifyWindow)) {
    platform::PostMessage(notifyWindow, silentEndMessage, code != ERROR_SUCCESS ? code : ERROR_CANCELLED,
                          doneMessage);
  }
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.ReleaseSlotLocked();
    self->ended = true;
    s.changed.notify_all();
  }
}

void CHttpDownloadJob::TransferThread(std::shared_ptr<State> state, std::shared_ptr<Worker> self,
                                      TransferArgs args) {
  // The result is stored only when not abandoned, so a thread let go cannot change the result a
  // later run reports.
  const DWORD result = Transfer(*state, *self, args);
  std::lock_guard<std::mutex> lock(state->mutex);
  if (!self->abandoned) state->result = result;
  self->ended = true;
  state->changed.notify_all();
}

DWORD CHttpDownloadJob::Transfer(State& s, Worker& self, const TransferArgs& args) {
  DWORD result = ERROR_SUCCESS;
  LPARAM completed = 0;
  {
    http::InternetSession session;
    // Lets the HTTP layer cut its waits short once the job is cancelled or this thread is let go.
    session.SetAbortCheck([&s, &self] { return s.cancelled == 1 || self.abandoned; });

    std::unique_ptr<char[]> buffer;
    platform::fs::File file;
    // strlen stops at the first NUL, so the length checked against kMaxUrlLength is the C string's
    // length.
    if (args.url.empty() || args.localPath.empty() || std::strlen(args.url.c_str()) >= kMaxUrlLength) {
      result = ERROR_INVALID_PARAMETER;
    } else if (!(buffer = std::unique_ptr<char[]>(new (std::nothrow) char[args.bufferSize]()))) {
      result = ERROR_NOT_ENOUGH_MEMORY;
    } else {
      const auto open = [&] {
        // Create-always with no sharing: an existing file is emptied.
        return file.Open(args.localPath, platform::fs::File::kWrite, platform::fs::File::kShareNone,
                         platform::fs::File::kCreateAlways);
      };
      if (!open()) {
        result = platform::GetLastError();
        // Only path-not-found leads to making the parent folders and one retry; the retry's error,
        // not the folder result, decides.
        if (result == ERROR_PATH_NOT_FOUND) {
          CreateParentDirectory(args.localPath);
          if (!open()) result = platform::GetLastError();
          else result = ERROR_SUCCESS;
        }
      }
      if (file.IsOpen()) {
        PendingWrites pending(file);
        std::unique_ptr<http::HttpFile> answer;
        try {
          // Cleared so that a step returning null without setting an error maps to
          // ERROR_INVALID_PARAMETER.
          platform::SetLastError(ERROR_SUCCESS);
          answer = args.requestStep(session, args.url);
          if (!answer) {
            result = platform::GetLastError();
            if (result == ERROR_SUCCESS) result = ERROR_INVALID_PARAMETER;
          } else {
            DWORD status = 0;
            // Any status other than 200 fails, leaving the file empty.
            if (!answer->QueryInfoStatusCode(status) || status != 200) {
              result = ERROR_INVALID_PARAMETER;
            } else {
              char lengthText[32] = {};
              DWORD lengthSize = sizeof lengthText;
              int length = -1;
              if (answer->QueryInfo(http::HTTP_QUERY_CONTENT_LENGTH, lengthText, lengthSize)) {
                // With no Content-Length the length stays -1, which Percent handles.
                length = static_cast<int>(std::strtoll(lengthText, nullptr, 10));
              }
              answer->SetReadBufferSize(args.bufferSize);
              DWORD total = 0;
              for (;;) {
                // Flushes when less than a full buffer is ready, so the file holds everything
                // received before a read that may wait.
                if (answer->BytesReady() < args.bufferSize && !pending.Flush()) {
                  result = platform::GetLastError();
                  break;
                }
                const UINT n = answer->Read(buffer.get(), args.bufferSize);
                total += n;
                if (!pending.Add(buffer.get(), n)) {
                  result = platform::GetLastError();
                  break;
                }
                // A read of 0 bytes ends the body; the Add above changed nothing for it.
                if (n == 0) {
                  if (!pending.Flush()) {
                    result = platform::GetLastError();
                    break;
                  }
                  completed = 1;
                  break;
                }
                const DWORD percent = Percent(total, length);
                if (args.progressMessage != 0 && !self.abandoned && platform::IsWindow(args.notifyWindow)) {
                  // A handler that returns 0 cancels the download; wParam is progressWord and
                  // lParam the percent.
                  if (platform::SendMessage(args.notifyWindow, args.progressMessage, args.progressWord,
                                            static_cast<LPARAM>(percent)) == 0) {
                    result = ERROR_CANCELLED;
                    break;
                  }
                }
                // Kind 1 carries the percent; Finish calls the callback with kind 2 and the final
                // code.
                if (ContinueCheck(&s, self, 1, percent) == 0) {
                  result = ERROR_CANCELLED;
                  break;
                }
              }
            }
          }
        } catch (const http::InternetException& e) {
          // A wait that the job's cancel cut short counts as the cancel itself.
          if (e.m_dwError == http::ERROR_INTERNET_OPERATION_CANCELLED && ContinueCheck(&s, self, 1, 0) == 0) {
            result = ERROR_CANCELLED;
          } else {
            result = e.m_dwError != 0 ? e.m_dwError : ERROR_INTERNAL_ERROR;
          }
        }
        // Whatever arrived before a cancel or an error stays in the file.
        if (!pending.Flush() && result == ERROR_SUCCESS) result = platform::GetLastError();
        if (answer) answer->Close();
        answer.reset();
        file.Close();
      }
    }
    session.Close();
  }
  // completed stays 1 only when the body ended with no error.
  if (result != ERROR_SUCCESS) completed = 0;
  // wParam is the result and lParam the completion flag; nothing is posted once abandoned or when
  // the window is gone.
  if (args.doneMessage != 0 && !self.abandoned && platform::IsWindow(args.notifyWindow)) {
    platform::PostMessage(args.notifyWindow, args.doneMessage, static_cast<WPARAM>(result), completed);
  }
  return result;
}

int CHttpDownloadJob::ContinueCheck(State* s, const Worker& self, int kind, DWORD value) {
  // Returns 0 on cancel or abandon without calling the callback; the callback is copied under the
  // mutex and called outside it.
  if (s == nullptr || s->cancelled == 1 || self.abandoned) return 0;
  Callback callback;
  DWORD userWord = 0;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    callback = s->callback;
    userWord = s->callbackUserWord;
  }
  if (callback) return callback(kind, value, userWord);
  return 1;
}

// The final code prefers the monitor's own error, then ERROR_CANCELLED for a close or cancel, then
// the transfer's result: a transfer that wrote 0 during a cancel ends as ERROR_CANCELLED.
void CHttpDownloadJob::Finish(State& s, const Worker& self, DWORD code) {
  Callback callback;
  DWORD userWord = 0;
  std::shared_ptr<Event> completionEvent;
  DWORD finalCode = 0;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.cancelEvent.reset();
    // Cleared only when still this monitor's record, since Stop may have let it go and a newer
    // start recorded another.
    if (s.monitorThread.get() == &self) s.monitorThread.reset();
    if (code != ERROR_SUCCESS) {
      finalCode = code;
    } else if (s.closed || s.cancelled == 1) {
      finalCode = ERROR_CANCELLED;
    } else {
      finalCode = s.result;
    }
    // Cleared here so the next run starts uncancelled.
    s.cancelled = 0;
    // An abandoned monitor neither calls the callback nor signals the completion event.
    if (!self.abandoned) {
      callback = s.callback;
      userWord = s.callbackUserWord;
      completionEvent = s.completionEvent;
    }
    if (completionEvent) completionEvent->signalled = true;
    s.changed.notify_all();
  }
  if (callback) callback(2, finalCode, userWord);
}

// With a run in flight, signals its cancel event; otherwise waits 100 ms if Start is midway, and
// if still no cancel event exists, limits the wait to stopIdle.
DWORD CHttpDownloadJob::Stop() {
  State& s = *state;
  bool limited = false;
  {
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.cancelEvent) {
      s.cancelEvent->signalled = true;
      s.changed.notify_all();
    } else {
      lock.unlock();
      if (s.starting) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      lock.lock();
      limited = !s.cancelEvent;
    }
  }

  std::unique_lock<std::mutex> lock(s.mutex);
  const auto deadline = Clock::now() + s.limits.stopIdle;
  const auto workersGone = [&s] { return !s.monitorThread && !s.transferThread; };
  if (limited) {
    // Limited case waits at most stopIdle; otherwise waits without limit for both records to
    // clear.
    s.changed.wait_until(lock, deadline, workersGone);
  } else {
    s.changed.wait(lock, workersGone);
  }
  bool letGo = false;
  // Any record still present is marked abandoned and dropped, reported as ERROR_TIMEOUT.
  if (s.transferThread) {
    s.transferThread->abandoned = true;
    s.transferThread.reset();
    letGo = true;
  }
  if (s.monitorThread) {
    s.monitorThread->abandoned = true;
    s.monitorThread.reset();
    letGo = true;
  }
  return letGo ? ERROR_TIMEOUT : ERROR_SUCCESS;
}

void CHttpDownloadJob::Close() {
  State& s = *state;
  // The exchange lets only the first call proceed; the destructor's call after an explicit Close
  // returns at once.
  if (s.closed.exchange(1) == 1) return;
  Stop();
  std::unique_lock<std::mutex> lock(s.mutex);
  // Removing the slot lets any WaitForSlot waiter return.
  s.slotExists = false;
  s.slotCount = 0;
  s.cancelEvent.reset();
  s.changed.notify_all();
  // The threads of the last run finish their last steps (the slot, the
  // handles) within moments of Stop's return; wait for them unless let go.
  s.changed.wait(lock, [&s] {
    const bool monitorDone = !s.lastMonitor || s.lastMonitor->ended || s.lastMonitor->abandoned;
    const bool transferDone = !s.lastTransfer || s.lastTransfer->ended || s.lastTransfer->abandoned;
    return monitorDone && transferDone;
  });
}

DWORD CHttpDownloadJob::CreateDirectories(std::string_view folder) {
  if (folder.empty()) return ERROR_INVALID_PARAMETER;
  // Paths of MAX_PATH characters or more are refused rather than cut, so that
  // no folder is made that nobody asked for.
  if (folder.size() >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
  const std::string path(folder);
  // The root separator of an absolute path is the root of the file system; a
  // path that begins with two separators (a network name) is refused.
  if (path.size() >= 2 && platform::fs::IsSeparator(path[0]) && platform::fs::IsSeparator(path[1])) {
    return ERROR_INVALID_PARAMETER;
  }
  for (std::size_t i = 1; i < path.size(); ++i) {
    // Makes each prefix ending before a separator, except one right after a colon: with backslash
    // a separator, "C:\a\b" skips "C:" and makes "C:\a", then the whole path. Starting at 1 skips
    // a leading root separator.
    if (!platform::fs::IsSeparator(path[i]) || path[i - 1] == ':') continue;
    const DWORD code = MakeFolder(std::string_view(path).substr(0, i));
    if (code != ERROR_SUCCESS) return code;
  }
  const DWORD code = MakeFolder(path);
  if (code != ERROR_SUCCESS) return code;
  // Checked again so that a path existing as a file reports ERROR_CANNOT_MAKE.
  if (!PathIsDirectory(path)) return ERROR_CANNOT_MAKE;
  platform::SetLastError(ERROR_SUCCESS);
  return ERROR_SUCCESS;
}

DWORD CHttpDownloadJob::CreateParentDirectory(std::string_view file) {
  if (file.empty()) return ERROR_INVALID_PARAMETER;
  if (file.size() >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
  // The folder runs through the last separator or colon: "dir\file.txt" gives "dir\"; a bare name
  // gives an empty folder, which CreateDirectories refuses unless it already tests as a directory.
  std::size_t cut = 0;
  for (std::size_t i = 0; i < file.size(); ++i) {
    if (platform::fs::IsSeparator(file[i]) || file[i] == ':') cut = i + 1;
  }
  const std::string_view folder = file.substr(0, cut);
  if (PathIsDirectory(folder)) return ERROR_SUCCESS;
  return CreateDirectories(folder);
}
