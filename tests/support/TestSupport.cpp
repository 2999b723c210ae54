/*
 * Implements the shared test helpers. A TempDir makes a unique folder with mkdtemp and deletes it
 * with all its contents, and ProgramFolder builds on it by writing an empty program file there and
 * pointing the settings' programFile at it. MakeFakeView and CallWithStrings drive a view over the
 * recording fake browser. The free functions read and write whole files, quote text for the shell,
 * hex-encode bytes and run the shell commands that serve as outside oracles.
 */
#include "TestSupport.h"
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "Utilities.h"
#include "platform/fs.h"
#include "platform/settings.h"

namespace testsupport {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // If TMPDIR is unset or empty, /tmp is used; mkdtemp replaces the six X characters inside
  // pattern's own buffer, so pattern holds the real path afterwards.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/examora-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  native_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overloads keep the destructor from throwing; cleanup failures are dropped
  // silently.
  std::error_code ignored;
  // Read-only files and folders are fine for remove_all as root; make them
  // writable first for other users.
  for (auto it = std::filesystem::recursive_directory_iterator(native_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(native_, ignored);
}

std::string TempDir::Native(std::string_view name) const { return native_ + "/" + std::string(name); }

std::string TempDir::Ansi() const { return platform::fs::FromNative(native_); }

std::string TempDir::Ansi(std::string_view name) const { return platform::fs::FromNative(Native(name)); }

ProgramFolder::ProgramFolder() {
  // The file is created before programFile names it, and ResetModulePathForTesting runs after each
  // change of the setting, here and in the destructor.
  WriteFile(Native("Examora"), "");
  platform::GetSettings().programFile = Native("Examora");
  ResetModulePathForTesting();
}

ProgramFolder::~ProgramFolder() {
  platform::GetSettings().programFile.clear();
  ResetModulePathForTesting();
}

std::unique_ptr<CChildView> MakeFakeView(platform::FakeBrowserControl*& browser) {
  auto fake = std::make_unique<platform::FakeBrowserControl>();
  // browser gets the raw pointer before ownership moves into the view, so it is valid only while
  // the returned view lives.
  browser = fake.get();
  browser->hasDocument = true;
  browser->DefinePageFunctions();
  auto view = std::make_unique<CChildView>(std::move(fake));
  if (!view->Create(nullptr)) throw std::runtime_error("the view's window could not be made");
  return view;
}

platform::ExternalResult CallWithStrings(platform::FakeBrowserControl& page, const std::string& method,
                                         const std::vector<std::string>& args) {
  std::vector<platform::ScriptValue> values;
  for (const std::string& a : args) values.push_back(platform::ScriptValue::String(a));
  platform::ExternalResult result = page.CallExternal(method, values);
  // A refused call is a non-fatal failure naming the method and error; the result is still
  // returned.
  EXPECT_TRUE(result.ok) << method << ": " << result.error;
  return result;
}

std::string ReadFile(const std::string& nativePath) {
  std::ifstream in(nativePath, std::ios::binary);
  std::ostringstream out;
  // If the file cannot be opened, nothing is inserted and the result is empty.
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string& nativePath, std::string_view bytes) {
  std::filesystem::create_directories(std::filesystem::path(nativePath).parent_path());
  std::ofstream out(nativePath, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool Exists(const std::string& nativePath) {
  struct stat st {};
  // stat follows links, so a dangling link counts as missing.
  return ::stat(nativePath.c_str(), &st) == 0;
}

std::string Q(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    // For example it's becomes 'it'\''s': close the quote, add an escaped quote, reopen.
    if (c == '\'') quoted += "'\\''";
    else quoted.push_back(c);
  }
  return quoted + "'";
}

std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // unsigned char keeps bytes of 0x80 and above from indexing negatively, e.g. "\x0a\xff" gives
  // "0aff".
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

int Run(const std::string& command) {
  const int status = std::system(command.c_str());
  // A command ended by a signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string RunOutput(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  // The exit status from pclose is dropped; a failed popen gives an empty string.
  if (!pipe) return out;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  ::pclose(pipe);
  return out;
}

}  // namespace testsupport
