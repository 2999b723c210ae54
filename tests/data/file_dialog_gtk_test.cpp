// The GTK Open dialog on a real display (Xvfb in the test run): above and
// modal to the viewer's window, its filters named and matching either case,
// the chosen file's path in ANSI, cancel as nothing. GTK's own settings and
// recent files live in a temporary home here.
#include <gtk/gtk.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/codepage.h"
#include "platform/file_dialog.h"

namespace {

// Set before GTK starts: nothing of the dialog reaches the user's settings.
class TemporaryHome : public ::testing::Environment {
 public:
  void SetUp() override {
    // The suite registers this environment at static initialisation, so it runs before any test's
    // gtk_init_check. Config, data and cache all point into the temporary home, and
    // GSETTINGS_BACKEND=memory keeps settings in memory only.
    home = std::make_unique<testsupport::TempDir>();
    ::setenv("HOME", home->Native().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", home->Native("config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", home->Native("data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", home->Native("cache").c_str(), 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
  }
  // Removes the temporary home once, after all tests.
  void TearDown() override { home.reset(); }
  std::unique_ptr<testsupport::TempDir> home;
};
// gtest owns the environment; the pointer is kept so a test can look inside the home.
TemporaryHome* const g_home =
    static_cast<TemporaryHome*>(::testing::AddGlobalTestEnvironment(new TemporaryHome));

GtkWidget* FindChooser() {
  // Returns the last mapped file chooser among the toplevels. Unmapped choosers are skipped, and
  // only the list is freed, not the widgets.
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* it = windows; it; it = it->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_mapped(GTK_WIDGET(it->data))) {
      found = GTK_WIDGET(it->data);
    }
  }
  g_list_free(windows);
  return found;
}

// Runs one step against the dialog once it is up, from the dialog's own loop.
class DialogDriver {
 public:
  explicit DialogDriver(std::function<void(GtkWidget*)> step) : step_(std::move(step)) {
    // Polls every 50 ms on the default context, which the dialog's own loop dispatches while
    // ShowOpenFileDialog blocks.
    g_timeout_add(50, &DialogDriver::Tick, this);
  }

 private:
  static gboolean Tick(gpointer self) {
    auto* driver = static_cast<DialogDriver*>(self);
    GtkWidget* dialog = FindChooser();
    // With no dialog yet it keeps polling for up to 400 ticks, about 20 s at 50 ms, then gives up;
    // after one step it stops.
    if (!dialog) return ++driver->idleTicks_ < 400 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    driver->step_(dialog);
    return G_SOURCE_REMOVE;
  }
  std::function<void(GtkWidget*)> step_;
  int idleTicks_ = 0;
};

bool FilterTakes(GtkFileFilter* filter, const std::string& name) {
  // Both the display name and the filename carry the candidate, so pattern filters can test
  // either.
  GtkFileFilterInfo info{};
  info.contains = static_cast<GtkFileFilterFlags>(GTK_FILE_FILTER_DISPLAY_NAME | GTK_FILE_FILTER_FILENAME);
  info.display_name = name.c_str();
  info.filename = name.c_str();
  return gtk_file_filter_filter(filter, &info) != FALSE;
}

void Serve(int milliseconds) {
  // Busy-pumps the default context without blocking until the time is up.
  const gint64 end = g_get_monotonic_time() + milliseconds * 1000;
  while (g_get_monotonic_time() < end) g_main_context_iteration(nullptr, FALSE);
}

// Serves the loop until `done` holds or the time is up; whether it held.
bool ServeUntil(const std::function<bool()>& done, int milliseconds) {
  const gint64 end = g_get_monotonic_time() + milliseconds * 1000;
  while (!done()) {
    if (g_get_monotonic_time() >= end) return false;
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

// The chooser takes an accept only once the file is selected, which waits
// for its folder to load (slow on a busy machine).
void AcceptWhenSelected(GtkWidget* dialog, const std::string& file) {
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // The result is ignored: after 30 s the accept is sent anyway, and the path check then fails.
  ServeUntil([&] {
    gchar* selected = gtk_file_chooser_get_filename(chooser);
    const bool chosen = selected && file == selected;
    g_free(selected);
    return chosen;
  }, 30000);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
}

class GtkFileDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips without a display. The shown, presented window is served 200 ms so that it is up
    // before the dialog; the test expects a dialog opened with no owner to sit above it.
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    viewer = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(viewer), "Examora");
    gtk_window_set_default_size(GTK_WINDOW(viewer), 1024, 768);
    gtk_widget_show_all(viewer);
    gtk_window_present(GTK_WINDOW(viewer));
    Serve(200);
  }
  void TearDown() override {
    // viewer stays null when SetUp skipped.
    if (viewer) gtk_widget_destroy(viewer);
  }
  GtkWidget* viewer = nullptr;
  testsupport::TempDir dir;
};

TEST_F(GtkFileDialogTest, ChosenFileComesBackAsAnAnsiPath) {
  // A space and non-ASCII characters check the conversion back to ANSI.
  const std::string name = "답안 파일.sav";  // UTF-8
  testsupport::WriteFile(dir.Native(name), "{}");
  testsupport::WriteFile(dir.Native("other.zip"), "");
  struct Seen {
    std::string title;
    bool modal = false;
    bool aboveViewer = false;
    bool firstInUse = false;
    std::vector<std::string> filterNames;
    std::vector<bool> takes;
  } seen;
  const std::string file = dir.Native(name);
  DialogDriver driver([&](GtkWidget* dialog) {
    seen.title = gtk_window_get_title(GTK_WINDOW(dialog));
    seen.modal = gtk_window_get_modal(GTK_WINDOW(dialog));
    seen.aboveViewer = gtk_window_get_transient_for(GTK_WINDOW(dialog)) == GTK_WINDOW(viewer);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    GSList* filters = gtk_file_chooser_list_filters(chooser);
    // True when the first listed filter is the active one, though the default extension is "sav".
    seen.firstInUse = filters && gtk_file_chooser_get_filter(chooser) == filters->data;
    for (GSList* it = filters; it; it = it->next) {
      GtkFileFilter* filter = GTK_FILE_FILTER(it->data);
      seen.filterNames.emplace_back(gtk_file_filter_get_name(filter));
      if (!it->next) {
        // Expected: a.sav, B.SAV and c.Sav are taken, while d.zip, a bare "sav" and e.sav.bak are
        // not.
        for (const char* candidate : {"a.sav", "B.SAV", "c.Sav", "d.zip", "sav", "e.sav.bak"}) {
          seen.takes.push_back(FilterTakes(filter, candidate));
        }
        // The examinee picks the second pair.
        gtk_file_chooser_set_filter(chooser, filter);
      }
    }
    g_slist_free(filters);
    // Selection waits on the folder loading, so the loop is served before the optional screen
    // capture.
    gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), file.c_str());
    Serve(300);
    if (g_getenv("EXAMORA_SCREENSHOT_DIR")) {
      const std::string shot = std::string(g_getenv("EXAMORA_SCREENSHOT_DIR")) + "/open-dialog.png";
      testsupport::Run("import -window root " + testsupport::Q(shot));
    }
    AcceptWhenSelected(dialog, file);
  });
  // Both the filter text and the returned path are ANSI, while GTK shows the names in UTF-8.
  const std::string filter = platform::Utf8ToAnsi("패키지(*.zip)|*.zip|저장(*.sav)|*.sav||");
  const std::string path = platform::ShowOpenFileDialog(nullptr, "sav", filter);
  EXPECT_EQ(path, dir.Ansi(name));
  EXPECT_EQ(seen.title, "열기");
  EXPECT_TRUE(seen.modal);
  EXPECT_TRUE(seen.aboveViewer);
  EXPECT_TRUE(seen.firstInUse);
  EXPECT_EQ(seen.filterNames, (std::vector<std::string>{"패키지(*.zip)", "저장(*.sav)"}));
  EXPECT_EQ(seen.takes, (std::vector<bool>{true, true, true, false, false, false}));
  // The dialog is gone once the call returns.
  EXPECT_EQ(FindChooser(), nullptr);
  // No recent-files list was written.
  EXPECT_FALSE(testsupport::Exists(g_home->home->Native("data/recently-used.xbel")));
}

TEST_F(GtkFileDialogTest, CancelGivesNothing) {
  testsupport::WriteFile(dir.Native("a.zip"), "");
  DialogDriver driver([&](GtkWidget* dialog) {
    gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), dir.Native("a.zip").c_str());
    Serve(100);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  });
  // A cancel gives an empty path even with a file selected.
  EXPECT_EQ(platform::ShowOpenFileDialog(nullptr, "zip", "Zip|*.zip||"), "");
}

TEST_F(GtkFileDialogTest, ClosingTheDialogGivesNothing) {
  // A window-close response and empty filter text also give an empty path.
  DialogDriver driver([](GtkWidget* dialog) { gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT); });
  EXPECT_EQ(platform::ShowOpenFileDialog(nullptr, "zip", ""), "");
}

}  // namespace
