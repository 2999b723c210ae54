// Packets per second from the page to a loopback echo peer and back, through
// the view's link (sendPacket → peer → onPacketReceived via the command queue,
// each packet logged both ways as the viewer does), beside a minimal
// Boost.Asio client doing the same framing against the same peer. Batches of
// packets are in flight at once. Prints the ratio link / Asio at the end.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "ChildView.h"
#include "Config.h"
#include "HtmlCommand.h"
#include "Utilities.h"
#include "platform/fake_browser.h"
#include "platform/settings.h"
#include "platform/window.h"

namespace {

constexpr int kBatch = 64;

// A JSON packet of the usual size, with Korean text in code page 949.
const std::string kPacket =
    "{\"actionType\":\"request\",\"action\":\"save_answer\",\"seatNo\":12,\"suno\":\"20240001\","
    "\"answers\":[1,3,2,4,1,1,2,3,4,2,1,3,2,4,1,1,2,3,4,2],\"memo\":\"\xC7\xD1\xB1\xDB \xB4\xE4\xBE\xC8\"}";

// Echoes every byte back on the connection it has, one connection at a time.
class EchoPeer {
 public:
  EchoPeer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 8);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~EchoPeer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  unsigned short Port() const { return port_; }

 private:
  void Run() {
    while (!stop_) {
      pollfd entry{listener_, POLLIN, 0};
      if (::poll(&entry, 1, 50) <= 0) continue;
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      const int one = 1;
      ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      char buffer[65536];
      while (!stop_) {
        pollfd conn{connection, POLLIN, 0};
        if (::poll(&conn, 1, 50) <= 0) continue;
        const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        for (ssize_t sent = 0; sent < got;) {
          const ssize_t n = ::send(connection, buffer + sent, static_cast<std::size_t>(got - sent), MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += n;
        }
      }
      ::close(connection);
    }
  }
  int listener_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The viewer's program folder (and so its daily log) in a temporary folder.
class TemporaryProgramFolder {
 public:
  TemporaryProgramFolder() {
    std::string pattern = "/tmp/examora-link-bench-XXXXXX";
    folder_ = ::mkdtemp(pattern.data());
    std::FILE* program = std::fopen((folder_ + "/Examora").c_str(), "w");
    if (program) std::fclose(program);
    platform::GetSettings().programFile = folder_ + "/Examora";
    ResetModulePathForTesting();
  }
  ~TemporaryProgramFolder() {
    platform::GetSettings().programFile.clear();
    ResetModulePathForTesting();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

 private:
  std::string folder_;
};

void LinkRoundTrip(benchmark::State& state) {
  TemporaryProgramFolder program;
  EchoPeer peer;
  auto fake = std::make_unique<platform::FakeBrowserControl>();
  platform::FakeBrowserControl* browser = fake.get();
  CChildView view(std::move(fake));
  view.Create(nullptr);
  browser->hasDocument = true;
  int connected = 0, received = 0;
  browser->Define("onConnect", [&](const std::vector<std::string>&) { return ++connected, true; });
  browser->Define("onPacketReceived", [&](const std::vector<std::string>&) { return ++received, true; });
  CConfig::GetInstance()->serverPort = peer.Port();
  view.connect("127.0.0.1");
  if (!platform::WaitServingMessages([&] { return connected == 1; }, std::chrono::seconds(10))) {
    state.SkipWithError("no connection");
    return;
  }
  for (auto _ : state) {
    received = 0;
    for (int i = 0; i < kBatch; ++i) view.sendPacket(kPacket);
    if (!platform::WaitServingMessages([&] { return received == kBatch; }, std::chrono::seconds(30))) {
      state.SkipWithError("packets lost");
      break;
    }
    browser->ClearCalls();
  }
  state.counters["packets_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kBatch), benchmark::Counter::kIsRate);
}

void AsioRoundTrip(benchmark::State& state) {
  EchoPeer peer;
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code error;
  socket.connect({boost::asio::ip::make_address_v4("127.0.0.1"), peer.Port()}, error);
  if (error) {
    state.SkipWithError("no connection");
    return;
  }
  boost::asio::streambuf buffer;
  const std::string frame = kPacket + "\r\n\r\n";
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) boost::asio::write(socket, boost::asio::buffer(frame), error);
    // One line per read, as the link takes them; lines of 3 bytes or less
    // (the frame end's leftover) are not packets.
    int packets = 0;
    while (packets < kBatch && !error) {
      boost::asio::read_until(socket, buffer, "\r\n\r\n", error);
      const auto data = buffer.data();
      const auto begin = boost::asio::buffers_begin(data);
      const auto lf = std::find(begin, boost::asio::buffers_end(data), '\n');
      std::string line(begin, lf);
      buffer.consume(line.size() + 1);
      if (!line.empty()) line.pop_back();
      if (line.size() > 3) {
        benchmark::DoNotOptimize(line);
        ++packets;
      }
    }
    if (error) {
      state.SkipWithError(error.message().c_str());
      break;
    }
  }
  state.counters["packets_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kBatch), benchmark::Counter::kIsRate);
}

BENCHMARK(LinkRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(AsioRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

// Keeps each benchmark's packet rate for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto rate = run.counters.find("packets_per_second");
      if (!run.error_occurred && rate != run.counters.end()) rates[run.run_name.function_name] = rate->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto link = reporter.rates.find("LinkRoundTrip");
  const auto asio = reporter.rates.find("AsioRoundTrip");
  if (link != reporter.rates.end() && asio != reporter.rates.end() && asio->second > 0) {
    std::printf("link round trips: %.0f packets/s, Asio echo client: %.0f packets/s, ratio link / Asio: %.3f\n",
                link->second, asio->second, link->second / asio->second);
  }
  return 0;
}
