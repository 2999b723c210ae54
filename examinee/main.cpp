// The viewer's program entry: the application object decides whether the
// viewer may run, locks the PC down around the main frame, runs the message
// loop and puts the PC back at the end.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ExamoraApp.h"
#include "MainFrame.h"
#include "platform/msgbox.h"
#include "platform/toplevel.h"
#include "platform/webkit_browser.h"
#include "platform/window.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  CExamoraApp::Parts parts;
  // The main frame: the browser view in an undecorated window over the whole
  // monitor.
  parts.makeFrame = [] {
    return std::make_unique<CMainFrameWindow>([] {
      auto browser = std::make_unique<platform::WebKitBrowserControl>();
      auto window = platform::MakeTopLevelWindow(browser->Widget());
      return std::make_unique<CMainFrame>(std::move(browser), std::move(window));
    });
  };
  parts.keyboardLockProc = KeyboardLockProc;
  CExamoraApp app(std::move(parts));

  // The keyboard lock needs X's grabs: the viewer runs on X11.
  if (!platform::InitWindowSystem(&argc, &argv)) {
    std::fprintf(stderr, "Examora: no X display to run on\n");
    return 1;
  }
  platform::SetUiThread();
  return app.Run(args);
}
