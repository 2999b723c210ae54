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
#include <jsc/jsc.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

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

std::string BytesOf(JSCValue* value) {
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  if (!bytes) return {};
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data ? data : "", size);
  g_bytes_unref(bytes);
  return text;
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

// The text of a JSON string literal (as the engine writes one: quotes,
// backslashes and control characters escaped, unpaired surrogates as \uD8xx
// to \uDFxx, everything else as it is), with an unpaired surrogate as U+FFFD.
std::string FromJsonString(const char* json) {
  std::string out;
  std::string_view in(json);
  if (in.size() < 2 || in.front() != '"') return out;
  in = in.substr(1, in.size() - 2);
  auto hex4 = [&](std::size_t at, std::uint32_t& v) {
    if (at + 4 > in.size()) return false;
    v = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
      char h = in[k];
      int d = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + static_cast<std::uint32_t>(d);
    }
    return true;
  };
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\' || i + 1 >= in.size()) {
      out += in[i];
      continue;
    }
    char e = in[++i];
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        std::uint32_t c = 0;
        if (!hex4(i + 1, c)) break;
        i += 4;
        std::uint32_t low = 0;
        if (c >= 0xD800 && c <= 0xDBFF && i + 2 < in.size() && in[i + 1] == '\\' && in[i + 2] == 'u' &&
            hex4(i + 3, low) && low >= 0xDC00 && low <= 0xDFFF) {
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
          c = 0xFFFD;
        }
        AppendUtf8(out, c);
        break;
      }
      default: out += e; break;  // '"', '\\', '/'
    }
  }
  return out;
}

// A script string as UTF-8. The engine's own conversion stops at an
// unpaired surrogate and drops the rest; such a string is taken through its
// JSON form instead, where the surrogate becomes U+FFFD, a character that
// the code page lacks like any other.
std::string StringBytes(JSCValue* value) {
  std::string text = BytesOf(value);
  JSCValue* length = jsc_value_object_get_property(value, "length");
  bool whole = !length || !jsc_value_is_number(length) ||
               static_cast<double>(Utf16Length(text)) >= jsc_value_to_double(length);
  if (length) g_object_unref(length);
  if (whole) return text;
  gchar* json = jsc_value_to_json(value, 0);
  if (!json) return text;
  text = FromJsonString(json);
  g_free(json);
  return text;
}

JSCValue* StringValue(JSCContext* context, const std::string& text) {
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  return value;
}

void WriteValue(Writer& w, JSCValue* value) {
  if (jsc_value_is_undefined(value)) {
    w.U8(static_cast<std::uint8_t>(ValueTag::kUndefined));
  } else if (jsc_value_is_null(value)) {
    w.U8(static_cast<std::uint8_t>(ValueTag::kNull));
  } else if (jsc_value_is_boolean(value)) {
    w.U8(static_cast<std::uint8_t>(ValueTag::kBoolean));
    w.U8(jsc_value_to_boolean(value) ? 1 : 0);
  } else if (jsc_value_is_number(value)) {
    w.U8(static_cast<std::uint8_t>(ValueTag::kNumber));
    w.F64(jsc_value_to_double(value));
    w.Bytes(BytesOf(value));
  } else if (jsc_value_is_string(value)) {
    w.U8(static_cast<std::uint8_t>(ValueTag::kString));
    w.Bytes(StringBytes(value));
  } else {
    w.U8(static_cast<std::uint8_t>(ValueTag::kObject));
    w.Bytes(BytesOf(value));
  }
}

JSCValue* ReadValue(Reader& r, JSCContext* context) {
  switch (static_cast<ValueTag>(r.U8())) {
    case ValueTag::kNull:
      return jsc_value_new_null(context);
    case ValueTag::kBoolean:
      return jsc_value_new_boolean(context, r.U8() != 0);
    case ValueTag::kNumber: {
      double number = r.F64();
      r.Bytes();
      return jsc_value_new_number(context, number);
    }
    case ValueTag::kString:
    case ValueTag::kObject:
      return StringValue(context, r.Bytes());
    case ValueTag::kUndefined:
    default:
      return jsc_value_new_undefined(context);
  }
}

JSCContext* MainContext(PageLink& link) {
  return link.mainFrame ? webkit_frame_get_js_context(link.mainFrame) : nullptr;
}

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
  JSCContext* context = r.Ok() ? MainContext(link) : nullptr;
  if (context) {
    if (kind == PageRequestKind::kExecScript) {
      JSCValue* result = jsc_context_evaluate(context, text.data(), static_cast<gssize>(text.size()));
      if (result) g_object_unref(result);
      jsc_context_clear_exception(context);
      ok = true;
    } else {
      JSCValue* function = jsc_context_get_value(context, text.c_str());
      if (function && jsc_value_is_function(function)) {
        std::vector<JSCValue*> values;
        for (const auto& arg : args) values.push_back(StringValue(context, arg));
        JSCValue* result = jsc_value_function_callv(function, static_cast<guint>(values.size()), values.data());
        ok = jsc_context_get_exception(context) == nullptr;
        jsc_context_clear_exception(context);
        if (result) g_object_unref(result);
        for (JSCValue* v : values) g_object_unref(v);
      }
      if (function) g_object_unref(function);
    }
    g_object_unref(context);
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
JSCValue* CallHost(GPtrArray* args, gpointer data) {
  auto* method = static_cast<MethodData*>(data);
  JSCContext* context = jsc_context_get_current();
  auto it = g_extension->pages.find(method->pageId);
  if (it == g_extension->pages.end() || !it->second->channel->IsOpen()) {
    jsc_context_throw(context, "window.external: the viewer is not reachable");
    return jsc_value_new_undefined(context);
  }
  PageLink& link = *it->second;
  std::uint32_t id = link.nextCallId++;
  Writer call;
  call.U32(id);
  call.Bytes(method->name);
  call.U32(args->len);
  for (guint i = 0; i < args->len; ++i) {
    WriteValue(call, static_cast<JSCValue*>(g_ptr_array_index(args, i)));
    // An argument whose conversion to text threw (its toString throws, an
    // array nested too deep for the stack): the call is refused before
    // anything is sent, and the page gets the conversion's own exception,
    // which stays in the context.
    if (jsc_context_get_exception(context)) return jsc_value_new_undefined(context);
  }
  Channel::Status sent = link.channel->Send(MessageType::kCall, call.Data(), -1);
  if (sent == Channel::Status::kTooLarge) {
    // Only this call is refused; the viewer logs it.
    Writer refused;
    refused.Bytes(method->name);
    refused.U64(call.Data().size());
    link.channel->Send(MessageType::kRefusedCall, refused.Data(), -1);
    std::string message = "window.external." + method->name + ": the call is larger than the viewer takes";
    jsc_context_throw(context, message.c_str());
    return jsc_value_new_undefined(context);
  }
  if (sent != Channel::Status::kOk) {
    jsc_context_throw(context, "window.external: the viewer is not reachable");
    return jsc_value_new_undefined(context);
  }
  std::string payload;
  if (!AwaitAnswer(link, MessageType::kResult, id, -1, payload)) {
    jsc_context_throw(context, "window.external: the viewer closed the link");
    return jsc_value_new_undefined(context);
  }
  Reader r(payload);
  r.U32();
  if (r.U8() != 0) {
    std::string message = r.Bytes();
    jsc_context_throw(context, message.c_str());
    return jsc_value_new_undefined(context);
  }
  return ReadValue(r, context);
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

  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* external = jsc_value_new_object(context, nullptr, nullptr);
  for (const std::string& name : methods) {
    auto* data = new MethodData{pageId, name};
    JSCValue* function = jsc_value_new_function_variadic(
        context, name.c_str(), G_CALLBACK(CallHost), data,
        [](gpointer p) { delete static_cast<MethodData*>(p); }, JSC_TYPE_VALUE);
    jsc_value_object_define_property_data(external, name.c_str(), JSC_VALUE_PROPERTY_ENUMERABLE, function);
    g_object_unref(function);
  }
  // No page script can replace the object or its methods, nor add to it.
  JSCValue* freeze = jsc_context_evaluate(context, "Object.freeze", -1);
  JSCValue* frozen = jsc_value_function_call(freeze, JSC_TYPE_VALUE, external, G_TYPE_NONE);
  if (frozen) g_object_unref(frozen);
  if (freeze) g_object_unref(freeze);
  JSCValue* global = jsc_context_get_global_object(context);
  jsc_value_object_define_property_data(global, "external", JSC_VALUE_PROPERTY_ENUMERABLE, external);
  jsc_context_clear_exception(context);
  g_object_unref(global);
  g_object_unref(external);
  g_object_unref(context);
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
