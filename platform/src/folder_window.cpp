/*
 * Opens a folder in the desktop's default handler through a replaceable backend. ExploreFolder
 * checks that the path is an existing directory, turns it into a file URI with GIO, and asks the
 * backend (the installed one, else the GIO launcher) to open it. Each failure is reported as a
 * Win32-style last-error code.
 */
#include "platform/folder_window.h"

#include <gio/gio.h>

#include <atomic>

#include "platform/error.h"
#include "platform/fs.h"

namespace platform {
namespace {

class GioFolderWindow : public FolderWindowBackend {
 public:
  bool OpenFolderUri(const std::string& uri) override {
    GError* error = nullptr;
    const gboolean started = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
    // The error details are dropped; only whether the launch started matters.
    if (error) g_error_free(error);
    return started != FALSE;
  }
};

GioFolderWindow& SystemBackend() {
  static GioFolderWindow backend;
  return backend;
}

std::atomic<FolderWindowBackend*> g_backend{nullptr};

}  // namespace

FolderWindowBackend& GetFolderWindowBackend() {
  FolderWindowBackend* backend = g_backend.load();
  return backend ? *backend : SystemBackend();
}

FolderWindowBackend* SetFolderWindowBackend(FolderWindowBackend* backend) { return g_backend.exchange(backend); }

std::string FolderUri(std::string_view path) {
  GFile* file = g_file_new_for_path(fs::ToNative(path).c_str());
  gchar* uri = g_file_get_uri(file);
  // A null URI gives an empty string.
  std::string out = uri ? uri : "";
  g_free(uri);
  g_object_unref(file);
  return out;
}

BOOL ExploreFolder(std::string_view path) {
  const DWORD attributes = fs::GetFileAttributes(path);
  if (attributes == fs::INVALID_FILE_ATTRIBUTES) {
    // A missing target is reported as ERROR_PATH_NOT_FOUND; any other code set by
    // GetFileAttributes is left as it is.
    if (GetLastError() == ERROR_FILE_NOT_FOUND) SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (!(attributes & fs::FILE_ATTRIBUTE_DIRECTORY)) {
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  if (!GetFolderWindowBackend().OpenFolderUri(FolderUri(path))) {
    // Any launch failure is reported as ERROR_NO_ASSOCIATION.
    SetLastError(ERROR_NO_ASSOCIATION);
    return FALSE;
  }
  return TRUE;
}

}  // namespace platform
