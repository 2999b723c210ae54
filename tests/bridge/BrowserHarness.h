// A real browser view for tests: an X display (a private Xvfb when none is
// set, or always for tests that send synthetic input), GTK, the WebKit
// control in a window at the screen's corner, and a host that records what
// the page asks of it.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildView.h"
#include "TestSupport.h"
#include "platform/webkit_browser.h"

typedef struct _GtkWidget GtkWidget;

namespace bridgetest {

// Starts the display and GTK once per process.
void InitDisplay(bool privateDisplay);
// Serves the main loop until done() or the timeout; returns done(). The
// default only ends a wait for something that never comes: a machine running
// several test runs at once can take half a minute to start a web process
// and load its first page.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(60));
// Whether a pop-up menu (the browser's context menu) is on the screen.
bool MenuShown();

// Records every call and event; answers from handlers by method name, else
// hands the call to the inner host (the view's), else answers undefined.
class RecordingHost : public platform::IBrowserEvents {
 public:
  using Handler = std::function<platform::ExternalResult(const std::vector<platform::ScriptValue>&)>;
  struct Call {
    std::string method;
    std::vector<std::string> args;  // text forms
    platform::ExternalResult result;
  };

  platform::IBrowserEvents* inner = nullptr;
  std::map<std::string, Handler> handlers;
  std::vector<Call> calls;
  std::vector<std::pair<std::string, bool>> navigations;  // url, cancelled
  std::vector<std::pair<int, bool>> contextMenus;          // kind, shown
  std::vector<std::pair<unsigned, bool>> keys;              // virtual key, swallowed
  std::vector<std::string> errors;

  // The inner host's methods, else the view's.
  std::vector<std::string> ExternalMethods() const override;
  platform::ExternalResult OnExternalCall(const std::string& method,
                                          const std::vector<platform::ScriptValue>& args) override;
  bool OnBeforeNavigate(const std::string& url) override;
  bool OnShowContextMenu(int kind) override;
  bool OnTranslateAccelerator(unsigned message, unsigned virtualKey) override;
  void OnBrowserError(const std::string& text) override { errors.push_back(text); }
  void OnPageProcessEnded(const std::string& reason) override {
    if (inner) inner->OnPageProcessEnded(reason);
  }
  void OnLoadFailed() override {
    if (inner) inner->OnLoadFailed();
  }
  void OnLoadEnded() override {
    ++loadsEnded;
    if (inner) inner->OnLoadEnded();
  }
  int loadsEnded = 0;

  // The texts that the page logged with eventLog(category, text), in order.
  std::vector<std::string> Logged(const std::string& category) const;
};

class BrowserHarness {
 public:
  explicit BrowserHarness(bool privateDisplay = false);
  ~BrowserHarness();

  // The control; the harness keeps it unless Release() hands it on.
  platform::WebKitBrowserControl* Control() const { return control_; }
  std::unique_ptr<platform::WebKitBrowserControl> Release();
  GtkWidget* Window() const { return window_; }
  // The X window of the harness's window.
  unsigned long WindowXid() const;
  const testsupport::ProgramFolder& Folder() const { return folder_; }

  // Writes a page into the program folder's pages (html/) and gives its
  // address under the program's page scheme.
  std::string WritePage(const std::string& name, const std::string& html);
  // Loads the address and waits until it is shown and reachable.
  bool LoadAndWait(const std::string& url);
  // Waits until the view shows this address with a document.
  bool WaitForPage(const std::string& url);
  std::string CurrentUri() const;
  int LoadsFinished() const { return loadsFinished_; }

 private:
  testsupport::ProgramFolder folder_;
  std::unique_ptr<platform::WebKitBrowserControl> owned_;
  platform::WebKitBrowserControl* control_ = nullptr;
  GtkWidget* window_ = nullptr;
  int loadsFinished_ = 0;
};

// Sends the signal to every process of this test program's own tree whose
// command name begins with the prefix ("WebKitWebProces", "WebKitNetworkPr");
// how many it reached.
int SignalOwnProcesses(const std::string& commandPrefix, int signal);
// Kills (SIGKILL) them and waits (bounded) until each is dead, without
// serving the main loop: the viewer has not read their end yet.
int KillOwnProcesses(const std::string& commandPrefix);

// The page's helper that every fixture includes: report(category, text)
// through window.external.eventLog.
std::string FixturePage(const std::string& script, const std::string& body = "");

// A browser view over the real browser: the harness's control handed to the
// view, whose events pass through `host` (which records them) to the view.
class ViewOverBrowserTest : public ::testing::Test {
 protected:
  explicit ViewOverBrowserTest(bool privateDisplay = false) : privateDisplay_(privateDisplay) {}
  void SetUp() override;
  void TearDown() override;

  std::unique_ptr<BrowserHarness> harness;
  platform::WebKitBrowserControl* control = nullptr;
  std::unique_ptr<CChildView> view;
  std::unique_ptr<platform::IBrowserEvents> viewHost;
  RecordingHost host;

 private:
  bool privateDisplay_;
};

}  // namespace bridgetest
