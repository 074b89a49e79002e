#include "appservices/secret_text.h"

#include <wx/textctrl.h>

#include "storage/secure_buffer.h"
#include "storage/stored_text.h"

#ifdef __WXGTK__
#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>
#endif

#ifdef __WXGTK__
namespace {

// GObject data key: set on secret widgets, and on the display's clipboard
// widget once its guard is connected.
const char kSecretMark[] = "tulmora-secret-text";

// Runs after GTK's own handler has filled in the data for a selection
// request. When PRIMARY is owned by a secret widget, the data is wiped and
// the request refused (the requester gets no text).
void RefusePrimaryOfSecret(GtkWidget* clipboard_widget, GtkSelectionData* data, guint, guint,
                           gpointer) {
  if (gtk_selection_data_get_selection(data) != GDK_SELECTION_PRIMARY) return;
  GtkClipboard* primary = gtk_widget_get_clipboard(clipboard_widget, GDK_SELECTION_PRIMARY);
  GObject* owner = primary ? gtk_clipboard_get_owner(primary) : nullptr;
  if (owner == nullptr || g_object_get_data(owner, kSecretMark) == nullptr) return;
  const gint length = gtk_selection_data_get_length(data);
  const guchar* bytes = gtk_selection_data_get_data(data);
  if (bytes != nullptr && length > 0) std::memset(const_cast<guchar*>(bytes), 0, length);
  gtk_selection_data_set(data, gtk_selection_data_get_data_type(data), 8, nullptr, -1);
}

// GTK answers every selection request of a display through one hidden
// widget, made when the first selection is taken; its requests are watched
// from the moment the first secret control exists.
void GiveNothing(GtkClipboard*, GtkSelectionData*, guint, gpointer) {}

void GuardDisplay(GdkDisplay* gdk_display) {
  if (gdk_display == nullptr) return;
  GObject* display = G_OBJECT(gdk_display);
  auto* clipboard_widget = static_cast<GObject*>(g_object_get_data(display, "gtk-clipboard-widget"));
  if (clipboard_widget == nullptr) {
    // Not made yet: taking and dropping a selection of the program's own
    // makes it, before any secret can be selected.
    GtkClipboard* own = gtk_clipboard_get_for_display(
        gdk_display, gdk_atom_intern_static_string("_TULMORA_SECRET_GUARD"));
    static const GtkTargetEntry kNothing = {const_cast<gchar*>("TEXT"), 0, 0};
    gtk_clipboard_set_with_data(own, &kNothing, 1, GiveNothing, nullptr, nullptr);
    gtk_clipboard_clear(own);
    clipboard_widget = static_cast<GObject*>(g_object_get_data(display, "gtk-clipboard-widget"));
  }
  if (clipboard_widget == nullptr || g_object_get_data(clipboard_widget, kSecretMark) != nullptr) {
    return;
  }
  g_signal_connect_after(clipboard_widget, "selection-get", G_CALLBACK(RefusePrimaryOfSecret),
                         nullptr);
  g_object_set_data(clipboard_widget, kSecretMark, GINT_TO_POINTER(1));
}

void GuardDisplayOf(GtkWidget* widget) {
  GuardDisplay(gtk_widget_has_screen(widget) ? gtk_widget_get_display(widget)
                                             : gdk_display_get_default());
}
void OnSelectionMoved(GObject* object, GParamSpec*, gpointer) { GuardDisplayOf(GTK_WIDGET(object)); }
void OnRealized(GtkWidget* widget, gpointer) { GuardDisplayOf(widget); }

// A text view adds its buffer to PRIMARY when it is realised, and can be
// told not to.
void DetachTextViewFromPrimary(GtkWidget* widget, gpointer) {
  if (!gtk_widget_has_screen(widget)) return;
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget));
  gtk_text_buffer_remove_selection_clipboard(buffer,
                                             gtk_widget_get_clipboard(widget, GDK_SELECTION_PRIMARY));
}

}  // namespace
#endif

void KeepOffPrimarySelection(wxTextCtrl* control) {
  if (control == nullptr) return;
#ifdef __WXGTK__
  GtkWidget* widget = control->GetConnectWidget();
  if (widget == nullptr) return;
  if (GTK_IS_TEXT_VIEW(widget)) {
    g_signal_connect_after(widget, "realize", G_CALLBACK(DetachTextViewFromPrimary), nullptr);
    if (gtk_widget_get_realized(widget)) DetachTextViewFromPrimary(widget, nullptr);
    return;
  }
  g_object_set_data(G_OBJECT(widget), kSecretMark, GINT_TO_POINTER(1));
  // A GtkEntry takes PRIMARY whenever its selection changes (and when it is
  // realised with one); the display is checked again then, in case it is
  // not the default one.
  g_signal_connect_after(widget, "notify::selection-bound", G_CALLBACK(OnSelectionMoved), nullptr);
  g_signal_connect_after(widget, "notify::cursor-position", G_CALLBACK(OnSelectionMoved), nullptr);
  g_signal_connect_after(widget, "realize", G_CALLBACK(OnRealized), nullptr);
  GuardDisplayOf(widget);
#endif
}

namespace {

#ifdef __WXGTK__
GtkEntry* EntryOf(const wxTextCtrl* control) {
  if (control == nullptr || control->IsMultiLine()) return nullptr;
  GtkWidget* widget = const_cast<wxTextCtrl*>(control)->GetConnectWidget();
  return widget != nullptr && GTK_IS_ENTRY(widget) ? GTK_ENTRY(widget) : nullptr;
}
#endif

}  // namespace

wxString GetSecretText(const wxTextCtrl* control) {
  if (control == nullptr) return wxString();
#ifdef __WXGTK__
  if (GtkEntry* entry = EntryOf(control)) {
    // The buffer's own text, not a copy of it.
    const char* text = gtk_entry_get_text(entry);
    return text != nullptr ? DecodeStoredText(text) : wxString();
  }
#endif
  return control->GetValue();
}

void SetSecretText(wxTextCtrl* control, const wxString& text) {
  if (control == nullptr) return;
#ifdef __WXGTK__
  if (GtkEntry* entry = EntryOf(control)) {
    SecureBuffer utf8;
    const bool converted = SecretUtf8(text, utf8, true) && utf8.data() != nullptr;
    control->ForwardEnableTextChangedEvents(false);
    gtk_entry_set_text(entry, converted ? utf8.chars() : "");
    control->ForwardEnableTextChangedEvents(true);
    return;
  }
#endif
  control->ChangeValue(text);
}

wxString TextAfterPaste(const wxTextCtrl* control, const wxString& value, const wxString& pasted) {
  long from = 0;
  long to = 0;
  control->GetSelection(&from, &to);
  const size_t start = std::min(static_cast<size_t>(std::max(0L, std::min(from, to))), value.length());
  const size_t end = std::min(static_cast<size_t>(std::max(0L, std::max(from, to))), value.length());
  wxString result;
  result.reserve(value.length() - (end - start) + pasted.length());
  result.append(value, 0, start);
  result.append(pasted);
  result.append(value, end, wxString::npos);
  return result;
}
