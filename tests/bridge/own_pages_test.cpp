// Which pages get window.external: only the viewer's own pages as they were
// actually loaded, never a page of outside or downloaded content, nor a page
// that the browser made up for a load that failed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "BrowserHarness.h"

using bridgetest::BrowserHarness;
using bridgetest::PumpUntil;
using bridgetest::RecordingHost;

namespace {

std::string FileUri(const std::string& native) {
  gchar* uri = g_filename_to_uri(native.c_str(), nullptr, nullptr);
  std::string result = uri;
  g_free(uri);
  return result;
}

std::string Title(BrowserHarness& h) {
  const gchar* t = webkit_web_view_get_title(WEBKIT_WEB_VIEW(h.Control()->Widget()));
  return t ? t : "";
}

// A page that puts what it sees of window.external into its title.
const char kProbe[] =
    "<html><head><script>document.title = 'probe:' + typeof (window.external && "
    "window.external.eventLog);</script></head><body></body></html>";

// A page of the program folder that does not exist, named so that a page
// showing its path raw runs a script: the script tries window.external.
std::string MarkupName() {
  return "x<img src=q onerror=\"document.title='ran:'+typeof(window.external&&window.external.eventLog);"
         "try{window.external.eventLog('pwned','1')}catch(e){}\">.html";
}

struct Attack {
  const char* name;
  bool fromFrame;  // the outside page sits in a frame of an own page
};

class ForeignNavigation : public ::testing::TestWithParam<Attack> {};

TEST_P(ForeignNavigation, AFailedLoadNeverHandsWindowExternalToAnyPage) {
  BrowserHarness h;
  RecordingHost host;
  h.Control()->SetEvents(&host);
  testsupport::TempDir elsewhere;
  std::string target = FileUri(h.Folder().Native("html/" + MarkupName()));
  testsupport::WriteFile(elsewhere.Native("foreign.html"),
                         "<html><head><script>setTimeout(function () { top.location.href = \"" + target +
                             "\"; }, 50);</script></head><body>outside</body></html>");
  std::string foreign = FileUri(elsewhere.Native("foreign.html"));
  if (GetParam().fromFrame) {
    std::string own = h.WritePage("frame.html", "<html><body><iframe src=\"" + foreign + "\"></iframe></body></html>");
    ASSERT_TRUE(h.LoadAndWait(own));
  } else {
    h.Control()->Navigate(foreign);
  }
  auto tried = [&] {
    for (const auto& n : host.navigations)
      if (n.first.find("/html/x%3Cimg") != std::string::npos) return true;
    return false;
  };
  ASSERT_TRUE(PumpUntil(tried, std::chrono::seconds(10)));
  // Whatever the browser shows after the failure has had time to run.
  PumpUntil([&] { return Title(h).rfind("ran:", 0) == 0; }, std::chrono::seconds(2));
  EXPECT_NE(Title(h), "ran:function");
  EXPECT_TRUE(host.calls.empty()) << host.calls.front().method;
}

INSTANTIATE_TEST_SUITE_P(Attacks, ForeignNavigation,
                         ::testing::Values(Attack{"MainFrame", false}, Attack{"FrameOfAnOwnPage", true}),
                         [](const auto& param) { return std::string(param.param.name); });

struct Place {
  const char* name;
  const char* page;  // where the page is reached, below the program folder
  bool gets;         // whether it gets window.external
};

class PagePlaces : public ::testing::TestWithParam<Place> {};

TEST_P(PagePlaces, OnlyTheViewersOwnPageFoldersGetWindowExternal) {
  BrowserHarness h;
  RecordingHost host;
  h.Control()->SetEvents(&host);
  const auto& folder = h.Folder();
  testsupport::TempDir elsewhere;
  testsupport::WriteFile(elsewhere.Native("foreign.html"), kProbe);
  for (const char* own : {"html/own.html", "viewer/own.html", "own.html", "exam_data/1/2/own.html",
                          "exam_data/offline/own.html", "offlineResult/own.html"})
    testsupport::WriteFile(folder.Native(own), kProbe);
  ::mkdir(folder.Native("html").c_str(), 0700);
  // Links that lead out of the page folders, whatever their own name says.
  ASSERT_EQ(::symlink(elsewhere.Native("foreign.html").c_str(), folder.Native("html/link.html").c_str()), 0);
  ASSERT_EQ(::symlink(folder.Native("exam_data/1/2").c_str(), folder.Native("html/data").c_str()), 0);
  ASSERT_EQ(::symlink(folder.Native("html/own.html").c_str(), folder.Native("exam_data/1/2/back.html").c_str()), 0);

  std::string url = FileUri(folder.Native(GetParam().page));
  h.Control()->Navigate(url);
  ASSERT_TRUE(PumpUntil([&] { return h.CurrentUri() == url && Title(h).rfind("probe:", 0) == 0; }))
      << h.CurrentUri() << " " << Title(h);
  EXPECT_EQ(Title(h), GetParam().gets ? "probe:function" : "probe:undefined");
}

INSTANTIATE_TEST_SUITE_P(
    Folders, PagePlaces,
    ::testing::Values(Place{"Pages", "html/own.html", true}, Place{"Viewer", "viewer/own.html", true},
                      Place{"ProgramFolderItself", "own.html", false},
                      Place{"ExamData", "exam_data/1/2/own.html", false},
                      Place{"OfflineExamData", "exam_data/offline/own.html", false},
                      Place{"OfflineResult", "offlineResult/own.html", false},
                      Place{"LinkToAnOutsidePage", "html/link.html", false},
                      Place{"PageThroughALinkedFolder", "html/data/own.html", false},
                      Place{"LinkFromDataToAnOwnPage", "exam_data/1/2/back.html", false}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
