/*
 * Replaces the folder window backend while alive, records every URI it is asked to open and
 * returns the starts flag as the result.
 */
#include "platform/fake_folder_window.h"

namespace platform::fake {

RecordingFolderWindow::RecordingFolderWindow() { previous_ = SetFolderWindowBackend(this); }

RecordingFolderWindow::~RecordingFolderWindow() { SetFolderWindowBackend(previous_); }

bool RecordingFolderWindow::OpenFolderUri(const std::string& uri) {
  uris.push_back(uri);
  return starts;
}

}  // namespace platform::fake
