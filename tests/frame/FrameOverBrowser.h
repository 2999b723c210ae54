// The viewer's main frame over a test harness's real browser on a private X
// display, its view answering the page as in the program: where the tests
// of the frame and of the calculator pop-up under real input start.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "BrowserHarness.h"
#include "HostDispatch.h"
#include "MainFrame.h"
#include "platform/fake_media.h"
#include "platform/keystate.h"
#include "platform/window.h"

namespace frametest {

class FrameOverBrowser : public ::testing::Test {
 protected:
  // Moves the harness's browser into a main frame, shows it maximised and
  // loads a page of the script; `harness` is made first.
  void ShowFrame(const std::string& pageName, const std::string& script) {
    control = harness->Control();
    GtkWidget* web = control->Widget();
    gtk_container_remove(GTK_CONTAINER(harness->Window()), web);
    gtk_widget_hide(harness->Window());
    frame = std::make_unique<CMainFrame>(harness->Release(), platform::MakeTopLevelWindow(web));
    ASSERT_TRUE(frame->LoadFrame(128));
    viewHost = MakeBrowserHost(frame->view);
    host.inner = viewHost.get();
    host.handlers["eventLog"] = [](const std::vector<platform::ScriptValue>&) {
      return platform::ExternalResult::Value({});
    };
    control->SetEvents(&host);
    frame->ShowWindow(platform::SW_SHOWMAXIMIZED);
    ASSERT_TRUE(harness->LoadAndWait(harness->WritePage(pageName, bridgetest::FixturePage(script, "<p>exam</p>"))));
  }

  void CloseFrame() {
    if (control) control->SetEvents(nullptr);
    harness.reset();  // it still reaches the control, which the frame owns
    frame.reset();
    platform::PostQuitMessage(0);
    platform::RunMessageLoop();
    platform::KeyStateReset();
  }

  platform::fake::FakeMediaSource media;
  std::unique_ptr<bridgetest::BrowserHarness> harness;
  platform::WebKitBrowserControl* control = nullptr;
  std::unique_ptr<CMainFrame> frame;
  std::unique_ptr<platform::IBrowserEvents> viewHost;
  bridgetest::RecordingHost host;
};

}  // namespace frametest
