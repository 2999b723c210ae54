// What the fuzz targets share: a scratch folder of their own, files written
// from the input, and a check that stops the run with a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzzsupport {

// A private folder of this process under $TMPDIR (or /tmp), made on first
// use and removed when the process ends normally. Native path, no final '/'.
const std::string& Scratch();

// A fresh, empty folder of that name under the scratch folder (whatever was
// there is removed first); its native path.
std::string FreshFolder(std::string_view name);

void WriteFile(const std::string& path, std::string_view bytes);
std::string ReadFile(const std::string& path);

// Stops the run (a crash the fuzzer records) when the condition fails.
void Check(bool condition, const char* what);
void Check(bool condition, const std::string& what);

}  // namespace fuzzsupport
