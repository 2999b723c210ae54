#include "platform/msgbox.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "platform/codepage.h"
#include "platform/window.h"

namespace platform {
namespace {

// Korean labels, as the system's own boxes carry them; '_' marks the mnemonic.
const char* LabelOf(int id) {
  switch (id) {
    case IDOK: return "확인";
    case IDCANCEL: return "취소";
    case IDABORT: return "중단(_A)";
    case IDRETRY: return "다시 시도(_R)";
    case IDIGNORE: return "무시(_I)";
    case IDYES: return "예(_Y)";
    case IDNO: return "아니요(_N)";
    case IDTRYAGAIN: return "다시 시도(_T)";
    case IDCONTINUE: return "계속(_C)";
    default: return "?";
  }
}

GtkMessageType MessageTypeOf(UINT type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONERROR: return GTK_MESSAGE_ERROR;
    case MB_ICONQUESTION: return GTK_MESSAGE_QUESTION;
    case MB_ICONWARNING: return GTK_MESSAGE_WARNING;
    case MB_ICONINFORMATION: return GTK_MESSAGE_INFO;
    default: return GTK_MESSAGE_OTHER;
  }
}

// The icon of the box's type, as the system's boxes show it: a stop sign for
// errors, an exclamation mark, a question mark, an information sign; none
// when the type names none.
const char* IconNameOf(UINT type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONERROR: return "dialog-error";
    case MB_ICONQUESTION: return "dialog-question";
    case MB_ICONWARNING: return "dialog-warning";
    case MB_ICONINFORMATION: return "dialog-information";
    default: return nullptr;
  }
}

bool EnsureGtk() {
  static const bool ready = gtk_init_check(nullptr, nullptr) != FALSE;
  return ready;
}

// The program's window that a box belongs to: the active one of its visible
// top-level windows, else the first of them; none when it shows no window.
GtkWindow* ProgramWindow() {
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* chosen = nullptr;
  for (GList* it = windows; it; it = it->next) {
    GtkWindow* window = GTK_WINDOW(it->data);
    if (!gtk_widget_get_visible(GTK_WIDGET(window)) || GTK_IS_DIALOG(window) ||
        gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL) {
      continue;
    }
    if (gtk_window_is_active(window)) {
      chosen = window;
      break;
    }
    if (!chosen) chosen = window;
  }
  g_list_free(windows);
  return chosen;
}

// A box as the system draws it: the type's icon, buttons and default, the
// caption, modal to the program's window and kept above it.
GtkWidget* BuildBox(std::string_view textAnsi, std::string_view captionAnsi, UINT type) {
  const MessageBoxButtons buttons = ButtonsOf(type);
  const std::string text = AnsiToUtf8(textAnsi);
  const std::string caption = AnsiToUtf8(captionAnsi);
  GtkWidget* dialog = gtk_message_dialog_new(ProgramWindow(), GTK_DIALOG_MODAL, MessageTypeOf(type), GTK_BUTTONS_NONE,
                                             "%s", text.c_str());
  GtkWindow* window = GTK_WINDOW(dialog);
  // GTK 3 message dialogs draw no icon of their own: the type's icon is
  // given as the dialog's image.
  if (const char* icon = IconNameOf(type)) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* image = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_DIALOG);
    gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(dialog), image);
    gtk_widget_show(image);
    G_GNUC_END_IGNORE_DEPRECATIONS
    // Giving an image makes the type "other": the type is given back.
    g_object_set(dialog, "message-type", MessageTypeOf(type), nullptr);
  }
  gtk_window_set_title(window, caption.c_str());
  // The viewer's frame is topmost; its boxes must come above it.
  gtk_window_set_keep_above(window, TRUE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_deletable(window, buttons.closeId != 0);
  for (int i = 0; i < buttons.count; ++i) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), LabelOf(buttons.ids[i]), buttons.ids[i]);
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), buttons.defaultId);
  return dialog;
}

struct PostedBox {
  HWND owner;
  std::string text;
  std::string caption;
  UINT type;
};

void PostToUiThread(PostedBox box, GSourceFunc show);

class GtkMessageBox : public MessageBoxBackend {
 public:
  int Show(HWND /*owner*/, std::string_view textAnsi, std::string_view captionAnsi, UINT type) override {
    if (!EnsureGtk()) return 0;
    GtkWidget* dialog = nullptr;
    // A quit posted on the thread (the program closing) ends the box
    // without an answer; one posted already shows none.
    NestedLoop loop([&dialog] {
      if (dialog) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_NONE);
    });
    if (loop.Ended()) return 0;
    const MessageBoxButtons buttons = ButtonsOf(type);
    dialog = BuildBox(textAnsi, captionAnsi, type);
    g_object_ref(dialog);  // stays valid should something destroy the box meanwhile
    int answer = 0;
    while (answer == 0 && !loop.Ended()) {
      const int response = gtk_dialog_run(GTK_DIALOG(dialog));
      if (loop.Ended()) break;
      if (response > 0) {
        answer = response;
      } else if (response == GTK_RESPONSE_NONE) {
        // The box went away without an answer.
        answer = buttons.closeId != 0 ? buttons.closeId : buttons.defaultId;
      } else {
        answer = buttons.closeId;  // 0: this box cannot be closed without a button
      }
    }
    gtk_widget_destroy(dialog);
    g_object_unref(dialog);
    return answer;
  }

  // No loop of its own: the box stands until a button (or, where the type
  // allows, the close box) takes it away, and the thread goes on meanwhile.
  void Post(HWND owner, std::string_view textAnsi, std::string_view captionAnsi, UINT type) override {
    PostToUiThread({owner, std::string(textAnsi), std::string(captionAnsi), type}, [](gpointer data) {
      const auto* box = static_cast<const PostedBox*>(data);
      if (!EnsureGtk()) return G_SOURCE_REMOVE;
      GtkWidget* dialog = BuildBox(box->text, box->caption, box->type);
      const int closeId = ButtonsOf(box->type).closeId;
      g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer close) {
                         // The close box of a box that has no answer for it does nothing.
                         if (response > 0 || GPOINTER_TO_INT(close) != 0) gtk_widget_destroy(GTK_WIDGET(d));
                       }),
                       GINT_TO_POINTER(closeId));
      gtk_widget_show(dialog);
      return G_SOURCE_REMOVE;
    });
  }
};

GtkMessageBox& SystemBackend() {
  static GtkMessageBox backend;
  return backend;
}

std::atomic<MessageBoxBackend*> g_backend{nullptr};

// The UI thread: 0 means the process's main thread, whose thread id is the
// process id.
std::mutex g_uiMutex;
pid_t g_uiThread = 0;
GMainContext* g_uiContext = nullptr;  // nullptr: the global default context

gboolean ShowPostedBox(gpointer data) {
  const auto* box = static_cast<const PostedBox*>(data);
  GetMessageBoxBackend().Show(box->owner, box->text, box->caption, box->type);
  return G_SOURCE_REMOVE;
}

void PostToUiThread(PostedBox box, GSourceFunc show) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, show, new PostedBox(std::move(box)),
                        [](gpointer data) { delete static_cast<PostedBox*>(data); });
  {
    std::lock_guard lock(g_uiMutex);
    g_source_attach(source, g_uiContext);  // wakes the context up
  }
  g_source_unref(source);
}

}  // namespace

MessageBoxButtons ButtonsOf(UINT type) {
  MessageBoxButtons b;
  auto set = [&b](std::initializer_list<int> ids, int closeId) {
    for (int id : ids) b.ids[b.count++] = id;
    b.closeId = closeId;
  };
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: set({IDOK, IDCANCEL}, IDCANCEL); break;
    case MB_ABORTRETRYIGNORE: set({IDABORT, IDRETRY, IDIGNORE}, 0); break;
    case MB_YESNOCANCEL: set({IDYES, IDNO, IDCANCEL}, IDCANCEL); break;
    case MB_YESNO: set({IDYES, IDNO}, 0); break;
    case MB_RETRYCANCEL: set({IDRETRY, IDCANCEL}, IDCANCEL); break;
    case MB_CANCELTRYCONTINUE: set({IDCANCEL, IDTRYAGAIN, IDCONTINUE}, IDCANCEL); break;
    default: set({IDOK}, IDOK); break;  // MB_OK and unknown types
  }
  const int index = static_cast<int>((type & MB_DEFMASK) >> 8);
  b.defaultId = b.ids[index < b.count ? index : 0];
  return b;
}

MessageBoxBackend& GetMessageBoxBackend() {
  MessageBoxBackend* backend = g_backend.load();
  return backend ? *backend : SystemBackend();
}

MessageBoxBackend* SetMessageBoxBackend(MessageBoxBackend* backend) { return g_backend.exchange(backend); }

void SetUiThread() {
  std::lock_guard lock(g_uiMutex);
  GMainContext* context = g_main_context_ref_thread_default();
  if (g_uiContext) g_main_context_unref(g_uiContext);
  g_uiContext = context;
  g_uiThread = gettid();
}

bool IsUiThread() {
  std::lock_guard lock(g_uiMutex);
  return gettid() == (g_uiThread != 0 ? g_uiThread : getpid());
}

int MessageBox(HWND owner, std::string_view textAnsi, std::string_view captionAnsi, UINT type) {
  if (!IsUiThread()) {
    PostToUiThread({owner, std::string(textAnsi), std::string(captionAnsi), type}, ShowPostedBox);
    return IDOK;
  }
  return GetMessageBoxBackend().Show(owner, textAnsi, captionAnsi, type);
}

void MessageBoxBackend::Post(HWND owner, std::string_view textAnsi, std::string_view captionAnsi, UINT type) {
  PostToUiThread({owner, std::string(textAnsi), std::string(captionAnsi), type}, ShowPostedBox);
}

void PostMessageBox(HWND owner, std::string_view textAnsi, std::string_view captionAnsi, UINT type) {
  GetMessageBoxBackend().Post(owner, textAnsi, captionAnsi, type);
}

}  // namespace platform
