/*
 * Test support for the browser bridge tests. InitDisplay starts a private X server when asked or
 * when no display is set, then initialises GTK. BrowserHarness hosts a WebKit browser control in a
 * toplevel window and pumps the GLib main loop until a page is ready. RecordingHost sits in front
 * of an optional inner host and records each call, navigation, context menu and key together with
 * the answer given. The /proc helpers find, signal and kill child processes of this program.
 * ViewOverBrowserTest builds a CChildView over the harness's control, with a RecordingHost in
 * front of the view's own host.
 */
#include "BrowserHarness.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "HostDispatch.h"
#include "XServer.h"
#include "platform/keystate.h"
#include "platform/window.h"

namespace bridgetest {

namespace {

// The display of a test program that asked for its own; it lives until the
// program ends.
testsupport::XServer* g_xserver = nullptr;

// Registered with atexit, so the display outlives every test in the program.
void StopXServer() {
  delete g_xserver;
  g_xserver = nullptr;
}

void StartXServer() {
  g_xserver = new testsupport::XServer(1280, 1024);
  std::atexit(StopXServer);
  ::setenv("DISPLAY", g_xserver->DisplayName().c_str(), 1);
}

}  // namespace

// This runs once per process: done is set before any work, so a later call returns without trying
// again.
void InitDisplay(bool privateDisplay) {
  static bool done = false;
  if (done) return;
  done = true;
  const char* display = std::getenv("DISPLAY");
  // A private server is started on request, or when DISPLAY is unset or empty, and then replaces
  // DISPLAY.
  if (privateDisplay || !display || !*display) StartXServer();
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  ::setenv("NO_AT_BRIDGE", "1", 0);
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("no display for GTK");
}

// Each turn runs one non-blocking main-loop iteration and sleeps 1 ms if nothing was pending. At
// the deadline done is asked one last time, so a condition that came true at the end still counts.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

// A context menu appears as a visible popup toplevel whose child is a GtkMenu.
bool MenuShown() {
  bool shown = false;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    if (gtk_widget_get_visible(w) && gtk_window_get_window_type(GTK_WINDOW(w)) == GTK_WINDOW_POPUP) {
      GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
      if (child && GTK_IS_MENU(child)) shown = true;
    }
  }
  g_list_free(toplevels);
  return shown;
}

// Without an inner host, the names come from HostMethods().
std::vector<std::string> RecordingHost::ExternalMethods() const {
  if (inner) return inner->ExternalMethods();
  std::vector<std::string> names;
  for (const auto& m : HostMethods()) names.emplace_back(m.name);
  return names;
}

// The call is recorded before dispatch and then updated by index. A handler may make further
// calls, and the vector can grow while it runs. Handlers take precedence over the inner host; with
// neither, the default result is returned.
platform::ExternalResult RecordingHost::OnExternalCall(const std::string& method,
                                                       const std::vector<platform::ScriptValue>& args) {
  Call call;
  call.method = method;
  for (const auto& a : args) call.args.push_back(a.text);
  std::size_t index = calls.size();
  calls.push_back(call);
  platform::ExternalResult result;
  auto it = handlers.find(method);
  if (it != handlers.end()) result = it->second(args);
  else if (inner) result = inner->OnExternalCall(method, args);
  calls[index].result = result;
  return result;
}

// Without an inner host, navigation is never cancelled, menus are shown and keys are not
// swallowed.
bool RecordingHost::OnBeforeNavigate(const std::string& url) {
  bool cancel = inner ? inner->OnBeforeNavigate(url) : false;
  navigations.emplace_back(url, cancel);
  return cancel;
}

bool RecordingHost::OnShowContextMenu(int kind) {
  bool show = inner ? inner->OnShowContextMenu(kind) : true;
  contextMenus.emplace_back(kind, show);
  return show;
}

bool RecordingHost::OnTranslateAccelerator(unsigned message, unsigned virtualKey) {
  bool swallowed = inner ? inner->OnTranslateAccelerator(message, virtualKey) : false;
  keys.emplace_back(virtualKey, swallowed);
  return swallowed;
}

// Matches the eventLog calls that report() in FixturePage sends: exactly two arguments, the first
// being the category.
std::vector<std::string> RecordingHost::Logged(const std::string& category) const {
  std::vector<std::string> texts;
  for (const Call& c : calls) {
    if (c.method == "eventLog" && c.args.size() == 2 && c.args[0] == category) texts.push_back(c.args[1]);
  }
  return texts;
}

// The display is set up before any GTK or WebKit object. The window is placed at 0,0 and is 1024
// by 768, and the control gets focus so that key events reach it.
BrowserHarness::BrowserHarness(bool privateDisplay) {
  InitDisplay(privateDisplay);
  platform::WebKitBrowserOptions options;
  options.programFolder = folder_.Native();
  options.extensionFile = std::string(EXAMORA_STAGE_DIR) + "/libexamora_webext.so";
  // The bound on a page call is for a page that hangs; the tests of that
  // bound set their own. A busy machine can keep a page's first use of a
  // library (GStreamer's for a page with sound) past the viewer's 10 s.
  options.pageCallTimeoutMs = 60000;
  owned_ = std::make_unique<platform::WebKitBrowserControl>(options);
  control_ = owned_.get();
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_move(GTK_WINDOW(window_), 0, 0);
  gtk_window_set_default_size(GTK_WINDOW(window_), 1024, 768);
  gtk_container_add(GTK_CONTAINER(window_), control_->Widget());
  g_signal_connect(control_->Widget(), "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     // Counts each finished load into loadsFinished_.
                     if (event == WEBKIT_LOAD_FINISHED) ++*static_cast<int*>(data);
                   }),
                   &loadsFinished_);
  gtk_widget_show_all(window_);
  gtk_widget_grab_focus(control_->Widget());
}

// The handler is disconnected before the counter it writes to goes away. The short pump afterwards
// lets pending destroy work run.
BrowserHarness::~BrowserHarness() {
  if (control_ && control_->Widget()) g_signal_handlers_disconnect_by_data(control_->Widget(), &loadsFinished_);
  if (window_) gtk_widget_destroy(window_);
  owned_.reset();
  PumpUntil([] { return false; }, std::chrono::milliseconds(20));
}

unsigned long BrowserHarness::WindowXid() const {
  return gdk_x11_window_get_xid(gtk_widget_get_window(window_));
}

// Ownership moves out, but control_ still points at the control.
std::unique_ptr<platform::WebKitBrowserControl> BrowserHarness::Release() { return std::move(owned_); }

// The file is written under the folder's html/ path, and the URL is built for the same relative
// path.
std::string BrowserHarness::WritePage(const std::string& name, const std::string& html) {
  std::string path = folder_.Native("html/" + name);
  testsupport::WriteFile(path, html);
  return platform::ProgramPageUrl("html/" + name);
}

std::string BrowserHarness::CurrentUri() const {
  const gchar* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(control_->Widget()));
  return uri ? uri : "";
}

// Ready means not loading, at exactly this URI, with a document present.
bool BrowserHarness::WaitForPage(const std::string& url) {
  return PumpUntil([&] {
    return !webkit_web_view_is_loading(WEBKIT_WEB_VIEW(control_->Widget())) && CurrentUri() == url &&
           control_->HasDocument();
  });
}

bool BrowserHarness::LoadAndWait(const std::string& url) {
  control_->Navigate(url);
  return WaitForPage(url);
}

namespace {

// Parent and state ('Z' for a zombie) of a process, from /proc; 0 and '?'
// when it is gone.
pid_t ParentOf(pid_t pid, char* state = nullptr) {
  // The fields after the last ')' are read because the command name in parentheses may hold
  // spaces. For example, "123 (a b) S 1 …" gives state S and parent 1. An unreadable entry gives 0
  // and '?'.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  auto close = text.rfind(')');
  int ppid = 0;
  char s = '?';
  if (close == std::string::npos || std::sscanf(text.c_str() + close + 1, " %c %d", &s, &ppid) != 2) ppid = 0;
  if (state) *state = ppid ? s : '?';
  return ppid;
}

// The processes of this program's own tree whose command name begins with
// the prefix.
std::vector<pid_t> OwnProcesses(const std::string& commandPrefix) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only numeric entries in /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    std::ifstream comm(entry.path() / "comm");
    std::string command;
    std::getline(comm, command);
    // comm holds the command name, which Linux cuts to 15 characters, so only a prefix is matched.
    if (command.rfind(commandPrefix, 0) != 0) continue;
    bool ours = false;
    // The walk climbs parents until it reaches this process. It stops at pid 1, or at 0 once a
    // process has gone.
    for (pid_t p = pid; p > 1 && !ours;) {
      p = ParentOf(p);
      ours = p == ::getpid();
    }
    if (ours) found.push_back(pid);
  }
  return found;
}

}  // namespace

// Returns how many processes accepted the signal.
int SignalOwnProcesses(const std::string& commandPrefix, int signal) {
  int reached = 0;
  for (pid_t pid : OwnProcesses(commandPrefix)) {
    if (::kill(pid, signal) == 0) ++reached;
  }
  return reached;
}

// Waits up to 30 s in total, shared by all the killed processes, polling every 0.5 ms.
int KillOwnProcesses(const std::string& commandPrefix) {
  std::vector<pid_t> killed;
  for (pid_t pid : OwnProcesses(commandPrefix)) {
    if (::kill(pid, SIGKILL) == 0) killed.push_back(pid);
  }
  // Dead: gone, or a zombie that its parent has not reaped yet.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (pid_t pid : killed) {
    char state = 'R';
    // The comma expression refreshes state before each test of it.
    while ((ParentOf(pid, &state), state != '?' && state != 'Z') && std::chrono::steady_clock::now() < deadline)
      g_usleep(500);
  }
  return static_cast<int>(killed.size());
}

// report() turns its text into a string and passes it to eventLog, where Logged reads it back.
std::string FixturePage(const std::string& script, const std::string& body) {
  return "<!DOCTYPE html><html><head><meta charset=\"UTF-8\"><script>\n"
         "function report(category, text) { window.external.eventLog(category, String(text)); }\n" +
         script + "\n</script></head><body>" + body + "</body></html>";
}

// The view takes the control over from the harness. The RecordingHost goes in front of the view's
// host, and the control's events go to it. Key state is reset so that no key is held over from
// earlier tests.
void ViewOverBrowserTest::SetUp() {
  harness = std::make_unique<BrowserHarness>(privateDisplay_);
  control = harness->Control();
  view = std::make_unique<CChildView>(harness->Release());
  ASSERT_TRUE(view->Create(nullptr));
  viewHost = MakeBrowserHost(*view);
  host.inner = viewHost.get();
  control->SetEvents(&host);
  platform::KeyStateReset();
}

// Events are detached before the view and its host are destroyed, so no callback reaches them
// afterwards.
void ViewOverBrowserTest::TearDown() {
  if (view && view->GetSafeHwnd()) platform::DestroyWindow(view->GetSafeHwnd());
  if (control) control->SetEvents(nullptr);
  view.reset();
  harness.reset();
  platform::KeyStateReset();
}

}  // namespace bridgetest
