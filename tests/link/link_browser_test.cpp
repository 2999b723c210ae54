// The link through the real view: a page under WebKit calls connect, hears
// onConnect with the local address, sends a packet that the peer echoes, and
// receives it in onPacketReceived; Korean text travels in code page 949.
#include <gtest/gtest.h>

#include "BrowserHarness.h"
#include "ChildView.h"
#include "Config.h"
#include "HostDispatch.h"
#include "HtmlCommand.h"
#include "LoopbackPeer.h"
#include "platform/codepage.h"
#include "platform/window.h"

using bridgetest::BrowserHarness;
using bridgetest::FixturePage;
using bridgetest::PumpUntil;
using bridgetest::RecordingHost;
using linktest::LoopbackPeer;

namespace {

const char kPage[] = R"(
function start(address) { window.external.connect(address); report('state', window.external.isConnected()); }
function onConnect(local) {
  report('connect', local);
  window.external.sendPacket('{"type":"activate","name":"홍길동"}');
}
function onConnectError(text) { report('error', text); }
function onPacketReceived(packet) { report('packet', packet); }
function onDisconnect() { report('disconnect', window.external.isConnected()); }
)";

TEST(LinkThroughTheView, APageConnectsSendsAndReceivesKoreanText) {
  auto harness = std::make_unique<BrowserHarness>();
  platform::WebKitBrowserControl* control = harness->Control();
  auto view = std::make_unique<CChildView>(harness->Release());
  ASSERT_TRUE(view->Create(nullptr));
  auto viewHost = MakeBrowserHost(*view);
  RecordingHost host;
  host.inner = viewHost.get();
  // The page reports through eventLog; the recorder keeps what it says.
  host.handlers["eventLog"] = [](const std::vector<platform::ScriptValue>&) {
    return platform::ExternalResult::Value({});
  };
  control->SetEvents(&host);
  ASSERT_TRUE(harness->LoadAndWait(harness->WritePage("link.html", FixturePage(kPage))));

  LoopbackPeer peer;
  CConfig::GetInstance()->serverPort = peer.Port();
  ASSERT_EQ(view->CallScriptFunction("start", {"127.0.0.1"}), TRUE);
  EXPECT_EQ(host.Logged("state"), std::vector<std::string>{"true"});
  ASSERT_TRUE(peer.Accept());
  ASSERT_TRUE(PumpUntil([&] { return !host.Logged("connect").empty(); }));
  EXPECT_EQ(host.Logged("connect"), std::vector<std::string>{"127.0.0.1"});

  // On the wire: the page's text in code page 949 and the frame end.
  const std::string expected =
      "{\"type\":\"activate\",\"name\":\"" + platform::Utf8ToAnsi("홍길동") + "\"}\r\n\r\n";
  EXPECT_EQ(peer.ReadUntil([&](const std::string& got) { return got.size() >= expected.size(); }), expected);

  ASSERT_TRUE(peer.Send(peer.Received()));
  ASSERT_TRUE(PumpUntil([&] { return !host.Logged("packet").empty(); }));
  EXPECT_EQ(host.Logged("packet"), std::vector<std::string>{"{\"type\":\"activate\",\"name\":\"홍길동\"}"});

  peer.Close();
  ASSERT_TRUE(PumpUntil([&] { return !host.Logged("disconnect").empty(); }));
  EXPECT_EQ(host.Logged("disconnect"), std::vector<std::string>{"false"});
  EXPECT_TRUE(host.Logged("error").empty());

  platform::DestroyWindow(view->GetSafeHwnd());
  control->SetEvents(nullptr);
  view.reset();
  harness.reset();
  while (CHtmlCommand* left = g_commandQueue.Pop()) delete left;
}

}  // namespace
