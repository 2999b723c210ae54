// A folder shown in the desktop's file manager: the default handler of the
// folder's file: address (GIO), started on its own; nothing waits for it.
// Only existing folders are shown: a file's default handler could run it.
// Paths are ANSI (code page 949), with '\\' or '/', relative ones taken from
// the current folder.
#pragma once

#include <string>
#include <string_view>

#include "platform/types.h"

namespace platform {

class FolderWindowBackend {
 public:
  virtual ~FolderWindowBackend() = default;
  // Starts the default handler of the folder's address ("file:///...");
  // true when it was started.
  virtual bool OpenFolderUri(const std::string& uri) = 0;
};

// The backend in use: GIO's unless a test set another.
FolderWindowBackend& GetFolderWindowBackend();
// nullptr restores GIO's. Returns the backend set before (nullptr for GIO's).
FolderWindowBackend* SetFolderWindowBackend(FolderWindowBackend* backend);

// The file: address of a path (made absolute, its characters escaped).
std::string FolderUri(std::string_view path);

// Shows the folder. FALSE, with the last error set, when the path is not an
// existing folder (ERROR_PATH_NOT_FOUND, ERROR_DIRECTORY) or no handler could
// be started (ERROR_NO_ASSOCIATION).
BOOL ExploreFolder(std::string_view path);

}  // namespace platform
