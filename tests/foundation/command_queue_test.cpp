/*
 * Tests the global command queue that carries page commands to a view: a producer pushes a heap
 * command along with a window handle, each message the view serves makes OnHtmlCommand pop and run
 * one command, and TearDown deletes whatever is left. A fake browser records each call, so the
 * tests check run order, text conversion and what CallScriptFunction and ExecScript report.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ChildView.h"
#include "HtmlCommand.h"
#include "TestSupport.h"
#include "platform/fake_browser.h"
#include "platform/window.h"

using namespace std::chrono_literals;

namespace {

class CommandQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // MakeFakeView sets browser, which starts null and is used by every test below.
    view = testsupport::MakeFakeView(browser);
  }
  // The queue is global, so commands a test leaves behind are popped and deleted here to keep the
  // next test from running them.
  void TearDown() override {
    while (CHtmlCommand* left = g_commandQueue.Pop()) delete left;
  }
  platform::FakeBrowserControl* browser = nullptr;
  std::unique_ptr<CChildView> view;
};

TEST_F(CommandQueueTest, CommandsRunOnePerMessageInPushOrder) {
  std::thread producer([&] {
    g_commandQueue.Push(new CJavascriptCommand(view.get(), "onConnect", {"10.0.0.5"}), view->GetSafeHwnd());
    g_commandQueue.Push(new CJavascriptCommand(view.get(), "onDisconnect()"), view->GetSafeHwnd());
  });
  producer.join();
  // Handle exactly one message: only the first command has run.
  EXPECT_EQ(view->OnHtmlCommand(0, 0), 1);
  ASSERT_EQ(browser->Calls().size(), 1u);
  EXPECT_EQ(browser->Calls()[0].text, "onConnect");
  EXPECT_EQ(browser->Calls()[0].args, std::vector<std::string>{"10.0.0.5"});
  // The second command runs only once its posted message is served, so messages are pumped for up
  // to five seconds until it shows up.
  ASSERT_TRUE(platform::WaitServingMessages([&] { return browser->Calls().size() == 2; }, 5s));
  EXPECT_TRUE(browser->Calls()[1].isScript);
  EXPECT_EQ(browser->Calls()[1].text, "onDisconnect()");
  // Two messages were posted but both commands ran: the rest find nothing.
  platform::PumpMessages();
  EXPECT_EQ(browser->Calls().size(), 2u);
}

TEST_F(CommandQueueTest, EmptyQueueAndMissingCommandStillAnswerOne) {
  EXPECT_EQ(view->OnHtmlCommand(0, 0), 1);
  // Pushing a null command leaves Pop with nothing to hand back, and pumping the messages
  // afterwards runs no call.
  g_commandQueue.Push(nullptr, view->GetSafeHwnd());
  EXPECT_EQ(g_commandQueue.Pop(), nullptr);
  platform::PumpMessages();
  EXPECT_TRUE(browser->Calls().empty());
}

TEST_F(CommandQueueTest, ACommandLeftByALostPostRunsWithTheNextMessage) {
  // With a null window handle no message reaches the view, so the command waits in the queue; the
  // message from the second push pops it first, and only it runs.
  g_commandQueue.Push(new CJavascriptCommand(view.get(), "onPacketReceived", {"first"}), nullptr);
  platform::PumpMessages();
  EXPECT_TRUE(browser->Calls().empty());
  g_commandQueue.Push(new CJavascriptCommand(view.get(), "onPacketReceived", {"second"}), view->GetSafeHwnd());
  platform::PumpMessages();
  ASSERT_EQ(browser->Calls().size(), 1u);
  EXPECT_EQ(browser->Calls()[0].args[0], "first");
}

TEST_F(CommandQueueTest, PageCallsConvertTextAndReportTheirOutcome) {
  // Arguments keep their order; Korean ANSI text reaches the page as UTF-8.
  EXPECT_TRUE(view->CallScriptFunction("onConnect", {"\xC7\xD1\xB1\xDB", "two"}));
  ASSERT_EQ(browser->Calls().size(), 1u);
  EXPECT_EQ(browser->Calls()[0].args, (std::vector<std::string>{"\xED\x95\x9C\xEA\xB8\x80", "two"}));

  EXPECT_FALSE(view->CallScriptFunction("getPicturePath", {}));
  browser->Define("throws", [](const std::vector<std::string>&) { return false; });
  EXPECT_FALSE(view->CallScriptFunction("throws", {}));
  // ExecScript still answers 1 when the script throws, but answers 0 once the browser has no
  // document.
  EXPECT_EQ(view->ExecScript("throw new Error('x')"), 1);

  browser->hasDocument = false;
  EXPECT_EQ(view->ExecScript("onBeforeUnload()"), 0);
  EXPECT_FALSE(view->CallScriptFunction("onConnect", {"x"}));
}

}  // namespace
