// The dispatch layer of window.external: the 45 host methods of the browser
// view by name, in their fixed order (dispatch ids 1 to 45), with the
// conversions between the page's values and the methods' ANSI strings,
// shorts and BOOLs.
//
// A call whose name the table lacks, whose argument count differs from the
// method's, or whose argument cannot be converted is refused before any
// method runs; the page sees a script exception. A host method raises
// CHostException (the framework's exception) to reach the page as a script
// exception; any other exception is caught here as well, so none leaves a
// host method.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/browser.h"
#include "platform/types.h"

class CChildView;

// The exception that a host method raises to fail the page's call.
class CHostException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// kString: a text, which ends at its first zero character, as the methods
// take C strings. kPath: a path or a folder name, kept whole so that a zero
// inside is refused by the file layer (or the rule for folder names) rather
// than naming the file before it.
enum class HostType { kNone, kString, kPath, kShort, kBool };

struct HostMethodInfo {
  const char* name;
  std::vector<HostType> parameters;
  HostType result;
};

// The table, in dispatch order.
const std::vector<HostMethodInfo>& HostMethods();
// The method's dispatch id (1 to 45), 0 if the table lacks the name.
int HostMethodId(const std::string& name);

// Conversions of one argument. False: the value cannot be converted (the
// call is refused). A string keeps every character here; a text argument is
// then cut at its first zero by the dispatch.
bool ToAnsiString(const platform::ScriptValue& value, std::string& out);
bool ToShort(const platform::ScriptValue& value, short& out);
bool ToBool(const platform::ScriptValue& value, BOOL& out);

// Runs the page's call on the view (on the UI thread).
platform::ExternalResult DispatchHostCall(CChildView& view, const std::string& name,
                                          const std::vector<platform::ScriptValue>& args);

// What the browser calls on the view: window.external through the dispatch
// table, and the view's navigation, context-menu and key filters.
std::unique_ptr<platform::IBrowserEvents> MakeBrowserHost(CChildView& view);
