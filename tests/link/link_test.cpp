// The TCP link through the view's host methods, against a loopback peer that
// the tests drive, with a recording page in place of the browser.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "ChildView.h"
#include "Config.h"
#include "HtmlCommand.h"
#include "LoopbackPeer.h"
#include "NetworkClient.h"
#include "TestSupport.h"
#include "platform/codepage.h"
#include "platform/error.h"
#include "platform/fake_browser.h"
#include "platform/fake_msgbox.h"
#include "platform/window.h"

using namespace std::chrono_literals;
using linktest::LoopbackPeer;

namespace {

constexpr char kFrameEnd[] = "\r\n\r\n";

std::string Ansi(std::string_view utf8) { return platform::Utf8ToAnsi(utf8); }

// The system's text as the link words it: no final line break, no full stop.
std::string SystemText(DWORD code) {
  std::string text = platform::FormatSocketMessage(code);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

std::string ErrorLine(DWORD code) {
  return "Error No: " + std::to_string(code) + " Error Message: " + SystemText(code);
}

struct LogLine {
  std::string category;
  std::string text;
  bool operator==(const LogLine&) const = default;
};

std::ostream& operator<<(std::ostream& out, const LogLine& line) {
  return out << "[" << line.category << "] " << line.text;
}

// A client socket of this process whose peer listens on the port; -1 if none.
int FindSocketConnectedTo(unsigned short peerPort, unsigned short localPort) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_storage local{}, remote{};
    socklen_t localLength = sizeof local, remoteLength = sizeof remote;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteLength) != 0) {
      continue;
    }
    auto port = [](const sockaddr_storage& s) {
      return s.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6*>(&s)->sin6_port)
                                     : ntohs(reinterpret_cast<const sockaddr_in*>(&s)->sin_port);
    };
    if (port(local) == localPort && port(remote) == peerPort) return fd;
  }
  return -1;
}

int IntOption(int fd, int level, int name) {
  int value = -1;
  socklen_t length = sizeof value;
  ::getsockopt(fd, level, name, &value, &length);
  return value;
}

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view = testsupport::MakeFakeView(browser);
    CNetworkClient::SetConnectDeadlineForTesting(0ms);
  }

  void TearDown() override {
    view.reset();
    while (CHtmlCommand* left = g_commandQueue.Pop()) delete left;
    CNetworkClient::SetConnectDeadlineForTesting(0ms);
    // The link never asks the user anything: a box here is a failure (the
    // log's error box, say), reported instead of waiting for a click.
    for (const auto& box : boxes.Boxes()) {
      ADD_FAILURE() << "box: " << platform::AnsiToUtf8(box.caption) << ": " << platform::AnsiToUtf8(box.text);
    }
  }

  static void UsePort(int port) { CConfig::GetInstance()->serverPort = port; }

  // Connects the view to the peer and waits until the page has onConnect.
  void ConnectTo(LoopbackPeer& peer) {
    UsePort(peer.Port());
    const std::size_t before = browser->CallsOf("onConnect").size();
    view->connect(peer.Address());
    ASSERT_TRUE(peer.Accept());
    ASSERT_TRUE(WaitFor([&] { return browser->CallsOf("onConnect").size() > before; }));
  }

  static bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    return platform::WaitServingMessages(done, timeout);
  }

  bool WaitForCall(const std::string& name, std::size_t count = 1) {
    return WaitFor([&] { return browser->CallsOf(name).size() >= count; });
  }

  // The page's calls after the connection, as "name(arg)" texts.
  std::vector<std::string> CallTexts() const {
    std::vector<std::string> texts;
    for (const auto& call : browser->Calls()) {
      texts.push_back(call.isScript ? call.text : call.text + "(" + (call.args.empty() ? "" : call.args[0]) + ")");
    }
    return texts;
  }

  std::vector<std::string> Packets() const {
    std::vector<std::string> packets;
    for (const auto& call : browser->CallsOf("onPacketReceived")) packets.push_back(call.args.at(0));
    return packets;
  }

  // The lines of the daily log files, oldest first.
  std::vector<LogLine> Log() const {
    std::vector<std::string> files;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(program.Native("log"), ignored)) {
      files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    // "[category (YYYY-MM-DD hh:mm:ss)] text" and CR LF.
    std::vector<LogLine> lines;
    for (const auto& file : files) {
      const std::string content = testsupport::ReadFile(file);
      std::size_t start = 0;
      for (std::size_t end; (end = content.find("\r\n", start)) != std::string::npos; start = end + 2) {
        const std::string_view line(content.data() + start, end - start);
        const std::size_t close = line.find(")] ");
        if (line.empty() || line[0] != '[' || close == std::string_view::npos || close < 22 ||
            line.substr(close - 21, 2) != " (") {
          continue;
        }
        lines.push_back({std::string(line.substr(1, close - 22)), std::string(line.substr(close + 3))});
      }
    }
    return lines;
  }

  std::vector<std::string> LogTexts(const std::string& category) const {
    std::vector<std::string> texts;
    for (const auto& line : Log()) {
      if (line.category == category) texts.push_back(line.text);
    }
    return texts;
  }

  std::size_t CountLog(const std::string& category, const std::string& text) const {
    const auto lines = Log();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), LogLine{category, text}));
  }

  bool WaitForLog(const std::string& category, const std::string& text) {
    return WaitFor([&] { return CountLog(category, text) > 0; });
  }

  testsupport::ProgramFolder program;
  platform::fake::RecordingMessageBox boxes;
  platform::FakeBrowserControl* browser = nullptr;
  std::unique_ptr<CChildView> view;
};

// ---------------------------------------------------------------------------
// Connecting

class LinkConnectTest : public LinkTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(LinkConnectTest, ConnectsReportsTheLocalAddressAndCarriesCp949BothWays) {
  LoopbackPeer peer(GetParam());
  if (!peer.Listening()) GTEST_SKIP() << GetParam() << " is not available here";
  ASSERT_FALSE(view->isConnected());
  ConnectTo(peer);

  EXPECT_EQ(browser->CallsOf("onConnect")[0].args, std::vector<std::string>{GetParam()});
  EXPECT_TRUE(view->isConnected());
  ASSERT_TRUE(WaitForLog("NW Event", "Connected to server"));
  const auto log = Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), (LogLine{"NW Monitor", std::string("Trying to connect server(") + GetParam() + ")"}));
  EXPECT_EQ(CountLog("NW Error", "Failed to set keep alive timeout on TCP socket!"), 0u);

  // Keep-alive after 3 s idle, every 3 s, 10 probes.
  const int fd = FindSocketConnectedTo(peer.Port(), peer.RemotePort());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(IntOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 3);
  EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), 3);
  EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPCNT), 10);

  // "안녕" is B0 C8 B3 E7 in code page 949, on the wire both ways.
  const std::string cp949 = "{\"msg\":\"\xBE\xC8\xB3\xE7\"}";
  view->sendPacket(cp949);
  EXPECT_EQ(peer.ReadUntil([&](const std::string& got) { return got.size() >= cp949.size() + 4; }),
            cp949 + kFrameEnd);
  ASSERT_TRUE(peer.Send(peer.Received()));
  ASSERT_TRUE(WaitForCall("onPacketReceived"));
  EXPECT_EQ(Packets(), std::vector<std::string>{"{\"msg\":\"\xEC\x95\x88\xEB\x85\x95\"}"});
}

INSTANTIATE_TEST_SUITE_P(Loopback, LinkConnectTest, ::testing::Values("127.0.0.1", "::1"));

TEST_F(LinkTest, OnlyTheLow16BitsOfTheConfiguredPortCount) {
  LoopbackPeer peer;
  UsePort(65536 + peer.Port());
  view->connect("127.0.0.1");
  EXPECT_TRUE(peer.Accept());
  EXPECT_TRUE(WaitForCall("onConnect"));

  // The configured 99999 is port 34463.
  LoopbackPeer fixed("127.0.0.1", 34463);
  if (!fixed.Listening()) GTEST_SKIP() << "port 34463 is taken";
  view->disconnect();
  ASSERT_TRUE(WaitForCall("onDisconnect()"));
  UsePort(99999);
  view->connect("127.0.0.1");
  EXPECT_TRUE(fixed.Accept());
  EXPECT_TRUE(WaitForCall("onConnect", 2));
}

TEST_F(LinkTest, RefusedAttemptReportsWinsockNumberAndKoreanText) {
  UsePort(linktest::UnusedPort());
  view->connect("127.0.0.1");
  ASSERT_TRUE(WaitForCall("onConnectError"));
  EXPECT_EQ(browser->CallsOf("onConnectError")[0].args,
            std::vector<std::string>{"대상 컴퓨터에서 연결을 거부했으므로 연결하지 못했습니다"});
  EXPECT_TRUE(WaitForLog("NW Error", ErrorLine(platform::WSAECONNREFUSED)));
  EXPECT_FALSE(view->isConnected());
  EXPECT_EQ(CallTexts().size(), 1u);
}

// A listener whose accept queue is full drops the link's SYN, so the attempt
// hangs until the deadline.
struct HangingPeer {
  HangingPeer() : peer("127.0.0.1", 0, 0) {
    filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(peer.Port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    filled = ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~HangingPeer() { ::close(filler); }
  LoopbackPeer peer;
  int filler = -1;
  bool filled = false;
};

TEST_F(LinkTest, AnAttemptThatGetsNoAnswerEndsAtTheDeadlineAsTimedOut) {
  HangingPeer hanging;
  ASSERT_TRUE(hanging.filled);
  // Long enough that a busy machine still finds the attempt running.
  CNetworkClient::SetConnectDeadlineForTesting(3s);
  UsePort(hanging.peer.Port());
  view->connect("127.0.0.1");
  EXPECT_TRUE(view->isConnected());  // the socket is open while the attempt runs
  ASSERT_TRUE(WaitForCall("onConnectError"));
  EXPECT_EQ(browser->CallsOf("onConnectError")[0].args, std::vector<std::string>{platform::AnsiToUtf8(
                                                            SystemText(platform::WSAETIMEDOUT))});
  EXPECT_TRUE(WaitForLog("NW Error", ErrorLine(platform::WSAETIMEDOUT)));
  EXPECT_FALSE(view->isConnected());
}

TEST_F(LinkTest, ConnectWhileAnAttemptRunsOrWhileConnectedDoesNothing) {
  HangingPeer hanging;
  ASSERT_TRUE(hanging.filled);
  UsePort(hanging.peer.Port());
  view->connect("127.0.0.1");
  ASSERT_TRUE(view->isConnected());
  view->connect("127.0.0.1");
  view->connect("::1");
  EXPECT_EQ(LogTexts("NW Monitor").size(), 1u);

  // Closing the attempt aborts it; the page hears onConnectError.
  view->disconnect();
  EXPECT_FALSE(view->isConnected());
  ASSERT_TRUE(WaitForCall("onConnectError"));
  EXPECT_EQ(browser->CallsOf("onConnectError")[0].args,
            std::vector<std::string>{platform::AnsiToUtf8(SystemText(ERROR_OPERATION_ABORTED))});

  LoopbackPeer peer;
  ConnectTo(peer);
  ASSERT_TRUE(WaitForLog("NW Event", "Connected to server"));
  const auto callsBefore = CallTexts();
  const auto linesBefore = Log().size();
  view->connect("127.0.0.1");
  view->connect("not an address");
  EXPECT_FALSE(peer.Pending(200ms));
  platform::PumpMessages();
  EXPECT_EQ(CallTexts(), callsBefore);
  EXPECT_EQ(Log().size(), linesBefore);
  EXPECT_TRUE(view->isConnected());
}

TEST_F(LinkTest, UnparsableAddressIsLoggedAndReportedWithoutAnAttempt) {
  for (const char* address : {"server.example", "localhost", "", "127.0.0.256", "1.2.3", "::1::2"}) {
    SCOPED_TRACE(address);
    browser->ClearCalls();
    view->connect(address);
    ASSERT_TRUE(WaitForCall("onConnectError"));
    EXPECT_EQ(browser->CallsOf("onConnectError")[0].args,
              std::vector<std::string>{platform::AnsiToUtf8(SystemText(platform::WSAEINVAL))});
    EXPECT_FALSE(view->isConnected());
    EXPECT_EQ(CountLog("NW Monitor", std::string("Trying to connect server(") + address + ")"), 1u);
  }
  EXPECT_EQ(CountLog("NW Error", ErrorLine(platform::WSAEINVAL)), 6u);
  // A numeric address still connects afterwards.
  LoopbackPeer peer;
  ConnectTo(peer);
}

TEST_F(LinkTest, AThreadThatCannotStartFailsTheAttemptAndTheNextConnectWorks) {
  LoopbackPeer peer;
  UsePort(peer.Port());
  FailNextNetworkThreadStartForTesting();
  view->connect("127.0.0.1");
  EXPECT_FALSE(view->isConnected());
  ASSERT_TRUE(WaitForCall("onConnectError"));
  EXPECT_EQ(browser->CallsOf("onConnectError")[0].args,
            std::vector<std::string>{platform::AnsiToUtf8(SystemText(ERROR_NOT_ENOUGH_MEMORY))});
  EXPECT_TRUE(WaitForLog("NW Error", ErrorLine(ERROR_NOT_ENOUGH_MEMORY)));
  // The socket was opened and closed again: the peer may have seen it come
  // and go, but no page call follows.
  ConnectTo(peer);
  EXPECT_TRUE(view->isConnected());
}

// ---------------------------------------------------------------------------
// Receiving

struct FramingCase {
  const char* name;
  std::vector<std::string> segments;  // sent one by one
  std::vector<std::string> packets;   // as the page receives them (UTF-8)
  std::vector<std::string> logged;    // "Packet Received: %s" texts (ANSI)
};

void PrintTo(const FramingCase& c, std::ostream* out) { *out << c.name; }

class LinkFramingTest : public LinkTest, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(LinkFramingTest, PeerBytesBecomePagePacketsThenThePeerCloses) {
  const FramingCase& c = GetParam();
  LoopbackPeer peer;
  ConnectTo(peer);
  browser->ClearCalls();
  for (std::size_t i = 0; i < c.segments.size(); ++i) {
    ASSERT_TRUE(peer.Send(c.segments[i]));
    if (i + 1 < c.segments.size()) {
      // Lets the link see each segment alone; nothing of an unfinished frame
      // reaches the page.
      WaitFor([] { return false; }, 30ms);
    }
  }
  peer.Close();
  ASSERT_TRUE(WaitForCall("onDisconnect()"));
  std::vector<std::string> expected;
  for (const auto& packet : c.packets) expected.push_back("onPacketReceived(" + packet + ")");
  expected.push_back("onDisconnect()");
  EXPECT_EQ(CallTexts(), expected);
  EXPECT_FALSE(view->isConnected());

  std::vector<std::string> received;
  for (const auto& text : LogTexts("NW Event")) {
    if (text.rfind("Packet Received: ", 0) == 0) received.push_back(text.substr(17));
  }
  EXPECT_EQ(received, c.logged);
  EXPECT_EQ(LogTexts("NW Event").back(), "Connection closed");
}

const FramingCase kFramingCases[] = {
    {"OneFrame", {"ABCD\r\n\r\n"}, {"ABCD"}, {"ABCD"}},
    {"ThreeBytesAreTooFew", {"ABC\r\n\r\n"}, {}, {}},
    {"TwoFramesInOneSegment", {"ONE1\r\n\r\nTWO2\r\n\r\n"}, {"ONE1", "TWO2"}, {"ONE1", "TWO2"}},
    {"OneFrameOverSeveralSegments", {"SPL", "IT-FR", "AME\r", "\n\r", "\n"}, {"SPLIT-FRAME"}, {"SPLIT-FRAME"}},
    {"LinesOfAFrameAreSeparatePackets", {"LINE1\r\nLINE2\r\n\r\n"}, {"LINE1", "LINE2"}, {"LINE1", "LINE2"}},
    {"BareLineFeedCostsTheLastByte", {"ABCDE\nWXYZ\r\n\r\n"}, {"ABCD", "WXYZ"}, {"ABCD", "WXYZ"}},
    {"EmptyLinesAreDropped", {"\n\n\r\n\r\nABCD\r\n\r\n"}, {"ABCD"}, {"ABCD"}},
    {"ZeroByteCutsTheText", {std::string("AB\0CDEF\r\n\r\n", 11)}, {"AB"}, {"AB"}},
    {"WithoutFrameEndNothingIsDispatched", {"ABCD\r\nEFGH"}, {}, {}},
    {"Cp949Text", {"\xC7\xD1\xB1\xDB \xC6\xD0\xC5\xB6\r\n\r\n"}, {"한글 패킷"}, {"\xC7\xD1\xB1\xDB \xC6\xD0\xC5\xB6"}},
};

std::string FramingCaseName(const ::testing::TestParamInfo<FramingCase>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Frames, LinkFramingTest, ::testing::ValuesIn(kFramingCases), FramingCaseName);

TEST_F(LinkTest, PersonalDataIsCutFromTheLogButNotFromThePage) {
  struct Case {
    std::string packet;
    std::string logged;
  };
  const Case cases[] = {
      // The name field and the key's opening quote go.
      {R"({"type":"r","userInfo":{"name":"NAME","birth":"0101","implPlanId":"P1","suno":"7"}})",
       R"({"type":"r","userInfo":{implPlanId":"P1","suno":"7"}})"},
      // No implPlanId: uncut.
      {R"({"userInfo":{"name":"NAME"}})", R"({"userInfo":{"name":"NAME"}})"},
      // implPlanId only before userInfo: uncut.
      {R"({"implPlanId":"P1","userInfo":{"name":"NAME"}})", R"({"implPlanId":"P1","userInfo":{"name":"NAME"}})"},
      // Nothing between the brace and the key: nothing to cut.
      {R"({"userInfo":{implPlanId:1}})", R"({"userInfo":{implPlanId:1}})"},
  };
  LoopbackPeer peer;
  ConnectTo(peer);
  std::vector<std::string> packets, logged;
  for (const auto& c : cases) {
    ASSERT_TRUE(peer.Send(c.packet + kFrameEnd));
    packets.push_back(c.packet);
    logged.push_back("Packet Received: " + c.logged);
  }
  ASSERT_TRUE(WaitFor([&] { return Packets().size() == packets.size(); }));
  EXPECT_EQ(Packets(), packets);
  ASSERT_TRUE(WaitFor([&] { return LogTexts("NW Event").size() >= 1 + packets.size(); }));
  auto events = LogTexts("NW Event");
  events.erase(events.begin());  // "Connected to server"
  EXPECT_EQ(events, logged);
}

TEST_F(LinkTest, AFrameLongerThanTheReadBufferEndsTheConnection) {
  LoopbackPeer peer;
  ConnectTo(peer);
  // Below the cap, a big frame arrives whole.
  const std::string big(256 << 10, 'b');
  ASSERT_TRUE(peer.Send(big + kFrameEnd));
  ASSERT_TRUE(WaitForCall("onPacketReceived"));
  EXPECT_EQ(Packets().at(0).size(), big.size());

  // A peer that never ends its frame does not get the memory it asks for.
  peer.Send(std::string(CNetworkClient::kMaxReadBuffer + 4096, 'x'));
  ASSERT_TRUE(WaitForCall("onDisconnect()"));
  EXPECT_EQ(Packets().size(), 1u);
  EXPECT_TRUE(WaitForLog("NW Error", ErrorLine(platform::WSAENOBUFS)));
  EXPECT_FALSE(view->isConnected());
  EXPECT_TRUE(peer.WaitForEndOfFile());
}

TEST_F(LinkTest, AFrameAsLongAsTheReadBufferArrivesWholeAfterOtherFrames) {
  LoopbackPeer peer;
  ConnectTo(peer);
  browser->ClearCalls();
  // The cap counts the frame's own bytes, its end included: what the frame
  // before it left of its end does not count. Each frame follows the one
  // before in the same stream, sent together and one after the other.
  const std::string longest(CNetworkClient::kMaxReadBuffer - 4, 'y');
  ASSERT_TRUE(peer.Send(std::string("ABCD") + kFrameEnd + "EF\r\nGHIJ" + kFrameEnd));
  ASSERT_TRUE(peer.Send(longest + kFrameEnd));
  ASSERT_TRUE(peer.Send(longest + kFrameEnd));
  ASSERT_TRUE(peer.Send(std::string("NEXT") + kFrameEnd));
  // Counting only: copying the two long packets at every look holds up
  // their delivery under the thread sanitizer.
  const auto delivered = [&] {
    std::size_t packets = 0;
    for (const auto& call : browser->Calls()) packets += call.text == "onPacketReceived" ? 1 : 0;
    return packets;
  };
  ASSERT_TRUE(WaitFor([&] { return delivered() == 5u || !browser->CallsOf("onDisconnect()").empty(); }, 180s));
  EXPECT_TRUE(browser->CallsOf("onDisconnect()").empty());
  const auto packets = Packets();
  ASSERT_EQ(packets.size(), 5u);
  EXPECT_EQ(packets[0], "ABCD");
  EXPECT_EQ(packets[1], "GHIJ");
  EXPECT_TRUE(packets[2] == platform::AnsiToUtf8(longest));
  EXPECT_TRUE(packets[3] == platform::AnsiToUtf8(longest));
  EXPECT_EQ(packets[4], "NEXT");
  EXPECT_TRUE(view->isConnected());
}

// The longest frame the link takes is 16 MiB, its end included: a packet of
// 16,777,212 bytes. One byte more ends the connection, frame end or not.
struct LongestFrameCase {
  const char* name;
  std::size_t packetBytes;
  bool arrives;
};

void PrintTo(const LongestFrameCase& c, std::ostream* out) { *out << c.packetBytes << " bytes"; }

class LinkLongestFrameTest : public LinkTest, public ::testing::WithParamInterface<LongestFrameCase> {};

TEST_P(LinkLongestFrameTest, APacketOfUpTo16777212BytesArrivesAndOneByteMoreEndsTheLink) {
  const LongestFrameCase& c = GetParam();
  LoopbackPeer peer;
  ConnectTo(peer);
  browser->ClearCalls();
  ASSERT_TRUE(peer.Send(std::string("ABCD") + kFrameEnd));
  // The link may close while the last bytes are on their way.
  const bool sent = peer.Send(std::string(c.packetBytes, 'z') + kFrameEnd + "NEXT" + kFrameEnd);
  if (c.arrives) {
    ASSERT_TRUE(sent);
  }
  // Counting only: the long packet is not copied at every look.
  const auto count = [&](const std::string& name) {
    std::size_t calls = 0;
    for (const auto& call : browser->Calls()) calls += call.text == name ? 1 : 0;
    return calls;
  };
  ASSERT_TRUE(WaitFor([&] { return count("onPacketReceived") == 3u || count("onDisconnect()") > 0; }, 180s));
  if (c.arrives) {
    EXPECT_EQ(count("onDisconnect()"), 0u);
    ASSERT_EQ(count("onPacketReceived"), 3u);
    const auto& calls = browser->Calls();
    EXPECT_EQ(calls[0].args.at(0), "ABCD");
    EXPECT_EQ(calls[1].args.at(0).size(), c.packetBytes);
    EXPECT_TRUE(calls[1].args.at(0) == std::string(c.packetBytes, 'z'));
    EXPECT_EQ(calls[2].args.at(0), "NEXT");
    EXPECT_TRUE(view->isConnected());
  } else {
    EXPECT_EQ(count("onPacketReceived"), 1u);
    EXPECT_EQ(count("onDisconnect()"), 1u);
    EXPECT_TRUE(WaitForLog("NW Error", ErrorLine(platform::WSAENOBUFS)));
    EXPECT_FALSE(view->isConnected());
    EXPECT_TRUE(peer.WaitForEndOfFile(60s));
  }
}

const LongestFrameCase kLongestFrameCases[] = {
    {"Longest", 16777212, true},
    {"OneByteMore", 16777213, false},
    {"SixteenMiBOfPacket", 16777216, false},
};

INSTANTIATE_TEST_SUITE_P(Sizes, LinkLongestFrameTest, ::testing::ValuesIn(kLongestFrameCases),
                         [](const ::testing::TestParamInfo<LongestFrameCase>& param) { return param.param.name; });

TEST_F(LinkTest, AFrameOfManyLinesIsDeliveredLineByLineInItsOwnTime) {
  LoopbackPeer peer;
  ConnectTo(peer);
  browser->ClearCalls();
  // 64,000 lines of 100 bytes: searching the whole rest of the frame again
  // for every line would take many minutes.
  constexpr int kLines = 64000;
  std::string frame;
  frame.reserve(kLines * 102 + 4);
  for (int i = 0; i < kLines; ++i) {
    char head[16];
    std::snprintf(head, sizeof head, "L%07d", i);
    frame += head + std::string(92, 'x') + "\r\n";
  }
  frame += "\r\n";
  ASSERT_TRUE(peer.Send(frame));
  ASSERT_TRUE(WaitFor([&] { return browser->Calls().size() >= kLines; }, 120s));
  const auto packets = Packets();
  ASSERT_EQ(packets.size(), static_cast<std::size_t>(kLines));
  EXPECT_EQ(packets.front().substr(0, 8), "L0000000");
  EXPECT_EQ(packets.back().substr(0, 8), "L0063999");
  // The link goes on reading after the long frame.
  // (Looking at the count only: copying the 64,000 packets at every look
  // takes seconds under the thread sanitizer.)
  ASSERT_TRUE(peer.Send(std::string("NEXT") + kFrameEnd));
  ASSERT_TRUE(WaitFor([&] { return browser->Calls().size() > static_cast<std::size_t>(kLines); }, 60s));
  EXPECT_EQ(Packets().size(), kLines + 1u);
  EXPECT_EQ(Packets().back(), "NEXT");
}

// ---------------------------------------------------------------------------
// Sending

TEST_F(LinkTest, PacketsAreWrittenInOrderEachAsOneFrame) {
  LoopbackPeer peer;
  ConnectTo(peer);
  std::vector<std::string> packets = {"hello", "", "\xC7\xD1\xB1\xDB"};
  for (int i = 0; i < 200; ++i) packets.push_back("{\"n\":" + std::to_string(i) + "}");
  std::string expected;
  for (const auto& packet : packets) {
    view->sendPacket(packet);
    expected += packet + kFrameEnd;
  }
  EXPECT_EQ(peer.ReadUntil([&](const std::string& got) { return got.size() >= expected.size(); }), expected);

  ASSERT_TRUE(WaitFor([&] { return LogTexts("NW Monitor").size() == 1 + packets.size(); }));
  auto written = LogTexts("NW Monitor");
  written.erase(written.begin());  // "Trying to connect server(...)"
  for (std::size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(written[i], "Packet Write Successfully: " + packets[i]);
  }
}

TEST_F(LinkTest, PacketsWithoutAnOpenSocketAreDroppedWithoutATrace) {
  // Before any connect.
  view->sendPacket("early");
  view->disconnect();
  EXPECT_FALSE(view->isConnected());
  platform::PumpMessages();
  EXPECT_TRUE(browser->Calls().empty());
  EXPECT_TRUE(Log().empty());

  // After the link closed.
  LoopbackPeer peer;
  ConnectTo(peer);
  peer.Close();
  ASSERT_TRUE(WaitForCall("onDisconnect()"));
  const auto lines = Log().size();
  view->sendPacket("late");
  view->disconnect();
  WaitFor([] { return false; }, 50ms);
  EXPECT_EQ(Log().size(), lines);
  EXPECT_EQ(CallTexts().back(), "onDisconnect()");
}

TEST_F(LinkTest, AFailedWriteDropsEveryQueuedPacketWithOneLine) {
  LoopbackPeer peer;
  peer.SetSmallReceiveBuffer();
  ConnectTo(peer);
  // With small buffers on both sides and a peer that reads nothing, the
  // first packet stays in flight and the others wait behind it.
  const int fd = FindSocketConnectedTo(peer.Port(), peer.RemotePort());
  ASSERT_GE(fd, 0);
  const int sendBuffer = 4096;
  ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer), 0);
  const std::string first(256 << 10, 'a');
  view->sendPacket(first);
  view->sendPacket("second");
  view->sendPacket("third");
  // The first packet is on its way.
  ASSERT_FALSE(peer.ReadUntil([](const std::string& got) { return !got.empty(); }).empty());
  peer.Reset();

  ASSERT_TRUE(WaitForCall("onDisconnect()"));
  // Which of the two operations sees the reset first varies; the outcome
  // does not.
  const auto isWriteError = [](const std::string& text) { return text.rfind("Packet Write Error: ", 0) == 0; };
  ASSERT_TRUE(WaitFor([&] {
    const auto errors = LogTexts("NW Error");
    return std::any_of(errors.begin(), errors.end(), isWriteError);
  }));
  const auto errors = LogTexts("NW Error");
  EXPECT_EQ(std::count(errors.begin(), errors.end(), "Packet Write Error: " + first), 1);
  EXPECT_EQ(std::count_if(errors.begin(), errors.end(), isWriteError), 1);
  EXPECT_TRUE(LogTexts("NW Monitor").size() == 1u) << "no packet was written";
  EXPECT_EQ(CallTexts().back(), "onDisconnect()");
  EXPECT_FALSE(view->isConnected());
}

// ---------------------------------------------------------------------------
// Ends of the connection

TEST_F(LinkTest, PeerCloseAndResetAndDisconnectEachEndWithOnDisconnect) {
  struct End {
    const char* name;
    std::function<void(CChildView&, LoopbackPeer&)> act;
    LogLine line;
  };
  const End ends[] = {
      {"peer closes", [](CChildView&, LoopbackPeer& p) { p.Close(); }, {"NW Event", "Connection closed"}},
      {"peer resets", [](CChildView&, LoopbackPeer& p) { p.Reset(); },
       {"NW Error", ErrorLine(platform::WSAECONNRESET)}},
      {"disconnect", [](CChildView& v, LoopbackPeer&) { v.disconnect(); },
       {"NW Error", ErrorLine(ERROR_OPERATION_ABORTED)}},
  };
  LoopbackPeer peer;
  for (const End& end : ends) {
    SCOPED_TRACE(end.name);
    browser->ClearCalls();
    ConnectTo(peer);
    end.act(*view, peer);
    ASSERT_TRUE(WaitForCall("onDisconnect()"));
    EXPECT_FALSE(view->isConnected());
    EXPECT_TRUE(WaitForLog(end.line.category, end.line.text));
    EXPECT_EQ(CallTexts(), (std::vector<std::string>{"onConnect(127.0.0.1)", "onDisconnect()"}));
    // The line comes before the page call is queued.
    const auto log = Log();
    EXPECT_EQ(log.back(), end.line);
  }
  // disconnect closed the link's side: the peer sees the end of the stream.
  EXPECT_TRUE(peer.WaitForEndOfFile());
  EXPECT_EQ(CountLog("NW Monitor", "Trying to connect server(127.0.0.1)"), 3u);
}

TEST_F(LinkTest, DisconnectAnswersAtOnce) {
  LoopbackPeer peer;
  ConnectTo(peer);
  view->disconnect();
  EXPECT_FALSE(view->isConnected());
  view->sendPacket("dropped");
  EXPECT_TRUE(peer.WaitForEndOfFile());
  EXPECT_EQ(peer.Received(), "");
}

enum class EndKind { PeerCloses, PeerResets, Disconnect, Refused, TimedOut, BadAddress, NoThread };

void PrintTo(EndKind kind, std::ostream* out) { *out << static_cast<int>(kind); }

class LinkReconnectTest : public LinkTest, public ::testing::WithParamInterface<EndKind> {};

TEST_P(LinkReconnectTest, AFreshConnectWorksAfterTheLinkEnded) {
  {
    LoopbackPeer first;
    HangingPeer hanging;
    switch (GetParam()) {
      case EndKind::PeerCloses:
      case EndKind::PeerResets:
      case EndKind::Disconnect:
        ConnectTo(first);
        if (GetParam() == EndKind::PeerCloses) first.Close();
        if (GetParam() == EndKind::PeerResets) first.Reset();
        if (GetParam() == EndKind::Disconnect) view->disconnect();
        ASSERT_TRUE(WaitForCall("onDisconnect()"));
        break;
      case EndKind::Refused:
        UsePort(linktest::UnusedPort());
        view->connect("127.0.0.1");
        ASSERT_TRUE(WaitForCall("onConnectError"));
        break;
      case EndKind::TimedOut:
        ASSERT_TRUE(hanging.filled);
        CNetworkClient::SetConnectDeadlineForTesting(200ms);
        UsePort(hanging.peer.Port());
        view->connect("127.0.0.1");
        ASSERT_TRUE(WaitForCall("onConnectError"));
        break;
      case EndKind::BadAddress:
        view->connect("proctor-pc");
        ASSERT_TRUE(WaitForCall("onConnectError"));
        break;
      case EndKind::NoThread:
        UsePort(first.Port());
        FailNextNetworkThreadStartForTesting();
        view->connect("127.0.0.1");
        ASSERT_TRUE(WaitForCall("onConnectError"));
        break;
    }
  }
  EXPECT_FALSE(view->isConnected());
  browser->ClearCalls();
  LoopbackPeer second;
  ConnectTo(second);
  view->sendPacket("PING");
  EXPECT_EQ(second.ReadUntil([](const std::string& got) { return got.size() >= 8; }), "PING\r\n\r\n");
  ASSERT_TRUE(second.Send("PONG\r\n\r\n"));
  ASSERT_TRUE(WaitForCall("onPacketReceived"));
  EXPECT_EQ(CallTexts(), (std::vector<std::string>{"onConnect(127.0.0.1)", "onPacketReceived(PONG)"}));
}

std::string EndKindName(const ::testing::TestParamInfo<EndKind>& param) {
  static const char* const kNames[] = {"PeerCloses", "PeerResets", "Disconnect", "Refused",
                                       "TimedOut",   "BadAddress", "NoThread"};
  return kNames[static_cast<int>(param.param)];
}

INSTANTIATE_TEST_SUITE_P(Ends, LinkReconnectTest,
                         ::testing::Values(EndKind::PeerCloses, EndKind::PeerResets, EndKind::Disconnect,
                                           EndKind::Refused, EndKind::TimedOut, EndKind::BadAddress,
                                           EndKind::NoThread),
                         EndKindName);

TEST_F(LinkTest, DestroyingTheViewEndsTheLinkWhateverItsState) {
  {
    LoopbackPeer peer;
    ConnectTo(peer);
    for (int i = 0; i < 50; ++i) view->sendPacket("bye " + std::to_string(i));
    view.reset();
    EXPECT_TRUE(peer.WaitForEndOfFile());
  }
  // During an attempt.
  SetUp();
  HangingPeer hanging;
  ASSERT_TRUE(hanging.filled);
  UsePort(hanging.peer.Port());
  view->connect("127.0.0.1");
  ASSERT_TRUE(view->isConnected());
  view.reset();
  // Nothing may arrive for the destroyed view.
  while (CHtmlCommand* left = g_commandQueue.Pop()) delete left;
}

// ---------------------------------------------------------------------------
// Both threads at work

// Echoes every frame back until the link goes away, on a thread of its own.
class EchoPeer {
 public:
  EchoPeer() : thread_([this] { Run(); }) {}
  ~EchoPeer() {
    stop_ = true;
    thread_.join();
  }
  unsigned short Port() const { return port_; }
  bool Ready() { return ready_.load(); }

 private:
  void Run() {
    LoopbackPeer peer;
    port_ = peer.Port();
    ready_ = true;
    while (!stop_) {
      if (!peer.Accept(50ms)) continue;
      std::size_t echoed = 0;
      while (!stop_ && peer.Connected()) {
        const std::string got = peer.ReadUntil([&](const std::string& r) { return r.size() > echoed; }, 50ms);
        if (got.size() > echoed) {
          if (!peer.Send(std::string_view(got).substr(echoed))) break;
          echoed = got.size();
        } else if (peer.WaitForEndOfFile(0ms)) {
          break;
        }
      }
      peer.Close();
    }
  }
  std::atomic<unsigned short> port_{0};
  std::atomic<bool> ready_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(LinkTest, EchoedPacketsComeBackInOrderWhileTheLinkIsClosedAndReopened) {
  EchoPeer echo;
  ASSERT_TRUE(WaitFor([&] { return echo.Ready(); }));
  UsePort(echo.Port());
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    browser->ClearCalls();
    view->connect("127.0.0.1");
    ASSERT_TRUE(WaitForCall("onConnect"));
    std::vector<std::string> sent;
    for (int i = 0; i < 100; ++i) {
      sent.push_back("{\"round\":" + std::to_string(round) + ",\"n\":" + std::to_string(i) + "}");
      view->sendPacket(sent.back());
      EXPECT_TRUE(view->isConnected());
    }
    ASSERT_TRUE(WaitFor([&] { return Packets().size() == sent.size(); }));
    EXPECT_EQ(Packets(), sent);
    // Close while packets are still on their way both ways.
    for (int i = 0; i < 20; ++i) view->sendPacket("late " + std::to_string(i));
    view->disconnect();
    ASSERT_TRUE(WaitForCall("onDisconnect()"));
  }
}

}  // namespace

// A viewer that is closing (the pages' close, or Ctrl+C where it was
// started) makes no new connection: the proctor would see the examinee come
// back, and activate, just as the viewer ends. The refusal is logged.
TEST_F(LinkTest, AClosingViewerMakesNoNewConnection) {
  LoopbackPeer peer;
  UsePort(peer.Port());
  view->close();
  view->connect(peer.Address());
  EXPECT_FALSE(peer.Accept(2s));
  EXPECT_FALSE(view->isConnected());
  EXPECT_TRUE(browser->CallsOf("onConnect").empty());
  EXPECT_TRUE(WaitForLog("NW Monitor", "Not connecting: the viewer is closing"));
}
