// The page link's channel on its own, over a socket pair: a wait without
// bound for a message that arrives in pieces, or never whole, and the
// main-loop watch while its own callback runs a nested loop (a message box
// opened while a page call is served).
#include <gtest/gtest.h>
#include <glib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "BridgeChannel.h"

using platform::bridge::AddWatch;
using platform::bridge::Channel;
using platform::bridge::MessageType;
using platform::bridge::Writer;

namespace {

std::string Frame(MessageType type, const std::string& payload) {
  Writer w;
  w.U32(static_cast<std::uint32_t>(payload.size() + 1));
  w.U8(static_cast<std::uint8_t>(type));
  return w.Data() + payload;
}

struct Pair {
  int peer = -1;
  std::unique_ptr<Channel> channel;
  Pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
      channel = std::make_unique<Channel>(fds[0]);
      peer = fds[1];
    }
  }
  ~Pair() {
    if (peer >= 0) ::close(peer);
  }
  void Write(const std::string& bytes) const {
    ASSERT_EQ(::write(peer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
};

}  // namespace

// The peer's bytes as it sends them, a pause between each piece; what a wait
// without bound then gives: the message, or the end of the link.
TEST(BridgeChannel, AWaitWithoutBoundTakesAMessageInPiecesAndSeesTheLinkEnd) {
  const std::string message = Frame(MessageType::kResult, std::string(100000, 'a'));
  std::string broken = Frame(MessageType::kResult, "x");
  broken[3] = '\x7f';  // a length far over the limit
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    bool closeAfter;
    Channel::Status expected;
  };
  const std::vector<Case> cases = {
      {"whole", {message}, false, Channel::Status::kOk},
      {"header cut", {message.substr(0, 2), message.substr(2)}, false, Channel::Status::kOk},
      {"in three", {message.substr(0, 5), message.substr(5, 70000), message.substr(70005)}, false,
       Channel::Status::kOk},
      {"cut, then the peer ends", {message.substr(0, 9)}, true, Channel::Status::kClosed},
      {"nothing, then the peer ends", {}, true, Channel::Status::kClosed},
      {"a broken length", {broken}, false, Channel::Status::kClosed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair pair;
    ASSERT_TRUE(pair.channel);
    std::thread writer([&] {
      for (const std::string& piece : c.pieces) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pair.Write(piece);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (c.closeAfter) {
        ::shutdown(pair.peer, SHUT_RDWR);
      }
    });
    MessageType type{};
    std::string payload;
    Channel::Status status = pair.channel->Receive(type, payload, -1);
    writer.join();
    EXPECT_EQ(status, c.expected);
    if (c.expected == Channel::Status::kOk) {
      EXPECT_EQ(type, MessageType::kResult);
      EXPECT_EQ(payload, message.substr(5));
    }
  }
}

// A bounded wait that nothing answers ends at its bound, and the message
// that comes afterwards is still read whole.
TEST(BridgeChannel, ABoundedWaitEndsAndLeavesTheNextMessageWhole) {
  Pair pair;
  ASSERT_TRUE(pair.channel);
  MessageType type{};
  std::string payload;
  EXPECT_EQ(pair.channel->Receive(type, payload, 30), Channel::Status::kTimeout);
  const std::string message = Frame(MessageType::kGrant, "granted");
  pair.Write(message.substr(0, 6));
  EXPECT_EQ(pair.channel->Receive(type, payload, 30), Channel::Status::kTimeout);
  EXPECT_EQ(pair.channel->Receive(type, payload, 0), Channel::Status::kTimeout);
  pair.Write(message.substr(6));
  ASSERT_EQ(pair.channel->Receive(type, payload, 5000), Channel::Status::kOk);
  EXPECT_EQ(type, MessageType::kGrant);
  EXPECT_EQ(payload, "granted");
}

// While the watch's callback serves one message it may open a message box,
// whose loop must go on serving the link: the next message is handled there,
// inside the first, not after the box is closed.
TEST(BridgeChannel, TheWatchServesTheLinkInsideTheLoopOfItsOwnCallback) {
  Pair pair;
  ASSERT_TRUE(pair.channel);
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  struct State {
    Pair* pair;
    GMainContext* context;
    std::vector<std::string> served;  // "payload" or "/payload" once its serving ends
    bool timedOut = false;
  } state{&pair, context, {}};
  auto ready = [](gpointer data) -> gboolean {
    auto* s = static_cast<State*>(data);
    for (;;) {
      MessageType type{};
      std::string payload;
      if (s->pair->channel->Receive(type, payload, 0) != Channel::Status::kOk) return G_SOURCE_CONTINUE;
      s->served.push_back(payload);
      if (payload == "first") {
        // A box: its own loop until the second message has been served.
        s->pair->Write(Frame(MessageType::kCall, "second"));
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        auto seen = [s] {
          for (const auto& p : s->served)
            if (p == "second") return true;
          return false;
        };
        while (!seen() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(s->context, FALSE);
        s->timedOut = !seen();
      }
      s->served.push_back("/" + payload);
    }
  };
  guint watch = AddWatch(*pair.channel, ready, &state, nullptr);
  pair.Write(Frame(MessageType::kCall, "first"));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (state.served.size() < 4 && std::chrono::steady_clock::now() < deadline)
    g_main_context_iteration(context, FALSE);
  g_source_remove(watch);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  EXPECT_FALSE(state.timedOut);
  EXPECT_EQ(state.served, (std::vector<std::string>{"first", "second", "/second", "/first"}));
}

// The viewer's brief wait for a page's next call: what it gives for what the
// peer has sent (or sends while it waits), and that nothing it leaves is lost.
TEST(BridgeChannel, ABriefWaitTakesWhatComesAndLeavesThePartOfAMessageForLater) {
  const std::string message = Frame(MessageType::kCall, "next call");
  struct Case {
    const char* name;
    std::string before;  // sent before the wait
    bool closed;         // the peer ends before the wait
    Channel::Status expected;
  };
  const std::vector<Case> cases = {
      {"a whole message", message, false, Channel::Status::kOk},
      {"nothing", "", false, Channel::Status::kTimeout},
      {"part of a message", message.substr(0, 7), false, Channel::Status::kTimeout},
      {"the peer ended", "", true, Channel::Status::kClosed},
      {"a message, then the peer ended", message, true, Channel::Status::kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair pair;
    ASSERT_TRUE(pair.channel);
    pair.channel->SetBriefWait(1);
    if (!c.before.empty()) pair.Write(c.before);
    if (c.closed) ::shutdown(pair.peer, SHUT_WR);
    MessageType type{};
    std::string payload;
    EXPECT_EQ(pair.channel->ReceiveBrief(type, payload), c.expected);
    if (c.expected == Channel::Status::kOk) {
      EXPECT_EQ(payload, "next call");
    }
    if (c.expected == Channel::Status::kTimeout && !c.closed) {
      // What came in part is completed by the rest, and a wait afterwards
      // reads it whole.
      pair.Write(message.substr(c.before.size()));
      ASSERT_EQ(pair.channel->Receive(type, payload, 5000), Channel::Status::kOk);
      EXPECT_EQ(payload, "next call");
    }
  }
}
