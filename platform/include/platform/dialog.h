// Modal dialogs laid out from a template, the way the companion programs'
// dialogs are described: controls with ids, texts, styles and places in
// dialog units. The backend is GTK 3.
//
// Dialog units become pixels with the base units of a 9-point dialog font at
// 96 dpi, 7 pixels across and 15 down: x = du * 7 / 4, y = du * 15 / 8
// (rounded, as MapDialogRect does). The dialog's size is its client area.
//
// Each dialog has a window of the layer (platform/window.h) that receives the
// messages sent or posted to it while the dialog runs; the modal loop serves
// the UI thread's main context, so window messages, timers and message boxes
// go on meanwhile.
//
// Keys, as the system's dialog manager has them: Escape is IDCANCEL; Enter is
// a click of the focused push button, else the command of the default push
// button (IDOK when there is none); Tab visits the controls with WS_TABSTOP
// in template order, a radio group at its checked button; the arrow keys
// move the check within a radio group, and Space checks the focused button.
//
// Texts are ANSI (code page 949), converted at the toolkit's edge.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/msgbox.h"
#include "platform/types.h"

typedef struct _GtkWidget GtkWidget;

namespace platform::dialog {

// Styles that the templates use.
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD WS_GROUP = 0x00020000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD ES_NUMBER = 0x2000;

enum class Kind {
  kStatic,          // left-aligned text
  kEdit,            // one-line edit; ES_NUMBER takes digits only
  kIpAddress,       // four fields of 0-255 (see platform/ipaddress.h)
  kRadio,           // automatic radio button; WS_GROUP starts a new group
  kPushButton,
  kDefPushButton,   // the default push button
  kProgress,        // progress bar, range 0-100 until set otherwise
};

struct Control {
  int id;  // -1 for none
  Kind kind;
  std::string text;  // ANSI
  int x, y, cx, cy;  // dialog units
  DWORD style;
};

struct Template {
  std::string title;  // ANSI
  int cx, cy;         // dialog units
  bool titleBar;      // caption (and with it the title bar)
  bool sizingBorder;
  std::vector<Control> controls;
};

// Dialog units to pixels.
int DuToPixelsX(int du);
int DuToPixelsY(int du);

class Dialog {
 public:
  explicit Dialog(Template dialogTemplate);
  virtual ~Dialog();
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  // Creates the dialog, calls OnInitDialog, shows it and serves messages
  // until EndDialog. Gives EndDialog's result, or -1 when the dialog cannot
  // be shown (no display).
  int DoModal();
  void EndDialog(int result);

  // The dialog's window while it runs (null before and after).
  HWND GetSafeHwnd() const;
  bool IsRunning() const;

  // Controls by id.
  std::string GetDlgItemText(int id) const;
  void SetDlgItemText(int id, std::string_view textAnsi);
  bool IsDlgButtonChecked(int id) const;
  void CheckDlgButton(int id, bool checked);
  // Focus into the control; an edit's text is selected whole.
  void GotoDlgCtrl(int id);
  // The id of the control that holds the focus (a field of an IP address
  // control counts as the control), or 0.
  int GetFocusedId() const;
  // Edit margins in pixels (EM_SETMARGINS).
  void SetEditMargins(int id, int left, int right);
  // IP address control: the address with its first field in the high byte.
  DWORD GetIpAddress(int id) const;
  void SetIpAddress(int id, DWORD address);
  // Progress bar.
  void SetProgressRange(int id, int low, int high);
  void SetProgressPos(int id, int pos);
  int GetProgressPos(int id) const;
  // A click of a button, as the user makes it.
  void ClickButton(int id);

  // The toolkit's widget of a control (tests drive it directly).
  GtkWidget* Widget(int id) const;
  GtkWidget* Window() const;

 protected:
  virtual BOOL OnInitDialog() { return TRUE; }
  virtual void OnOK() { EndDialog(IDOK); }
  virtual void OnCancel() { EndDialog(IDCANCEL); }
  // A click of a push button other than IDOK and IDCANCEL.
  virtual void OnCommand(int /*id*/) {}
  // Messages sent or posted to the dialog's window.
  virtual LRESULT OnMessage(UINT /*message*/, WPARAM /*wParam*/, LPARAM /*lParam*/) { return 0; }

 private:
  struct Impl;
  friend struct Impl;
  void Command(int id);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::dialog
