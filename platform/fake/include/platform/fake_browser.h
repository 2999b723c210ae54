// A browser control for tests: records every script run and function called
// (UTF-8, in order), with a document and page globals that the test decides.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/browser.h"

namespace platform {

class FakeBrowserControl : public IBrowserControl {
 public:
  struct Call {
    bool isScript = false;  // ExecScript (true) or CallFunction (false)
    std::string text;       // the script, or the function's name
    std::vector<std::string> args;
  };

  // A page function: returns false to stand for a script that throws.
  using Function = std::function<bool(const std::vector<std::string>& args)>;

  bool HasDocument() override { return hasDocument; }
  bool PageUnreachable() override { return pageUnreachable; }
  void ExecScript(const std::string& script) override;
  bool CallFunction(const std::string& name, const std::vector<std::string>& args) override;
  void LoadFromResource(int id) override;
  void Navigate(const std::string& url) override;
  void Reload() override;
  void SetRegisterAsDropTarget(bool enable) override { dropTarget = enable; }
  void SetEvents(IBrowserEvents* hostEvents) override { events = hostEvents; }
  // Another fake (none while refuseAnother is set).
  std::unique_ptr<IBrowserControl> MakeAnother() override;

  // The page's side of window.external: a call as the page would make it
  // (refused with a script exception when no host is attached).
  ExternalResult CallExternal(const std::string& method, const std::vector<ScriptValue>& args = {});

  // Ends the load under way (OnLoadEnded), for a test that holds its loads.
  void EndLoad();
  // Ends the load under way as failed (OnLoadFailed, then OnLoadEnded).
  void FailLoad();

  // Defines a global page function (by default one that succeeds).
  void Define(const std::string& name, Function function = nullptr);
  // Defines the page functions that the viewer calls in the exam pages.
  void DefinePageFunctions();

  // Calls made so far, and those of one function.
  const std::vector<Call>& Calls() const { return calls; }
  std::vector<Call> CallsOf(const std::string& nameOrScript) const;
  void ClearCalls() { calls.clear(); }

  bool hasDocument = false;
  // The page's process ended under it: calls reach nothing (hasDocument
  // false) until a load ends.
  bool pageUnreachable = false;
  bool dropTarget = true;
  bool refuseAnother = false;
  // Each load ends as it is asked for; false: it ends at EndLoad().
  bool loadsEndAtOnce = true;
  std::vector<int> loadedResources;
  std::vector<std::string> navigations;
  int reloads = 0;
  IBrowserEvents* events = nullptr;

 private:
  std::vector<Call> calls;
  std::map<std::string, Function> functions;
};

}  // namespace platform
