// Host methods of the TCP link to the proctor's PC: connect, disconnect,
// isConnected, sendPacket, and the view's StopNetwork.
#include <atomic>
#include <boost/asio/ip/address.hpp>
#include <boost/system/error_code.hpp>
#include <cerrno>

#include "ChildView.h"
#include "Config.h"
#include "EventLog.h"
#include "HtmlCommand.h"
#include "NetworkClient.h"

namespace {

std::atomic<bool> g_failNextThreadStart{false};

// Runs the view's I/O service until it has no work left. A handler that
// throws must not end the thread: the service goes on with the next one.
void RunNetworkThread(boost::asio::io_context* ioService) {
  for (;;) {
    try {
      ioService->run();
      return;
    } catch (...) {
    }
  }
}

// The address text as a numeric IPv6 or IPv4 address; host names are not
// resolved.
bool ParseAddress(const std::string& text, boost::asio::ip::address& address) {
  boost::system::error_code error;
  const auto v6 = boost::asio::ip::make_address_v6(text, error);
  if (!error) {
    address = v6;
    return true;
  }
  const auto v4 = boost::asio::ip::make_address_v4(text, error);
  if (!error) {
    address = v4;
    return true;
  }
  return false;
}

}  // namespace

void FailNextNetworkThreadStartForTesting() { g_failNextThreadStart = true; }

void CChildView::connect(const std::string& addressArgument) {
  try {
    if (client && client->IsOpen()) return;
    // A closing viewer makes no new connection: the proctor would see the
    // examinee come back (and activate) just as the viewer ends.
    if (exitTimer != 0) {
      WriteEventLog(logPath, "NW Monitor", "Not connecting: the viewer is closing");
      return;
    }
    // The page's text ends at its first zero, as any host string does.
    const std::string addressText = addressArgument.substr(0, addressArgument.find('\0'));

    WriteEventLog(logPath, "NW Monitor", "Trying to connect server(" + addressText + ")");
    const auto port = static_cast<unsigned short>(CConfig::GetInstance()->serverPort & 0xFFFF);

    boost::asio::ip::address address;
    if (!ParseAddress(addressText, address)) {
      // The page hears of it as of any failed attempt, and retries as it
      // does after one; the previous client, service and thread stay.
      CNetworkClient::ReportConnectError(this, GetSafeHwnd(), boost::asio::error::invalid_argument);
      return;
    }

    // Nothing of the previous client may run any more: its socket is closed,
    // so its thread ends as soon as its last handler has returned. A service
    // stopped early may still hold completions for it; they run here, while
    // the client still exists.
    if (ioThread.joinable()) ioThread.join();
    if (client) {
      ioService.restart();
      ioService.poll();
    }
    delete client;
    client = nullptr;
    ioService.restart();

    client = new CNetworkClient(ioService, this);
    client->Connect(boost::asio::ip::tcp::endpoint(address, port));
    try {
      if (g_failNextThreadStart.exchange(false)) throw boost::thread_resource_error(EAGAIN, "thread");
      ioThread = boost::thread(RunNetworkThread, &ioService);
    } catch (...) {
      // No thread to run the attempt: it fails here, on this thread, and the
      // page hears onConnectError; a later connect starts afresh.
      client->AbandonAttempt(boost::system::error_code(ENOMEM, boost::system::system_category()));
      ioService.poll();
    }
  } catch (...) {
  }
}

void CChildView::disconnect() {
  try {
    if (client) client->Close();
  } catch (...) {
  }
}

BOOL CChildView::isConnected() {
  try {
    return client && client->IsOpen() ? TRUE : FALSE;
  } catch (...) {
    return FALSE;
  }
}

void CChildView::sendPacket(const std::string& text) {
  try {
    if (client) client->Send(std::string_view(text).substr(0, text.find('\0')));
  } catch (...) {
  }
}

void CChildView::StopNetwork() {
  try {
    ioService.stop();
  } catch (...) {
  }
  try {
    if (ioThread.joinable()) ioThread.join();
  } catch (...) {
  }
}
