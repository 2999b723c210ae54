#include "NetworkClient.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <mutex>

#include "ChildView.h"
#include "EventLog.h"
#include "GlobalLock.h"
#include "HtmlCommand.h"
#include "platform/codepage.h"
#include "platform/error.h"

namespace {

constexpr char kFrameEnd[] = "\r\n\r\n";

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
    command = new CJavascriptCommand(owner, std::string(function), std::vector<std::string>{std::move(argument)});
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
      readBuffer(kMaxReadBuffer),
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

void CNetworkClient::Send(std::string packet) {
  std::lock_guard<CCriticalSection> lock(g_globalLock);
  if (!open || ioService.stopped()) return;
  sendQueue.push_back(std::move(packet));
  // The write itself starts on the network thread, which owns the socket.
  // Posted under the lock, while the socket is still open, so the service
  // cannot run out of work before it runs.
  if (sendQueue.size() == 1) boost::asio::post(ioService, [this] { StartWrite(); });
}

void CNetworkClient::StartWrite() {
  try {
    std::string packet;
    {
      std::lock_guard<CCriticalSection> lock(g_globalLock);
      if (sendQueue.empty()) return;
      packet = sendQueue.front();
    }
    writeBuffer.clear();
    writeBuffer.reserve(packet.size() + 4);
    writeBuffer.insert(writeBuffer.end(), packet.begin(), packet.end());
    writeBuffer.insert(writeBuffer.end(), kFrameEnd, kFrameEnd + 4);
    boost::asio::async_write(socket, boost::asio::buffer(writeBuffer),
                             [this](const boost::system::error_code& error, std::size_t bytes) {
                               OnWrite(error, bytes);
                             });
  } catch (...) {
    CloseSocket();
  }
}

void CNetworkClient::StartRead() {
  readPending = true;
  // While the buffer still holds the whole end of the frame that the last
  // read found, the next line completes at once without searching the
  // buffer again: a frame of many lines costs time in its length only.
  if (frameBytes >= sizeof kFrameEnd - 1) {
    boost::asio::post(ioService, [this] {
      if (socket.is_open()) {
        OnRead({}, frameBytes);
      } else {
        OnRead(boost::asio::error::operation_aborted, 0);
      }
    });
    return;
  }
  boost::asio::async_read_until(socket, readBuffer, kFrameEnd,
                                [this](const boost::system::error_code& error, std::size_t bytes) {
                                  OnRead(error, bytes);
                                });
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
    std::string packet;
    if (!error) {
      bool more = false;
      {
        std::lock_guard<CCriticalSection> lock(g_globalLock);
        if (!sendQueue.empty()) {
          packet = std::move(sendQueue.front());
          sendQueue.pop_front();
        }
        more = !sendQueue.empty();
      }
      if (more) StartWrite();
      WriteEventLog({}, "NW Monitor", "Packet Write Successfully: " + packet);
    } else {
      // The pending read fails on the closed socket and tells the page.
      CloseSocket();
      {
        std::lock_guard<CCriticalSection> lock(g_globalLock);
        if (!sendQueue.empty()) packet = std::move(sendQueue.front());
        sendQueue.clear();
      }
      WriteEventLog({}, "NW Error", "Packet Write Error: " + packet);
    }
  } catch (...) {
    CloseSocket();
  }
}

void CNetworkClient::OnRead(const boost::system::error_code& error, std::size_t bytes) {
  readPending = false;
  frameBytes = 0;
  try {
    if (!error) {
      // One line per completion: the bytes up to the first LF, less their
      // last byte (the CR). A frame end is in the buffer, so an LF is too.
      const auto data = readBuffer.data();
      const auto begin = boost::asio::buffers_begin(data);
      const auto end = boost::asio::buffers_end(data);
      const auto lf = std::find(begin, end, '\n');
      if (lf != end) {
        std::string line(begin, lf);
        const std::size_t consumed = line.size() + 1;
        readBuffer.consume(consumed);
        if (bytes > consumed) frameBytes = bytes - consumed;
        // Less than a frame end left of the frame is its last CR LF: an
        // empty line, never a packet. It goes at once, so that the cap on
        // the read buffer counts the next frame's own bytes only.
        if (frameBytes < sizeof kFrameEnd - 1) {
          readBuffer.consume(frameBytes);
          frameBytes = 0;
        }
        if (!line.empty()) line.pop_back();
        if (line.size() > 3) DispatchPacket(std::move(line));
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

void CNetworkClient::DispatchPacket(std::string packet) {
  // Texts reach the page and the log as zero-terminated strings.
  const std::size_t zero = packet.find('\0');
  if (zero != std::string::npos) packet.resize(zero);

  // The proctor's JSON carries the examinee's personal data between the
  // opening brace of "userInfo" and the key "implPlanId"; the log keeps
  // neither.
  std::string text = "Packet Received: " + packet;
  const std::size_t userInfo = text.find("userInfo");
  const std::size_t implPlanId = text.find("implPlanId");
  if (userInfo != std::string::npos && implPlanId != std::string::npos && implPlanId > userInfo + 11) {
    text.erase(userInfo + 11, implPlanId - userInfo - 11);
  }
  WriteEventLog({}, "NW Event", text);
  QueueCall(owner, ownerWindow, "onPacketReceived", std::move(packet));
}
