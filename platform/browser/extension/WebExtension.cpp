// The web-process side of window.external. Loaded by WebKit into every web
// process of the viewer's browser; it connects each page to the viewer over
// the private socket named in the initialisation data and defines, in the
// page's own script world, the object window.external whose methods forward
// their calls to the viewer and wait for the answer. While it waits it runs
// the viewer's page requests (script texts, page functions), so calls nest
// both ways; when no call is in flight a watch on the socket in the web
// process's main loop runs them.
//
// Which documents get window.external, and with which methods, the viewer
// decides: before a main frame's document runs any script, the extension
// names the document to the viewer and defines the methods it is given.

#include <glib-unix.h>
#include <JavaScriptCore/JavaScript.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "BridgeChannel.h"

namespace {

using platform::bridge::Channel;
using platform::bridge::kMaxMessage;
using platform::bridge::MessageType;
using platform::bridge::PageRequestKind;
using platform::bridge::Reader;
using platform::bridge::ValueTag;
using platform::bridge::Writer;

struct PageLink {
  ~PageLink() {
    if (mainFrame) g_object_unref(mainFrame);
  }
  WebKitWebPage* page = nullptr;
  WebKitFrame* mainFrame = nullptr;  // of the latest document
  std::unique_ptr<Channel> channel;
  guint watch = 0;
  std::uint32_t nextCallId = 1;
  // The calls (host calls and grant requests) whose answers are waited for:
  // they nest as a stack, since a wait runs the viewer's page calls and
  // those call the host in turn. An answer that arrives for a call further
  // down the stack than the one read for is kept here until its own wait
  // takes it.
  std::set<std::uint32_t> awaited;
  std::map<std::uint32_t, std::pair<MessageType, std::string>> kept;
};

struct Extension {
  std::string socketPath;
  std::string token;
  std::map<guint64, std::unique_ptr<PageLink>> pages;
};

Extension* g_extension = nullptr;

// How long a new document waits for the viewer to say what it gets.
constexpr int kGrantTimeoutMs = 10000;

// Owns a script string of the engine's C interface.
class ScriptText {
 public:
  explicit ScriptText(JSStringRef text) : text_(text) {}
  ~ScriptText() {
    if (text_) JSStringRelease(text_);
  }
  ScriptText(const ScriptText&) = delete;
  ScriptText& operator=(const ScriptText&) = delete;
  JSStringRef get() const { return text_; }

 private:
  JSStringRef text_;
};

void AppendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The UTF-16 length of well-formed UTF-8 text.
std::size_t Utf16Length(const std::string& utf8) {
  std::size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) ++units;  // a character's first byte
    if (c >= 0xF0) ++units;           // one beyond the first plane: two units
  }
  return units;
}

// A script string as UTF-8, an unpaired surrogate as U+FFFD: a character
// that the code page lacks like any other. The engine's own conversion is
// used where it can be: it stops at an unpaired surrogate, and it takes a
// text of 8-bit characters as it is, without a 16-bit copy.
std::string Utf8Of(JSStringRef text) {
  const std::size_t count = JSStringGetLength(text);
  const std::size_t size = JSStringGetMaximumUTF8CStringSize(text);
  std::unique_ptr<char[]> buffer(new char[size]);
  const std::size_t written = JSStringGetUTF8CString(text, buffer.get(), size);
  std::string out(buffer.get(), written ? written - 1 : 0);
  buffer.reset();
  if (Utf16Length(out) == count) return out;

  const JSChar* units = JSStringGetCharactersPtr(text);
  out.clear();
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00u);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

// UTF-8 text as a script string; a malformed sequence becomes U+FFFD.
JSStringRef ScriptStringOf(const std::string& utf8) {
  // Text without a NUL goes through the engine's conversion, which keeps an
  // ASCII text in 8-bit characters; it gives an empty string for a
  // malformed one.
  if (std::memchr(utf8.data(), 0, utf8.size()) == nullptr) {
    JSStringRef converted = JSStringCreateWithUTF8CString(utf8.c_str());
    if (utf8.empty() || JSStringGetLength(converted) > 0) return converted;
    JSStringRelease(converted);
  }
  std::vector<JSChar> units;
  units.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      units.push_back(lead);
      ++i;
      continue;
    }
    const std::size_t length = lead > 0xF4 ? 0 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    std::uint32_t c = length == 4 ? lead & 0x07u : length == 3 ? lead & 0x0Fu : lead & 0x1Fu;
    std::size_t k = 1;
    for (; length && k < length && i + k < utf8.size(); ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + k]);
      if ((next & 0xC0) != 0x80) break;
      c = (c << 6) | (next & 0x3Fu);
    }
    const std::uint32_t least = length == 4 ? 0x10000 : length == 3 ? 0x800 : 0x80;
    if (!length || k != length || c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      units.push_back(0xFFFD);
      i += length && k > 1 ? k : 1;
      continue;
    }
    i += length;
    if (c >= 0x10000) {
      units.push_back(static_cast<JSChar>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<JSChar>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<JSChar>(c));
    }
  }
  return JSStringCreateWithCharacters(units.data(), units.size());
}

JSValueRef StringValue(JSContextRef context, const std::string& utf8) {
  ScriptText text(ScriptStringOf(utf8));
  return JSValueMakeString(context, text.get());
}

// An Error with this message, as the page's exception.
JSValueRef Throw(JSContextRef context, const std::string& message, JSValueRef* exception) {
  JSValueRef text = StringValue(context, message);
  *exception = JSObjectMakeError(context, 1, &text, nullptr);
  return JSValueMakeUndefined(context);
}

// How a value went into a call.
enum class Written {
  kOk,
  kThrew,     // its conversion to text threw; the exception is set
  kTooLarge,  // its text alone makes the call larger than the link carries
};

// A value's text as the script's String() gives it, unless it would make the
// call larger than the link carries: a text of n UTF-16 units is at least n
// bytes in UTF-8, so a long one is refused without being converted (a text
// of 256 MiB would need a buffer of three times that).
Written TextOf(const Writer& w, JSContextRef context, JSValueRef value, std::string& text, JSValueRef* exception) {
  ScriptText converted(JSValueToStringCopy(context, value, exception));
  if (!converted.get()) return Written::kThrew;
  if (w.Data().size() + JSStringGetLength(converted.get()) >= kMaxMessage) return Written::kTooLarge;
  text = Utf8Of(converted.get());
  return Written::kOk;
}

Written WriteValue(Writer& w, JSContextRef context, JSValueRef value, JSValueRef* exception) {
  std::string text;
  Written written = Written::kOk;
  switch (JSValueGetType(context, value)) {
    case kJSTypeUndefined:
      w.U8(static_cast<std::uint8_t>(ValueTag::kUndefined));
      return written;
    case kJSTypeNull:
      w.U8(static_cast<std::uint8_t>(ValueTag::kNull));
      return written;
    case kJSTypeBoolean:
      w.U8(static_cast<std::uint8_t>(ValueTag::kBoolean));
      w.U8(JSValueToBoolean(context, value) ? 1 : 0);
      return written;
    case kJSTypeNumber:
      if ((written = TextOf(w, context, value, text, exception)) != Written::kOk) return written;
      w.U8(static_cast<std::uint8_t>(ValueTag::kNumber));
      w.F64(JSValueToNumber(context, value, nullptr));
      w.Bytes(text);
      return written;
    case kJSTypeString:
      if ((written = TextOf(w, context, value, text, exception)) != Written::kOk) return written;
      w.U8(static_cast<std::uint8_t>(ValueTag::kString));
      w.Bytes(text);
      return written;
    default:  // objects, and symbols and big integers, by their text
      if ((written = TextOf(w, context, value, text, exception)) != Written::kOk) return written;
      w.U8(static_cast<std::uint8_t>(ValueTag::kObject));
      w.Bytes(text);
      return written;
  }
}

JSValueRef ReadValue(Reader& r, JSContextRef context) {
  switch (static_cast<ValueTag>(r.U8())) {
    case ValueTag::kNull:
      return JSValueMakeNull(context);
    case ValueTag::kBoolean:
      return JSValueMakeBoolean(context, r.U8() != 0);
    case ValueTag::kNumber: {
      double number = r.F64();
      r.Bytes();
      return JSValueMakeNumber(context, number);
    }
    case ValueTag::kString:
    case ValueTag::kObject:
      return StringValue(context, r.Bytes());
    case ValueTag::kUndefined:
    default:
      return JSValueMakeUndefined(context);
  }
}

// The engine's C interface is used throughout: a call through it costs a
// fraction of one through the object interface, which wraps every value in
// an object of its own. The frame's accessors of the C context are marked
// deprecated in favour of that interface but are part of this library's
// interface for good.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
JSGlobalContextRef PageContext(WebKitFrame* frame) { return webkit_frame_get_javascript_global_context(frame); }
JSGlobalContextRef WorldContext(WebKitFrame* frame, WebKitScriptWorld* world) {
  return webkit_frame_get_javascript_context_for_script_world(frame, world);
}
#pragma GCC diagnostic pop

// Runs one request of the viewer in the page and answers it.
void ServePageRequest(PageLink& link, const std::string& payload) {
  Reader r(payload);
  std::uint32_t id = r.U32();
  auto kind = static_cast<PageRequestKind>(r.U8());
  std::string text = r.Bytes();
  std::uint32_t count = r.U32();
  std::vector<std::string> args;
  for (std::uint32_t i = 0; i < count && r.Ok(); ++i) args.push_back(r.Bytes());

  bool ok = false;
  JSGlobalContextRef context = r.Ok() && link.mainFrame ? PageContext(link.mainFrame) : nullptr;
  if (context) {
    JSValueRef exception = nullptr;
    if (kind == PageRequestKind::kExecScript) {
      ScriptText script(ScriptStringOf(text));
      JSEvaluateScript(context, script.get(), nullptr, nullptr, 1, &exception);
      ok = true;
    } else {
      ScriptText name(ScriptStringOf(text));
      JSValueRef function = JSObjectGetProperty(context, JSContextGetGlobalObject(context), name.get(), &exception);
      JSObjectRef callee = !exception && JSValueIsObject(context, function)
                               ? JSValueToObject(context, function, nullptr)
                               : nullptr;
      if (callee && JSObjectIsFunction(context, callee)) {
        std::vector<JSValueRef> values;
        values.reserve(args.size());
        for (const auto& arg : args) values.push_back(StringValue(context, arg));
        JSObjectCallAsFunction(context, callee, nullptr, values.size(), values.data(), &exception);
        ok = exception == nullptr;
      }
    }
  }
  Writer reply;
  reply.U32(id);
  reply.U8(ok ? 1 : 0);
  link.channel->Send(MessageType::kPageReply, reply.Data(), -1);
}

// Keeps an answer for the wait that is still to take it; one that nobody
// waits for any more (a grant given up on) is dropped.
void KeepAnswer(PageLink& link, MessageType type, std::string payload) {
  if (type != MessageType::kResult && type != MessageType::kGrant) return;
  std::uint32_t id = Reader(payload).U32();
  if (link.awaited.count(id)) link.kept[id] = {type, std::move(payload)};
}

// Serves requests that arrive while no host call is in flight, and those
// that a wait for an answer read in behind its answer.
gboolean OnSocketReadable(gpointer data) {
  auto pageId = static_cast<guint64>(reinterpret_cast<guintptr>(data));
  for (bool first = true;; first = false) {
    auto it = g_extension->pages.find(pageId);
    if (it == g_extension->pages.end()) return G_SOURCE_REMOVE;
    PageLink& link = *it->second;
    // The socket is read once a wake-up; what that read took in is served
    // whole, and what comes later wakes the loop again.
    if (!first && link.channel->IsOpen() && !link.channel->HasMessage()) return G_SOURCE_CONTINUE;
    MessageType type;
    std::string payload;
    Channel::Status status = link.channel->Receive(type, payload, 0);
    if (status == Channel::Status::kTimeout) return G_SOURCE_CONTINUE;
    if (status == Channel::Status::kClosed) {
      link.watch = 0;
      return G_SOURCE_REMOVE;
    }
    if (type == MessageType::kPageRequest) ServePageRequest(link, payload);
    else KeepAnswer(link, type, std::move(payload));
  }
}

// Waits for the viewer's answer (of this type, to this id) and serves the
// viewer's page requests meanwhile; false when the link is gone or the wait
// outlasts timeoutMs (< 0: no bound).
bool AwaitAnswer(PageLink& link, MessageType answer, std::uint32_t id, int timeoutMs, std::string& payload) {
  gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(timeoutMs) * 1000;
  link.awaited.insert(id);
  bool answered = false;
  for (;;) {
    // A page call served below may have read this call's answer.
    auto kept = link.kept.find(id);
    if (kept != link.kept.end()) {
      answered = kept->second.first == answer;
      payload = std::move(kept->second.second);
      link.kept.erase(kept);
      break;
    }
    int wait = -1;
    if (timeoutMs >= 0) {
      gint64 left = (deadline - g_get_monotonic_time()) / 1000;
      wait = left < 0 ? 0 : static_cast<int>(left);
    }
    MessageType type;
    if (link.channel->Receive(type, payload, wait) != Channel::Status::kOk) break;
    if (type == MessageType::kPageRequest) ServePageRequest(link, payload);
    else KeepAnswer(link, type, std::move(payload));
  }
  link.awaited.erase(id);
  return answered;
}

struct MethodData {
  guint64 pageId;
  std::string name;
};

// One method of window.external: forwards the call and waits for the answer
// without a bound (the viewer may hold a modal box open for minutes).
JSValueRef CallHost(JSContextRef context, JSObjectRef function, JSObjectRef, std::size_t argc,
                    const JSValueRef argv[], JSValueRef* exception) {
  auto* method = static_cast<MethodData*>(JSObjectGetPrivate(function));
  auto it = method ? g_extension->pages.find(method->pageId) : g_extension->pages.end();
  if (it == g_extension->pages.end() || !it->second->channel->IsOpen())
    return Throw(context, "window.external: the viewer is not reachable", exception);
  PageLink& link = *it->second;
  std::uint32_t id = link.nextCallId++;
  Writer call;
  call.U32(id);
  call.Bytes(method->name);
  call.U32(static_cast<std::uint32_t>(argc));
  Written written = Written::kOk;
  for (std::size_t i = 0; i < argc && written == Written::kOk; ++i) {
    // An argument whose conversion to text threw (its toString throws, an
    // array nested too deep for the stack): the call is refused before
    // anything is sent, and the page gets the conversion's own exception.
    written = WriteValue(call, context, argv[i], exception);
    if (written == Written::kThrew) return JSValueMakeUndefined(context);
  }
  Channel::Status sent =
      written == Written::kTooLarge ? Channel::Status::kTooLarge : link.channel->Send(MessageType::kCall, call.Data(), -1);
  if (sent == Channel::Status::kTooLarge) {
    // Only this call is refused; the viewer logs it, with the size as far as
    // it was put together.
    Writer refused;
    refused.Bytes(method->name);
    refused.U64(std::max<std::uint64_t>(call.Data().size(), kMaxMessage));
    link.channel->Send(MessageType::kRefusedCall, refused.Data(), -1);
    return Throw(context, "window.external." + method->name + ": the call is larger than the viewer takes",
                 exception);
  }
  if (sent != Channel::Status::kOk) return Throw(context, "window.external: the viewer is not reachable", exception);
  std::string payload;
  if (!AwaitAnswer(link, MessageType::kResult, id, -1, payload))
    return Throw(context, "window.external: the viewer closed the link", exception);
  Reader r(payload);
  r.U32();
  if (r.U8() != 0) return Throw(context, r.Bytes(), exception);
  return ReadValue(r, context);
}

// The class of window.external's methods: callable, each holding its name.
JSClassRef MethodClass() {
  static JSClassRef methodClass = [] {
    JSClassDefinition definition = kJSClassDefinitionEmpty;
    definition.className = "Function";
    definition.attributes = kJSClassAttributeNoAutomaticPrototype;
    definition.callAsFunction = CallHost;
    definition.finalize = [](JSObjectRef method) { delete static_cast<MethodData*>(JSObjectGetPrivate(method)); };
    return JSClassCreate(&definition);
  }();
  return methodClass;
}

// The methods that the viewer gives the document at this address (none
// when it gives it no window.external, or does not answer in time).
std::vector<std::string> AskGrant(PageLink& link, const char* uri) {
  std::vector<std::string> methods;
  if (!link.channel->IsOpen()) return methods;
  std::uint32_t id = link.nextCallId++;
  Writer request;
  request.U32(id);
  request.Bytes(uri ? uri : "");
  if (link.channel->Send(MessageType::kGrantRequest, request.Data(), kGrantTimeoutMs) != Channel::Status::kOk)
    return methods;
  std::string payload;
  if (!AwaitAnswer(link, MessageType::kGrant, id, kGrantTimeoutMs, payload)) return methods;
  Reader r(payload);
  r.U32();
  std::uint32_t count = r.U32();
  for (std::uint32_t i = 0; i < count && r.Ok(); ++i) methods.push_back(r.Bytes());
  if (!r.Ok()) methods.clear();
  return methods;
}

void DefineExternal(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  guint64 pageId = webkit_web_page_get_id(page);
  auto it = g_extension->pages.find(pageId);
  if (it == g_extension->pages.end()) return;
  PageLink& link = *it->second;
  if (link.mainFrame != frame) {
    if (link.mainFrame) g_object_unref(link.mainFrame);
    link.mainFrame = WEBKIT_FRAME(g_object_ref(frame));
  }
  std::vector<std::string> methods = AskGrant(link, webkit_frame_get_uri(frame));
  if (methods.empty()) return;

  JSGlobalContextRef context = WorldContext(frame, world);
  if (!context) return;
  JSObjectRef external = JSObjectMake(context, nullptr, nullptr);
  for (const std::string& name : methods) {
    JSObjectRef method = JSObjectMake(context, MethodClass(), new MethodData{pageId, name});
    ScriptText key(ScriptStringOf(name));
    JSObjectSetProperty(context, external, key.get(), method,
                        kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontDelete, nullptr);
  }
  // The methods are functions like any other, and no page script can
  // replace the object or its methods, nor add to it. (This runs before any
  // script of the document.)
  ScriptText install(ScriptStringOf(
      "(function (w, e) {\n"
      "  Object.keys(e).forEach(function (k) { Object.setPrototypeOf(e[k], Function.prototype); });\n"
      "  Object.defineProperty(w, 'external', {value: Object.freeze(e), enumerable: true});\n"
      "})"));
  JSValueRef installer = JSEvaluateScript(context, install.get(), nullptr, nullptr, 1, nullptr);
  JSObjectRef installFunction = installer ? JSValueToObject(context, installer, nullptr) : nullptr;
  if (!installFunction) return;
  const JSValueRef args[] = {JSContextGetGlobalObject(context), external};
  JSObjectCallAsFunction(context, installFunction, nullptr, 2, args, nullptr);
}

int ConnectToViewer() {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (g_extension->socketPath.size() >= sizeof address.sun_path) {
    ::close(fd);
    return -1;
  }
  std::memcpy(address.sun_path, g_extension->socketPath.c_str(), g_extension->socketPath.size() + 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void OnPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  int fd = ConnectToViewer();
  if (fd < 0) {
    g_warning("examora: cannot reach the viewer's socket");
    return;
  }
  guint64 pageId = webkit_web_page_get_id(page);
  auto link = std::make_unique<PageLink>();
  link->page = page;
  link->channel = std::make_unique<Channel>(fd);
  Writer hello;
  hello.Bytes(g_extension->token);
  hello.U64(pageId);
  if (link->channel->Send(MessageType::kHello, hello.Data(), 5000) != Channel::Status::kOk) return;
  link->watch = platform::bridge::AddWatch(*link->channel, OnSocketReadable,
                                           reinterpret_cast<gpointer>(static_cast<guintptr>(pageId)), nullptr);
  g_extension->pages[pageId] = std::move(link);
  g_object_weak_ref(
      G_OBJECT(page),
      [](gpointer data, GObject*) {
        auto id = static_cast<guint64>(reinterpret_cast<guintptr>(data));
        auto it = g_extension->pages.find(id);
        if (it == g_extension->pages.end()) return;
        if (it->second->watch) g_source_remove(it->second->watch);
        g_extension->pages.erase(it);
      },
      reinterpret_cast<gpointer>(static_cast<guintptr>(pageId)));
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* userData) {
  const gchar* socketPath = nullptr;
  const gchar* token = nullptr;
  if (!userData || !g_variant_is_of_type(const_cast<GVariant*>(userData), G_VARIANT_TYPE("(ss)"))) return;
  g_variant_get(const_cast<GVariant*>(userData), "(&s&s)", &socketPath, &token);
  g_extension = new Extension{socketPath, token, {}};
  g_signal_connect(extension, "page-created", G_CALLBACK(OnPageCreated), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(DefineExternal), nullptr);
}
