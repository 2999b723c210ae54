// One file download at a time by HTTP GET into a local path, on two worker
// threads of the job (a monitor and a transfer), with progress and the end of
// the transfer reported to a window through two messages that the caller
// names, and every outcome a Win32 error code (0 = success).
//
//  - Progress message (when its id is not 0): sent from the transfer thread
//    after every chunk of 1024 bytes has been written, so the transfer waits
//    for the answer. wParam: the progress word (0); lParam: the percent done.
//    An answer of 0 cancels the download (ERROR_CANCELLED).
//  - Done message (when its id is not 0): posted from the transfer thread when
//    the transfer has ended. wParam: the result code; lParam: 1 when the body
//    was read to its end (the result is then 0), else 0.
//  - After Start returns 0 the outcome arrives only through the done message;
//    after any other code no message follows.
//  - Silent-end message (when set): a run that Start began but that ends
//    without its done message (the monitor could not start the transfer, or
//    let a cancelled transfer go) posts it instead, before the slot is given
//    back. wParam: the run's code; lParam: the done message it would have had.
//
// A stuck transfer is ended through the HTTP layer (its abort check and its
// receive time-out). A worker thread that still has not ended when it should
// have been terminated is let go instead: it keeps the job's shared state
// alive, does nothing more that anyone can see (no message, no result) and
// ends by itself; the job's memory never goes away under a running thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/http.h"
#include "platform/types.h"

class CHttpDownloadJob {
 public:
  // kind 1: after a chunk, value = percent, non-zero answer = go on;
  // kind 2: the final code.
  using Callback = std::function<int(int kind, DWORD value, DWORD userWord)>;
  // The request step: opens the URL on the session and gives the HTTP file
  // whose answer is read, or null with the thread's last error set. It may
  // throw platform::http::InternetException. The viewer's job opens the URL
  // with the reload and no-cache flags; the downloader brings its own step.
  using RequestStep = std::function<std::unique_ptr<platform::http::HttpFile>(
      platform::http::InternetSession& session, const std::string& url)>;

  static constexpr DWORD kOpenUrlFlags = platform::http::INTERNET_FLAG_RELOAD |
                                         platform::http::INTERNET_FLAG_NO_CACHE_WRITE |
                                         platform::http::INTERNET_FLAG_PRAGMA_NOCACHE;  // 0x84000100
  // The downloader's request flags; INTERNET_FLAG_SECURE is added for TLS.
  static constexpr DWORD kExplicitRequestFlags = kOpenUrlFlags | platform::http::INTERNET_FLAG_TRANSFER_BINARY;  // 0x84000102
  static constexpr DWORD kMaxUrlLength = 2084;  // INTERNET_MAX_URL_LENGTH
  static constexpr DWORD kBufferSize = 1024;

  CHttpDownloadJob();
  explicit CHttpDownloadJob(RequestStep requestStep);

  // The downloader's request step: the URL split into server, port and
  // object, an explicit connection and GET request, sent with the two lines
  // "USER_ID: <userId>" and "USER_PWD: <password>" (sent even when empty). TLS
  // is used when the scheme is https or the port is 443, so an https URL never
  // travels in plain text; the certificate is checked as for every request. A
  // URL that cannot be split fails with the last error 0 (the job then reports
  // ERROR_INVALID_PARAMETER).
  static RequestStep ExplicitRequest(std::string userId, std::string password);
  static std::string ExplicitRequestHeaders(const std::string& userId, const std::string& password);
  ~CHttpDownloadJob();
  CHttpDownloadJob(const CHttpDownloadJob&) = delete;
  CHttpDownloadJob& operator=(const CHttpDownloadJob&) = delete;

  // On the owner's UI thread; waits, serving that thread's messages, until
  // the running download (if any) has given the slot back.
  DWORD Start(const std::string& url, const std::string& localPath, HWND notifyWindow, UINT progressMessage,
              UINT doneMessage);
  // Cancels the running download and waits for its threads: 0, or
  // ERROR_TIMEOUT when a thread had to be let go.
  DWORD Stop();
  // Ends the job for good (Stop, then no further Start). Only the first call acts.
  void Close();

  void SetSilentEndMessage(UINT message);

  static DWORD CreateDirectories(std::string_view folder);
  static DWORD CreateParentDirectory(std::string_view file);

  // How long the monitor waits for a cancelled transfer before it lets it go
  // (first and second wait), and Stop's limit when no download runs.
  struct WaitLimits {
    std::chrono::milliseconds cancelFirst{10000};
    std::chrono::milliseconds cancelSecond{50000};
    std::chrono::milliseconds stopIdle{10000};
  };
  void SetWaitLimitsForTesting(const WaitLimits& limits);
  // Makes the next transfer thread fail to start, as when the system has no
  // resources left for one.
  static void FailNextTransferThreadStartForTesting();

 private:
  struct Worker;
  struct Event;
  struct TransferArgs;
  struct State;

  void WaitForSlot();
  static void MonitorThread(std::shared_ptr<State> state, std::shared_ptr<Worker> self);
  static void TransferThread(std::shared_ptr<State> state, std::shared_ptr<Worker> self, TransferArgs args);
  static DWORD Transfer(State& state, Worker& self, const TransferArgs& args);
  static int ContinueCheck(State* state, const Worker& self, int kind, DWORD value);
  static void Finish(State& state, const Worker& self, DWORD code);

  std::shared_ptr<State> state;
};
