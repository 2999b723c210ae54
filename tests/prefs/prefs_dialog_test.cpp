// The configuration tool's dialog on a display, driven through its controls
// from the test, with "config.ini" in a temporary current folder and the
// message boxes recorded.
#include <gtk/gtk.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ExamoraPrefsDlg.h"
#include "TestSupport.h"
#include "platform/codepage.h"
#include "platform/error.h"
#include "platform/fake_msgbox.h"
#include "platform/fs.h"

namespace {

using namespace prefs;
using platform::IDCANCEL;
using platform::IDOK;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Converts UTF-8 literals to the ANSI code page, the encoding used for the message-box texts and
// captions recorded below.
std::string Ansi(const char* utf8) { return platform::Utf8ToAnsi(utf8); }

class PrefsDialogTest : public ::testing::Test {
 protected:
  // Each test runs with its own temporary folder as the current folder. The previous folder is
  // saved so TearDown can restore it for later tests.
  void SetUp() override {
    char buffer[4096];
    // getcwd fails if the path does not fit in the buffer. ASSERT then stops the test before chdir
    // is called.
    ASSERT_NE(getcwd(buffer, sizeof(buffer)), nullptr);
    savedCwd_ = buffer;
    ASSERT_EQ(chdir(dir_.Native().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(savedCwd_.c_str()), 0); }

  std::string Config() const { return ReadFile(dir_.Native("config.ini")); }
  void SetConfig(const std::string& text) { WriteFile(dir_.Native("config.ini"), text); }

  // Runs the dialog; the script runs once it is up and must end it.
  int Run(const std::function<void(CExamoraPrefsDlg&)>& script) {
    // The dialog lives on this stack frame. The heap-held Pending points to it and is valid only
    // while DoModal runs.
    CExamoraPrefsDlg dialog;
    struct Pending {
      CExamoraPrefsDlg* dialog;
      std::function<void(CExamoraPrefsDlg&)> script;
    };
    // The low-priority idle source runs after the modal loop has shown the dialog and finished its
    // pending work. G_SOURCE_REMOVE runs it once, and the destroy callback frees Pending.
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer data) {
          auto* pending = static_cast<Pending*>(data);
          pending->script(*pending->dialog);
          return G_SOURCE_REMOVE;
        },
        new Pending{&dialog, script}, [](gpointer data) { delete static_cast<Pending*>(data); });
    // DoModal returns only after the script, or something it triggers, ends the dialog. The result
    // is the id that ended it.
    return dialog.DoModal();
  }

  static void Key(CExamoraPrefsDlg& dialog, guint keyval, GdkModifierType state = GdkModifierType(0)) {
    // Builds a key press by hand and sends it straight through gtk_main_do_event, so it is handled
    // before Key returns.
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    // The event owns a reference to its window and drops it in gdk_event_free, so a reference is
    // taken here.
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(dialog.Window())));
    event->key.keyval = keyval;
    event->key.state = state;
    // The keyboard of the default seat is attached because key handling in GTK looks up the
    // event's device.
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }

  testsupport::TempDir dir_;
  std::string savedCwd_;
  // Message boxes are recorded here instead of shown, so tests can count them and compare text,
  // caption and type.
  platform::fake::RecordingMessageBox boxes_;
};

TEST_F(PrefsDialogTest, OkWithoutChangeRewritesTheFileNormalisedAndSetsNothing) {
  SetConfig("; examinee PC\r\n[server]\r\naddr = 10.0.0.1 ; proctor\r\n\r\nport=\"22005\"\r\n[seat]\r\nno=12\r\n"
            "[render]\r\nmethod=image\r\n[other]\r\nkeep=me\r\n");
  // The checks show what was loaded: the quoted port without its quotes, the trailing comment cut
  // from the address, and the image button checked.
  const int result = Run([](CExamoraPrefsDlg& dialog) {
    EXPECT_EQ(dialog.GetDlgItemText(IDC_SERVER_ADDR), "10.0.0.1");
    EXPECT_EQ(dialog.GetDlgItemText(IDC_SERVER_PORT), "22005");
    EXPECT_EQ(dialog.GetDlgItemText(IDC_SEAT_NO), "12");
    EXPECT_FALSE(dialog.IsDlgButtonChecked(IDC_RENDER_HWP));
    EXPECT_TRUE(dialog.IsDlgButtonChecked(IDC_RENDER_IMAGE));
    EXPECT_EQ(dialog.GetFocusedId(), IDC_SERVER_ADDR);
    dialog.ClickButton(IDOK);
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(Config(),
            "[server]\r\naddr = 10.0.0.1\r\nport = 22005\r\n\r\n[seat]\r\nno = 12\r\n\r\n"
            "[render]\r\nmethod = image\r\n\r\n[other]\r\nkeep = me\r\n\r\n");
  // A plain OK on valid values shows no message box.
  EXPECT_EQ(boxes_.Count(), 0u);
}

TEST_F(PrefsDialogTest, ChangedSettingsAreSetInPlaceOrAppended) {
  struct Case {
    const char* name;
    std::string before;
    std::function<void(CExamoraPrefsDlg&)> change;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"seat 7 without a [seat] section appends it",
       "[server]\r\naddr=10.0.0.1\r\nport=22005\r\n",
       [](CExamoraPrefsDlg& d) { d.SetDlgItemText(IDC_SEAT_NO, "7"); },
       "[server]\r\naddr = 10.0.0.1\r\nport = 22005\r\n\r\n[seat]\r\nno = 7\r\n\r\n"},
      {"seat left at the default 1 writes nothing",
       "[server]\r\naddr=10.0.0.1\r\nport=22005\r\n",
       [](CExamoraPrefsDlg&) {},
       "[server]\r\naddr = 10.0.0.1\r\nport = 22005\r\n\r\n"},
      {"ADDR under [SERVER]: the entry keeps its place and becomes addr",
       "[SERVER]\r\nPORT=1\r\nADDR=10.0.0.1\r\nx=y\r\n",
       [](CExamoraPrefsDlg& d) { d.SetIpAddress(IDC_SERVER_ADDR, 0xC0A80105); },
       "[SERVER]\r\nPORT = 1\r\naddr = 192.168.1.5\r\nx = y\r\n\r\n"},
      {"port 65535, the last TCP port, is written",
       "[server]\r\naddr=10.0.0.1\r\nport=22005\r\n",
       [](CExamoraPrefsDlg& d) { d.SetDlgItemText(IDC_SERVER_PORT, "65535"); },
       "[server]\r\naddr = 10.0.0.1\r\nport = 65535\r\n\r\n"},
      {"a host name shows as 255.255.255.255 and stays while the address is left alone",
       "[server]\r\naddr=proctor.local\r\n",
       [](CExamoraPrefsDlg& d) { EXPECT_EQ(d.GetDlgItemText(IDC_SERVER_ADDR), "255.255.255.255"); },
       "[server]\r\naddr = proctor.local\r\n\r\n"},
      {"an IPv6 address stays when only the seat changes",
       "[server]\r\naddr=fd00::5\r\nport=22005\r\n",
       [](CExamoraPrefsDlg& d) { d.SetDlgItemText(IDC_SEAT_NO, "7"); },
       "[server]\r\naddr = fd00::5\r\nport = 22005\r\n\r\n[seat]\r\nno = 7\r\n\r\n"},
      {"a host name is replaced once an address is entered",
       "[server]\r\naddr=proctor.local\r\n",
       [](CExamoraPrefsDlg& d) { d.SetIpAddress(IDC_SERVER_ADDR, 0x0A000009); },
       "[server]\r\naddr = 10.0.0.9\r\n\r\n"},
      {"inet_addr's short and hexadecimal forms are read, and stay while left alone",
       "[server]\r\naddr=0x0a.1\r\n",
       [](CExamoraPrefsDlg& d) { EXPECT_EQ(d.GetDlgItemText(IDC_SERVER_ADDR), "10.0.0.1"); },
       "[server]\r\naddr = 0x0a.1\r\n\r\n"},
      {"method HWP in upper case checks HWP first, and left so writes nothing",
       "[render]\r\nmethod=HWP\r\n",
       [](CExamoraPrefsDlg& d) {
         EXPECT_TRUE(d.IsDlgButtonChecked(IDC_RENDER_HWP));
         EXPECT_FALSE(d.IsDlgButtonChecked(IDC_RENDER_IMAGE));
       },
       "[render]\r\nmethod = HWP\r\n\r\n"},
      {"an unknown method checks neither button, and left so writes nothing",
       "[render]\r\nmethod=video\r\n",
       [](CExamoraPrefsDlg& d) {
         EXPECT_FALSE(d.IsDlgButtonChecked(IDC_RENDER_HWP));
         EXPECT_FALSE(d.IsDlgButtonChecked(IDC_RENDER_IMAGE));
       },
       "[render]\r\nmethod = video\r\n\r\n"},
      {"images first chosen writes image",
       "[render]\r\nmethod=HWP\r\n",
       [](CExamoraPrefsDlg& d) { d.ClickButton(IDC_RENDER_IMAGE); },
       "[render]\r\nmethod = image\r\n\r\n"},
      {"HWP first chosen again writes hwp",
       "[render]\r\nmethod=Image\r\n",
       [](CExamoraPrefsDlg& d) {
         EXPECT_TRUE(d.IsDlgButtonChecked(IDC_RENDER_IMAGE));
         d.ClickButton(IDC_RENDER_HWP);
       },
       "[render]\r\nmethod = hwp\r\n\r\n"},
  };
  // The settings that each case leaves alone must be written back exactly as the file had them.
  for (const Case& c : cases) {
    // Settings missing from the file show their defaults, which count as
    // unchanged.
    SetConfig(c.before);
    // The recorder is cleared for each case, so each case's count starts from zero.
    boxes_.Clear();
    // Capturing the case by reference is fine because Run returns only after the dialog has ended.
    Run([&c](CExamoraPrefsDlg& dialog) {
      c.change(dialog);
      dialog.ClickButton(IDOK);
    });
    EXPECT_EQ(Config(), c.after) << c.name;
    EXPECT_EQ(boxes_.Count(), 0u) << c.name;
  }
}

TEST_F(PrefsDialogTest, OutOfRangeOrNonIntegerValuesAreRefusedWithTheFocusInTheField) {
  struct Case {
    const char* seat;
    const char* port;
    std::string message;
    int focused;
  };
  const std::vector<Case> cases = {
      {"1", "70000", IntegerRangeMessage(1, 65535), IDC_SERVER_PORT},
      {"1", "65536", IntegerRangeMessage(1, 65535), IDC_SERVER_PORT},
      {"1", "100000", IntegerRangeMessage(1, 65535), IDC_SERVER_PORT},
      {"1", "0", IntegerRangeMessage(1, 65535), IDC_SERVER_PORT},
      {"1", "", NotAnIntegerMessage(), IDC_SERVER_PORT},
      {"101", "22005", IntegerRangeMessage(1, 100), IDC_SEAT_NO},
      {"0", "0", IntegerRangeMessage(1, 100), IDC_SEAT_NO},  // the seat is checked first
      {"", "22005", NotAnIntegerMessage(), IDC_SEAT_NO},
  };
  // The comment line would be dropped by any save, so an unchanged file proves that a refused OK
  // wrote nothing.
  const std::string before = "[server]\r\naddr=10.0.0.1\r\nport=22005\r\n; kept until a save\r\n";
  for (const Case& c : cases) {
    SetConfig(before);
    boxes_.Clear();
    const int result = Run([&c, this](CExamoraPrefsDlg& dialog) {
      dialog.SetDlgItemText(IDC_SEAT_NO, c.seat);
      dialog.SetDlgItemText(IDC_SERVER_PORT, c.port);
      dialog.ClickButton(IDOK);
      // After a refused OK the dialog is still running, so the script can check the focus and then
      // end the dialog with Cancel.
      EXPECT_TRUE(dialog.IsRunning()) << c.seat << "/" << c.port;
      EXPECT_EQ(dialog.GetFocusedId(), c.focused) << c.seat << "/" << c.port;
      ASSERT_EQ(boxes_.Count(), 1u);
      EXPECT_EQ(boxes_.Boxes()[0].text, c.message);
      EXPECT_EQ(boxes_.Boxes()[0].caption, "ExamoraPrefs");
      EXPECT_EQ(boxes_.Boxes()[0].type, platform::MB_OK | platform::MB_ICONEXCLAMATION);
      dialog.ClickButton(IDCANCEL);
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(Config(), before);
  }
}

TEST_F(PrefsDialogTest, AMissingFileGivesTheMessageZerosAndOkWritesTheFourSettings) {
  // With no config.ini in the temporary folder, the read-failure message is already recorded when
  // the script starts. The fields show zeros and HWP is checked.
  Run([this](CExamoraPrefsDlg& dialog) {
    ASSERT_EQ(boxes_.Count(), 1u);
    EXPECT_EQ(boxes_.Boxes()[0].text, Ansi("Examora의 설정 파일을 읽을 수 없습니다."));
    EXPECT_EQ(boxes_.Boxes()[0].type, platform::MB_OK | platform::MB_ICONEXCLAMATION);
    EXPECT_EQ(dialog.GetDlgItemText(IDC_SERVER_ADDR), "0.0.0.0");
    EXPECT_EQ(dialog.GetDlgItemText(IDC_SERVER_PORT), "0");
    EXPECT_EQ(dialog.GetDlgItemText(IDC_SEAT_NO), "0");
    EXPECT_TRUE(dialog.IsDlgButtonChecked(IDC_RENDER_HWP));
    dialog.SetDlgItemText(IDC_SEAT_NO, "3");
    dialog.SetDlgItemText(IDC_SERVER_PORT, "22005");
    dialog.ClickButton(IDOK);
  });
  EXPECT_EQ(Config(),
            "[server]\r\naddr = 0.0.0.0\r\nport = 22005\r\n\r\n[seat]\r\nno = 3\r\n\r\n"
            "[render]\r\nmethod = hwp\r\n\r\n");
}

// A file that cannot be written is told with the system's text; the dialog
// then stays open with the values typed, and an OK once the file may be
// written saves them (a Cancel gives them up and writes nothing).
TEST_F(PrefsDialogTest, AFileThatCannotBeWrittenIsToldAndTheDialogKeepsItsValues) {
  const std::string before = "[seat]\r\nno=4\r\n";
  for (const int end : {IDOK, IDCANCEL}) {
    SCOPED_TRACE(end == IDOK ? "OK once writable" : "Cancel");
    SetConfig(before);
    // The read-only attribute makes the save on OK fail with access denied.
    ASSERT_TRUE(platform::fs::SetFileAttributes(dir_.Ansi("config.ini"), platform::fs::FILE_ATTRIBUTE_READONLY));
    // The recorder is not cleared between the two passes, so counts and indexes are measured from
    // this starting point.
    const std::size_t boxesBefore = boxes_.Count();
    const std::string config = dir_.Ansi("config.ini");
    const int result = Run([&](CExamoraPrefsDlg& dialog) {
      dialog.SetDlgItemText(IDC_SEAT_NO, "9");
      dialog.SetDlgItemText(IDC_SERVER_PORT, "22010");
      dialog.ClickButton(IDOK);
      // The box was shown, and the dialog is still up with what was typed.
      EXPECT_EQ(boxes_.Count(), boxesBefore + 1);
      EXPECT_TRUE(gtk_widget_get_visible(dialog.Window()));
      EXPECT_EQ(dialog.GetDlgItemText(IDC_SEAT_NO), "9");
      EXPECT_EQ(dialog.GetDlgItemText(IDC_SERVER_PORT), "22010");
      EXPECT_EQ(Config(), before);
      // The file becomes writable only in the OK pass, inside the still-open dialog, so the second
      // OK can save.
      if (end == IDOK) {
        EXPECT_TRUE(platform::fs::SetFileAttributes(config, platform::fs::FILE_ATTRIBUTE_NORMAL));
      }
      dialog.ClickButton(end);
    });
    EXPECT_EQ(result, end);
    ASSERT_EQ(boxes_.Count(), boxesBefore + 1);
    // The box text is the system's text for the failure, taken from FormatSystemMessage and not
    // from a fixed string.
    EXPECT_EQ(boxes_.Boxes()[boxesBefore].text, platform::FormatSystemMessage(ERROR_ACCESS_DENIED));
    EXPECT_EQ(boxes_.Boxes()[boxesBefore].caption, Ansi("파일 저장 오류"));
    EXPECT_EQ(boxes_.Boxes()[boxesBefore].type, platform::MB_OK | platform::MB_ICONERROR);
    if (end == IDOK) {
      // The seat is changed in place. Only the port is written under a new [server] section,
      // because the address that was missing from the file still shows its default and counts as
      // unchanged.
      EXPECT_EQ(Config(), "[seat]\r\nno = 9\r\n\r\n[server]\r\nport = 22010\r\n\r\n");
    } else {
      EXPECT_EQ(Config(), before);
      // The Cancel pass still has a read-only file, so it is made writable again for the next pass
      // and for cleanup.
      platform::fs::SetFileAttributes(config, platform::fs::FILE_ATTRIBUTE_NORMAL);
    }
  }
}

TEST_F(PrefsDialogTest, CancelAndEscapeWriteNothingAndEnterIsOk) {
  const std::string before = "[seat]\r\nno=4\r\n; a comment\r\n";
  // Pass 0 ends the dialog with the Cancel button and pass 1 with the Escape key. Both must return
  // IDCANCEL and leave the file as it was.
  for (const int way : {0, 1}) {
    SetConfig(before);
    const int result = Run([way](CExamoraPrefsDlg& dialog) {
      dialog.SetDlgItemText(IDC_SEAT_NO, "9");
      if (way == 0) {
        dialog.ClickButton(IDCANCEL);
      } else {
        Key(dialog, GDK_KEY_Escape);
      }
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(Config(), before);
  }
  Run([](CExamoraPrefsDlg& dialog) {
    dialog.SetDlgItemText(IDC_SEAT_NO, "9");
    // Enter is pressed with the focus in an edit field, not on a button, to show that Enter still
    // acts as OK.
    dialog.GotoDlgCtrl(IDC_SEAT_NO);
    Key(dialog, GDK_KEY_Return);
  });
  EXPECT_NE(Config().find("no = 9\r\n"), std::string::npos);
}

TEST_F(PrefsDialogTest, TabVisitsTheControlsInTemplateOrderAndTypingKeepsDigits) {
  SetConfig("[seat]\r\nno=4\r\n");
  Run([](CExamoraPrefsDlg& dialog) {
    std::vector<int> visited = {dialog.GetFocusedId()};
    // Six Tab presses visit all six stops and wrap around to the address field, which gives seven
    // recorded ids.
    for (int i = 0; i < 6; ++i) {
      Key(dialog, GDK_KEY_Tab);
      visited.push_back(dialog.GetFocusedId());
    }
    // The radio group is visited at its checked button.
    EXPECT_EQ(visited, (std::vector<int>{IDC_SERVER_ADDR, IDC_SERVER_PORT, IDC_SEAT_NO, IDC_RENDER_HWP, IDOK,
                                         IDCANCEL, IDC_SERVER_ADDR}));
    // Shift+Tab from the first control wraps back to the last one, Cancel.
    Key(dialog, GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK);
    EXPECT_EQ(dialog.GetFocusedId(), IDCANCEL);

    // Typing into the number edits keeps digits only.
    GtkEditable* port = GTK_EDITABLE(dialog.Widget(IDC_SERVER_PORT));
    gtk_editable_delete_text(port, 0, -1);
    gint position = 0;
    // The text is inserted in one call, as a paste would be. The letters and the minus sign are
    // filtered out, which leaves "701".
    gtk_editable_insert_text(port, "7a0-1", 5, &position);
    EXPECT_EQ(dialog.GetDlgItemText(IDC_SERVER_PORT), "701");

    // The address fields: a full field moves on, a dot moves on.
    dialog.GotoDlgCtrl(IDC_SERVER_ADDR);
    GtkWindow* window = GTK_WINDOW(dialog.Window());
    for (const char* typed : {"192", "168", "1.", "7"}) {
      // The focused field is fetched again each time, because a full field or a typed dot has
      // moved the focus to the next address field.
      GtkEditable* field = GTK_EDITABLE(gtk_window_get_focus(window));
      gtk_editable_delete_text(field, 0, -1);
      position = 0;
      gtk_editable_insert_text(field, typed, -1, &position);
    }
    EXPECT_EQ(dialog.GetDlgItemText(IDC_SERVER_ADDR), "192.168.1.7");
    EXPECT_EQ(dialog.GetIpAddress(IDC_SERVER_ADDR), 0xC0A80107u);
    dialog.ClickButton(IDCANCEL);
  });
}

}  // namespace
