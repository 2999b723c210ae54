// The GTK box on a real display (Xvfb in the test run).
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/codepage.h"
#include "platform/msgbox.h"
#include "platform/window.h"

namespace {

using namespace platform;

GtkWidget* FindDialog() {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* it = windows; it; it = it->next) {
    if (GTK_IS_MESSAGE_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
      found = GTK_WIDGET(it->data);
    }
  }
  g_list_free(windows);
  return found;
}

// The labels of the box's buttons for the answers, in the order asked.
std::vector<std::string> ButtonLabels(GtkWidget* dialog, std::initializer_list<int> ids) {
  std::vector<std::string> labels;
  for (int id : ids) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), id);
    labels.emplace_back(button && GTK_IS_BUTTON(button) ? gtk_button_get_label(GTK_BUTTON(button)) : "<none>");
  }
  return labels;
}

struct Seen {
  std::string title;
  std::string text;
  std::vector<std::string> labels;
};

// Runs steps against the box while it is up, each on a later turn of the
// box's own loop; every step gets the dialog.
class BoxDriver {
 public:
  explicit BoxDriver(std::vector<std::function<void(GtkWidget*)>> steps) : steps_(std::move(steps)) {
    g_timeout_add(20, &BoxDriver::Tick, this);
  }
  bool finished() const { return next_ >= steps_.size(); }

 private:
  static gboolean Tick(gpointer self) {
    auto* driver = static_cast<BoxDriver*>(self);
    GtkWidget* dialog = FindDialog();
    if (!dialog) return ++driver->idleTicks_ < 500 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    driver->steps_[driver->next_++](dialog);
    return driver->finished() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
  }
  std::vector<std::function<void(GtkWidget*)>> steps_;
  std::size_t next_ = 0;
  int idleTicks_ = 0;
};

class GtkMessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  }
};

TEST_F(GtkMessageBoxTest, ShowsAnsiTextsAndAnswersWithTheClickedButton) {
  Seen seen;
  BoxDriver driver({[&](GtkWidget* dialog) {
    seen.title = gtk_window_get_title(GTK_WINDOW(dialog));
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_TYPE_STRING);
    g_object_get_property(G_OBJECT(dialog), "text", &value);
    seen.text = g_value_get_string(&value);
    g_value_unset(&value);
    seen.labels = ButtonLabels(dialog, {IDYES, IDNO, IDOK, IDCANCEL});
    gtk_dialog_response(GTK_DIALOG(dialog), IDNO);
  }});
  const int answer = MessageBox(nullptr, Utf8ToAnsi("종료하시겠습니까?"), Utf8ToAnsi("시험"), MB_YESNO | MB_ICONQUESTION);
  EXPECT_TRUE(driver.finished());
  EXPECT_EQ(answer, IDNO);
  EXPECT_EQ(seen.title, "시험");
  EXPECT_EQ(seen.text, "종료하시겠습니까?");
  EXPECT_EQ(seen.labels, (std::vector<std::string>{"예(_Y)", "아니요(_N)", "<none>", "<none>"}));
}

TEST_F(GtkMessageBoxTest, ClosingWithoutAButton) {
  // A Yes/No box cannot be closed without choosing; the close request is
  // passed over and the later click counts.
  BoxDriver yesNo({[](GtkWidget* d) { gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_DELETE_EVENT); },
                   [](GtkWidget* d) { gtk_dialog_response(GTK_DIALOG(d), IDYES); }});
  EXPECT_EQ(MessageBox(nullptr, "q", "c", MB_YESNO), IDYES);
  EXPECT_TRUE(yesNo.finished());

  BoxDriver ok({[](GtkWidget* d) { gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_DELETE_EVENT); }});
  EXPECT_EQ(MessageBox(nullptr, "q", "c", MB_OK | MB_ICONERROR), IDOK);

  BoxDriver okCancel({[](GtkWidget* d) { gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_DELETE_EVENT); }});
  EXPECT_EQ(MessageBox(nullptr, "q", "c", MB_OKCANCEL), IDCANCEL);
}

// The program closing while a box waits (a quit posted from inside the
// box's loop, as the frame's end posts it): the box goes without an answer,
// and no box shows until the message loop has taken the quit.
TEST_F(GtkMessageBoxTest, AQuitPostedWhileTheBoxWaitsEndsItWithoutAnAnswer) {
  bool wasUp = false;
  BoxDriver driver({[&](GtkWidget*) {
    wasUp = true;
    PostQuitMessage(0);
  }});
  EXPECT_EQ(MessageBox(nullptr, "q", "c", MB_YESNO | MB_ICONQUESTION), 0);
  EXPECT_TRUE(wasUp);
  EXPECT_EQ(FindDialog(), nullptr);

  // Should a box show after all, it is answered after a while.
  bool shown = false;
  const guint guard = g_timeout_add(2000, [](gpointer flag) -> gboolean {
    if (GtkWidget* dialog = FindDialog()) {
      *static_cast<bool*>(flag) = true;
      gtk_dialog_response(GTK_DIALOG(dialog), IDOK);
    }
    return G_SOURCE_CONTINUE;
  }, &shown);
  EXPECT_EQ(MessageBox(nullptr, "q", "c", MB_OK), 0);
  g_source_remove(guard);
  EXPECT_FALSE(shown);
  EXPECT_TRUE(QuitPosted());
  RunMessageLoop();
  EXPECT_FALSE(QuitPosted());
}

TEST_F(GtkMessageBoxTest, QuestionBoxBelongsToTheProgramsWindow) {
  GtkWidget* programWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(programWindow), "Examora");
  gtk_widget_show(programWindow);
  GtkWindow* parent = nullptr;
  GtkMessageType messageType = GTK_MESSAGE_OTHER;
  gboolean modal = FALSE;
  BoxDriver driver({[&](GtkWidget* dialog) {
    parent = gtk_window_get_transient_for(GTK_WINDOW(dialog));
    modal = gtk_window_get_modal(GTK_WINDOW(dialog));
    g_object_get(dialog, "message-type", &messageType, nullptr);
    gtk_dialog_response(GTK_DIALOG(dialog), IDYES);
  }});
  EXPECT_EQ(MessageBox(nullptr, "q", "Examora", MB_YESNO | MB_ICONQUESTION), IDYES);
  EXPECT_TRUE(driver.finished());
  EXPECT_EQ(parent, GTK_WINDOW(programWindow));
  EXPECT_TRUE(modal);
  EXPECT_EQ(messageType, GTK_MESSAGE_QUESTION);
  gtk_widget_destroy(programWindow);
}

// Each type's icon is drawn in the box: error, exclamation, question,
// information; a type without one shows none.
TEST_F(GtkMessageBoxTest, TheTypesIconIsShown) {
  struct Case {
    UINT type;
    const char* icon;  // nullptr: none
  };
  const Case cases[] = {
      {MB_OK | MB_ICONERROR, "dialog-error"},
      {MB_OK | MB_ICONEXCLAMATION, "dialog-warning"},
      {MB_YESNO | MB_ICONQUESTION, "dialog-question"},
      {MB_OK | MB_ICONINFORMATION, "dialog-information"},
      {MB_OK, nullptr},
  };
  for (const Case& c : cases) {
    std::string shown = "<none>";
    bool visible = false;
    BoxDriver driver({[&](GtkWidget* dialog) {
      GtkWidget* image = nullptr;
      g_object_get(dialog, "image", &image, nullptr);
      if (image && GTK_IS_IMAGE(image)) {
        const gchar* name = nullptr;
        gtk_image_get_icon_name(GTK_IMAGE(image), &name, nullptr);
        shown = name ? name : "";
        visible = gtk_widget_get_visible(image);
      }
      if (image) g_object_unref(image);
      gtk_dialog_response(GTK_DIALOG(dialog), (c.type & MB_TYPEMASK) == MB_YESNO ? IDYES : IDOK);
    }});
    MessageBox(nullptr, "text", "caption", c.type);
    EXPECT_TRUE(driver.finished()) << c.type;
    EXPECT_EQ(shown, c.icon ? c.icon : "<none>") << c.type;
    if (c.icon) {
      EXPECT_TRUE(visible) << c.type;
    }
  }
}

}  // namespace
