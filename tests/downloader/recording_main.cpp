// The downloader as its tests run it: the real program, but every process it
// would start and every message box it would show is written as one line to
// the file $DOWNLOADER_TEST_LOG instead ("start\t<file>\t<parameters>" and
// "box\t<type>\t<text>"); boxes answer OK.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "DownloaderDlg.h"
#include "platform/msgbox.h"
#include "platform/process.h"

namespace {

void Log(const std::string& line) {
  const char* path = std::getenv("DOWNLOADER_TEST_LOG");
  if (!path) return;
  if (FILE* file = std::fopen(path, "ab")) {
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
  }
}

class LoggingStarter : public platform::IProcessStarter {
 public:
  bool Start(std::string_view file, std::string_view parameters, std::string_view) override {
    Log("start\t" + std::string(file) + "\t" + std::string(parameters));
    return true;
  }
};

class LoggingBoxes : public platform::MessageBoxBackend {
 public:
  int Show(HWND, std::string_view text, std::string_view, UINT type) override {
    Log("box\t" + std::to_string(type) + "\t" + std::string(text));
    return platform::IDOK;
  }
};

}  // namespace

int main(int argc, char** argv) {
  LoggingStarter starter;
  LoggingBoxes boxes;
  platform::SetProcessStarter(&starter);
  platform::SetMessageBoxBackend(&boxes);
  const int code = downloader::RunDownloader(argc, argv);
  platform::SetMessageBoxBackend(nullptr);
  platform::SetProcessStarter(nullptr);
  return code;
}
