/*
 * Shows an Open-file dialog through GTK behind a replaceable backend, and handles the filter
 * string and default extension that callers pass. ShowOpenFileDialog splits the "|"-separated
 * filter into description and pattern pairs. It hands them to the backend that
 * GetFileDialogBackend returns, which is the installed one or else the GTK one. It then adds the
 * default extension to the chosen path when the name has none. The GTK backend converts ANSI texts
 * to UTF-8, parents the dialog on the viewer's frame, and runs it inside a NestedLoop so that a
 * quit posted on the thread cancels it.
 */
#include "platform/file_dialog.h"

#include <gtk/gtk.h>

#include <atomic>
#include <cctype>

#include "platform/codepage.h"
#include "platform/fs.h"
#include "platform/window.h"

namespace platform {
namespace {

// GTK's patterns tell cases apart; "*.zip" becomes "*.[zZ][iI][pP]".
std::string CaseFoldedPattern(std::string_view pattern) {
  std::string out;
  for (const char c : pattern) {
    const auto u = static_cast<unsigned char>(c);
    // Only ASCII letters are doubled; bytes of 0x80 and above, such as parts of UTF-8 sequences,
    // are copied as they are, so multibyte characters stay whole.
    if (std::isalpha(u) && u < 0x80) {
      out += '[';
      out += static_cast<char>(std::tolower(u));
      out += static_cast<char>(std::toupper(u));
      out += ']';
    } else if (c == '[' || c == ']') {
      // A bracket is itself, never a class.
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

// The window the dialog belongs to: the active toplevel (the viewer's
// frame), else the first visible one.
GtkWindow* ViewerWindow() {
  // The list must be freed with g_list_free below, but that frees only the list and leaves the
  // windows alone.
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* active = nullptr;
  GtkWindow* visible = nullptr;
  for (GList* it = windows; it; it = it->next) {
    GtkWindow* window = GTK_WINDOW(it->data);
    // Hidden windows and dialogs are skipped, so a new dialog is never parented on another dialog.
    if (!gtk_widget_get_visible(GTK_WIDGET(window)) || GTK_IS_DIALOG(window)) continue;
    if (gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL) continue;
    if (!active && gtk_window_is_active(window)) active = window;
    if (!visible) visible = window;
  }
  g_list_free(windows);
  return active ? active : visible;
}

class GtkFileDialog : public FileDialogBackend {
 public:
  bool ShowOpen(const OpenFileRequest& request, std::string& path) override {
    // Because the flag is static, gtk_init_check runs only on the first call; if it fails then,
    // every later call returns false without trying again.
    static const bool ready = gtk_init_check(nullptr, nullptr) != FALSE;
    if (!ready) return false;
    // A chosen file must not be remembered past this run.
    g_object_set(gtk_settings_get_default(), "gtk-recent-files-enabled", FALSE, nullptr);
    GtkWidget* dialog = nullptr;
    // A quit posted on the thread (the program closing) cancels the dialog;
    // one posted already shows none.
    NestedLoop loop([&dialog] {
      if (dialog) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    });
    // Ended is already true when a quit was posted before this point, and in that case no dialog
    // is created.
    if (loop.Ended()) return false;

    GtkWindow* parent = ViewerWindow();
    dialog = gtk_file_chooser_dialog_new("열기", parent, GTK_FILE_CHOOSER_ACTION_OPEN, "취소", GTK_RESPONSE_CANCEL,
                                         "열기", GTK_RESPONSE_ACCEPT, nullptr);
    GtkWindow* window = GTK_WINDOW(dialog);
    gtk_window_set_modal(window, TRUE);
    // The viewer's frame is topmost; the dialog must come above it.
    gtk_window_set_keep_above(window, TRUE);
    gtk_window_set_position(window, parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
    gtk_window_set_default_size(window, 800, 560);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    // It opens on the current folder, as the Open dialog does.
    if (gchar* current = g_get_current_dir()) {
      gtk_file_chooser_set_current_folder(chooser, current);
      g_free(current);
    }
    for (const FileFilter& filter : request.filters) {
      GtkFileFilter* gtkFilter = gtk_file_filter_new();
      gtk_file_filter_set_name(gtkFilter, AnsiToUtf8(filter.description).c_str());
      for (const std::string& pattern : filter.patterns) {
        gtk_file_filter_add_pattern(gtkFilter, CaseFoldedPattern(AnsiToUtf8(pattern)).c_str());
      }
      gtk_file_chooser_add_filter(chooser, gtkFilter);
      // The first pair is the one in use when the dialog opens.
      if (&filter == &request.filters.front()) gtk_file_chooser_set_filter(chooser, gtkFilter);
    }

    g_object_ref(dialog);  // stays valid should something destroy it meanwhile
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    bool chosen = false;
    // An accept is thrown away once the loop has ended, so a quit that arrives while the dialog is
    // open never yields a path.
    if (response == GTK_RESPONSE_ACCEPT && !loop.Ended()) {
      if (gchar* file = gtk_file_chooser_get_filename(chooser)) {
        path = fs::FromNative(file);
        chosen = true;
        g_free(file);
      }
    }
    // Destroy closes the dialog, and the unref then drops the extra reference taken before the
    // run.
    gtk_widget_destroy(dialog);
    g_object_unref(dialog);
    return chosen;
  }
};

GtkFileDialog& SystemBackend() {
  static GtkFileDialog backend;
  return backend;
}

// Null means no backend is installed, and the GTK backend is used.
std::atomic<FileDialogBackend*> g_backend{nullptr};

}  // namespace

std::vector<FileFilter> ParseFileFilter(std::string_view filter) {
  std::vector<FileFilter> filters;
  std::vector<std::string_view> fields;
  // Using "<=" gives a final empty field after a trailing '|'; for example, "Zip|*.zip||" splits
  // into "Zip", "*.zip", "" and "".
  for (std::size_t start = 0; start <= filter.size();) {
    std::size_t end = filter.find('|', start);
    if (end == std::string_view::npos) end = filter.size();
    fields.push_back(filter.substr(start, end - start));
    start = end + 1;
  }
  // "||" (an empty field) ends the list wherever it stands.
  for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
    if (fields[i].empty() || fields[i + 1].empty()) break;
    FileFilter entry{std::string(fields[i]), {}};
    const std::string_view patterns = fields[i + 1];
    // Patterns are split on ';', trimmed of spaces, and empty ones are dropped; " *.zip ; ;*.rar"
    // gives "*.zip" and "*.rar".
    for (std::size_t start = 0; start <= patterns.size();) {
      std::size_t end = patterns.find(';', start);
      if (end == std::string_view::npos) end = patterns.size();
      std::string_view pattern = patterns.substr(start, end - start);
      while (!pattern.empty() && pattern.front() == ' ') pattern.remove_prefix(1);
      while (!pattern.empty() && pattern.back() == ' ') pattern.remove_suffix(1);
      if (!pattern.empty()) entry.patterns.emplace_back(pattern);
      start = end + 1;
    }
    // A pair whose patterns all trim to nothing is skipped, but unlike an empty field it does not
    // end the list.
    if (!entry.patterns.empty()) filters.push_back(std::move(entry));
  }
  return filters;
}

std::string WithDefaultExtension(std::string_view path, std::string_view defaultExtension) {
  std::string out(path);
  if (defaultExtension.empty() || out.empty()) return out;
  const std::size_t separator = out.find_last_of("\\/");
  const std::size_t nameStart = separator == std::string::npos ? 0 : separator + 1;
  // Only the last path component counts. "C:\\a.b\\file" still gets an extension, while
  // "dir/x.tar" and a path ending in a separator are returned unchanged.
  if (out.find('.', nameStart) != std::string::npos || nameStart == out.size()) return out;
  // An existing file without an extension is kept as chosen.
  if (fs::PathFileExists(out)) return out;
  // Both "zip" and ".zip" give "name.zip".
  if (defaultExtension.front() != '.') out += '.';
  out += defaultExtension;
  return out;
}

FileDialogBackend& GetFileDialogBackend() {
  FileDialogBackend* backend = g_backend.load();
  return backend ? *backend : SystemBackend();
}

// Returns the previous backend so the caller can put it back; passing nullptr returns to the GTK
// backend.
FileDialogBackend* SetFileDialogBackend(FileDialogBackend* backend) { return g_backend.exchange(backend); }

std::string ShowOpenFileDialog(HWND owner, std::string_view defaultExtension, std::string_view filter) {
  OpenFileRequest request;
  request.owner = owner;
  request.defaultExtension = std::string(defaultExtension);
  request.filters = ParseFileFilter(filter);
  std::string path;
  // A cancelled or failed dialog gives an empty string, and no extension is added.
  if (!GetFileDialogBackend().ShowOpen(request, path)) return {};
  return WithDefaultExtension(path, defaultExtension);
}

}  // namespace platform
