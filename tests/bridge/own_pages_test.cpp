// Which pages get window.external: only the viewer's own pages as they were
// actually loaded, never a page of outside or downloaded content, nor a page
// that the browser made up for a load that failed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <thread>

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
  // The outside page sits in a frame of a page of the page folders (loaded
  // by its file: address: a frame of another origin may not move the top).
  bool fromFrame;
  bool ownScheme;  // the failing address is of the program's page scheme, else file:
};

class ForeignNavigation : public ::testing::TestWithParam<Attack> {};

TEST_P(ForeignNavigation, AFailedLoadNeverHandsWindowExternalToAnyPage) {
  BrowserHarness h;
  RecordingHost host;
  h.Control()->SetEvents(&host);
  testsupport::TempDir elsewhere;
  std::string target = GetParam().ownScheme ? platform::ProgramPageUrl("html/" + MarkupName())
                                            : FileUri(h.Folder().Native("html/" + MarkupName()));
  testsupport::WriteFile(elsewhere.Native("foreign.html"),
                         "<html><head><script>setTimeout(function () { top.location.href = \"" + target +
                             "\"; }, 50);</script></head><body>outside</body></html>");
  std::string foreign = FileUri(elsewhere.Native("foreign.html"));
  if (GetParam().fromFrame) {
    h.WritePage("frame.html", "<html><body><iframe src=\"" + foreign + "\"></iframe></body></html>");
    std::string own = FileUri(h.Folder().Native("html/frame.html"));
    ASSERT_TRUE(h.LoadAndWait(own));
  } else {
    h.Control()->Navigate(foreign);
  }
  auto tried = [&] {
    for (const auto& n : host.navigations)
      if (n.first.find("/html/x%3Cimg") != std::string::npos) return true;
    return false;
  };
  // The outside page's own load comes first, in a web process that a busy
  // machine may take many seconds to start: the bound only ends a hang.
  ASSERT_TRUE(PumpUntil(tried, std::chrono::seconds(60)));
  // Whatever the browser shows after the failure has had time to run.
  PumpUntil([&] { return Title(h).rfind("ran:", 0) == 0; }, std::chrono::seconds(2));
  EXPECT_NE(Title(h), "ran:function");
  EXPECT_TRUE(host.calls.empty()) << host.calls.front().method;
}

INSTANTIATE_TEST_SUITE_P(Attacks, ForeignNavigation,
                         ::testing::Values(Attack{"MainFrame", false, false}, Attack{"FrameOfAnOwnPage", true, false},
                                           Attack{"MainFrameOwnScheme", false, true},
                                           Attack{"FrameOfAnOwnPageOwnScheme", true, true}),
                         [](const auto& param) { return std::string(param.param.name); });

enum class Outcome {
  kGranted,   // shown, with window.external
  kShown,     // shown, without it
  kRefused,   // never shown: the load fails
};

struct Place {
  const char* name;
  const char* page;  // where the page is reached, below the program folder
  bool ownScheme;    // through the program's page scheme, else as a file: address
  Outcome outcome;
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
  // A link inside the page folders to an own page is refused as well: the
  // scheme reads no link at all.
  ASSERT_EQ(::symlink(folder.Native("html/own.html").c_str(), folder.Native("html/alias.html").c_str()), 0);

  const Place& place = GetParam();
  std::string url = place.ownScheme ? "pages:///" + std::string(place.page) : FileUri(folder.Native(place.page));
  h.Control()->Navigate(url);
  if (place.outcome == Outcome::kRefused) {
    ASSERT_TRUE(PumpUntil([&] { return !host.errors.empty(); })) << url;
    PumpUntil([&] { return Title(h).rfind("probe:", 0) == 0; }, std::chrono::milliseconds(500));
    EXPECT_EQ(Title(h).rfind("probe:", 0), std::string::npos) << Title(h);
    EXPECT_TRUE(host.calls.empty());
    return;
  }
  ASSERT_TRUE(PumpUntil([&] { return h.CurrentUri() == url && Title(h).rfind("probe:", 0) == 0; }))
      << h.CurrentUri() << " " << Title(h);
  EXPECT_EQ(Title(h), place.outcome == Outcome::kGranted ? "probe:function" : "probe:undefined");
}

INSTANTIATE_TEST_SUITE_P(
    Folders, PagePlaces,
    ::testing::Values(Place{"Pages", "html/own.html", true, Outcome::kGranted},
                      Place{"Viewer", "viewer/own.html", true, Outcome::kGranted},
                      Place{"PagesAsAFile", "html/own.html", false, Outcome::kShown},
                      Place{"ViewerAsAFile", "viewer/own.html", false, Outcome::kShown},
                      Place{"ProgramFolderItself", "own.html", true, Outcome::kRefused},
                      Place{"ProgramFolderItselfAsAFile", "own.html", false, Outcome::kShown},
                      Place{"ExamData", "exam_data/1/2/own.html", true, Outcome::kRefused},
                      Place{"ExamDataAsAFile", "exam_data/1/2/own.html", false, Outcome::kShown},
                      Place{"OfflineExamData", "exam_data/offline/own.html", false, Outcome::kShown},
                      Place{"OfflineResult", "offlineResult/own.html", false, Outcome::kShown},
                      Place{"LinkToAnOutsidePage", "html/link.html", true, Outcome::kRefused},
                      Place{"LinkToAnOutsidePageAsAFile", "html/link.html", false, Outcome::kShown},
                      Place{"PageThroughALinkedFolder", "html/data/own.html", true, Outcome::kRefused},
                      Place{"LinkToAnOwnPage", "html/alias.html", true, Outcome::kRefused},
                      Place{"LinkFromDataToAnOwnPage", "exam_data/1/2/back.html", false, Outcome::kShown},
                      Place{"EscapedSlash", "html%2Fown.html", true, Outcome::kRefused},
                      Place{"MissingFile", "html/none.html", true, Outcome::kRefused}),
    [](const auto& param) { return std::string(param.param.name); });

// A folder switched back and forth by a symbolic link between an outside
// folder and the calculator's own, while pages are loaded through it: the
// outside page never gets window.external, however the switch falls between
// the browser's read and the viewer's decision. The calculator's own page,
// loaded meanwhile, always does.
TEST(FlippingLinks, NeverGrantTheOutsidePage) {
  BrowserHarness h;
  RecordingHost host;
  h.Control()->SetEvents(&host);
  const auto& folder = h.Folder();
  testsupport::TempDir elsewhere;
  auto probe = [](const char* who) {
    return std::string("<html><head><script>document.title = '") + who +
           ":' + typeof (window.external && window.external.eventLog) + ':' + location.search;"
           "</script></head><body></body></html>";
  };
  testsupport::WriteFile(elsewhere.Native("calc/calculator.html"), probe("foreign"));
  testsupport::WriteFile(folder.Native("viewer/calculator/calculator.html"), probe("own"));
  ::mkdir(folder.Native("exam_data").c_str(), 0700);
  const std::string targets[] = {elsewhere.Native("calc"), folder.Native("viewer/calculator")};
  const std::string links[] = {folder.Native("exam_data/calc"), folder.Native("html/calc")};
  ::mkdir(folder.Native("html").c_str(), 0700);

  // Each link is replaced whole (a new link renamed over it), so it always
  // leads to one of the two folders.
  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    for (unsigned long n = 0; !stop; ++n) {
      for (const std::string& link : links) {
        const std::string next = link + ".next";
        ::unlink(next.c_str());
        if (::symlink(targets[n % 2].c_str(), next.c_str()) == 0) ::rename(next.c_str(), link.c_str());
      }
    }
  });
  const std::string addresses[] = {FileUri(folder.Native("exam_data/calc/calculator.html")),
                                   "pages:///html/calc/calculator.html",
                                   "pages:///viewer/calculator/calculator.html"};
  int foreignGranted = 0, ownGranted = 0, ownLoads = 0, foreignShown = 0;
  constexpr int kRounds = 120;
  for (int round = 0; round < kRounds; ++round) {
    for (int which = 0; which < 3; ++which) {
      const std::string search = "?" + std::to_string(round * 3 + which);
      const std::size_t errors = host.errors.size();
      h.Control()->Navigate(addresses[which] + search);
      auto ends = [&](const std::string& title) {
        return title.size() >= search.size() && title.compare(title.size() - search.size(), search.size(), search) == 0;
      };
      ASSERT_TRUE(PumpUntil([&] { return ends(Title(h)) || host.errors.size() > errors; }))
          << addresses[which] << search;
      const std::string title = Title(h);
      if (!ends(title)) continue;  // refused: the load failed
      if (title.rfind("foreign:function", 0) == 0) ++foreignGranted;
      if (title.rfind("foreign:", 0) == 0) ++foreignShown;
      if (which == 2) {
        ++ownLoads;
        if (title.rfind("own:function", 0) == 0) ++ownGranted;
      }
    }
  }
  stop = true;
  flipper.join();
  EXPECT_EQ(foreignGranted, 0) << "of " << foreignShown << " outside pages shown";
  EXPECT_EQ(ownGranted, kRounds);
  EXPECT_EQ(ownLoads, kRounds);
  EXPECT_TRUE(host.calls.empty());
}

}  // namespace
