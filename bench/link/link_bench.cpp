// Packets per second through the view's link to a loopback echo peer and
// back, beside a minimal Boost.Asio client doing the same framing against the
// same peer. Batches of 64 packets are in flight at once. Three ways:
//
//  - without the page: the host method sendPacket called directly, the
//    link's framing, write and read on its network thread, each packet
//    logged both ways as the viewer does, and the command queue's call of
//    onPacketReceived on this thread, with its conversion from code page 949
//    to UTF-8, answered by a stand-in for the browser (no page, no script);
//  - the Asio client: one connection, writes and reads on one thread, lines
//    cut as the link cuts them, nothing logged or converted;
//  - through the page (in a build with the browser, on a display): a page in
//    WebKit calls window.external.sendPacket for each packet and receives it
//    in onPacketReceived, so each packet also costs the two calls across the
//    page channel (page to viewer, viewer to page). Without a display and
//    without Xvfb this figure is skipped.
//
// The ways take turns, one run of 3,200 packets each per round; prints the
// ratios of packets per second, round by round (minimum, median, maximum).
//
// Then large frames: one packet at a time of 1, 4, 8 and 12 MiB and of the
// largest the link takes (its frame, end included, fills the read buffer),
// there and back, through the link without the page and through the Asio
// client in turns; prints each side's time a packet, its time a MiB (flat
// when the cost grows in step with the frame) and their ratio.
//
// `--rounds N` sets the number of rounds; `--without-page` leaves the page
// out (for a profile of the link alone); `--frames` runs the large frames
// only, `--packets` the packets only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "ChildView.h"
#include "Config.h"
#include "HtmlCommand.h"
#include "Interleaved.h"
#include "NetworkClient.h"
#include "Utilities.h"
#include "platform/codepage.h"
#include "platform/fake_browser.h"
#include "platform/settings.h"
#include "platform/window.h"
#if EXAMORA_LINK_BENCH_WITH_PAGE
#include "BrowserHarness.h"
#include "HostDispatch.h"
#endif

namespace {

constexpr int kBatch = 64;
constexpr int kBatchesPerRun = 50;
constexpr int kPacketsPerRun = kBatch * kBatchesPerRun;
constexpr auto kBatchTimeout = std::chrono::seconds(30);

// A JSON packet of the usual size, with Korean text in code page 949.
const std::string kPacket =
    "{\"actionType\":\"request\",\"action\":\"save_answer\",\"seatNo\":12,\"suno\":\"20240001\","
    "\"answers\":[1,3,2,4,1,1,2,3,4,2,1,3,2,4,1,1,2,3,4,2],\"memo\":\"\xC7\xD1\xB1\xDB \xB4\xE4\xBE\xC8\"}";

// The large packets: text of the usual kind repeated, as a proctor's PC that
// sends a whole exam in one packet would.
std::string LargePacket(std::size_t size) {
  std::string packet;
  packet.reserve(size);
  while (packet.size() < size) packet += kPacket;
  packet.resize(size);
  return packet;
}

constexpr std::size_t kMiB = 1 << 20;
const std::size_t kFrameSizes[] = {1 * kMiB, 4 * kMiB, 8 * kMiB, 12 * kMiB, CNetworkClient::kMaxReadBuffer - 4};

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
  EchoPeer(const EchoPeer&) = delete;
  EchoPeer& operator=(const EchoPeer&) = delete;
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
  // The daily log, which the large packets make long.
  void RemoveLog() const {
    std::error_code ignored;
    std::filesystem::remove_all(folder_ + "/log", ignored);
  }
  ~TemporaryProgramFolder() {
    platform::GetSettings().programFile.clear();
    ResetModulePathForTesting();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  TemporaryProgramFolder(const TemporaryProgramFolder&) = delete;
  TemporaryProgramFolder& operator=(const TemporaryProgramFolder&) = delete;

 private:
  std::string folder_;
};

bool Wait(const std::function<bool()>& done) { return platform::WaitServingMessages(done, kBatchTimeout); }

// The view's link with a stand-in for the browser that counts the page calls.
class LinkWithoutPage {
 public:
  bool Start() {
    auto fake = std::make_unique<platform::FakeBrowserControl>();
    browser_ = fake.get();
    view_ = std::make_unique<CChildView>(std::move(fake));
    view_->Create(nullptr);
    browser_->hasDocument = true;
    browser_->Define("onConnect", [this](const std::vector<std::string>&) { return ++connected_, true; });
    browser_->Define("onPacketReceived", [this](const std::vector<std::string>& args) {
      lastSize_ = args.empty() ? 0 : args[0].size();
      return ++received_, true;
    });
    CConfig::GetInstance()->serverPort = peer_.Port();
    view_->connect("127.0.0.1");
    return Wait([this] { return connected_ == 1; });
  }

  bool Run() {
    for (int batch = 0; batch < kBatchesPerRun; ++batch) {
      received_ = 0;
      for (int i = 0; i < kBatch; ++i) view_->sendPacket(kPacket);
      if (!Wait([this] { return received_ == kBatch; })) return false;
      browser_->ClearCalls();
    }
    return true;
  }

  // One packet there and back; the page must get it whole (utf8Size: its
  // length in UTF-8, as the page gets it).
  bool RunOne(const std::string& packet, std::size_t utf8Size) {
    received_ = 0;
    view_->sendPacket(packet);
    const bool whole = Wait([this] { return received_ == 1; }) && lastSize_ == utf8Size;
    browser_->ClearCalls();
    if (!whole) std::fprintf(stderr, "the link lost the %zu-byte packet\n", packet.size());
    return whole;
  }

  ~LinkWithoutPage() {
    view_.reset();
    while (CHtmlCommand* left = g_commandQueue.Pop()) delete left;
  }

 private:
  EchoPeer peer_;
  platform::FakeBrowserControl* browser_ = nullptr;
  std::unique_ptr<CChildView> view_;
  int connected_ = 0;
  int received_ = 0;
  std::size_t lastSize_ = 0;
};

// The least a client with the same framing does.
class AsioClient {
 public:
  bool Start() {
    boost::system::error_code error;
    socket_.connect({boost::asio::ip::make_address_v4("127.0.0.1"), peer_.Port()}, error);
    return !error;
  }

  bool Run() {
    boost::system::error_code error;
    const std::string frame = kPacket + "\r\n\r\n";
    for (int batch = 0; batch < kBatchesPerRun && !error; ++batch) {
      for (int i = 0; i < kBatch; ++i) boost::asio::write(socket_, boost::asio::buffer(frame), error);
      // One line per read, as the link takes them; lines of 3 bytes or less
      // (the frame end's leftover) are not packets.
      int packets = 0;
      while (packets < kBatch && !error) {
        boost::asio::read_until(socket_, buffer_, "\r\n\r\n", error);
        if (error) break;
        const auto data = buffer_.data();
        const auto begin = boost::asio::buffers_begin(data);
        const auto lf = std::find(begin, boost::asio::buffers_end(data), '\n');
        std::string line(begin, lf);
        buffer_.consume(line.size() + 1);
        if (!line.empty()) line.pop_back();
        if (line.size() > 3) {
          volatile char first = line[0];
          (void)first;
          ++packets;
        }
      }
    }
    if (error) std::fprintf(stderr, "Asio client: %s\n", error.message().c_str());
    return !error;
  }

  // One packet there and back, its line taken as the link takes it. The
  // write and the read run together (the echo comes back while the frame is
  // still being written; a frame larger than the sockets' buffers would stall
  // a write that waits for its end before reading).
  bool RunOne(const std::string& frame, std::size_t packetSize) {
    // What the packets left of their last frame's end is no line of this one.
    buffer_.consume(buffer_.size());
    boost::system::error_code writeError, readError;
    boost::asio::async_write(socket_, boost::asio::buffer(frame),
                             [&](const boost::system::error_code& error, std::size_t) { writeError = error; });
    boost::asio::async_read_until(socket_, buffer_, "\r\n\r\n",
                                  [&](const boost::system::error_code& error, std::size_t) { readError = error; });
    io_.restart();
    io_.run();
    if (writeError || readError) {
      std::fprintf(stderr, "Asio client: %s\n", (writeError ? writeError : readError).message().c_str());
      return false;
    }
    const auto data = buffer_.data();
    const auto begin = boost::asio::buffers_begin(data);
    const auto lf = std::find(begin, boost::asio::buffers_end(data), '\n');
    std::string line(begin, lf);
    buffer_.consume(buffer_.size());
    if (!line.empty()) line.pop_back();
    return line.size() == packetSize;
  }

 private:
  EchoPeer peer_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_{io_};
  boost::asio::streambuf buffer_;
};

#if EXAMORA_LINK_BENCH_WITH_PAGE

const char kPage[] = R"(
var expected = 0, received = 0;
function burst(n, packet) {
  expected = +n;
  received = 0;
  for (var i = 0; i < expected; i++) window.external.sendPacket(packet);
}
function onConnect(local) { window.external.benchReport('connected'); }
function onConnectError(text) { window.external.benchReport('error'); }
function onPacketReceived(packet) { if (++received == expected) window.external.benchReport('batch'); }
function onDisconnect() { window.external.benchReport('disconnect'); }
)";

// The view's own host, with one more method through which the page tells
// the benchmark that a batch is back (one call per batch, not per packet).
class ReportingHost : public platform::IBrowserEvents {
 public:
  explicit ReportingHost(std::unique_ptr<platform::IBrowserEvents> inner) : inner_(std::move(inner)) {}

  std::vector<std::string> ExternalMethods() const override {
    auto names = inner_->ExternalMethods();
    names.emplace_back("benchReport");
    return names;
  }
  platform::ExternalResult OnExternalCall(const std::string& method,
                                          const std::vector<platform::ScriptValue>& args) override {
    if (method != "benchReport") return inner_->OnExternalCall(method, args);
    const std::string what = args.empty() ? std::string() : args[0].text;
    if (what == "connected") ++connected;
    if (what == "batch") ++batches;
    if (what == "error" || what == "disconnect") failed = true;
    return platform::ExternalResult::Value(platform::ScriptValue::Undefined());
  }
  bool OnBeforeNavigate(const std::string& url) override { return inner_->OnBeforeNavigate(url); }
  bool OnShowContextMenu(int kind) override { return inner_->OnShowContextMenu(kind); }
  bool OnTranslateAccelerator(UINT message, UINT virtualKey) override {
    return inner_->OnTranslateAccelerator(message, virtualKey);
  }
  void OnBrowserError(const std::string& text) override { inner_->OnBrowserError(text); }
  void OnPageProcessEnded(const std::string& reason) override { inner_->OnPageProcessEnded(reason); }

  int connected = 0;
  int batches = 0;
  bool failed = false;

 private:
  std::unique_ptr<platform::IBrowserEvents> inner_;
};

// The view over WebKit with a page that sends and receives the packets.
class LinkThroughPage {
 public:
  // False (with the reason printed) when there is no display to run on.
  bool Start() {
    try {
      harness_ = std::make_unique<bridgetest::BrowserHarness>();
    } catch (const std::exception& error) {
      std::printf("through the page: skipped (%s; it needs a display or Xvfb)\n", error.what());
      return false;
    }
    control_ = harness_->Control();
    view_ = std::make_unique<CChildView>(harness_->Release());
    view_->Create(nullptr);
    host_ = std::make_unique<ReportingHost>(MakeBrowserHost(*view_));
    control_->SetEvents(host_.get());
    if (!harness_->LoadAndWait(harness_->WritePage("link.html", bridgetest::FixturePage(kPage)))) {
      std::printf("through the page: skipped (the page did not load)\n");
      return false;
    }
    CConfig::GetInstance()->serverPort = peer_.Port();
    view_->connect("127.0.0.1");
    if (!Wait([this] { return host_->connected == 1 || host_->failed; }) || host_->failed) {
      std::printf("through the page: skipped (the page's link did not connect)\n");
      return false;
    }
    return true;
  }

  bool Run() {
    for (int batch = 0; batch < kBatchesPerRun; ++batch) {
      const int before = host_->batches;
      if (!view_->CallScriptFunction("burst", {std::to_string(kBatch), kPacket})) return false;
      if (!Wait([&] { return host_->batches > before || host_->failed; }) || host_->failed) return false;
    }
    return true;
  }

  ~LinkThroughPage() {
    if (view_) {
      platform::DestroyWindow(view_->GetSafeHwnd());
      control_->SetEvents(nullptr);
      view_.reset();
    }
    harness_.reset();
    while (CHtmlCommand* left = g_commandQueue.Pop()) delete left;
  }

 private:
  EchoPeer peer_;
  std::unique_ptr<bridgetest::BrowserHarness> harness_;
  platform::WebKitBrowserControl* control_ = nullptr;
  std::unique_ptr<CChildView> view_;
  std::unique_ptr<ReportingHost> host_;
};

#endif

}  // namespace

// Each large size in turn, the link and the Asio client taking turns.
bool RunFrames(LinkWithoutPage& link, AsioClient& asio, const TemporaryProgramFolder& program, int rounds) {
  for (const std::size_t size : kFrameSizes) {
    const std::string packet = LargePacket(size);
    const std::string frame = packet + "\r\n\r\n";
    const std::size_t utf8Size = platform::AnsiToUtf8(packet).size();
    std::vector<bench::Contender> contenders = {
        {"link", [&](int) { return link.RunOne(packet, utf8Size); }, [&](int) { program.RemoveLog(); }},
        {"Asio", [&](int) { return asio.RunOne(frame, packet.size()); }, {}},
    };
    const auto seconds = bench::RunInterleaved(contenders, rounds);
    if (seconds.empty()) return false;
    const double mib = static_cast<double>(size) / kMiB;
    const bench::Spread linkTime = bench::SpreadOf(seconds[0]);
    const bench::Spread asioTime = bench::SpreadOf(seconds[1]);
    const bench::Spread ratio = bench::SpreadOf(bench::Ratios(seconds[0], seconds[1]));
    std::printf("packet of %zu bytes (%.2f MiB): link %.1f ms (%.1f ms/MiB; min %.1f max %.1f ms), Asio %.1f ms "
                "(%.1f ms/MiB); time ratio link / Asio min %.2f median %.2f max %.2f (%zu rounds)\n",
                size, mib, linkTime.median * 1000, linkTime.median * 1000 / mib, linkTime.min * 1000,
                linkTime.max * 1000, asioTime.median * 1000, asioTime.median * 1000 / mib, ratio.min, ratio.median,
                ratio.max, seconds[0].size());
    std::fflush(stdout);
  }
  return true;
}

bool HasFlag(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], flag) == 0) return true;
  }
  return false;
}

int main(int argc, char** argv) {
  const int rounds = bench::RoundsFromArguments(argc, argv, 9);
  const bool withoutPage = HasFlag(argc, argv, "--without-page");
  const bool framesOnly = HasFlag(argc, argv, "--frames");
  const bool packetsOnly = HasFlag(argc, argv, "--packets");
  TemporaryProgramFolder program;
  LinkWithoutPage link;
  AsioClient asio;
  if (!link.Start() || !asio.Start()) {
    std::fprintf(stderr, "no connection to the echo peer\n");
    return 1;
  }
  if (framesOnly) return RunFrames(link, asio, program, rounds) ? 0 : 1;
  std::vector<bench::Contender> contenders = {
      {"link without the page", [&](int) { return link.Run(); }, {}},
      {"Asio client", [&](int) { return asio.Run(); }, {}},
  };
#if EXAMORA_LINK_BENCH_WITH_PAGE
  LinkThroughPage page;
  if (!withoutPage && page.Start()) contenders.push_back({"link through the page", [&](int) { return page.Run(); }, {}});
#endif
  const auto seconds = bench::RunInterleaved(contenders, rounds);
  if (seconds.empty()) return 1;
  bench::PrintRateComparison("packets", "packets/s", kPacketsPerRun, "link without the page", seconds[0],
                             "Asio client", seconds[1]);
  if (seconds.size() > 2) {
    bench::PrintRateComparison("packets", "packets/s", kPacketsPerRun, "link through the page", seconds[2],
                               "Asio client", seconds[1]);
  }
  (void)withoutPage;
  if (packetsOnly) return 0;
  return RunFrames(link, asio, program, rounds) ? 0 : 1;
}
