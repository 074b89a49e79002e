#include "dialogs/password/record_field_ctrl.h"

#include <algorithm>

#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

#include "app/base/theme.h"
#include "dialogs/password/password_entry.h"
#include "dialogs/password/secret_text.h"
#include "storage/stored_text.h"

namespace {

bool IsPasswordField(int index) { return index == 2 || index == 3; }
bool IsMultiLineField(int index) { return index == 4 || index == 5 || index == 7; }
bool HasCounter(int index) { return index == 0 || IsMultiLineField(index); }

#ifdef __WXGTK__
void OnBeginUserAction(GtkTextBuffer*, gpointer data) {
  static_cast<RecordFieldCtrl*>(data)->BeginUserEdit();
}
void OnEndUserAction(GtkTextBuffer*, gpointer data) {
  static_cast<RecordFieldCtrl*>(data)->EndUserEdit();
}
#endif

}  // namespace

RecordFieldCtrl::RecordFieldCtrl(wxWindow* parent, int field_index, bool read_only)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER),
      field_index_(field_index),
      read_only_(read_only ? 1 : 0) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  if (IsPasswordField(field_index)) {
    entry_ = new PasswordEntry(this, wxID_ANY, true, 0);
    if (read_only) {
      // The eye button stays usable, so a shown record's password can be
      // revealed.
      entry_->MaskedControl()->SetEditable(false);
      entry_->PlainControl()->SetEditable(false);
    }
    sizer->Add(entry_, 0, wxEXPAND);
    entry_->Bind(wxEVT_TEXT, &RecordFieldCtrl::OnText, this);
  } else {
    long style = 0;
    if (IsMultiLineField(field_index)) style |= wxTE_MULTILINE;
    if (read_only) style |= wxTE_READONLY;
    text_ = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, style);
    int height = -1;
    if (IsMultiLineField(field_index)) height = FromDIP(10) + 3 * text_->GetCharHeight();
    text_->SetMinSize(wxSize(FromDIP(260), height));
    sizer->Add(text_, 1, wxEXPAND);
    text_->Bind(wxEVT_TEXT, &RecordFieldCtrl::OnText, this);
    if (IsMultiLineField(field_index) && !read_only) ConnectEditGrouping();
  }
  if (!read_only && HasCounter(field_index)) {
    counter_ = MakeSecondaryLabel(this, wxEmptyString, 0);
    counter_->SetMinSize(wxSize(counter_->GetTextExtent("255 / 255").x + FromDIP(4), -1));
    sizer->Add(counter_, 0, wxALIGN_RIGHT | wxTOP, FromDIP(1));
  }
  SetSizer(sizer);
  UpdateCounter();
}

RecordFieldCtrl::~RecordFieldCtrl() {
#ifdef __WXGTK__
  if (text_ != nullptr && text_->IsMultiLine()) {
    GtkWidget* view = text_->GetConnectWidget();
    if (view != nullptr && GTK_IS_TEXT_VIEW(view)) {
      g_signal_handlers_disconnect_by_data(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), this);
    }
  }
#endif
  WipeWxString(last_accepted_);
}

void RecordFieldCtrl::ConnectEditGrouping() {
#ifdef __WXGTK__
  GtkWidget* view = text_->GetConnectWidget();
  if (view == nullptr || !GTK_IS_TEXT_VIEW(view)) return;
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  g_signal_connect(buffer, "begin-user-action", G_CALLBACK(OnBeginUserAction), this);
  g_signal_connect_after(buffer, "end-user-action", G_CALLBACK(OnEndUserAction), this);
#endif
}

void RecordFieldCtrl::BeginUserEdit() { ++edit_depth_; }

void RecordFieldCtrl::EndUserEdit() {
  if (edit_depth_ > 0) --edit_depth_;
  if (edit_depth_ == 0 && edit_changed_) {
    edit_changed_ = false;
    FinishEdit();
  }
}

void RecordFieldCtrl::SetValue(const wxString& text) {
  const int was = suppress_;
  suppress_ = 1;
  if (entry_ != nullptr) {
    entry_->ChangeValue(text);
  } else {
    text_->ChangeValue(text);
  }
  last_accepted_ = text;
  suppress_ = was;
  UpdateCounter();
}

wxString RecordFieldCtrl::GetValue() const {
  wxString value = entry_ != nullptr ? entry_->GetValue() : text_->GetValue();
  value.Replace("\r\n", "\n");
  return value;
}

void RecordFieldCtrl::UpdateCounter() {
  if (counter_ == nullptr) return;
  const wxString value = GetValue();
  counter_->SetLabel(RecordFieldCounterText(value));
  counter_->SetForegroundColour(Utf8ByteLength(value) < kRecordFieldMaxBytes ? SecondaryTextColour()
                                                                             : WarningTextColour());
  counter_->Refresh();
}

void RecordFieldCtrl::OnText(wxCommandEvent&) {
  // The incoming event is consumed; FinishEdit sends the control's own.
  if (suppress_) return;
  if (edit_depth_ > 0) {
    // Part of a user edit still in progress: judged when it ends.
    edit_changed_ = true;
    return;
  }
  FinishEdit();
}

void RecordFieldCtrl::FinishEdit() {
  wxString value = GetValue();
  if (!RecordFieldValueFits(value)) {
    suppress_ = 1;
    if (entry_ != nullptr) {
      entry_->ChangeValue(last_accepted_);
    } else {
      const long caret = text_->GetInsertionPoint();
      text_->ChangeValue(last_accepted_);
      text_->SetInsertionPoint(std::min(caret, static_cast<long>(last_accepted_.length())));
    }
    suppress_ = 0;
    wxBell();
  } else {
    last_accepted_ = value;
  }
  WipeWxString(value);
  UpdateCounter();

  wxCommandEvent event(wxEVT_TEXT, GetId());
  event.SetEventObject(this);
  GetEventHandler()->ProcessEvent(event);
}
