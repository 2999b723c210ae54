// Calls from other threads into the page: commands on one global first-in
// first-out queue, announced to the view with WM_HTML_COMMAND and run on the
// UI thread one per message.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/types.h"

class CChildView;

constexpr UINT WM_HTML_COMMAND = WM_USER + 1001;

class CHtmlCommand {
 public:
  explicit CHtmlCommand(CChildView* view) : view(view) {}
  virtual ~CHtmlCommand() { view = nullptr; }
  CHtmlCommand(const CHtmlCommand&) = delete;
  CHtmlCommand& operator=(const CHtmlCommand&) = delete;
  virtual int Execute() { return 0; }

 protected:
  CChildView* view;
};

class CJavascriptCommand : public CHtmlCommand {
 public:
  // kind 0: run the script text.
  CJavascriptCommand(CChildView* view, std::string script);
  // kind 1: call the global page function with the arguments in order.
  CJavascriptCommand(CChildView* view, std::string functionName, std::vector<std::string> arguments);
  ~CJavascriptCommand() override = default;
  int Execute() override;

  const std::string& Script() const { return script; }
  const std::string& FunctionName() const { return functionName; }
  const std::vector<std::string>& Arguments() const { return arguments; }
  int Kind() const { return kind; }

 private:
  std::string script;
  std::string functionName;
  std::vector<std::string> arguments;
  int kind;
};

class CHtmlCommandQueue {
 public:
  CHtmlCommandQueue() = default;
  virtual ~CHtmlCommandQueue();
  CHtmlCommandQueue(const CHtmlCommandQueue&) = delete;
  CHtmlCommandQueue& operator=(const CHtmlCommandQueue&) = delete;

  // Appends the command (when there is one) under the global lock, then posts
  // WM_HTML_COMMAND to the view's window in every case. Takes ownership.
  void Push(CHtmlCommand* command, HWND viewWindow);
  // The front command, now owned by the caller, or null.
  CHtmlCommand* Pop();

 private:
  std::deque<CHtmlCommand*> commands;
};

extern CHtmlCommandQueue g_commandQueue;
