// ExamoraPrefs as its program tests run it: the real program, but every
// message box it would show is written as one line to the file
// $PREFS_TEST_LOG instead ("box\t<type>\t<text>", the text's line breaks
// written as \r and \n); boxes answer OK.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ExamoraPrefsDlg.h"
#include "platform/msgbox.h"

namespace {

class LoggingBoxes : public platform::MessageBoxBackend {
 public:
  int Show(HWND, std::string_view text, std::string_view, UINT type) override {
    std::string line = "box\t" + std::to_string(type) + "\t";
    for (const char c : text) {
      if (c == '\r') {
        line += "\\r";
      } else if (c == '\n') {
        line += "\\n";
      } else {
        line.push_back(c);
      }
    }
    if (const char* path = std::getenv("PREFS_TEST_LOG")) {
      if (FILE* file = std::fopen(path, "ab")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
      }
    }
    return platform::IDOK;
  }
};

}  // namespace

int main() {
  LoggingBoxes boxes;
  platform::SetMessageBoxBackend(&boxes);
  const int code = prefs::RunExamoraPrefs();
  platform::SetMessageBoxBackend(nullptr);
  return code;
}
