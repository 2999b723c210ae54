// The link's reader on whatever a peer sends: bytes from a loopback peer, cut
// into frames at CR LF CR LF and into lines at LF, one line per completion.
// The first input byte sets the size of the pieces the peer writes (0: all at
// once); the rest is the stream. The page must get exactly the lines that a
// plain reading of the stream gives, then onDisconnect when the peer closes.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "HtmlCommand.h"
#include "NetworkClient.h"
#include "platform/settings.h"

namespace {

using boost::asio::ip::tcp;

// The lines the page should get: while a frame end lies ahead, the bytes up
// to the next LF, less their last byte; only lines longer than 3 bytes, each
// cut at its first zero byte.
std::vector<std::string> ExpectedPackets(std::string_view stream) {
  std::vector<std::string> packets;
  std::size_t at = 0;
  while (stream.find("\r\n\r\n", at) != std::string_view::npos) {
    const std::size_t lf = stream.find('\n', at);
    std::string line(stream.substr(at, lf - at));
    at = lf + 1;
    if (!line.empty()) line.pop_back();
    if (line.size() <= 3) continue;
    const std::size_t zero = line.find('\0');
    if (zero != std::string::npos) line.resize(zero);
    packets.push_back(std::move(line));
  }
  return packets;
}

struct Peer {
  Peer() : acceptor(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)) {}
  boost::asio::io_context io;
  tcp::acceptor acceptor;
};

void RunReady(boost::asio::io_context& io) {
  do {
    io.restart();
  } while (io.poll() > 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The event log goes to log/ beside the program's own file.
  platform::GetSettings().programFile = fuzzsupport::FreshFolder("program") + "/Examora";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Peer peer;
  static unsigned runs = 0;
  if (++runs % 1024 == 0) {
    std::error_code ignored;
    std::filesystem::remove_all(fuzzsupport::Scratch() + "/program/log", ignored);
  }
  if (size == 0) return 0;
  const std::size_t piece = data[0] == 0 ? size : data[0];
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);

  {
    CNetworkClient client(peer.io, nullptr);
    client.Connect(peer.acceptor.local_endpoint());
    tcp::socket sender(peer.io);
    peer.acceptor.accept(sender);
    RunReady(peer.io);
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      boost::asio::write(sender, boost::asio::buffer(stream.substr(at, piece)));
      RunReady(peer.io);
    }
    sender.close();
    peer.io.restart();
    peer.io.run_for(std::chrono::seconds(10));
    fuzzsupport::Check(peer.io.stopped(), "the link still waits after the peer closed");
    fuzzsupport::Check(!client.IsOpen(), "the link stays open after the peer closed");
  }

  std::vector<std::string> calls;
  std::vector<std::string> packets;
  while (CHtmlCommand* command = g_commandQueue.Pop()) {
    const auto* call = dynamic_cast<CJavascriptCommand*>(command);
    fuzzsupport::Check(call != nullptr, "a command that is no page call");
    if (call->Kind() == 0) {
      calls.push_back(call->Script());
    } else {
      calls.push_back(call->FunctionName());
      if (call->FunctionName() == "onPacketReceived") {
        fuzzsupport::Check(call->Arguments().size() == 1, "onPacketReceived without its one argument");
        packets.push_back(call->Arguments()[0]);
      }
    }
    delete command;
  }
  fuzzsupport::Check(calls.size() >= 2 && calls.front() == "onConnect" && calls.back() == "onDisconnect()",
                     "the page did not hear onConnect first and onDisconnect last");
  fuzzsupport::Check(calls.size() == packets.size() + 2, "page calls other than the packets");
  fuzzsupport::Check(packets == ExpectedPackets(stream), "the page got other lines than the stream holds");
  return 0;
}
