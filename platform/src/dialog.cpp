/*
 * Builds and runs modal dialogs from a template of controls with GTK. Build turns each control
 * into a widget placed in a GtkFixed at dialog-unit coordinates converted to pixels. DoModal runs
 * the GLib main loop until EndDialog is called, and the Dialog methods read and change controls by
 * id, converting text between the code page and GTK's UTF-8 at each call. Button clicks, Enter,
 * Escape and the window's close button all route an id through Command to OnOK, OnCancel or
 * OnCommand. Tab walks the enabled tab stops, and an IP address control is four entries that pass
 * the caret among themselves.
 */
#include "platform/dialog.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>

#include "platform/codepage.h"
#include "platform/ipaddress.h"
#include "platform/window.h"

namespace platform::dialog {

namespace {

constexpr int kBaseUnitX = 7;
constexpr int kBaseUnitY = 15;

// MulDiv's rounding for the non-negative values of templates.
int MulDivRound(int value, int numerator, int denominator) {
  // Adding half the denominator before the integer division rounds to the nearest value. For
  // example (5, 7, 4) gives (35 + 2) / 4 = 9, where the exact value is 8.75.
  return (value * numerator + denominator / 2) / denominator;
}

// Compact controls in the dialog font, so that they fit the template's boxes.
constexpr const char* kCss =
    ".examora-dialog, .examora-dialog * { font-family: \"NanumGothic\", \"Noto Sans CJK KR\", sans-serif;"
    " font-size: 9pt; }"
    ".examora-dialog entry { min-height: 0; padding: 0 2px; }"
    ".examora-dialog button { min-height: 0; min-width: 0; padding: 0 4px; }"
    ".examora-dialog radiobutton { min-height: 0; padding: 0; }"
    ".examora-dialog progressbar trough, .examora-dialog progressbar progress { min-height: 0; }"
    ".examora-dialog .ip-address { background-color: @theme_base_color; border: 1px solid @borders;"
    " border-radius: 3px; }"
    ".examora-dialog .ip-address entry { border: none; box-shadow: none; background: none; padding: 0;"
    " min-width: 0; }"
    ".examora-dialog .ip-address label { padding: 0; }";

// The first call initialises GTK and installs the dialog CSS for the default screen. The result is
// cached, so a failed initialisation is never retried and every later DoModal returns -1.
bool EnsureGtk() {
  static const bool ready = [] {
    if (!gtk_init_check(nullptr, nullptr)) return false;
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, kCss, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
    return true;
  }();
  return ready;
}

// A style provider for the widget and every node inside it (a progress bar's
// trough and progress are nodes of the bar's own style context).
void AddProviderToTree(GtkWidget* widget, GtkStyleProvider* provider) {
  // One priority step above the application level, so that the per-widget rule outranks the shared
  // kCss rules, such as the progress bar's min-height of 0.
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), provider,
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
}

std::string EntryText(GtkWidget* entry) { return gtk_entry_get_text(GTK_ENTRY(entry)); }

}  // namespace

// The base units are the pixels for 4 horizontal and 8 vertical dialog units. So 100 horizontal
// units give (700 + 2) / 4 = 175 pixels, and 14 vertical units give (210 + 4) / 8 = 26 pixels.
int DuToPixelsX(int du) { return MulDivRound(du, kBaseUnitX, 4); }
int DuToPixelsY(int du) { return MulDivRound(du, kBaseUnitY, 8); }

// The progress range and position are kept here because the GTK bar stores only a fraction. The
// defaults give a range of 0 to 100.
struct ControlState {
  Control control;
  GtkWidget* widget = nullptr;           // the control's own widget (the box of an IP control)
  std::array<GtkWidget*, 4> fields{};    // an IP control's four entries
  int progressLow = 0;
  int progressHigh = 100;
  int progressPos = 0;
};

struct Dialog::Impl {
  Dialog* owner = nullptr;
  Template tmpl;
  std::vector<ControlState> controls;  // template order
  GtkWidget* window = nullptr;
  HWND hwnd = nullptr;
  bool running = false;
  bool ended = false;
  int result = 0;
  // Handlers of the entries change their own text: this stops them seeing it.
  bool applying = false;

  // The first control in template order with the id wins. An id of -1 never matches, so controls
  // with that id cannot be reached by id.
  ControlState* Find(int id) {
    for (ControlState& state : controls) {
      if (state.control.id == id && id != -1) return &state;
    }
    return nullptr;
  }
  const ControlState* Find(int id) const { return const_cast<Impl*>(this)->Find(id); }

  // The control that owns a widget (an IP field gives its control).
  ControlState* Owning(GtkWidget* widget) {
    // Returns null for a widget that belongs to no control, including a null focus widget.
    for (ControlState& state : controls) {
      if (state.widget == widget) return &state;
      for (GtkWidget* field : state.fields) {
        if (field && field == widget) return &state;
      }
    }
    return nullptr;
  }

  static bool IsPushButton(const ControlState& state) {
    return state.control.kind == Kind::kPushButton || state.control.kind == Kind::kDefPushButton;
  }
  // Focus on an IP address control goes to its first field.
  static GtkWidget* FocusTarget(const ControlState& state) {
    return state.control.kind == Kind::kIpAddress ? state.fields[0] : state.widget;
  }

  void Build();
  void AddIpAddress(ControlState& state, GtkWidget* fixed);
  void MoveTab(bool backwards);
  const ControlState& CheckedOfGroup(const ControlState& stop) const;
  gboolean OnKey(GdkEventKey* event);
};

// ---- Entry handlers ----

namespace {

struct FieldRef {
  ControlState* state;  // stable: the vector is filled before any handler runs
  int index;
};

void SetEntryText(GtkWidget* entry, const std::string& textAnsi) {
  gtk_entry_set_text(GTK_ENTRY(entry), AnsiToUtf8(textAnsi).c_str());
}

// Lets the insertion go through unchanged when every character is a digit. Otherwise it stops the
// emission and inserts only the digits, so pasting "1a2" gives "12". Text with no digits only
// rings the bell. The handler is blocked while it reinserts, so its own insertion is not filtered
// a second time.
void OnDigitsOnlyInsert(GtkEditable* editable, const gchar* text, gint length, gint* position, gpointer) {
  std::string digits;
  for (gint i = 0; i < length; ++i) {
    if (text[i] >= '0' && text[i] <= '9') digits.push_back(text[i]);
  }
  if (digits.size() == static_cast<std::size_t>(length)) return;
  g_signal_stop_emission_by_name(editable, "insert-text");
  if (digits.empty()) {
    gtk_widget_error_bell(GTK_WIDGET(editable));
    return;
  }
  g_signal_handlers_block_by_func(editable, reinterpret_cast<gpointer>(OnDigitsOnlyInsert), nullptr);
  gtk_editable_insert_text(editable, digits.c_str(), static_cast<gint>(digits.size()), position);
  g_signal_handlers_unblock_by_func(editable, reinterpret_cast<gpointer>(OnDigitsOnlyInsert), nullptr);
}

void OnIpFieldInsert(GtkEditable* editable, const gchar* text, gint length, gint* position, gpointer data) {
  auto* ref = static_cast<FieldRef*>(data);
  // The default insertion is always stopped, and ipaddress::TypeIntoField decides the field's new
  // text, its caret and whether to move on.
  g_signal_stop_emission_by_name(editable, "insert-text");
  const std::string before = EntryText(GTK_WIDGET(editable));
  const auto typing = ipaddress::TypeIntoField(before, static_cast<std::size_t>(*position),
                                               std::string_view(text, static_cast<std::size_t>(length)));
  if (typing.text != before) {
    // gtk_entry_set_text emits insert-text, so the handler is blocked to keep it from handling its
    // own result.
    g_signal_handlers_block_by_func(editable, reinterpret_cast<gpointer>(OnIpFieldInsert), data);
    gtk_entry_set_text(GTK_ENTRY(editable), typing.text.c_str());
    g_signal_handlers_unblock_by_func(editable, reinterpret_cast<gpointer>(OnIpFieldInsert), data);
  }
  *position = static_cast<gint>(typing.caret);
  gtk_editable_set_position(editable, *position);
  // The last field, index 3, has no next field, so a move there is ignored.
  if (typing.moveToNext && ref->index < 3) {
    gtk_widget_grab_focus(ref->state->fields[static_cast<std::size_t>(ref->index + 1)]);
  }
}

gboolean OnIpFieldFocusOut(GtkWidget* entry, GdkEvent*, gpointer) {
  const std::string text = EntryText(entry);
  const std::string settled = ipaddress::SettleField(text);
  if (settled != text) gtk_entry_set_text(GTK_ENTRY(entry), settled.c_str());
  // FALSE lets GTK's own focus-out handling run as well.
  return FALSE;
}

// Backspace in an empty field, Left at the start and Right at the end move to
// the neighbouring field.
gboolean OnIpFieldKey(GtkWidget* entry, GdkEventKey* event, gpointer data) {
  auto* ref = static_cast<FieldRef*>(data);
  const int caret = gtk_editable_get_position(GTK_EDITABLE(entry));
  const int length = static_cast<int>(EntryText(entry).size());
  const bool selection = gtk_editable_get_selection_bounds(GTK_EDITABLE(entry), nullptr, nullptr);
  int target = -1;
  int targetCaret = 0;
  if ((event->keyval == GDK_KEY_BackSpace && length == 0) || (event->keyval == GDK_KEY_Left && caret == 0 && !selection)) {
    target = ref->index - 1;
    // A caret of -1 puts it at the end of the previous field. Moving right puts it at position 0
    // of the next field.
    targetCaret = -1;
  } else if (event->keyval == GDK_KEY_Right && caret == length && !selection) {
    target = ref->index + 1;
  }
  // Left or Backspace in the first field and Right in the last field have no target, so they fall
  // through to the entry's own handling.
  if (target < 0 || target > 3) return FALSE;
  GtkWidget* next = ref->state->fields[static_cast<std::size_t>(target)];
  gtk_widget_grab_focus(next);
  gtk_editable_set_position(GTK_EDITABLE(next), targetCaret);
  return TRUE;
}

}  // namespace

void Dialog::Impl::AddIpAddress(ControlState& state, GtkWidget* fixed) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_style_context_add_class(gtk_widget_get_style_context(box), "ip-address");
  for (int i = 0; i < 4; ++i) {
    if (i > 0) gtk_box_pack_start(GTK_BOX(box), gtk_label_new("."), FALSE, FALSE, 0);
    GtkWidget* field = gtk_entry_new();
    gtk_entry_set_has_frame(GTK_ENTRY(field), FALSE);
    gtk_entry_set_width_chars(GTK_ENTRY(field), 1);
    gtk_entry_set_max_length(GTK_ENTRY(field), 3);
    gtk_entry_set_alignment(GTK_ENTRY(field), 0.5F);
    gtk_widget_set_hexpand(field, TRUE);
    gtk_box_pack_start(GTK_BOX(box), field, TRUE, TRUE, 0);
    // One FieldRef per field serves both the insert and the key handlers. Only the insert handler
    // has a destroy notify, so the FieldRef is deleted once, when that handler goes.
    auto* ref = new FieldRef{&state, i};
    g_signal_connect_data(field, "insert-text", G_CALLBACK(OnIpFieldInsert), ref,
                          [](gpointer data, GClosure*) { delete static_cast<FieldRef*>(data); }, GConnectFlags{});
    g_signal_connect(field, "focus-out-event", G_CALLBACK(OnIpFieldFocusOut), nullptr);
    g_signal_connect(field, "key-press-event", G_CALLBACK(OnIpFieldKey), ref);
    state.fields[static_cast<std::size_t>(i)] = field;
  }
  state.widget = box;
  // The box is placed here because Build's gtk_fixed_put skips IP address controls.
  gtk_fixed_put(GTK_FIXED(fixed), box, DuToPixelsX(state.control.x), DuToPixelsY(state.control.y));
}

void Dialog::Impl::Build() {
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_style_context_add_class(gtk_widget_get_style_context(window), "examora-dialog");
  GtkWindow* win = GTK_WINDOW(window);
  gtk_window_set_title(win, AnsiToUtf8(tmpl.title).c_str());
  gtk_window_set_decorated(win, tmpl.titleBar);
  gtk_window_set_resizable(win, tmpl.sizingBorder);
  gtk_window_set_deletable(win, FALSE);
  gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  const int width = DuToPixelsX(tmpl.cx);
  const int height = DuToPixelsY(tmpl.cy);
  gtk_window_set_default_size(win, width, height);

  GtkWidget* fixed = gtk_fixed_new();
  gtk_widget_set_size_request(fixed, width, height);
  gtk_container_add(GTK_CONTAINER(window), fixed);

  // Reserving space means push_back never moves the vector. That keeps the ControlState references
  // handed to AddIpAddress, and the FieldRefs, valid while later controls are added.
  controls.reserve(tmpl.controls.size());
  GtkWidget* radioLeader = nullptr;
  for (const Control& control : tmpl.controls) {
    controls.push_back({control});
    ControlState& state = controls.back();
    const std::string text = AnsiToUtf8(control.text);
    switch (control.kind) {
      case Kind::kStatic:
        state.widget = gtk_label_new(text.c_str());
        gtk_label_set_xalign(GTK_LABEL(state.widget), 0.0F);
        gtk_label_set_yalign(GTK_LABEL(state.widget), 0.0F);
        break;
      case Kind::kEdit:
        state.widget = gtk_entry_new();
        gtk_entry_set_width_chars(GTK_ENTRY(state.widget), 1);
        gtk_entry_set_has_frame(GTK_ENTRY(state.widget), (control.style & WS_BORDER) != 0);
        if (control.style & ES_NUMBER) {
          g_signal_connect(state.widget, "insert-text", G_CALLBACK(OnDigitsOnlyInsert), nullptr);
        }
        break;
      case Kind::kIpAddress: AddIpAddress(state, fixed); break;
      case Kind::kRadio:
        // WS_GROUP starts a new radio group. Each other radio joins the group of the last leader,
        // even when other kinds of control come between them.
        if (control.style & WS_GROUP) radioLeader = nullptr;
        state.widget = radioLeader ? gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(radioLeader),
                                                                                 text.c_str())
                                   : gtk_radio_button_new_with_label(nullptr, text.c_str());
        if (!radioLeader) radioLeader = state.widget;
        break;
      case Kind::kPushButton:
      case Kind::kDefPushButton:
        state.widget = gtk_button_new_with_label(text.c_str());
        if (control.kind == Kind::kDefPushButton) {
          gtk_widget_set_can_default(state.widget, TRUE);
          // Becomes the window's default widget. OnKey still resolves Enter itself through the
          // template.
          gtk_window_set_default(win, state.widget);
        }
        g_signal_connect(state.widget, "clicked", G_CALLBACK(+[](GtkButton* button, gpointer data) {
                           auto* self = static_cast<Impl*>(data);
                           if (ControlState* clicked = self->Owning(GTK_WIDGET(button))) {
                             self->owner->Command(clicked->control.id);
                           }
                         }),
                         this);
        break;
      case Kind::kProgress: {
        state.widget = gtk_progress_bar_new();
        // The bar fills the control's height, as the system's does.
        GtkCssProvider* provider = gtk_css_provider_new();
        // The bar is two pixels shorter than the control. A cy of 14 gives 26 - 2 = 24px.
        const std::string barHeight = std::to_string(DuToPixelsY(control.cy) - 2) + "px";
        const std::string css = "trough, progress { min-height: " + barHeight + "; }";
        gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
        AddProviderToTree(state.widget, GTK_STYLE_PROVIDER(provider));
        g_object_unref(provider);
        break;
      }
    }
    if (control.kind != Kind::kIpAddress) {
      gtk_fixed_put(GTK_FIXED(fixed), state.widget, DuToPixelsX(control.x), DuToPixelsY(control.y));
    }
    gtk_widget_set_size_request(state.widget, DuToPixelsX(control.cx), DuToPixelsY(control.cy));
    // Controls disabled in the template are insensitive, so MoveTab, DoModal's first focus and
    // ClickButton all pass them over.
    if (control.style & WS_DISABLED) gtk_widget_set_sensitive(state.widget, FALSE);
    // Only the template's tab stops take the focus from Tab; the buttons of
    // a radio group all take it from the arrow keys, which move the check
    // within the group.
    const bool tabStop = (control.style & WS_TABSTOP) != 0;
    if (IsPushButton(state)) gtk_widget_set_can_focus(state.widget, tabStop);
    if (control.kind == Kind::kRadio) gtk_widget_set_can_focus(state.widget, TRUE);
  }

  g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer data) {
                     return static_cast<Impl*>(data)->OnKey(event);
                   }),
                   this);
  // Closing the window sends IDCANCEL. Returning TRUE keeps the window, so the dialog ends only
  // through EndDialog.
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     static_cast<Impl*>(data)->owner->Command(IDCANCEL);
                     return TRUE;
                   }),
                   this);
}

void Dialog::Impl::MoveTab(bool backwards) {
  std::vector<ControlState*> stops;
  for (ControlState& state : controls) {
    // Tab stops are the WS_TABSTOP controls that are enabled, in template order.
    if ((state.control.style & WS_TABSTOP) && gtk_widget_is_sensitive(state.widget)) stops.push_back(&state);
  }
  if (stops.empty()) return;
  ControlState* current = Owning(gtk_window_get_focus(GTK_WINDOW(window)));
  auto at = std::find(stops.begin(), stops.end(), current);
  std::size_t index = 0;
  if (at == stops.end()) {
    index = backwards ? stops.size() - 1 : 0;
  } else {
    const std::size_t here = static_cast<std::size_t>(at - stops.begin());
    // The index wraps at both ends. With three stops, going backwards from 0 gives (0 + 3 - 1) % 3
    // = 2. When the focus is on no stop, Tab starts at the first stop and Shift+Tab at the last.
    index = backwards ? (here + stops.size() - 1) % stops.size() : (here + 1) % stops.size();
  }
  owner->GotoDlgCtrl(CheckedOfGroup(*stops[index]).control.id);
}

// Tab into a radio group lands on its checked button, as the system's dialog
// manager does; any other control is itself.
const ControlState& Dialog::Impl::CheckedOfGroup(const ControlState& stop) const {
  if (stop.control.kind != Kind::kRadio) return stop;
  // The vector index is recovered from the address. The scan then runs forward through consecutive
  // radio buttons until the next WS_GROUP.
  const auto first = controls.begin() + (&stop - controls.data());
  for (auto it = first; it != controls.end() && it->control.kind == Kind::kRadio; ++it) {
    if (it != first && (it->control.style & WS_GROUP)) break;
    // The first enabled, checked member is chosen. When there is none, the stop itself is used.
    if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(it->widget)) && gtk_widget_is_sensitive(it->widget)) return *it;
  }
  return stop;
}

gboolean Dialog::Impl::OnKey(GdkEventKey* event) {
  const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  switch (event->keyval) {
    case GDK_KEY_Escape:
      owner->Command(IDCANCEL);
      return TRUE;
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
    case GDK_KEY_KP_Tab:
      // Tab held with Ctrl, Alt or another modifier besides Shift is left to GTK.
      if (modifiers & ~GDK_SHIFT_MASK) return FALSE;
      MoveTab(event->keyval == GDK_KEY_ISO_Left_Tab || (modifiers & GDK_SHIFT_MASK));
      return TRUE;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter: {
      ControlState* focused = Owning(gtk_window_get_focus(GTK_WINDOW(window)));
      // Enter on a focused push button presses that button. Otherwise it presses the last
      // DEFPUSHBUTTON in the template, or IDOK when there is none.
      if (focused && IsPushButton(*focused)) {
        owner->Command(focused->control.id);
        return TRUE;
      }
      int defaultId = IDOK;
      for (const ControlState& state : controls) {
        if (state.control.kind == Kind::kDefPushButton) defaultId = state.control.id;
      }
      owner->Command(defaultId);
      return TRUE;
    }
    default: return FALSE;
  }
}

// ---- Dialog ----

Dialog::Dialog(Template dialogTemplate) : impl_(std::make_unique<Impl>()) {
  impl_->owner = this;
  impl_->tmpl = std::move(dialogTemplate);
}

Dialog::~Dialog() {
  if (impl_->window) gtk_widget_destroy(impl_->window);
  if (impl_->hwnd) DestroyWindow(impl_->hwnd);
}

int Dialog::DoModal() {
  // Calling DoModal again while it runs, or without GTK, returns -1 and builds nothing.
  if (impl_->running || !EnsureGtk()) return -1;
  // Widgets are built anew on each run, since the previous run cleared and destroyed them.
  impl_->controls.clear();
  impl_->Build();
  impl_->hwnd = CreateWindow(nullptr, "#32770", impl_->tmpl.title,
                             [this](HWND, UINT message, WPARAM wParam, LPARAM lParam) {
                               return OnMessage(message, wParam, lParam);
                             });
  impl_->running = true;
  impl_->ended = false;
  impl_->result = 0;
  // Only when OnInitDialog returns true does the focus go to the first enabled tab stop.
  if (OnInitDialog()) {
    for (const ControlState& state : impl_->controls) {
      if ((state.control.style & WS_TABSTOP) && gtk_widget_is_sensitive(state.widget)) {
        GotoDlgCtrl(state.control.id);
        break;
      }
    }
  }
  // An EndDialog called during OnInitDialog ends the run without ever showing the window.
  if (!impl_->ended) {
    gtk_widget_show_all(impl_->window);
    while (!impl_->ended) g_main_context_iteration(nullptr, TRUE);
  }
  impl_->running = false;
  DestroyWindow(impl_->hwnd);
  impl_->hwnd = nullptr;
  gtk_widget_destroy(impl_->window);
  impl_->window = nullptr;
  impl_->controls.clear();
  // Pending events left after the window is destroyed are handled without blocking until none
  // remain, before the result is returned.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  return impl_->result;
}

void Dialog::EndDialog(int result) {
  impl_->ended = true;
  impl_->result = result;
  g_main_context_wakeup(nullptr);
}

HWND Dialog::GetSafeHwnd() const { return impl_->hwnd; }
bool Dialog::IsRunning() const { return impl_->running && !impl_->ended; }

void Dialog::Command(int id) {
  // Commands outside DoModal, or after EndDialog, are dropped, so a second click cannot end the
  // dialog twice.
  if (!impl_->running || impl_->ended) return;
  if (id == IDOK) {
    OnOK();
  } else if (id == IDCANCEL) {
    OnCancel();
  } else {
    OnCommand(id);
  }
}

std::string Dialog::GetDlgItemText(int id) const {
  const ControlState* state = impl_->Find(id);
  if (!state) return {};
  switch (state->control.kind) {
    case Kind::kEdit: return Utf8ToAnsi(EntryText(state->widget));
    case Kind::kIpAddress: {
      ipaddress::Fields fields;
      for (std::size_t i = 0; i < 4; ++i) fields[i] = EntryText(state->fields[i]);
      // The four fields are read as typed and joined by ipaddress::TextOf.
      return ipaddress::TextOf(fields);
    }
    case Kind::kStatic: return Utf8ToAnsi(gtk_label_get_text(GTK_LABEL(state->widget)));
    case Kind::kProgress: return {};
    // Push buttons and radio buttons report their labels.
    default: return Utf8ToAnsi(gtk_button_get_label(GTK_BUTTON(state->widget)));
  }
}

void Dialog::SetDlgItemText(int id, std::string_view textAnsi) {
  ControlState* state = impl_->Find(id);
  if (!state) return;
  const std::string text(textAnsi);
  switch (state->control.kind) {
    case Kind::kEdit: {
      // As WM_SETTEXT: the text is set as it stands, ES_NUMBER or not.
      g_signal_handlers_block_by_func(state->widget, reinterpret_cast<gpointer>(OnDigitsOnlyInsert), nullptr);
      SetEntryText(state->widget, text);
      g_signal_handlers_unblock_by_func(state->widget, reinterpret_cast<gpointer>(OnDigitsOnlyInsert), nullptr);
      break;
    }
    case Kind::kStatic: gtk_label_set_text(GTK_LABEL(state->widget), AnsiToUtf8(text).c_str()); break;
    case Kind::kRadio:
    case Kind::kPushButton:
    case Kind::kDefPushButton: gtk_button_set_label(GTK_BUTTON(state->widget), AnsiToUtf8(text).c_str()); break;
    default: break;
  }
}

bool Dialog::IsDlgButtonChecked(int id) const {
  const ControlState* state = impl_->Find(id);
  return state && state->control.kind == Kind::kRadio &&
         gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(state->widget));
}

void Dialog::CheckDlgButton(int id, bool checked) {
  ControlState* state = impl_->Find(id);
  if (!state || state->control.kind != Kind::kRadio) return;
  if (checked) {
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(state->widget), TRUE);
    return;
  }
  // A GTK radio group always has one member active: a group with none
  // checked has a hidden member of its own active instead.
  GSList* group = gtk_radio_button_get_group(GTK_RADIO_BUTTON(state->widget));
  GtkWidget* none = nullptr;
  for (GSList* item = group; item; item = item->next) {
    // The hidden member is found by the data key it is tagged with.
    if (g_object_get_data(G_OBJECT(item->data), "examora-none")) none = GTK_WIDGET(item->data);
  }
  if (!none) {
    none = gtk_radio_button_new_from_widget(GTK_RADIO_BUTTON(state->widget));
    g_object_set_data(G_OBJECT(none), "examora-none", GINT_TO_POINTER(1));
    // The sink takes the floating reference. The holder data drops that reference when the
    // control's widget is finalised.
    g_object_ref_sink(none);
    g_object_set_data_full(G_OBJECT(state->widget), "examora-none-holder", none, g_object_unref);
  }
  // Only unchecking the active button activates the hidden member. Unchecking a button that is not
  // active changes nothing.
  if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(state->widget))) {
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(none), TRUE);
  }
}

void Dialog::GotoDlgCtrl(int id) {
  ControlState* state = impl_->Find(id);
  if (!state) return;
  GtkWidget* target = Impl::FocusTarget(*state);
  gtk_widget_grab_focus(target);
  // Focus into an entry selects all of its text. Other widgets only take the focus.
  if (GTK_IS_ENTRY(target)) gtk_editable_select_region(GTK_EDITABLE(target), 0, -1);
}

int Dialog::GetFocusedId() const {
  // Returns 0 outside DoModal, when no window exists.
  if (!impl_->window) return 0;
  ControlState* state = impl_->Owning(gtk_window_get_focus(GTK_WINDOW(impl_->window)));
  return state ? state->control.id : 0;
}

void Dialog::SetEditMargins(int id, int left, int right) {
  ControlState* state = impl_->Find(id);
  if (!state || state->control.kind != Kind::kEdit) return;
  GtkCssProvider* provider = gtk_css_provider_new();
  const std::string css = "entry { padding-left: " + std::to_string(left) + "px; padding-right: " +
                          std::to_string(right) + "px; }";
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(state->widget), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  g_object_unref(provider);
}

DWORD Dialog::GetIpAddress(int id) const {
  const ControlState* state = impl_->Find(id);
  if (!state || state->control.kind != Kind::kIpAddress) return 0;
  ipaddress::Fields fields;
  for (std::size_t i = 0; i < 4; ++i) fields[i] = EntryText(state->fields[i]);
  return ipaddress::ValueOf(fields);
}

void Dialog::SetIpAddress(int id, DWORD address) {
  ControlState* state = impl_->Find(id);
  if (!state || state->control.kind != Kind::kIpAddress) return;
  const ipaddress::Fields fields = ipaddress::FieldsOf(address);
  for (std::size_t i = 0; i < 4; ++i) {
    // The insert handler is blocked so that the text from FieldsOf is set as it stands, without
    // passing through TypeIntoField.
    g_signal_handlers_block_matched(state->fields[i], G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                    reinterpret_cast<gpointer>(OnIpFieldInsert), nullptr);
    gtk_entry_set_text(GTK_ENTRY(state->fields[i]), fields[i].c_str());
    g_signal_handlers_unblock_matched(state->fields[i], G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                      reinterpret_cast<gpointer>(OnIpFieldInsert), nullptr);
  }
}

void Dialog::SetProgressRange(int id, int low, int high) {
  ControlState* state = impl_->Find(id);
  if (!state || state->control.kind != Kind::kProgress) return;
  state->progressLow = low;
  // An empty or inverted range becomes one unit wide, so low 5 and high 5 give a high of 6. This
  // keeps SetProgressPos from dividing by zero.
  state->progressHigh = high > low ? high : low + 1;
  // The stored position is clamped to the new range and the bar redrawn.
  SetProgressPos(id, state->progressPos);
}

void Dialog::SetProgressPos(int id, int pos) {
  ControlState* state = impl_->Find(id);
  if (!state || state->control.kind != Kind::kProgress) return;
  // With a range of 0 to 200, position 50 gives a fraction of 50 / 200 = 0.25.
  state->progressPos = std::clamp(pos, state->progressLow, state->progressHigh);
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(state->widget),
                                static_cast<double>(state->progressPos - state->progressLow) /
                                    (state->progressHigh - state->progressLow));
}

int Dialog::GetProgressPos(int id) const {
  const ControlState* state = impl_->Find(id);
  // Unknown ids and controls that are not progress bars give 0, since only SetProgressPos changes
  // the position.
  return state ? state->progressPos : 0;
}

void Dialog::ClickButton(int id) {
  ControlState* state = impl_->Find(id);
  // Disabled buttons ignore the call. A radio button is a GTK button too, so clicking one toggles
  // it.
  if (state && GTK_IS_BUTTON(state->widget) && gtk_widget_is_sensitive(state->widget)) {
    gtk_button_clicked(GTK_BUTTON(state->widget));
  }
}

GtkWidget* Dialog::Widget(int id) const {
  const ControlState* state = impl_->Find(id);
  return state ? state->widget : nullptr;
}

GtkWidget* Dialog::Window() const { return impl_->window; }

}  // namespace platform::dialog
