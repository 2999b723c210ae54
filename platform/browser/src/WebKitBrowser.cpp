#include "platform/webkit_browser.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib/gstdio.h>
#include <signal.h>
#include <gtk/gtk.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <vector>

#include "BridgeChannel.h"
#include "Resources.h"
#include "platform/input.h"
#include "platform/keystate.h"
#include "platform/settings.h"
#include "platform/store.h"

namespace platform {

namespace {

using bridge::Channel;
using bridge::MessageType;
using bridge::PageRequestKind;
using bridge::Reader;
using bridge::ValueTag;
using bridge::Writer;

constexpr const char* kResourceHost = "Examora.exe";
constexpr const char* kExtensionName = "libexamora_webext.so";
// How long the viewer waits for a page's next call after answering one.
constexpr int kNextCallWaitMs = 1;

std::string ProgramFile() {
  const std::string& configured = GetSettings().programFile;
  if (!configured.empty()) return configured;
  char buffer[4096];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

std::string FolderOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Whether the user's Internet settings have the proxy switched off
// (ProxyEnable 0, as the viewer's lock-down leaves them before the browser is
// made): the browser then goes direct; otherwise the system's proxy applies.
bool ProxySwitchedOff() {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", 0,
                   KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  DWORD value = 1;
  DWORD type = 0;
  DWORD size = sizeof value;
  const bool off = RegQueryValueEx(key, "ProxyEnable", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
                       ERROR_SUCCESS &&
                   type == REG_DWORD && size == sizeof value && value == 0;
  RegCloseKey(key);
  return off;
}

std::string RandomToken() {
  unsigned char bytes[32];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static const char hex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += hex[b >> 4];
    token += hex[b & 15];
  }
  return token;
}

bool CopyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return false;
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  return static_cast<bool>(out);
}

// Parent of a process, from /proc; 0 when unknown.
pid_t ParentOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  // ") S ppid ..."
  int ppid = 0;
  if (std::sscanf(text.c_str() + close + 1, " %*c %d", &ppid) != 1) return 0;
  return ppid;
}

// True when the process is one that this process started (directly or
// through WebKit's launcher and sandbox).
bool IsDescendant(pid_t pid) {
  pid_t self = ::getpid();
  for (int depth = 0; depth < 16 && pid > 1; ++depth) {
    pid = ParentOf(pid);
    if (pid == self) return true;
  }
  return false;
}

constexpr const char* kPrivatePrefix = "examora-";

// Removes a control's private folder: exactly the entries a control makes
// there, nothing it does not know.
void RemovePrivateFolder(const std::string& folder) {
  ::unlink((folder + "/ext/" + kExtensionName).c_str());
  ::rmdir((folder + "/ext").c_str());
  ::unlink((folder + "/sock/s").c_str());
  ::rmdir((folder + "/sock").c_str());
  ::rmdir(folder.c_str());
}

// Removes the private folders ("examora-<pid>-XXXXXX") of viewers that no
// longer run.
void SweepStalePrivateFolders(const std::string& base) {
  GDir* dir = g_dir_open(base.c_str(), 0, nullptr);
  if (!dir) return;
  std::size_t prefix = std::strlen(kPrivatePrefix);
  while (const gchar* name = g_dir_read_name(dir)) {
    std::string entry = name;
    if (entry.compare(0, prefix, kPrivatePrefix) != 0) continue;
    char* end = nullptr;
    long pid = std::strtol(entry.c_str() + prefix, &end, 10);
    if (pid <= 0 || !end || *end != '-' || end == entry.c_str() + prefix) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    RemovePrivateFolder(base + "/" + entry);
  }
  g_dir_close(dir);
}

// Compares without telling by its time how much matched.
bool SameSecret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

ScriptValue ReadValue(Reader& r) {
  switch (static_cast<ValueTag>(r.U8())) {
    case ValueTag::kNull: return ScriptValue::Null();
    case ValueTag::kBoolean: return ScriptValue::Boolean(r.U8() != 0);
    case ValueTag::kNumber: {
      ScriptValue v;
      v.type = ScriptValue::Type::kNumber;
      v.number = r.F64();
      v.text = r.Bytes();
      return v;
    }
    case ValueTag::kString: return ScriptValue::String(r.Bytes());
    case ValueTag::kObject: {
      ScriptValue v;
      v.type = ScriptValue::Type::kObject;
      v.text = r.Bytes();
      return v;
    }
    case ValueTag::kUndefined:
    default: return ScriptValue::Undefined();
  }
}

void WriteValue(Writer& w, const ScriptValue& v) {
  switch (v.type) {
    case ScriptValue::Type::kUndefined: w.U8(static_cast<std::uint8_t>(ValueTag::kUndefined)); break;
    case ScriptValue::Type::kNull: w.U8(static_cast<std::uint8_t>(ValueTag::kNull)); break;
    case ScriptValue::Type::kBoolean:
      w.U8(static_cast<std::uint8_t>(ValueTag::kBoolean));
      w.U8(v.boolean ? 1 : 0);
      break;
    case ScriptValue::Type::kNumber:
      w.U8(static_cast<std::uint8_t>(ValueTag::kNumber));
      w.F64(v.number);
      w.Bytes(v.text);
      break;
    case ScriptValue::Type::kString:
    case ScriptValue::Type::kObject:
      w.U8(static_cast<std::uint8_t>(ValueTag::kString));
      w.Bytes(v.text);
      break;
  }
}

// The resource that a "res:" address names: res://Examora.exe/<id> (RT_HTML)
// or res://Examora.exe/<type>/<id>; null when there is none.
const resources::Resource* ResourceOf(const std::string& uri) {
  std::string prefix = "res://";
  if (uri.size() <= prefix.size() || g_ascii_strncasecmp(uri.c_str(), prefix.c_str(), prefix.size()) != 0)
    return nullptr;
  std::string rest = uri.substr(prefix.size());
  auto cut = rest.find_first_of("?#");
  if (cut != std::string::npos) rest.resize(cut);
  auto slash = rest.find('/');
  std::string host = rest.substr(0, slash);
  if (slash == std::string::npos || g_ascii_strcasecmp(host.c_str(), kResourceHost) != 0) return nullptr;
  std::string path = rest.substr(slash + 1);
  std::string type = "23";
  auto typeEnd = path.rfind('/');
  if (typeEnd != std::string::npos) {
    type = path.substr(0, typeEnd);
    path = path.substr(typeEnd + 1);
  }
  char* end = nullptr;
  long id = std::strtol(path.c_str(), &end, 10);
  if (path.empty() || !end || *end != '\0') return nullptr;
  return resources::Find(type, static_cast<int>(id));
}

// The path below the program folder, one name per step, that an address of
// the program's page scheme names: its first name "html" or "viewer", no
// empty, "." or ".." step, no escaped slash or zero; empty when it names
// nothing of the page folders.
std::vector<std::string> PageFolderSteps(const std::string& uri) {
  const std::string prefix = std::string(kProgramPageScheme) + ":///";
  if (uri.size() <= prefix.size() || g_ascii_strncasecmp(uri.c_str(), prefix.c_str(), prefix.size()) != 0) return {};
  std::string path = uri.substr(prefix.size());
  path.resize(std::min(path.size(), path.find_first_of("?#")));
  std::vector<std::string> steps;
  std::size_t from = 0;
  for (;;) {
    std::size_t slash = path.find('/', from);
    std::string escaped = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
    gchar* name = g_uri_unescape_string(escaped.c_str(), "/");
    if (!name) return {};
    steps.emplace_back(name);
    g_free(name);
    const std::string& step = steps.back();
    if (step.empty() || step == "." || step == ".." || step.find('\0') != std::string::npos) return {};
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  if (steps.size() < 2 || (steps[0] != "html" && steps[0] != "viewer")) return {};
  return steps;
}

// Opens the file of the page folders that the steps name, from the program
// folder, refusing a symbolic link at every step (the folders on the way and
// the file itself): what is read is the folder's own regular file however
// the names are switched meanwhile. -1 when there is none.
int OpenPageFile(int programFd, const std::vector<std::string>& steps) {
  if (programFd < 0 || steps.empty()) return -1;
  int dir = ::dup(programFd);
  for (std::size_t i = 0; dir >= 0 && i + 1 < steps.size(); ++i) {
    int next = ::openat(dir, steps[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(dir);
    dir = next;
  }
  if (dir < 0) return -1;
  int fd = ::openat(dir, steps.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  ::close(dir);
  struct stat st {};
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

// The whole content of an open file, up to the bound; false when it could
// not be read or is larger.
bool ReadWhole(int fd, std::string& content) {
  constexpr std::size_t kLargestPageFile = 256u << 20;
  content.clear();
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    content.append(buffer, static_cast<std::size_t>(n));
    if (content.size() > kLargestPageFile) return false;
  }
}

}  // namespace

std::string ResourceUrl(int id, const char* type) {
  std::string url = std::string("res://") + kResourceHost + "/";
  if (type) url += std::string(type) + "/";
  return url + std::to_string(id);
}

struct WebKitBrowserControl::Impl {
  struct Connection {
    std::unique_ptr<Channel> channel;
    guint watch = 0;
    bool greeted = false;
    guint64 pageId = 0;
    unsigned long serial = 0;  // order of greeting: the newest wins a page id
    // The methods of window.external that the page's current document got.
    std::set<std::string> granted;
  };

  WebKitBrowserOptions options;
  WebKitWebContext* context = nullptr;
  WebKitWebView* view = nullptr;
  IBrowserEvents* events = nullptr;
  std::string privateDir;
  std::string socketPath;
  std::string token;
  // The program folder, opened once: the page folders' files are opened
  // from it.
  int programFd = -1;
  int listenFd = -1;
  guint listenWatch = 0;
  std::vector<std::shared_ptr<Connection>> connections;
  unsigned long greetings = 0;
  std::uint32_t nextRequestId = 1;
  bool lastPageCallCompleted = true;
  // A document of the view's page has reached the viewer over its link:
  // from then on, no link for the page means the page is gone.
  bool pageLinked = false;
  bool dropTarget = true;

  ~Impl();
  bool Setup();
  void Error(const std::string& text) {
    if (events) events->OnBrowserError(text);
    else g_warning("examora browser: %s", text.c_str());
  }

  static gboolean OnListenReadable(gint fd, GIOCondition, gpointer data);
  static gboolean OnConnectionReadable(gpointer data);
  static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data);
  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data);
  static void OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data);
  void Accept();
  // Handles every message that has arrived on the connection.
  void Drain(const std::shared_ptr<Connection>& connection);
  void Handle(const std::shared_ptr<Connection>& connection, MessageType type, const std::string& payload);
  void ServeCall(const std::shared_ptr<Connection>& connection, const std::string& payload);
  void ServeGrant(const std::shared_ptr<Connection>& connection, const std::string& payload);
  void LogRefusedCall(const std::shared_ptr<Connection>& connection, const std::string& payload);
  // Whether the document at this address is one of the viewer's own pages.
  bool IsOwnPage(const std::string& uri) const;
  void Remove(const std::shared_ptr<Connection>& connection);
  std::shared_ptr<Connection> CurrentPage();
  // Runs a page request and waits (bounded) for its end; false when it
  // failed, timed out or there is no page.
  bool PageRequest(PageRequestKind kind, const std::string& text, const std::vector<std::string>& args);

  static void ServeResource(WebKitURISchemeRequest* request, gpointer data);
  static void ServeProgramPage(WebKitURISchemeRequest* request, gpointer data);
  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data);
  static gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit,
                                gpointer data);
  static gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer data);
  static void OnInitializeExtensions(WebKitWebContext* context, gpointer data);
  static void OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer data);
};

struct WatchData {
  WebKitBrowserControl::Impl* impl;
  std::weak_ptr<WebKitBrowserControl::Impl::Connection> connection;
};

WebKitBrowserControl::Impl::~Impl() {
  for (auto& c : connections) {
    if (c->watch) g_source_remove(c->watch);
    c->watch = 0;
    c->channel->Close();
  }
  connections.clear();
  if (listenWatch) g_source_remove(listenWatch);
  if (listenFd >= 0) ::close(listenFd);
  if (programFd >= 0) ::close(programFd);
  if (view) {
    g_signal_handlers_disconnect_by_data(view, this);
    g_object_unref(view);
  }
  if (context) {
    g_signal_handlers_disconnect_by_data(context, this);
    g_object_unref(context);
  }
  if (!privateDir.empty()) RemovePrivateFolder(privateDir);
}

bool WebKitBrowserControl::Impl::Setup() {
  std::string programFile = ProgramFile();
  if (options.programFolder.empty()) options.programFolder = FolderOf(programFile);
  if (options.extensionFile.empty()) options.extensionFile = FolderOf(programFile) + "/" + kExtensionName;
  if (char* real = realpath(options.programFolder.c_str(), nullptr)) {
    options.programFolder = real;
    free(real);
  }
  programFd = ::open(options.programFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

  // A private folder (0700) for the socket and the extension: WebKit loads
  // every library of its extensions folder, so it gets one of its own. Its
  // name carries the viewer's process id, so that the folders of viewers
  // that ended without removing theirs (killed) are found and removed.
  std::string base = options.privateBase.empty() ? std::string(g_get_user_runtime_dir()) : options.privateBase;
  g_mkdir_with_parents(base.c_str(), 0700);
  SweepStalePrivateFolders(base);
  std::string pattern = base + "/" + kPrivatePrefix + std::to_string(::getpid()) + "-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) {
    Error("cannot create the browser's private folder");
    return false;
  }
  privateDir = buffer.data();
  ::chmod(privateDir.c_str(), 0700);
  std::string extDir = privateDir + "/ext";
  std::string sockDir = privateDir + "/sock";
  ::mkdir(extDir.c_str(), 0700);
  ::mkdir(sockDir.c_str(), 0700);
  if (!CopyFile(options.extensionFile, extDir + "/" + kExtensionName)) {
    Error("cannot find the web-process extension " + options.extensionFile);
  }

  socketPath = sockDir + "/s";
  listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (listenFd < 0 || socketPath.size() >= sizeof address.sun_path) {
    Error("cannot create the page socket");
    return false;
  }
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  if (::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listenFd, 16) != 0) {
    Error("cannot listen on the page socket");
    return false;
  }
  ::chmod(socketPath.c_str(), 0600);
  listenWatch = g_unix_fd_add(listenFd, G_IO_IN, OnListenReadable, this);
  token = RandomToken();

  // A kiosk PC is shared: cookies, storage and caches of one run stay in
  // memory and end with it.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  if (ProxySwitchedOff()) {
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
  }
  context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_add_path_to_sandbox(context, extDir.c_str(), TRUE);
  webkit_web_context_add_path_to_sandbox(context, sockDir.c_str(), FALSE);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(OnInitializeExtensions), this);
  g_signal_connect(context, "download-started", G_CALLBACK(OnDownloadStarted), this);
  webkit_web_context_register_uri_scheme(context, "res", ServeResource, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_local(security, "res");
  webkit_security_manager_register_uri_scheme_as_secure(security, "res");
  webkit_web_context_register_uri_scheme(context, kProgramPageScheme, ServeProgramPage, this, nullptr);
  webkit_security_manager_register_uri_scheme_as_local(security, kProgramPageScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, kProgramPageScheme);

  view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  g_object_ref_sink(view);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_default_charset(settings, "UTF-8");
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  g_signal_connect(view, "load-failed", G_CALLBACK(OnLoadFailed), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), this);
  g_signal_connect(view, "context-menu", G_CALLBACK(OnContextMenu), this);
  g_signal_connect(view, "key-press-event", G_CALLBACK(OnKeyPress), this);
  // The key-state table that the key filter reads is fed by the process-wide
  // event hook: it sees each key once and in order, in every window (the
  // view sees a key the page left unhandled a second time, late).
  InstallInputHook();
  return true;
}

void WebKitBrowserControl::Impl::OnInitializeExtensions(WebKitWebContext* context, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  webkit_web_context_set_web_extensions_directory(context, (self->privateDir + "/ext").c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new("(ss)", self->socketPath.c_str(), self->token.c_str()));
}

void WebKitBrowserControl::Impl::OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  // A kiosk view downloads nothing by itself (a page's link with the
  // download attribute, a file it cannot show): the program's downloads go
  // through the host methods. Cancelled before a destination is chosen, so
  // nothing is written; one that still asks for a destination gets none.
  g_signal_connect(download, "decide-destination", G_CALLBACK(+[](WebKitDownload* d, gchar*, gpointer) -> gboolean {
                     webkit_download_cancel(d);
                     return TRUE;
                   }),
                   nullptr);
  webkit_download_cancel(download);
  static_cast<Impl*>(data)->Error("refused a download that a page started");
}

gboolean WebKitBrowserControl::Impl::OnListenReadable(gint, GIOCondition, gpointer data) {
  static_cast<Impl*>(data)->Accept();
  return G_SOURCE_CONTINUE;
}

void WebKitBrowserControl::Impl::Accept() {
  for (;;) {
    int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    // Only the viewer's own web processes may speak for a page: same user,
    // started by this process, and holding the token handed to them.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid() ||
        !IsDescendant(peer.pid)) {
      Error("refused a page connection from a foreign process");
      ::close(fd);
      continue;
    }
    auto connection = std::make_shared<Connection>();
    connection->channel = std::make_unique<Channel>(fd);
    // The wait for a page's next call (Drain); the viewer never waits on a
    // page without bound.
    connection->channel->SetBriefWait(kNextCallWaitMs);
    connections.push_back(connection);
    connection->watch = bridge::AddWatch(*connection->channel, OnConnectionReadable, new WatchData{this, connection},
                                         [](gpointer p) { delete static_cast<WatchData*>(p); });
  }
}

gboolean WebKitBrowserControl::Impl::OnConnectionReadable(gpointer data) {
  auto* watch = static_cast<WatchData*>(data);
  std::shared_ptr<Connection> connection = watch->connection.lock();
  if (!connection) return G_SOURCE_REMOVE;
  guint id = connection->watch;
  watch->impl->Drain(connection);
  // Drain removes the watch of a closed connection itself.
  return connection->watch == id && id != 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void WebKitBrowserControl::Impl::Remove(const std::shared_ptr<Connection>& connection) {
  if (connection->watch) g_source_remove(connection->watch);
  connection->watch = 0;
  connection->channel->Close();
  for (auto it = connections.begin(); it != connections.end(); ++it) {
    if (*it == connection) {
      connections.erase(it);
      break;
    }
  }
}

void WebKitBrowserControl::Impl::Drain(const std::shared_ptr<Connection>& connection) {
  // A page's script makes its calls in a row: once a call is answered the
  // next is usually on its way. It is waited for here a moment, which spares
  // it a pass through the whole main loop; within a budget, so that the
  // loop's other sources still get their turn while a page calls on and on.
  constexpr gint64 kServeBudgetUs = 2000;
  const gint64 until = g_get_monotonic_time() + kServeBudgetUs;
  bool answeredCall = false;
  for (bool first = true;; first = false) {
    // The socket is read once a wake-up; what that read took in is served
    // whole, and what comes later wakes the loop again, unless it comes
    // right behind an answer.
    bool wait = false;
    if (!first && connection->channel->IsOpen() && !connection->channel->HasMessage()) {
      if (!answeredCall || g_get_monotonic_time() >= until) return;
      wait = true;
    }
    MessageType type;
    std::string payload;
    Channel::Status status = wait ? connection->channel->ReceiveBrief(type, payload)
                                  : connection->channel->Receive(type, payload, 0);
    if (status == Channel::Status::kTimeout) return;
    answeredCall = type == MessageType::kCall;
    if (status == Channel::Status::kClosed) {
      Remove(connection);
      return;
    }
    Handle(connection, type, payload);
    if (!connection->channel->IsOpen()) {
      Remove(connection);
      return;
    }
  }
}

void WebKitBrowserControl::Impl::Handle(const std::shared_ptr<Connection>& connection, MessageType type,
                                        const std::string& payload) {
  if (!connection->greeted) {
    Reader r(payload);
    std::string offered = type == MessageType::kHello ? r.Bytes() : std::string();
    guint64 pageId = r.U64();
    if (type != MessageType::kHello || !r.Ok() || offered.size() != token.size() ||
        !SameSecret(offered, token)) {
      Error("refused a page connection without the viewer's token");
      connection->channel->Close();
      return;
    }
    connection->greeted = true;
    connection->pageId = pageId;
    connection->serial = ++greetings;
    if (view && pageId == webkit_web_view_get_page_id(view)) pageLinked = true;
    return;
  }
  if (type == MessageType::kCall) ServeCall(connection, payload);
  else if (type == MessageType::kGrantRequest) ServeGrant(connection, payload);
  else if (type == MessageType::kRefusedCall) LogRefusedCall(connection, payload);
  // Replies to page requests that were given up on are dropped here.
}

void WebKitBrowserControl::Impl::ServeCall(const std::shared_ptr<Connection>& connection, const std::string& payload) {
  Reader r(payload);
  std::uint32_t id = r.U32();
  std::string method = r.Bytes();
  std::uint32_t count = r.U32();
  std::vector<ScriptValue> args;
  for (std::uint32_t i = 0; i < count && r.Ok(); ++i) args.push_back(ReadValue(r));
  ExternalResult result;
  if (!r.Ok()) {
    result = ExternalResult::Exception("window.external: malformed call");
  } else if (!events) {
    result = ExternalResult::Exception("window.external: the viewer has no host for the page");
  } else if (connection->granted.count(method) == 0) {
    // Only a document that was given window.external may call it, and only
    // with the names it was given.
    result = ExternalResult::Exception("window.external." + method + ": not offered to this page");
  } else {
    try {
      result = events->OnExternalCall(method, args);
    } catch (...) {
      result = ExternalResult::Exception("window.external." + method + ": the host failed");
    }
  }
  Writer w;
  w.U32(id);
  w.U8(result.ok ? 0 : 1);
  if (result.ok) WriteValue(w, result.value);
  else w.Bytes(result.error);
  // The page waits for this answer without a bound; a peer that takes no
  // bytes for long is a hung page, dropped so the viewer goes on.
  Channel::Status sent = connection->channel->Send(MessageType::kResult, w.Data(), options.pageCallTimeoutMs);
  if (sent == Channel::Status::kTooLarge) {
    // An answer the link cannot carry reaches the page as an exception.
    std::string error = "window.external." + method + ": the answer (" + std::to_string(w.Data().size()) +
                        " bytes) is larger than the page link carries";
    Error(error);
    Writer refused;
    refused.U32(id);
    refused.U8(1);
    refused.Bytes(error);
    sent = connection->channel->Send(MessageType::kResult, refused.Data(), options.pageCallTimeoutMs);
  }
  if (sent != Channel::Status::kOk) {
    Error("the page did not take the answer of window.external." + method);
    connection->channel->Close();
  }
}

void WebKitBrowserControl::Impl::LogRefusedCall(const std::shared_ptr<Connection>& connection,
                                                const std::string& payload) {
  Reader r(payload);
  std::string method = r.Bytes();
  std::uint64_t size = r.U64();
  // The page names the method; a name it was not given stays out of the log.
  std::string name = r.Ok() && connection->granted.count(method) ? "window.external." + method : "window.external";
  Error(name + ": a call of at least " + std::to_string(size) + " bytes is larger than the page link carries; refused");
}

void WebKitBrowserControl::Impl::ServeGrant(const std::shared_ptr<Connection>& connection, const std::string& payload) {
  Reader r(payload);
  std::uint32_t id = r.U32();
  std::string uri = r.Bytes();
  std::vector<std::string> methods;
  if (r.Ok() && events && IsOwnPage(uri)) {
    try {
      methods = events->ExternalMethods();
    } catch (...) {
      methods.clear();
    }
  }
  connection->granted = std::set<std::string>(methods.begin(), methods.end());
  Writer w;
  w.U32(id);
  w.U32(static_cast<std::uint32_t>(methods.size()));
  for (const auto& m : methods) w.Bytes(m);
  if (connection->channel->Send(MessageType::kGrant, w.Data(), options.pageCallTimeoutMs) != Channel::Status::kOk) {
    Error("the page did not take its window.external");
    connection->channel->Close();
  }
}

// The viewer's own pages are those carried in the program and those of its
// page folders as its own scheme served them. A file: page never is: the
// file that the browser read may not be the one that its address names by
// the time the address is looked at (a link switched in between).
bool WebKitBrowserControl::Impl::IsOwnPage(const std::string& uri) const {
  if (g_ascii_strncasecmp(uri.c_str(), "res:", 4) == 0) return ResourceOf(uri) != nullptr;
  return !PageFolderSteps(uri).empty();
}

std::shared_ptr<WebKitBrowserControl::Impl::Connection> WebKitBrowserControl::Impl::CurrentPage() {
  if (!view) return nullptr;
  guint64 pageId = webkit_web_view_get_page_id(view);
  std::shared_ptr<Connection> best;
  for (auto& c : connections) {
    if (c->greeted && c->pageId == pageId && c->channel->IsOpen() && (!best || c->serial > best->serial)) best = c;
  }
  return best;
}

// What a page request is, for the log: the function's name, or the start of
// the script.
std::string RequestName(PageRequestKind kind, const std::string& text) {
  if (kind == PageRequestKind::kCallFunction) return text;
  constexpr std::size_t kShown = 40;
  std::string shown = text.substr(0, kShown);
  // Not cut inside a character.
  while (shown.size() == kShown && !shown.empty() && (static_cast<unsigned char>(text[shown.size()]) & 0xC0) == 0x80)
    shown.pop_back();
  return "the script " + shown + (text.size() > shown.size() ? "..." : "");
}

bool WebKitBrowserControl::Impl::PageRequest(PageRequestKind kind, const std::string& text,
                                             const std::vector<std::string>& args) {
  std::shared_ptr<Connection> connection = CurrentPage();
  lastPageCallCompleted = false;
  if (!connection) return false;
  std::uint32_t id = nextRequestId++;
  Writer w;
  w.U32(id);
  w.U8(static_cast<std::uint8_t>(kind));
  w.Bytes(text);
  w.U32(static_cast<std::uint32_t>(args.size()));
  for (const auto& a : args) w.Bytes(a);

  gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(options.pageCallTimeoutMs) * 1000;
  auto remaining = [&] {
    gint64 left = (deadline - g_get_monotonic_time()) / 1000;
    return left < 0 ? 0 : static_cast<int>(left);
  };
  // Sending is bounded by the page taking nothing for that long, however
  // large the request; the bound on running it starts once it is sent.
  Channel::Status sent = connection->channel->Send(MessageType::kPageRequest, w.Data(), options.pageCallTimeoutMs);
  if (sent == Channel::Status::kTooLarge) {
    Error("a page call (" + RequestName(kind, text) + ") of " + std::to_string(w.Data().size()) +
          " bytes is larger than the page link carries; not sent");
    return false;
  }
  if (sent != Channel::Status::kOk) {
    if (connection->channel->IsOpen()) Error("the page did not take a request (" + RequestName(kind, text) + ")");
    else Remove(connection);
    return false;
  }
  deadline = g_get_monotonic_time() + static_cast<gint64>(options.pageCallTimeoutMs) * 1000;
  for (;;) {
    MessageType type;
    std::string payload;
    // Host calls that the page makes while it runs the request are served
    // here; they do not count against the bound.
    Channel::Status status = connection->channel->Receive(type, payload, remaining());
    if (status == Channel::Status::kTimeout) {
      Error("the page did not finish a page call (" + RequestName(kind, text) + ") in time");
      return false;
    }
    if (status == Channel::Status::kClosed) {
      Remove(connection);
      return false;
    }
    if (type == MessageType::kPageReply) {
      Reader r(payload);
      if (r.U32() != id) continue;
      lastPageCallCompleted = true;
      return r.U8() != 0;
    }
    gint64 before = g_get_monotonic_time();
    Handle(connection, type, payload);
    deadline += g_get_monotonic_time() - before;
    if (!connection->channel->IsOpen()) {
      Remove(connection);
      return false;
    }
  }
}

void WebKitBrowserControl::Impl::ServeResource(WebKitURISchemeRequest* request, gpointer) {
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  const resources::Resource* found = ResourceOf(uri);
  if (!found) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no resource %s", uri.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(found->data, static_cast<gssize>(found->size), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(found->size));
  webkit_uri_scheme_response_set_content_type(response, found->mimeType);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", (std::string(found->mimeType) + "; charset=UTF-8").c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void WebKitBrowserControl::Impl::ServeProgramPage(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  std::vector<std::string> steps = PageFolderSteps(uri);
  int fd = OpenPageFile(self->programFd, steps);
  std::string content;
  const bool read = fd >= 0 && ReadWhole(fd, content);
  if (fd >= 0) ::close(fd);
  if (!read) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page file %s", uri.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  gboolean uncertain = FALSE;
  gchar* type = g_content_type_guess(steps.back().c_str(), reinterpret_cast<const guchar*>(content.data()),
                                     content.size(), &uncertain);
  gchar* mime = type ? g_content_type_get_mime_type(type) : nullptr;
  GBytes* bytes = g_bytes_new(content.data(), content.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(content.size()),
                                   mime ? mime : "application/octet-stream");
  g_object_unref(stream);
  g_bytes_unref(bytes);
  g_free(mime);
  g_free(type);
}

gboolean WebKitBrowserControl::Impl::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                                    WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  bool cancel = false;
  if (self->events) {
    try {
      cancel = self->events->OnBeforeNavigate(uri ? uri : "");
    } catch (...) {
      cancel = true;
    }
  }
  if (cancel || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // The view has no other windows: a new-window request never opens one.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

gboolean WebKitBrowserControl::Impl::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error,
                                                  gpointer data) {
  // The browser's own error page would show the failing address, which a
  // page can fill with markup; the viewer shows none: the current page
  // stays. The address stays out of the log too.
  auto* self = static_cast<Impl*>(data);
  if (error && !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) &&
      !g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    self->Error("a page could not be loaded (" + std::string(g_quark_to_string(error->domain)) + " " +
                std::to_string(error->code) + ")");
    if (self->events) {
      try {
        self->events->OnLoadFailed();
      } catch (...) {
      }
    }
  }
  return TRUE;
}

void WebKitBrowserControl::Impl::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  // A load that another one replaced also ends, with the browser still
  // loading: only the last load's end is told.
  auto* self = static_cast<Impl*>(data);
  if (event != WEBKIT_LOAD_FINISHED || webkit_web_view_is_loading(view) || !self->events) return;
  try {
    self->events->OnLoadEnded();
  } catch (...) {
  }
}

void WebKitBrowserControl::Impl::OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                                        gpointer data) {
  auto* self = static_cast<Impl*>(data);
  const char* text = "it ended";
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: text = "it crashed or was killed"; break;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: text = "it went over its memory limit"; break;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: text = "the browser ended it"; break;
  }
  // The page's links went with the process; what they still hold is
  // dropped now, so no page call waits on a page that is gone.
  for (auto& c : std::vector<std::shared_ptr<Connection>>(self->connections)) {
    if (c->greeted && c->pageId == webkit_web_view_get_page_id(self->view)) self->Remove(c);
  }
  if (!self->events) return;
  try {
    self->events->OnPageProcessEnded(text);
  } catch (...) {
  }
}

gboolean WebKitBrowserControl::Impl::OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                   WebKitHitTestResult* hit, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  int kind = CONTEXT_MENU_DEFAULT;
  if (webkit_hit_test_result_context_is_editable(hit)) kind = CONTEXT_MENU_CONTROL;
  else if (webkit_hit_test_result_context_is_selection(hit)) kind = CONTEXT_MENU_TEXTSELECT;
  else if (webkit_hit_test_result_context_is_image(hit)) kind = CONTEXT_MENU_IMAGE;
  else if (webkit_hit_test_result_context_is_link(hit)) kind = CONTEXT_MENU_ANCHOR;
  bool show = false;
  if (self->events) {
    try {
      show = self->events->OnShowContextMenu(kind);
    } catch (...) {
      show = false;
    }
  }
  return show ? FALSE : TRUE;
}

gboolean WebKitBrowserControl::Impl::OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  UINT vk = VirtualKeyFromGdk(event->keyval, event->hardware_keycode);
  if (vk == 0) return FALSE;
  bool alt = (event->state & GDK_MOD1_MASK) != 0 || vk == VK_MENU;
  UINT message = alt || vk == VK_F10 ? WM_SYSKEYDOWN : WM_KEYDOWN;
  if (!self->events) return FALSE;
  try {
    return self->events->OnTranslateAccelerator(message, GenericVirtualKey(vk)) ? TRUE : FALSE;
  } catch (...) {
    return TRUE;
  }
}


WebKitBrowserControl::WebKitBrowserControl(WebKitBrowserOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->Setup();
}

WebKitBrowserControl::~WebKitBrowserControl() = default;

GtkWidget* WebKitBrowserControl::Widget() const { return impl_->view ? GTK_WIDGET(impl_->view) : nullptr; }

bool WebKitBrowserControl::HasDocument() {
  return impl_->view && webkit_web_view_get_uri(impl_->view) && impl_->CurrentPage() != nullptr;
}

bool WebKitBrowserControl::PageUnreachable() {
  return impl_->view && impl_->pageLinked && impl_->CurrentPage() == nullptr;
}

void WebKitBrowserControl::ExecScript(const std::string& script) {
  impl_->PageRequest(PageRequestKind::kExecScript, script, {});
}

bool WebKitBrowserControl::CallFunction(const std::string& name, const std::vector<std::string>& args) {
  return impl_->PageRequest(PageRequestKind::kCallFunction, name, args);
}

void WebKitBrowserControl::LoadFromResource(int id) { Navigate(ResourceUrl(id)); }

void WebKitBrowserControl::Navigate(const std::string& url) {
  if (impl_->view) webkit_web_view_load_uri(impl_->view, url.c_str());
}

void WebKitBrowserControl::Reload() {
  if (impl_->view) webkit_web_view_reload(impl_->view);
}

void WebKitBrowserControl::SetRegisterAsDropTarget(bool enable) {
  if (!impl_->view || enable == impl_->dropTarget) return;
  impl_->dropTarget = enable;
  // Without a drag destination GTK hands the view no drops at all, so a file
  // dropped on it is never opened.
  if (!enable) gtk_drag_dest_unset(GTK_WIDGET(impl_->view));
}

void WebKitBrowserControl::SetEvents(IBrowserEvents* events) { impl_->events = events; }

std::unique_ptr<IBrowserControl> WebKitBrowserControl::MakeAnother() {
  // Its own web context, socket and extension copy: the new control's pages
  // reach only its own host.
  WebKitBrowserOptions options = impl_->options;
  return std::make_unique<WebKitBrowserControl>(std::move(options));
}

bool WebKitBrowserControl::LastPageCallCompleted() const { return impl_->lastPageCallCompleted; }

void WebKitBrowserControl::SetPageCallTimeout(int milliseconds) { impl_->options.pageCallTimeoutMs = milliseconds; }

}  // namespace platform
