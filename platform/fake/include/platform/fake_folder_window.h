// A folder-window backend that records the addresses it is asked to open
// instead of starting anything. Constructing one puts it in place of GIO's;
// destroying it puts back the backend in use before.
#pragma once

#include <string>
#include <vector>

#include "platform/folder_window.h"

namespace platform::fake {

class RecordingFolderWindow : public FolderWindowBackend {
 public:
  RecordingFolderWindow();
  ~RecordingFolderWindow() override;
  RecordingFolderWindow(const RecordingFolderWindow&) = delete;
  RecordingFolderWindow& operator=(const RecordingFolderWindow&) = delete;

  bool OpenFolderUri(const std::string& uri) override;

  std::vector<std::string> uris;
  bool starts = true;  // false: no handler could be started

 private:
  FolderWindowBackend* previous_ = nullptr;
};

}  // namespace platform::fake
