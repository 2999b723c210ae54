// Pointfix puts the HWP word processor's own mouse-cursor file back after an
// exam. While the viewer shows questions through the HWP control it copies the
// HWP program's "MouseCursor.KOR" to "MouseCursor.KOR.org" and puts its own
// cursor file in its place; at its exit it starts Pointfix, which copies the
// backup back over the cursor file and leaves the backup where it is (so a
// later run of the viewer takes no new one).
//
// The HWP folder comes from the registration of the HWP program's automation
// server in the emulated registry: the default value of
// HKEY_CLASSES_ROOT\CLSID\{2291CF00-64A1-4877-A9B4-68CFE89612D6}\LocalServer32
// (the path of the program). The backup is never taken through a link, and
// a cursor file that is a link is replaced itself, never written through.
// Pointfix shows nothing and writes nothing but the cursor file: no log, no
// file of its own.
#pragma once

#include <string>
#include <string_view>

namespace pointfix {

// There is no 32-bit program on a 64-bit system here, so the key is never the
// one under "Wow6432Node\".
inline constexpr const char* kHwpServerKey = "CLSID\\{2291CF00-64A1-4877-A9B4-68CFE89612D6}\\LocalServer32";
inline constexpr const char* kCursorFile = "MouseCursor.KOR";
inline constexpr const char* kCursorBackup = "MouseCursor.KOR.org";
// The value is read into a buffer of this many bytes, its terminating zero
// included.
inline constexpr unsigned kValueBufferSize = 260;

// The folder part of the registered program path, by the viewer's rule: the
// text before the program's name "hwp.exe" (found without regard to case),
// cut after its last separator, '\\' or '/', looked for from the end down
// to the second character (one in the first place does not count); without
// the name, the whole text is searched so; without a separator, the whole
// text. Quotes stay and nothing is expanded.
std::string HwpFolderOf(std::string_view value);

// One restore: opens the key for reading and writing, reads its default value
// (REG_SZ or REG_EXPAND_SZ, zero-terminated, at most 260 bytes with the zero)
// and, when the backup exists in the folder it names, puts a copy of it in
// the cursor file's place. Every failure ends it quietly.
void RestoreCursorFile();

}  // namespace pointfix
