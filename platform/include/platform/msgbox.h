// Message boxes: MessageBox with Windows' MB_* types and ID* answers.
//
// A box belongs to the UI thread (the process's main thread unless
// SetUiThread named another). Asked for on the UI thread, it is modal: the call
// returns the button chosen, and the thread's main context keeps being served
// meanwhile (posted messages and timers go on). A quit posted on the thread
// (PostQuitMessage) ends the box with the answer 0, as it ends every nested
// loop; while a quit is posted, no box is shown (0 at once). Asked for on any other thread,
// the box is handed to the UI thread (an idle source on the global default
// GLib main context) and the call returns IDOK at once: a worker thread neither
// touches the toolkit nor waits for the UI thread.
//
// The backend shows the box: GTK 3 by default (texts converted from ANSI to
// UTF-8 there), or the one a test set (see platform/fake_msgbox.h).
#pragma once

#include <string_view>

#include "platform/types.h"

namespace platform {

// Buttons.
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
constexpr UINT MB_YESNOCANCEL = 0x3;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_RETRYCANCEL = 0x5;
constexpr UINT MB_CANCELTRYCONTINUE = 0x6;
constexpr UINT MB_TYPEMASK = 0xF;
// Icons.
constexpr UINT MB_ICONHAND = 0x10;
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONSTOP = 0x10;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONEXCLAMATION = 0x30;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr UINT MB_ICONASTERISK = 0x40;
constexpr UINT MB_ICONINFORMATION = 0x40;
constexpr UINT MB_ICONMASK = 0xF0;
// Default button.
constexpr UINT MB_DEFBUTTON1 = 0x000;
constexpr UINT MB_DEFBUTTON2 = 0x100;
constexpr UINT MB_DEFBUTTON3 = 0x200;
constexpr UINT MB_DEFBUTTON4 = 0x300;
constexpr UINT MB_DEFMASK = 0xF00;
// Modality and placement.
constexpr UINT MB_APPLMODAL = 0x0000;
constexpr UINT MB_SYSTEMMODAL = 0x1000;
constexpr UINT MB_TASKMODAL = 0x2000;
constexpr UINT MB_SETFOREGROUND = 0x10000;
constexpr UINT MB_TOPMOST = 0x40000;

// Answers.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
constexpr int IDTRYAGAIN = 10;
constexpr int IDCONTINUE = 11;

class MessageBoxBackend {
 public:
  virtual ~MessageBoxBackend() = default;
  // Shows one box on the UI thread and gives the ID* of the button chosen, or
  // 0 when no box could be shown.
  virtual int Show(HWND owner, std::string_view textAnsi, std::string_view captionAnsi, UINT type) = 0;
  // Puts up one box on the UI thread and returns at once, on any thread
  // (see PostMessageBox). By default, Show run from the UI thread's loop.
  virtual void Post(HWND owner, std::string_view textAnsi, std::string_view captionAnsi, UINT type);
};

// The backend in use: GTK's unless a test set another.
MessageBoxBackend& GetMessageBoxBackend();
// nullptr restores GTK's. Returns the backend set before (nullptr for GTK's).
MessageBoxBackend* SetMessageBoxBackend(MessageBoxBackend* backend);

// Makes the calling thread the UI thread.
void SetUiThread();
bool IsUiThread();

int MessageBox(HWND owner, std::string_view textAnsi, std::string_view captionAnsi, UINT type);

// A box that nothing waits for: it is put up on the UI thread (modal to the
// program's window: the user closes it before going on there) and the call
// returns at once, on every thread, the UI thread included. What the program
// does meanwhile (its timers, its link, the page's calls) goes on behind it.
void PostMessageBox(HWND owner, std::string_view textAnsi, std::string_view captionAnsi, UINT type);

// The buttons of a box type, left to right, as their ID* answers; the answer
// of the default button (MB_DEFBUTTONn, the first when n is out of range); and
// the answer when the box is closed without a button (Escape or the close
// box): IDCANCEL when the box has a Cancel button, IDOK for a box with OK
// alone, else 0 (such a box cannot be closed that way).
struct MessageBoxButtons {
  int ids[3] = {0, 0, 0};
  int count = 0;
  int defaultId = 0;
  int closeId = 0;
};
MessageBoxButtons ButtonsOf(UINT type);

}  // namespace platform
