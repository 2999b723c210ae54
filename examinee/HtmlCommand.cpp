#include "HtmlCommand.h"

#include <mutex>

#include "ChildView.h"
#include "GlobalLock.h"
#include "platform/window.h"

CHtmlCommandQueue g_commandQueue;

CJavascriptCommand::CJavascriptCommand(CChildView* view, std::string script)
    : CHtmlCommand(view), script(std::move(script)), kind(0) {}

CJavascriptCommand::CJavascriptCommand(CChildView* view, std::string functionName,
                                       std::vector<std::string> arguments)
    : CHtmlCommand(view), functionName(std::move(functionName)), arguments(std::move(arguments)), kind(1) {}

int CJavascriptCommand::Execute() {
  if (!view) return 0;
  switch (kind) {
    case 0: return view->ExecScript(script);
    // A command runs once: its arguments (a packet may be megabytes long)
    // are handed over, not copied.
    case 1: return view->CallScriptFunction(functionName, std::move(arguments));
    default: return 0;
  }
}

CHtmlCommandQueue::~CHtmlCommandQueue() {
  // Commands still queued at exit are discarded without being run.
  for (CHtmlCommand* command : commands) delete command;
}

void CHtmlCommandQueue::Push(CHtmlCommand* command, HWND viewWindow) {
  if (command) {
    std::lock_guard<CCriticalSection> lock(g_globalLock);
    commands.push_back(command);
  }
  // Posted in every case; a command left by a lost post runs with a later one.
  platform::PostMessage(viewWindow, WM_HTML_COMMAND, 0, 0);
}

CHtmlCommand* CHtmlCommandQueue::Pop() {
  std::lock_guard<CCriticalSection> lock(g_globalLock);
  if (commands.empty()) return nullptr;
  CHtmlCommand* command = commands.front();
  commands.pop_front();
  return command;
}
