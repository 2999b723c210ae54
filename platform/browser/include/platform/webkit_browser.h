// The browser control over WebKitGTK: a WebKitWebView that shows the pages
// carried in the program ("res://Examora.exe/...") and the program folder's
// files, and gives those pages window.external through the web-process
// extension (libexamora_webext.so, beside the program).
#pragma once

#include <memory>
#include <string>

#include "platform/browser.h"

typedef struct _GtkWidget GtkWidget;

namespace platform {

struct WebKitBrowserOptions {
  // Native path of the program folder: its file: pages get window.external
  // too. Empty: the folder of the program file.
  std::string programFolder;
  // Native path of the web-process extension. Empty: beside the program file.
  std::string extensionFile;
  // Native path of the folder that holds each control's private folder (of
  // the socket and the extension's copy). Empty: the user's runtime folder.
  std::string privateBase;
  // How long the viewer waits for the page to run a script or a function
  // before it gives up on it (a hung page must not freeze the viewer).
  int pageCallTimeoutMs = 10000;
};

// The address of a resource carried in the program, as the pages use it.
std::string ResourceUrl(int id, const char* type = nullptr);

class WebKitBrowserControl : public IBrowserControl {
 public:
  explicit WebKitBrowserControl(WebKitBrowserOptions options = {});
  ~WebKitBrowserControl() override;
  WebKitBrowserControl(const WebKitBrowserControl&) = delete;
  WebKitBrowserControl& operator=(const WebKitBrowserControl&) = delete;

  // The web view, to be put in a window (a floating reference is kept by the
  // control until then).
  GtkWidget* Widget() const;

  bool HasDocument() override;
  bool PageUnreachable() override;
  void ExecScript(const std::string& script) override;
  bool CallFunction(const std::string& name, const std::vector<std::string>& args) override;
  void LoadFromResource(int id) override;
  void Navigate(const std::string& url) override;
  void Reload() override;
  void SetRegisterAsDropTarget(bool enable) override;
  void SetEvents(IBrowserEvents* events) override;
  std::unique_ptr<IBrowserControl> MakeAnother() override;
  void* NativeWidget() const override { return Widget(); }

  // Whether the last page call ran to its end (false after a timeout or a
  // lost page), for the caller's log.
  bool LastPageCallCompleted() const;
  void SetPageCallTimeout(int milliseconds);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
