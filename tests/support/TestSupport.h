// Helpers shared by the tests: temporary folders and a temporary program
// folder that GetModulePath points at.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ChildView.h"
#include "platform/fake_browser.h"

namespace testsupport {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Native (UTF-8, '/') path of the folder, or of a name inside it.
  const std::string& Native() const { return native_; }
  std::string Native(std::string_view name) const;
  // The same in the layer's ANSI form with '\\' separators.
  std::string Ansi() const;
  std::string Ansi(std::string_view name) const;

 private:
  std::string native_;
};

// A temporary program folder: GetModulePath gives it (the program file is
// "<folder>/Examora") until the object goes away.
class ProgramFolder : public TempDir {
 public:
  ProgramFolder();
  ~ProgramFolder();
};

// A browser view over the recording fake browser, its window made on the
// calling thread, with a document and the exam pages' functions defined.
// browser is set to the fake, which the view owns.
std::unique_ptr<CChildView> MakeFakeView(platform::FakeBrowserControl*& browser);

// The page's call of a host method with string arguments (UTF-8, as the page
// holds them); a refused call is a test failure.
platform::ExternalResult CallWithStrings(platform::FakeBrowserControl& page, const std::string& method,
                                         const std::vector<std::string>& args);

// Whole-file helpers on native paths (binary).
std::string ReadFile(const std::string& nativePath);
void WriteFile(const std::string& nativePath, std::string_view bytes);
bool Exists(const std::string& nativePath);

// The text quoted for a POSIX shell (single quotes).
std::string Q(const std::string& text);
// Lower-case hexadecimal digits of the bytes.
std::string Hex(std::string_view bytes);

// Runs a shell command; returns its exit status (the tests' oracles:
// openssl, python3, zip ...).
int Run(const std::string& command);
// Runs a command and gives its standard output.
std::string RunOutput(const std::string& command);

}  // namespace testsupport
