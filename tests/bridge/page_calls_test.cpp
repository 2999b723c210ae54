// Calls from the viewer into the page over the real browser: they never wait
// for the bound while the page is idle, a call given up on leaves the way
// open for the next, and the size of an argument alone never ends a call.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "BrowserHarness.h"
#include "HtmlCommand.h"

using bridgetest::BrowserHarness;
using bridgetest::FixturePage;
using bridgetest::PumpUntil;
using bridgetest::RecordingHost;
using platform::ExternalResult;
using platform::ScriptValue;

namespace {

using Clock = std::chrono::steady_clock;

class PageCalls : public bridgetest::ViewOverBrowserTest {};

// The page's host call is answered and, right behind the answer, the viewer
// calls the page (as a connection attempt's failure does): the page must run
// that call at once, not when the viewer next has something to say.
TEST_F(PageCalls, ACallRightBehindAHostCallsAnswerRunsAtOnce) {
  constexpr int kRounds = 60;
  constexpr int kBoundMs = 3000;
  control->SetPageCallTimeout(kBoundMs);
  HWND hwnd = view->GetSafeHwnd();
  CChildView* target = view.get();
  host.handlers["eventLog"] = [](const std::vector<ScriptValue>&) { return ExternalResult::Value({}); };
  // connect answers at once; its failure arrives from another thread.
  host.handlers["connect"] = [&](const std::vector<ScriptValue>& args) {
    std::thread network([&] {
      g_commandQueue.Push(new CJavascriptCommand(target, "onConnectError", {args.at(0).text}), hwnd);
    });
    network.join();
    return ExternalResult::Value({});
  };
  ASSERT_TRUE(harness->LoadAndWait(harness->WritePage("behind.html", FixturePage(
                                       "var rounds = 0;\n"
                                       "function onConnectError(a) { report('error', a);\n"
                                       "  if (++rounds < " + std::to_string(kRounds) + ")\n"
                                       "    setTimeout(function () { window.external.connect(String(rounds)); }, 0); }\n"
                                       "function start() { setTimeout(function () { window.external.connect('0'); }, 0); }"))));
  ASSERT_TRUE(control->CallFunction("start", {}));
  // Each round's page call ends long before the bound.
  std::size_t seen = 0;
  auto last = Clock::now();
  while (seen < static_cast<std::size_t>(kRounds)) {
    ASSERT_TRUE(PumpUntil([&] { return host.Logged("error").size() > seen; }, std::chrono::milliseconds(kBoundMs * 2)))
        << "round " << seen << " never ran";
    auto now = Clock::now();
    EXPECT_LT(now - last, std::chrono::milliseconds(kBoundMs / 2)) << "round " << seen << " waited for the bound";
    last = now;
    seen = host.Logged("error").size();
  }
  EXPECT_EQ(host.Logged("error").back(), std::to_string(kRounds - 1));
  EXPECT_TRUE(host.errors.empty()) << host.errors.front();
}

// A page that calls the host right behind its answer to a page call must be
// served at once too.
TEST_F(PageCalls, AHostCallRightBehindAPageCallsAnswerIsServedAtOnce) {
  constexpr int kRounds = 60;
  host.handlers["eventLog"] = [](const std::vector<ScriptValue>&) { return ExternalResult::Value({}); };
  ASSERT_TRUE(harness->LoadAndWait(harness->WritePage("ahead.html", FixturePage(
                                       "function tick(n) { setTimeout(function () { report('tick', n); }, 0); }"))));
  for (int i = 0; i < kRounds; ++i) {
    std::size_t before = host.Logged("tick").size();
    ASSERT_TRUE(control->CallFunction("tick", {std::to_string(i)}));
    // The page's call follows the answer within microseconds; nothing else
    // comes from the viewer to wake it.
    ASSERT_TRUE(PumpUntil([&] { return host.Logged("tick").size() > before; }, std::chrono::milliseconds(1500)))
        << "round " << i;
  }
}

// Page calls from the viewer's network thread (as the proctor's packets
// arrive) while the page calls the host in a loop of its own: now and then a
// page call reaches the page while its host call waits for the answer, and
// the page function then calls the host itself. Every call, the page's and
// the host's, gets its own answer, and the page's loop never stops.
TEST_F(PageCalls, PageCallsAmidTheHostCallsOfAPageLoopAreAllAnswered) {
  constexpr int kPackets = 3000;
  // Far beyond any call here: a wait that reaches it is logged, and fails.
  control->SetPageCallTimeout(20000);
  HWND hwnd = view->GetSafeHwnd();
  CChildView* target = view.get();
  int loopCalls = 0;
  int packetCalls = 0;
  // The host echoes the key, so that an answer that reached another call
  // than its own shows in the page.
  host.handlers["getSessionData"] = [&](const std::vector<ScriptValue>& args) {
    const std::string& key = args.at(0).text;
    ++(key[0] == 'r' ? loopCalls : packetCalls);
    return ExternalResult::Value(ScriptValue::String(key));
  };
  ASSERT_TRUE(harness->LoadAndWait(harness->WritePage("soak.html", FixturePage(
                                       "var rounds = 0, handled = 0, mixed = [];\n"
                                       "function ask(key) { var got = window.external.getSessionData(key);\n"
                                       "  if (got !== key) mixed.push(key + '->' + got); }\n"
                                       "function loop() { for (var k = 0; k < 8; k++) ask('r' + rounds++); setTimeout(loop, 0); }\n"
                                       "function onPacketReceived(p) { ask('p' + p); handled++; }\n"
                                       "function summary() { report('handled', handled); report('mixed', mixed.join()); }"))));
  host.calls.clear();
  ASSERT_TRUE(control->CallFunction("loop", {}));
  std::thread network([&] {
    for (int i = 0; i < kPackets; ++i) {
      g_commandQueue.Push(new CJavascriptCommand(target, "onPacketReceived", {std::to_string(i)}), hwnd);
      if (i % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  bool allServed = PumpUntil([&] { return packetCalls == kPackets; }, std::chrono::minutes(3));
  network.join();
  ASSERT_TRUE(allServed) << packetCalls << " of " << kPackets << " page calls reached the host; the page's loop made "
                         << loopCalls << " host calls";
  // The page's own loop still runs.
  int before = loopCalls;
  EXPECT_TRUE(PumpUntil([&] { return loopCalls >= before + 100; }, std::chrono::seconds(30)))
      << "the page's loop stopped after " << loopCalls << " host calls";
  host.calls.clear();
  ASSERT_TRUE(control->CallFunction("summary", {}));
  EXPECT_EQ(host.Logged("handled"), std::vector<std::string>{std::to_string(kPackets)});
  EXPECT_EQ(host.Logged("mixed"), std::vector<std::string>{""});
  EXPECT_TRUE(host.errors.empty()) << testing::PrintToString(host.errors);
  // The loop's rounds met the page calls many times over.
  RecordProperty("loop_host_calls", loopCalls);
}

TEST(PageChannel, ACallGivenUpOnPartWayLeavesTheChannelUsable) {
  BrowserHarness h;
  RecordingHost host;
  h.Control()->SetEvents(&host);
  ASSERT_TRUE(h.LoadAndWait(h.WritePage("busy.html", FixturePage(
                                "function busy(ms) { var end = Date.now() + Number(ms); while (Date.now() < end) {} }\n"
                                "function size(s) { report('size', s.length); }"))));
  const std::string large(8u << 20, 'a');
  h.Control()->SetPageCallTimeout(300);
  // The page is busy: the first call is given up on, and the second is given
  // up on part-way through sending its large argument.
  EXPECT_FALSE(h.Control()->CallFunction("busy", {"2000"}));
  EXPECT_FALSE(h.Control()->CallFunction("size", {large}));
  EXPECT_FALSE(h.Control()->LastPageCallCompleted());
  // Once the page is free again, every call works.
  h.Control()->SetPageCallTimeout(5000);
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  EXPECT_TRUE(h.Control()->CallFunction("size", {"abc"}));
  EXPECT_TRUE(h.Control()->CallFunction("size", {large})) << testing::PrintToString(host.errors);
  EXPECT_TRUE(h.Control()->LastPageCallCompleted());
  std::vector<std::string> sizes = host.Logged("size");
  ASSERT_GE(sizes.size(), 2u);
  EXPECT_EQ(sizes[sizes.size() - 2], "3");
  EXPECT_EQ(sizes.back(), std::to_string(large.size()));
}

TEST(PageChannel, ALargeArgumentAloneDoesNotEndTheCall) {
  BrowserHarness h;
  RecordingHost host;
  h.Control()->SetEvents(&host);
  // A page kept busy in slices reads a large argument a piece at a time,
  // from a few hundred kilobytes to a few megabytes between two slices: it
  // takes long, but the page is never unresponsive for long.
  ASSERT_TRUE(h.LoadAndWait(h.WritePage("large.html", FixturePage(
                                "function size(s) { report('size', s.length); }\n"
                                "function slices() { setInterval(function () {\n"
                                "  var end = Date.now() + 800; while (Date.now() < end) {} }, 10); }"))));
  ASSERT_TRUE(h.Control()->CallFunction("slices", {}));
  // The bound is for what follows the sending: the page turning the
  // argument into a string and running the function. That conversion alone
  // costs over a second of processor time for 24 MiB here, and a test run
  // among several on the machine gets a tenth of a processor at times. While
  // the page reads between its slices, the sending outlasts the bound on a
  // busy machine (minutes, at a load of 40 on 8 cores); on a quiet one the
  // page takes the whole argument within a few slices.
  h.Control()->SetPageCallTimeout(30000);
  const std::string large(24u << 20, 'b');
  auto start = Clock::now();
  EXPECT_TRUE(h.Control()->CallFunction("size", {large})) << testing::PrintToString(host.errors);
  EXPECT_EQ(host.Logged("size"), std::vector<std::string>{std::to_string(large.size())});
  // What the call took, for the reader of a failure.
  RecordProperty("milliseconds", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     Clock::now() - start).count()));
}

}  // namespace
