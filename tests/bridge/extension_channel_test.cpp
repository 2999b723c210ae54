// The web-process extension against a scripted viewer: the test holds the
// viewer's end of the page link itself and chooses the order of every
// message, so that the interleavings which real traffic brings about only
// now and then are played out exactly, every time.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BridgeChannel.h"
#include "BrowserHarness.h"
#include "TestSupport.h"

using bridgetest::PumpUntil;
using platform::bridge::Channel;
using platform::bridge::MessageType;
using platform::bridge::PageRequestKind;
using platform::bridge::Reader;
using platform::bridge::ValueTag;
using platform::bridge::Writer;

namespace {

// One message from the page, with a call's parts taken apart.
struct Message {
  MessageType type{};
  std::uint32_t id = 0;
  std::string method;             // kCall
  std::vector<std::string> args;  // kCall: strings as they are, other values as their tag
  bool ok = false;                // kPageReply
};

// A browser view whose pages are served by the real extension, with the
// test as the viewer at the other end of the link.
class ScriptedViewer {
 public:
  explicit ScriptedViewer(std::vector<std::string> methods) : methods_(std::move(methods)) {
    bridgetest::InitDisplay(false);
    std::filesystem::create_directories(folder_.Native("ext"));
    std::filesystem::copy_file(std::string(EXAMORA_STAGE_DIR) + "/libexamora_webext.so",
                               folder_.Native("ext/libexamora_webext.so"));
    socketPath_ = folder_.Native("s");
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
    bound_ = ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
             ::listen(listenFd_, 4) == 0;

    context_ = webkit_web_context_new_ephemeral();
    g_signal_connect(context_, "initialize-web-extensions",
                     G_CALLBACK(+[](WebKitWebContext* context, gpointer data) {
                       auto* self = static_cast<ScriptedViewer*>(data);
                       webkit_web_context_set_web_extensions_directory(context, self->folder_.Native("ext").c_str());
                       webkit_web_context_set_web_extensions_initialization_user_data(
                           context, g_variant_new("(ss)", self->socketPath_.c_str(), kToken));
                     }),
                     this);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context_));
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 320, 240);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
  }

  ~ScriptedViewer() {
    channel_.reset();
    gtk_widget_destroy(window_);
    g_object_unref(context_);
    if (listenFd_ >= 0) ::close(listenFd_);
    PumpUntil([] { return false; }, std::chrono::milliseconds(20));
  }

  bool Bound() const { return bound_; }

  void Load(const std::string& script) {
    std::string html = "<!DOCTYPE html><html><head><meta charset=\"UTF-8\"><script>\n" + script +
                       "\n</script></head><body></body></html>";
    webkit_web_view_load_html(view_, html.c_str(), "file:///scripted/page.html");
  }

  // The page's next message; grant requests on the way are answered with the
  // methods given. False when none came within the bound (a hung page).
  bool Next(Message& message) {
    for (;;) {
      MessageType type{};
      std::string payload;
      bool got = PumpUntil(
          [&] {
            if (!channel_) Accept();
            return channel_ && channel_->Receive(type, payload, 0) == Channel::Status::kOk;
          },
          std::chrono::seconds(20));
      if (!got) return false;
      Reader r(payload);
      message = Message{};
      message.type = type;
      message.id = r.U32();
      if (type == MessageType::kGrantRequest) {
        Writer grant;
        grant.U32(message.id);
        grant.U32(static_cast<std::uint32_t>(methods_.size()));
        for (const auto& m : methods_) grant.Bytes(m);
        channel_->Send(MessageType::kGrant, grant.Data(), -1);
        continue;
      }
      if (type == MessageType::kCall) {
        message.method = r.Bytes();
        std::uint32_t count = r.U32();
        for (std::uint32_t i = 0; i < count && r.Ok(); ++i) {
          auto tag = static_cast<ValueTag>(r.U8());
          if (tag == ValueTag::kString || tag == ValueTag::kObject) {
            message.args.push_back(r.Bytes());
          } else {
            if (tag == ValueTag::kBoolean) r.U8();
            if (tag == ValueTag::kNumber) {
              r.F64();
              r.Bytes();
            }
            message.args.push_back("<tag " + std::to_string(static_cast<int>(tag)) + ">");
          }
        }
      } else if (type == MessageType::kPageReply) {
        message.ok = r.U8() != 0;
      }
      return true;
    }
  }

  // The next message, which must be a call of this method.
  bool NextCall(const std::string& method, Message& message) {
    return Next(message) && message.type == MessageType::kCall && message.method == method;
  }

  void Answer(std::uint32_t id, const std::string& text) {
    Writer w;
    w.U32(id);
    w.U8(0);
    w.U8(static_cast<std::uint8_t>(ValueTag::kString));
    w.Bytes(text);
    channel_->Send(MessageType::kResult, w.Data(), -1);
  }

  void CallPage(std::uint32_t id, const std::string& function) {
    Writer w;
    w.U32(id);
    w.U8(static_cast<std::uint8_t>(PageRequestKind::kCallFunction));
    w.Bytes(function);
    w.U32(0);
    channel_->Send(MessageType::kPageRequest, w.Data(), -1);
  }

 private:
  static constexpr const char* kToken = "scripted-viewer-token";

  void Accept() {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    channel_ = std::make_unique<Channel>(fd);
    MessageType type{};
    std::string hello;
    // The greeting comes first; the test plays a viewer that takes it.
    if (channel_->Receive(type, hello, 5000) != Channel::Status::kOk || type != MessageType::kHello ||
        Reader(hello).Bytes() != kToken) {
      ADD_FAILURE() << "the extension did not greet the viewer with its token";
    }
  }

  testsupport::TempDir folder_;
  std::vector<std::string> methods_;
  std::string socketPath_;
  int listenFd_ = -1;
  bool bound_ = false;
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  std::unique_ptr<Channel> channel_;
};

// The page: on load it calls A; the viewer's page calls nestB and nestC call
// B and C. Each call's answer goes to done(name, answer).
const char kNestingPage[] =
    "function call(name) { window.external.done(name, window.external[name]()); }\n"
    "function nestB() { call('B'); }\n"
    "function nestC() { call('C'); }\n"
    "setTimeout(function () { call('A'); }, 0);";

// Three host calls in flight at once, nested as page calls nest: A waits
// while the page runs the viewer's call nestB, whose B waits while it runs
// nestC, whose C waits. The viewer answers the three in every order (as a
// viewer that got A and B before it sent its page calls does): each answer
// reaches its own caller, and the page unwinds C, B, A.
TEST(ExtensionChannel, AnswersInAnyOrderReachTheirOwnNestedCalls) {
  std::string names = "ABC";
  do {
    SCOPED_TRACE("answers sent in the order " + names);
    ScriptedViewer viewer({"A", "B", "C", "done"});
    ASSERT_TRUE(viewer.Bound());
    viewer.Load(kNestingPage);
    Message a, b, c;
    ASSERT_TRUE(viewer.NextCall("A", a));
    viewer.CallPage(101, "nestB");
    ASSERT_TRUE(viewer.NextCall("B", b));
    viewer.CallPage(102, "nestC");
    ASSERT_TRUE(viewer.NextCall("C", c));
    std::map<char, std::uint32_t> ids = {{'A', a.id}, {'B', b.id}, {'C', c.id}};
    for (char name : names) viewer.Answer(ids[name], std::string("answer-") + name);

    std::vector<std::string> seen;
    for (;;) {
      Message m;
      ASSERT_TRUE(viewer.Next(m)) << "the page stopped after " << testing::PrintToString(seen);
      if (m.type == MessageType::kPageReply) {
        seen.push_back("reply " + std::to_string(m.id) + (m.ok ? " ok" : " failed"));
        continue;
      }
      ASSERT_EQ(m.type, MessageType::kCall);
      ASSERT_EQ(m.method, "done");
      ASSERT_EQ(m.args.size(), 2u);
      seen.push_back(m.args[0] + "=" + m.args[1]);
      viewer.Answer(m.id, "");
      if (m.args[0] == "A") break;
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"C=answer-C", "reply 102 ok", "B=answer-B", "reply 101 ok",
                                              "A=answer-A"}));
  } while (std::next_permutation(names.begin(), names.end()));
}

}  // namespace
