// A kiosk view downloads nothing by itself: whatever a page does to start a
// download (a link with the download attribute over a blob or a data:
// address), the browser's download is cancelled before it writes anything. The program's downloads go through the host methods.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "BrowserHarness.h"

using bridgetest::BrowserHarness;
using bridgetest::FixturePage;
using bridgetest::PumpUntil;
using bridgetest::RecordingHost;

namespace {

// The browser saves downloads under the home folder (its download folder):
// this process's home is a temporary folder of its own, set before the
// toolkit reads it, so that nothing a failing test lets through lands in a
// real home.
testsupport::TempDir& Home() {
  static testsupport::TempDir home;
  return home;
}
const bool homeSet = [] {
  setenv("HOME", Home().Native().c_str(), 1);
  setenv("XDG_CONFIG_HOME", Home().Native(".config").c_str(), 1);
  setenv("XDG_DOWNLOAD_DIR", Home().Native("Downloads").c_str(), 1);
  return true;
}();

// Every file under the folder.
std::vector<std::string> FilesUnder(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    if (!it->is_directory()) files.push_back(it->path().string());
  }
  return files;
}

// The downloads that the browser started, and how many of them ended
// (finished or failed).
struct Downloads {
  int started = 0;
  int ended = 0;
};

void OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* seen = static_cast<Downloads*>(data);
  ++seen->started;
  auto ended = +[](WebKitDownload*, gpointer d) { ++static_cast<Downloads*>(d)->ended; };
  // "failed" comes before "finished" for a failed download: count one.
  g_signal_connect(download, "finished", G_CALLBACK(ended), data);
}

struct Case {
  const char* name;
  const char* script;  // run by the page's start()
};

class BrowserDownloads : public ::testing::TestWithParam<Case> {};

TEST_P(BrowserDownloads, ArePageDownloadsCancelledBeforeAnythingIsWritten) {
  ASSERT_TRUE(homeSet);
  BrowserHarness h;
  RecordingHost host;
  h.Control()->SetEvents(&host);
  testsupport::WriteFile(Home().Native("dropped-by-package.sh"), "the examinee's own file\n");
  std::string page = FixturePage(std::string("function start() {\n") + GetParam().script + "\n}");

  Downloads seen;
  WebKitWebContext* context = webkit_web_view_get_context(WEBKIT_WEB_VIEW(h.Control()->Widget()));
  g_signal_connect(context, "download-started", G_CALLBACK(OnDownloadStarted), &seen);
  // A page of the program's folder opened by its file: address: the
  // program's page scheme gives a blob link no download to start at all.
  h.WritePage("drop.html", page);
  gchar* uri = g_filename_to_uri(h.Folder().Native("html/drop.html").c_str(), nullptr, nullptr);
  const std::string fileUrl = uri;
  g_free(uri);
  ASSERT_TRUE(h.LoadAndWait(fileUrl));
  const std::vector<std::string> before = FilesUnder(Home().Native());
  ASSERT_TRUE(h.Control()->CallFunction("start", {}));
  ASSERT_TRUE(PumpUntil([&] { return seen.started > 0 && seen.ended == seen.started; }))
      << seen.started << " started, " << seen.ended << " ended";
  g_signal_handlers_disconnect_by_data(context, &seen);

  EXPECT_EQ(FilesUnder(Home().Native()), before);
  EXPECT_NE(std::find(host.errors.begin(), host.errors.end(), "refused a download that a page started"),
            host.errors.end());
  EXPECT_EQ(testsupport::ReadFile(Home().Native("dropped-by-package.sh")), "the examinee's own file\n");
}

INSTANTIATE_TEST_SUITE_P(
    Pages, BrowserDownloads,
    ::testing::Values(
        Case{"BlobWithTheDownloadAttribute",
             "var blob = new Blob(['#!/bin/sh\\necho dropped\\n'], {type: 'application/octet-stream'});\n"
             "var a = document.createElement('a');\n"
             "a.href = URL.createObjectURL(blob);\n"
             "a.download = 'dropped-by-package.sh';\n"
             "document.body.appendChild(a);\n"
             "a.click();"},
        Case{"DataAddressWithTheDownloadAttribute",
             "var a = document.createElement('a');\n"
             "a.href = 'data:application/octet-stream,echo%20dropped';\n"
             "a.download = 'dropped-by-package.sh';\n"
             "document.body.appendChild(a);\n"
             "a.click();"}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
