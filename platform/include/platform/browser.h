// The embedded browser as the view sees it. The real control is WebKitGTK
// (platform/browser/); tests use a fake. Texts crossing this interface are
// UTF-8: the view converts to and from the ANSI code page at its edge.
#pragma once

#include <charconv>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace platform {

// The scheme under which the browser shows the files of the program's page
// folders (html/ and viewer/ of the program folder). The browser reads them
// itself, refusing every symbolic link on the way, so what a page of this
// scheme shows is always the folder's own file; window.external goes to
// these pages and to those carried in the program, never to a file: page.
constexpr const char* kProgramPageScheme = "pages";

// The address of a file of the page folders, named by its path below the
// program folder ('\\' or '/', UTF-8): "pages:///viewer/calculator/...".
inline std::string ProgramPageUrl(std::string_view pathBelowProgramFolder) {
  static const char hex[] = "0123456789ABCDEF";
  std::string url = std::string(kProgramPageScheme) + "://";
  if (pathBelowProgramFolder.empty() || (pathBelowProgramFolder[0] != '/' && pathBelowProgramFolder[0] != '\\'))
    url += '/';
  for (char c : pathBelowProgramFolder) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '/') {
      url += '/';
    } else if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
               c == '-' || c == '.' || c == '_' || c == '~') {
      url += c;
    } else {
      url += '%';
      url += hex[byte >> 4];
      url += hex[byte & 15];
    }
  }
  return url;
}

// A value of the page's script as it crosses window.external.
struct ScriptValue {
  enum class Type { kUndefined, kNull, kBoolean, kNumber, kString, kObject };
  Type type = Type::kUndefined;
  bool boolean = false;
  double number = 0;
  // UTF-8: the string itself, or the script's own text form of a number or
  // an object.
  std::string text;

  static ScriptValue Undefined() { return {}; }
  static ScriptValue Null() { return {Type::kNull, false, 0, {}}; }
  static ScriptValue Boolean(bool b) { return {Type::kBoolean, b, 0, b ? "true" : "false"}; }
  static ScriptValue Number(double n) {
    char buffer[32];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, n).ptr;
    return {Type::kNumber, false, n, std::string(buffer, end)};
  }
  static ScriptValue String(std::string s) { return {Type::kString, false, 0, std::move(s)}; }
};

// The answer to one window.external call: a value, or a script exception
// with its message.
struct ExternalResult {
  bool ok = true;
  ScriptValue value;
  std::string error;

  static ExternalResult Value(ScriptValue v) { return {true, std::move(v), {}}; }
  static ExternalResult Exception(std::string message) { return {false, {}, std::move(message)}; }
};

// Kinds of context-menu requests, as the view tells them apart.
constexpr int CONTEXT_MENU_DEFAULT = 0;
constexpr int CONTEXT_MENU_IMAGE = 1;
constexpr int CONTEXT_MENU_CONTROL = 2;
constexpr int CONTEXT_MENU_TEXTSELECT = 4;
constexpr int CONTEXT_MENU_ANCHOR = 5;

// What the browser asks of its host. All run on the UI thread.
class IBrowserEvents {
 public:
  virtual ~IBrowserEvents() = default;
  // The names of the methods that the view's own pages find on
  // window.external; no other name reaches OnExternalCall.
  virtual std::vector<std::string> ExternalMethods() const { return {}; }
  // A call of the page on window.external (method name, arguments in order).
  virtual ExternalResult OnExternalCall(const std::string& method, const std::vector<ScriptValue>& args) = 0;
  // Before every navigation of the page or a frame in it: true cancels it.
  virtual bool OnBeforeNavigate(const std::string& url) = 0;
  // A context-menu request: true lets the browser show its own menu.
  virtual bool OnShowContextMenu(int kind) = 0;
  // A key-down message (WM_KEYDOWN or WM_SYSKEYDOWN, virtual-key code) before
  // the browser sees it: true swallows it.
  virtual bool OnTranslateAccelerator(UINT message, UINT virtualKey) = 0;
  // Something went wrong inside the browser that the viewer should log.
  virtual void OnBrowserError(const std::string& text) { (void)text; }
  // The process that ran the page ended (it crashed, was killed, or went
  // over its memory; the reason says which): no document is there until the
  // page is loaded again (Reload).
  virtual void OnPageProcessEnded(const std::string& reason) { (void)reason; }
  // A load of the page failed (not one that another load replaced, nor a
  // navigation refused): OnLoadEnded follows, and the page shown before it
  // stays.
  virtual void OnLoadFailed() {}
  // A load of the page ended and no other is under way: the document shown
  // now has run its scripts and its load event, or, when the load failed,
  // the page shown before it stays. A load that the page's process took
  // with it when it ended never ends, nor one that the browser's network
  // process took with it.
  virtual void OnLoadEnded() {}
};

class IBrowserControl {
 public:
  virtual ~IBrowserControl() = default;

  // Whether a document is loaded.
  virtual bool HasDocument() = 0;
  // Whether the page shown cannot be reached now: its script ran, and its
  // process ended or its link to the viewer went, and no document has come
  // in its place yet. A page call then reaches nothing; made again once the
  // page is back, it takes effect.
  virtual bool PageUnreachable() { return false; }
  // Runs a script text in the page's window; its value is not read.
  virtual void ExecScript(const std::string& script) = 0;
  // Calls a global function of the page with string arguments in order;
  // true iff the global exists and the call succeeded.
  virtual bool CallFunction(const std::string& name, const std::vector<std::string>& args) = 0;
  // Navigates to a resource carried in the program (RT_HTML id).
  virtual void LoadFromResource(int id) = 0;
  virtual void Navigate(const std::string& url) = 0;
  // Loads the address shown last again (after the page's process ended: in
  // a new one).
  virtual void Reload() {}
  // Whether files dropped on the browser may be opened.
  virtual void SetRegisterAsDropTarget(bool enable) = 0;
  // The host of window.external and of the browser's filters (not owned;
  // null detaches it).
  virtual void SetEvents(IBrowserEvents* events) { (void)events; }
  // A further control of the same kind and settings, with no host and no
  // page yet, for a window of its own (the calculator pop-up); null when
  // there can be none.
  virtual std::unique_ptr<IBrowserControl> MakeAnother() { return nullptr; }
  // The toolkit's widget that shows the page (a GtkWidget*), to be put in a
  // window; null when there is none.
  virtual void* NativeWidget() const { return nullptr; }
};

}  // namespace platform
