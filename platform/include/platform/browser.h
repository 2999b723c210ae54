// The embedded browser as the view sees it. The real control is WebKitGTK
// (platform/browser/); tests use a fake. Texts crossing this interface are
// UTF-8: the view converts to and from the ANSI code page at its edge.
#pragma once

#include <string>
#include <vector>

namespace platform {

class IBrowserControl {
 public:
  virtual ~IBrowserControl() = default;

  // Whether a document is loaded.
  virtual bool HasDocument() = 0;
  // Runs a script text in the page's window; its value is not read.
  virtual void ExecScript(const std::string& script) = 0;
  // Calls a global function of the page with string arguments in order;
  // true iff the global exists and the call succeeded.
  virtual bool CallFunction(const std::string& name, const std::vector<std::string>& args) = 0;
  // Navigates to a resource carried in the program (RT_HTML id).
  virtual void LoadFromResource(int id) = 0;
  virtual void Navigate(const std::string& url) = 0;
  // Whether files dropped on the browser may be opened.
  virtual void SetRegisterAsDropTarget(bool enable) = 0;
};

}  // namespace platform
