#include "NetworkClient.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "ChildView.h"
#include "EventLog.h"
#include "GlobalLock.h"
#include "HtmlCommand.h"
#include "platform/codepage.h"
#include "platform/error.h"

namespace {

constexpr std::string_view kFrameEnd = "\r\n\r\n";
constexpr std::string_view kReceivedPrefix = "Packet Received: ";
constexpr std::string_view kWrittenPrefix = "Packet Write Successfully: ";
// Before a read, the bytes not consumed yet (an unfinished frame) move to
// the front of the buffer when they are few (so that small frames keep to
// the buffer's first, warm pages) or when less than this is left behind
// them. An unfinished frame moves at most once: it then begins at the front.
constexpr std::size_t kMinReadRoom = 64 * 1024;

std::atomic<std::int64_t> g_connectDeadlineMs{CNetworkClient::kConnectDeadline.count()};

struct SystemError {
  long code;
  std::string text;
};

// The error number and text as Windows gives them for a socket error: Winsock
// numbering, the system's wording in the ANSI code page, without the final
// line break and full stop (the socket library drops them).
SystemError DescribeError(const boost::system::error_code& error) {
  SystemError result{error.value(), {}};
  if (error.category() == boost::system::system_category() ||
      error.category() == boost::system::generic_category()) {
    const DWORD code = platform::SocketErrnoToWin32(error.value());
    result = {static_cast<long>(code), platform::FormatSocketMessage(code)};
  } else if (error == boost::asio::error::not_found) {
    // The read buffer filled up without a frame end.
    result = {static_cast<long>(platform::WSAENOBUFS), platform::FormatSocketMessage(platform::WSAENOBUFS)};
  }
  if (result.text.empty()) result.text = platform::Utf8ToAnsi(error.message());
  while (!result.text.empty() && (result.text.back() == '\n' || result.text.back() == '\r')) result.text.pop_back();
  if (!result.text.empty() && result.text.back() == '.') result.text.pop_back();
  return result;
}

void LogError(const SystemError& described) {
  WriteEventLog({}, "NW Error",
                "Error No: " + std::to_string(described.code) + " Error Message: " + described.text);
}

// Page calls go through the command queue; the message is posted even when
// no command could be made.
void QueueCommand(CHtmlCommand* command, HWND window) noexcept {
  try {
    g_commandQueue.Push(command, window);
  } catch (...) {
  }
}

void QueueCall(CChildView* owner, HWND window, const char* function, std::string argument) noexcept {
  CHtmlCommand* command = nullptr;
  try {
    // Moved, not copied: a packet's text may be megabytes long.
    std::vector<std::string> arguments;
    arguments.push_back(std::move(argument));
    command = new CJavascriptCommand(owner, std::string(function), std::move(arguments));
  } catch (...) {
    command = nullptr;
  }
  QueueCommand(command, window);
}

void QueueScript(CChildView* owner, HWND window, const char* script) noexcept {
  CHtmlCommand* command = nullptr;
  try {
    command = new CJavascriptCommand(owner, std::string(script));
  } catch (...) {
    command = nullptr;
  }
  QueueCommand(command, window);
}

// Keep-alive as the proctor's PC expects it: probes after 3 s idle, every 3 s,
// 10 of them (Windows' count) before the connection is given up.
bool SetKeepAlive(boost::asio::ip::tcp::socket& socket) {
  boost::system::error_code error;
  socket.set_option(boost::asio::socket_base::keep_alive(true), error);
  if (error) return false;
  const int fd = socket.native_handle();
  const int idle = 3, interval = 3, count = 10;
  return ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 &&
         ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0 &&
         ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) == 0;
}

}  // namespace

CNetworkClient::CNetworkClient(boost::asio::io_context& ioService, CChildView* owner)
    : ioService(ioService),
      socket(ioService),
      owner(owner),
      ownerWindow(owner ? owner->GetSafeHwnd() : nullptr),
      connectTimer(ioService) {}

CNetworkClient::~CNetworkClient() {
  boost::system::error_code ignored;
  connectTimer.cancel(ignored);
  writeBuffer.clear();
  sendQueue.clear();
  socket.close(ignored);
}

void CNetworkClient::SetConnectDeadlineForTesting(std::chrono::milliseconds deadline) {
  g_connectDeadlineMs = deadline.count() > 0 ? deadline.count() : kConnectDeadline.count();
}

void CNetworkClient::Connect(const boost::asio::ip::tcp::endpoint& endpoint) {
  connecting = true;
  // Opens the socket for the endpoint's family; when that fails, the handler
  // runs with the error.
  socket.async_connect(endpoint, [this](const boost::system::error_code& error) { OnConnect(error); });
  {
    std::lock_guard<CCriticalSection> lock(g_globalLock);
    open = socket.is_open();
  }
  connectTimer.expires_after(std::chrono::milliseconds(g_connectDeadlineMs.load()));
  connectTimer.async_wait([this](const boost::system::error_code& error) { OnConnectDeadline(error); });
}

void CNetworkClient::AbandonAttempt(const boost::system::error_code& error) {
  attemptError = error;
  boost::system::error_code ignored;
  connectTimer.cancel(ignored);
  CloseSocket();
}

bool CNetworkClient::IsOpen() const {
  std::lock_guard<CCriticalSection> lock(g_globalLock);
  return open;
}

void CNetworkClient::Close() {
  {
    std::lock_guard<CCriticalSection> lock(g_globalLock);
    if (!open) return;
    open = false;
    // While the socket is open an operation of it is pending (or its handler
    // runs), so the service is still running and will run the close.
    if (!ioService.stopped()) {
      boost::asio::post(ioService, [this] { CloseSocket(); });
      return;
    }
  }
  // The service was stopped with the view: no network thread touches the
  // socket any more.
  CloseSocket();
}

void CNetworkClient::CloseSocket() noexcept {
  try {
    std::lock_guard<CCriticalSection> lock(g_globalLock);
    open = false;
  } catch (...) {
  }
  boost::system::error_code ignored;
  socket.close(ignored);
}

void CNetworkClient::Send(std::string_view packet) {
  // The one copy of the packet: its success log line and its frame, made
  // outside the lock (and dropped below when the socket is not open).
  std::string frame;
  frame.reserve(kWrittenPrefix.size() + packet.size() + kFrameEnd.size());
  frame.append(kWrittenPrefix).append(packet).append(kFrameEnd);
  std::lock_guard<CCriticalSection> lock(g_globalLock);
  if (!open || ioService.stopped()) return;
  sendQueue.push_back(std::move(frame));
  // The write itself starts on the network thread, which owns the socket.
  // Posted under the lock, while the socket is still open, so the service
  // cannot run out of work before it runs.
  if (sendQueue.size() == 1) boost::asio::post(ioService, [this] { StartWrite(); });
}

void CNetworkClient::StartWrite() {
  try {
    {
      // The front stays queued, emptied, until its write has ended.
      std::lock_guard<CCriticalSection> lock(g_globalLock);
      if (sendQueue.empty()) return;
      writeBuffer = std::move(sendQueue.front());
      sendQueue.front().clear();
    }
    boost::asio::async_write(socket,
                             boost::asio::buffer(writeBuffer.data() + kWrittenPrefix.size(),
                                                 writeBuffer.size() - kWrittenPrefix.size()),
                             [this](const boost::system::error_code& error, std::size_t bytes) {
                               OnWrite(error, bytes);
                             });
  } catch (...) {
    CloseSocket();
  }
}

bool CNetworkClient::FindFrameEnd() {
  if (frameEnd != 0) return true;
  if (!readBuffer) return false;
  searchFrom = std::max(searchFrom, readBegin);
  const std::string_view unsearched(readBuffer.get() + searchFrom, readEnd - searchFrom);
  const std::size_t at = unsearched.find(kFrameEnd);
  if (at == std::string_view::npos) {
    // The last three bytes may begin a frame end that the next bytes finish.
    searchFrom = std::max(readBegin, readEnd < kFrameEnd.size() ? std::size_t{0} : readEnd - (kFrameEnd.size() - 1));
    return false;
  }
  frameEnd = searchFrom + at + kFrameEnd.size();
  return true;
}

void CNetworkClient::StartRead() {
  // While the buffer holds the end of the frame of the next line, that line
  // completes at once, after whatever else the service has ready (a close,
  // a write): a frame of many lines costs time in its length only.
  if (FindFrameEnd()) {
    boost::asio::post(ioService, [this] {
      OnRead(socket.is_open() ? boost::system::error_code() : boost::asio::error::operation_aborted);
    });
    readPending = true;
    return;
  }
  if (!readBuffer) readBuffer.reset(new char[kMaxReadBuffer]);
  if (readBegin == readEnd) {
    readBegin = readEnd = searchFrom = 0;
  } else if (readBegin > 0 && (readEnd - readBegin <= kMinReadRoom || kMaxReadBuffer - readEnd < kMinReadRoom)) {
    std::memmove(readBuffer.get(), readBuffer.get() + readBegin, readEnd - readBegin);
    readEnd -= readBegin;
    searchFrom -= readBegin;
    readBegin = 0;
  }
  if (readEnd == kMaxReadBuffer) {
    // The whole buffer is one frame without its end.
    boost::asio::post(ioService, [this] { OnRead(boost::asio::error::not_found); });
    readPending = true;
    return;
  }
  socket.async_read_some(boost::asio::buffer(readBuffer.get() + readEnd, kMaxReadBuffer - readEnd),
                         [this](const boost::system::error_code& error, std::size_t bytes) {
                           OnReceive(error, bytes);
                         });
  readPending = true;
}

void CNetworkClient::OnReceive(const boost::system::error_code& error, std::size_t bytes) {
  if (!error) readEnd += bytes;
  OnRead(error);
}

void CNetworkClient::OnConnectDeadline(const boost::system::error_code& error) {
  if (error || !connecting) return;
  attemptError = boost::asio::error::timed_out;
  CloseSocket();
}

void CNetworkClient::OnConnect(const boost::system::error_code& connectError) {
  connecting = false;
  boost::system::error_code ignored;
  connectTimer.cancel(ignored);
  boost::system::error_code error = attemptError ? attemptError : connectError;
  // Closed from the UI thread while the completion was on its way.
  if (!error && !socket.is_open()) error = boost::asio::error::operation_aborted;
  try {
    if (!error) {
      if (!SetKeepAlive(socket)) {
        WriteEventLog({}, "NW Error", "Failed to set keep alive timeout on TCP socket!");
      }
      StartRead();
      boost::system::error_code endpointError;
      const auto local = socket.local_endpoint(endpointError);
      QueueCall(owner, ownerWindow, "onConnect", endpointError ? std::string() : local.address().to_string());
      WriteEventLog({}, "NW Event", "Connected to server");
    } else {
      CloseSocket();
      ReportConnectError(owner, ownerWindow, error);
    }
  } catch (...) {
    CloseSocket();
  }
}

void CNetworkClient::ReportConnectError(CChildView* owner, HWND ownerWindow,
                                        const boost::system::error_code& error) {
  const SystemError described = DescribeError(error);
  QueueCall(owner, ownerWindow, "onConnectError", described.text);
  LogError(described);
}

void CNetworkClient::OnWrite(const boost::system::error_code& error, std::size_t /*bytes*/) {
  try {
    // "Packet Write Successfully: ", the packet and its frame end.
    const std::string written = std::move(writeBuffer);
    writeBuffer.clear();
    const std::string_view packet =
        written.size() < kWrittenPrefix.size() + kFrameEnd.size()
            ? std::string_view()
            : std::string_view(written).substr(kWrittenPrefix.size(),
                                               written.size() - kWrittenPrefix.size() - kFrameEnd.size());
    if (!error) {
      bool more = false;
      {
        std::lock_guard<CCriticalSection> lock(g_globalLock);
        if (!sendQueue.empty()) sendQueue.pop_front();
        more = !sendQueue.empty();
      }
      if (more) StartWrite();
      WriteEventLog({}, "NW Monitor", std::string_view(written).substr(0, kWrittenPrefix.size() + packet.size()));
    } else {
      // The pending read fails on the closed socket and tells the page.
      CloseSocket();
      {
        std::lock_guard<CCriticalSection> lock(g_globalLock);
        sendQueue.clear();
      }
      WriteEventLog({}, "NW Error", "Packet Write Error: " + std::string(packet));
    }
  } catch (...) {
    CloseSocket();
  }
}

void CNetworkClient::OnRead(const boost::system::error_code& error) {
  readPending = false;
  try {
    if (!error) {
      // One line per completion once its frame's end is in the buffer: the
      // bytes up to the first LF, less their last byte (the CR). The frame
      // end holds an LF, so one is found.
      if (FindFrameEnd()) {
        const char* const begin = readBuffer.get() + readBegin;
        const char* const lf = static_cast<const char*>(std::memchr(begin, '\n', frameEnd - readBegin));
        std::size_t length = static_cast<std::size_t>(lf - begin);
        readBegin += length + 1;
        // Less than a frame end left of the frame is its last CR LF: an
        // empty line, never a packet. It goes at once, so that the cap on
        // the read buffer counts the next frame's own bytes only.
        if (frameEnd - readBegin < kFrameEnd.size() - 1) {
          readBegin = frameEnd;
          frameEnd = 0;
        }
        if (length > 0) --length;
        if (length > 3) {
          // The packet's one copy out of the buffer, behind its log line's
          // prefix.
          std::string text;
          text.reserve(kReceivedPrefix.size() + length);
          text.append(kReceivedPrefix).append(begin, length);
          DispatchPacket(std::move(text));
        }
      }
      StartRead();
    } else {
      if (error == boost::asio::error::eof) {
        WriteEventLog({}, "NW Event", "Connection closed");
      } else {
        LogError(DescribeError(error));
      }
      // Closed before the page hears of it, so that the page finds the link
      // closed and its connect from onDisconnect starts a new attempt.
      CloseSocket();
      QueueScript(owner, ownerWindow, "onDisconnect()");
    }
  } catch (...) {
    // Whatever failed, the link must not stay open without a read.
    if (!readPending) {
      CloseSocket();
      QueueScript(owner, ownerWindow, "onDisconnect()");
    }
  }
}

void CNetworkClient::DispatchPacket(std::string text) {
  // Texts reach the page and the log as zero-terminated strings.
  const std::size_t zero = text.find('\0', kReceivedPrefix.size());
  if (zero != std::string::npos) text.resize(zero);

  // The proctor's JSON carries the examinee's personal data between the
  // opening brace of "userInfo" and the key "implPlanId"; the log keeps
  // neither.
  const std::size_t userInfo = text.find("userInfo");
  const std::size_t implPlanId = text.find("implPlanId");
  if (userInfo != std::string::npos && implPlanId != std::string::npos && implPlanId > userInfo + 11) {
    std::string cut;
    cut.reserve(text.size() - (implPlanId - userInfo - 11));
    cut.append(text, 0, userInfo + 11).append(text, implPlanId);
    WriteEventLog({}, "NW Event", cut);
  } else {
    WriteEventLog({}, "NW Event", text);
  }
  // The page gets the whole packet: the prefix goes in place.
  text.erase(0, kReceivedPrefix.size());
  QueueCall(owner, ownerWindow, "onPacketReceived", std::move(text));
}
