#include "appservices/status_panel.h"

#include <gtk/gtk.h>

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "appservices/icons/icon_bundles.h"
#include "appservices/long_operation.h"
#include "appservices/main_window_services.h"
#include "appservices/theme.h"

wxBEGIN_EVENT_TABLE(StatusPanel, wxDialog)
  EVT_BUTTON(kStatusPanelCloseId, StatusPanel::OnCloseButton)
wxEND_EVENT_TABLE()

StatusPanel::StatusPanel(wxWindow* parent)
    : wxDialog(parent, kStatusPanelId, "Database Event Window", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, "Database Event Window") {
  SetIcons(GetAppIconBundle());
  const int border = FromDIP(12);

  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(MakeLabel(this, "Progress", false), 0, wxLEFT | wxRIGHT | wxTOP, border);

  gauge_ = new wxGauge(this, wxID_ANY, kStatusPanelGaugeRange, wxDefaultPosition, wxDefaultSize,
                       wxGA_HORIZONTAL, wxDefaultValidator, "gauge");
  sizer->Add(gauge_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, border);

  text_ = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition,
                         FromDIP(wxSize(400, 160)), wxTE_MULTILINE | wxTE_READONLY,
                         wxDefaultValidator, "text");
  font_ = std::make_unique<wxFont>(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
  text_->SetFont(*font_);
  sizer->Add(text_, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, border);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->AddStretchSpacer();
  close_button_ = new wxButton(this, kStatusPanelCloseId, "Close");
  buttons->Add(close_button_);
  sizer->Add(buttons, 0, wxEXPAND | wxALL, border);

  // Esc and the close box act like "Close".
  SetEscapeId(kStatusPanelCloseId);
  // The main window's shortcuts work here too: the window shows while a
  // long operation runs, and Lock or Exit is what stops one.
  Bind(wxEVT_CHAR_HOOK, &StatusPanel::OnCharHook, this);

  closing_timer_.SetOwner(this);
  Bind(wxEVT_TIMER, &StatusPanel::OnClosingTimer, this, closing_timer_.GetId());

  SetSizerAndFit(sizer);
  // Shown, it leaves the keyboard where it was (the main window and its
  // shortcuts); a click into it gives it the keyboard.
  gtk_window_set_focus_on_map(GTK_WINDOW(m_widget), FALSE);
  Hide();
}

void StatusPanel::Reset() {
  closing_timer_.Stop();
  cancel_request_ = 0;
  if (gauge_ == nullptr || text_ == nullptr) return;
  gauge_->SetValue(0);
  text_->Clear();
}

void StatusPanel::ResetAndHide() {
  Reset();
  Hide();
}

void StatusPanel::AppendLine(const wxString& text) {
  if (text_ == nullptr) return;
  text_->AppendText(text);
  text_->AppendText("\n");
}

void StatusPanel::OnCloseButton(wxCommandEvent&) {
  // Closing the window does not stop the operation it shows: said, with
  // what does.
  const char* running = BusyOperationName(nullptr);
  if (running != nullptr && IsShown() && MainWindow() != nullptr) {
    MainWindow()->SetStatusField0(StatusPanelClosedText(running));
  }
  ResetAndHide();
}

void StatusPanel::OnCharHook(wxKeyEvent& event) {
  if (event.GetKeyCode() != WXK_ESCAPE && MainWindow() != nullptr &&
      MainWindow()->RunShortcut(event.GetKeyCode(), event.GetModifiers())) {
    return;
  }
  event.Skip();
}

wxString StatusPanelClosedText(const char* operation) {
  return wxString::FromUTF8(operation) + " goes on without its window; File > Lock stops it.";
}

void StatusPanel::CloseAfterPause() {
  if (closing_pause_ms_ <= 0) {
    ResetAndHide();
    return;
  }
  closing_timer_.StartOnce(closing_pause_ms_);
}

bool StatusPanel::ClosingPausePending() const { return closing_timer_.IsRunning(); }

void StatusPanel::FinishClosing() {
  if (closing_timer_.IsRunning()) ResetAndHide();
}

void StatusPanel::OnClosingTimer(wxTimerEvent&) { ResetAndHide(); }

bool StatusPanel::Show(bool show) {
  wanted_shown_ = show;
  // Marked shown while the widget is hidden: clear the mark, so that the
  // toolkit shows the widget instead of taking the call for a repeat.
  if (show && wxDialog::IsShown() && m_widget != nullptr && !gtk_widget_get_visible(m_widget)) {
    wxWindowBase::Show(false);
  }
  return wxDialog::Show(show);
}

bool StatusPanel::IsShown() const { return wanted_shown_ && wxDialog::IsShown(); }

StatusPanel* CreateStatusPanel(wxWindow* parent) { return new StatusPanel(parent); }
