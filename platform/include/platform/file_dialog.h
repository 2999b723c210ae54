// The Open dialog: the user picks one file. Filters come in the viewer's
// text form, pairs of a description and its patterns separated by '|' and
// ending with "||" ("패키지(*.zip)|*.zip||"; several patterns of one pair are
// separated by ';'; letters match in either case). Texts and paths are ANSI
// (code page 949).
//
// The backend shows the dialog: GTK 3 by default, modal and above the
// viewer's window, or the one a test set (see platform/fake_file_dialog.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace platform {

struct FileFilter {
  std::string description;
  std::vector<std::string> patterns;  // "*.zip"
};

// The pairs of a filter text, in order, up to the first empty field (the end
// that "||" marks). A pair whose patterns are all blank is left out.
std::vector<FileFilter> ParseFileFilter(std::string_view filter);

// The default extension is added to a file name that has none (a name typed
// into the dialog), unless a file of that very name exists.
std::string WithDefaultExtension(std::string_view path, std::string_view defaultExtension);

struct OpenFileRequest {
  HWND owner = nullptr;  // none: the viewer's active window
  std::string defaultExtension;
  std::vector<FileFilter> filters;
};

class FileDialogBackend {
 public:
  virtual ~FileDialogBackend() = default;
  // Shows the dialog modally on the UI thread; true with the full path (ANSI)
  // of the chosen file, false when the user cancelled.
  virtual bool ShowOpen(const OpenFileRequest& request, std::string& path) = 0;
};

// The backend in use: GTK's unless a test set another.
FileDialogBackend& GetFileDialogBackend();
// nullptr restores GTK's. Returns the backend set before (nullptr for GTK's).
FileDialogBackend* SetFileDialogBackend(FileDialogBackend* backend);

// Shows the Open dialog; the full path of the chosen file (with the default
// extension added as above), or "" when the user cancelled.
std::string ShowOpenFileDialog(HWND owner, std::string_view defaultExtension, std::string_view filter);

}  // namespace platform
