/*
 * Stands in for an embedded browser control: it records scripts and page-function calls in one
 * calls list, counts resource loads, navigations and reloads, and forwards load completion,
 * failure and external calls to the attached events object. Loading methods end the load at once
 * only when loadsEndAtOnce is set; otherwise a test calls EndLoad or FailLoad itself. CallFunction
 * succeeds only for names registered through Define, so DefinePageFunctions must run before page
 * callbacks are expected to arrive.
 */
#include "platform/fake_browser.h"

namespace platform {

void FakeBrowserControl::ExecScript(const std::string& script) { calls.push_back({true, script, {}}); }

bool FakeBrowserControl::CallFunction(const std::string& name, const std::vector<std::string>& args) {
  const auto it = functions.find(name);
  // An unregistered name is neither recorded nor run, and the call reports false.
  if (it == functions.end()) return false;
  calls.push_back({false, name, args});
  // A name defined with an empty function reports success; otherwise the stored function decides
  // the result.
  return it->second ? it->second(args) : true;
}

void FakeBrowserControl::LoadFromResource(int id) {
  hasDocument = true;
  loadedResources.push_back(id);
  if (loadsEndAtOnce) EndLoad();
}

void FakeBrowserControl::Navigate(const std::string& url) {
  hasDocument = true;
  navigations.push_back(url);
  if (loadsEndAtOnce) EndLoad();
}

void FakeBrowserControl::Reload() {
  ++reloads;
  if (loadsEndAtOnce) EndLoad();
}

void FakeBrowserControl::EndLoad() {
  pageUnreachable = false;
  if (events) events->OnLoadEnded();
}

void FakeBrowserControl::FailLoad() {
  // Failure is reported before the end notice, so handlers see OnLoadFailed then OnLoadEnded;
  // unlike EndLoad, pageUnreachable is left as it was.
  if (events) events->OnLoadFailed();
  if (events) events->OnLoadEnded();
}

std::unique_ptr<IBrowserControl> FakeBrowserControl::MakeAnother() {
  if (refuseAnother) return nullptr;
  return std::make_unique<FakeBrowserControl>();
}

ExternalResult FakeBrowserControl::CallExternal(const std::string& method, const std::vector<ScriptValue>& args) {
  if (!events) return ExternalResult::Exception("window.external is not there");
  return events->OnExternalCall(method, args);
}

void FakeBrowserControl::Define(const std::string& name, Function function) { functions[name] = std::move(function); }

void FakeBrowserControl::DefinePageFunctions() {
  for (const char* name : {"onConnect", "onConnectError", "onDisconnect", "onPacketReceived", "onPkgDownload",
                           "onPkgDownloadError", "onFileDownload", "onFileDownloadError", "onPlaySoundEnd",
                           "onPlaySoundError", "onRemovableDiskAdded", "onBeforeUnload"}) {
    Define(name);
  }
}

// Function names and script texts share the text field, so both are matched here, in call order.
std::vector<FakeBrowserControl::Call> FakeBrowserControl::CallsOf(const std::string& nameOrScript) const {
  std::vector<Call> result;
  for (const Call& call : calls) {
    if (call.text == nameOrScript) result.push_back(call);
  }
  return result;
}

}  // namespace platform
