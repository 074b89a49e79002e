/*
 * Keeps the one registered main window in a file-scope pointer and routes status output, status
 * bar field 0 and menu toggles through it. Each of these does nothing while that pointer is null.
 * The StatusStream operators decode byte text with DecodeStoredText and append it to the status
 * text control, and integers are appended in decimal. Every line the helpers write goes through
 * Append, which looks up the status control again on each call.
 */
#include "appservices/main_window_services.h"

#include <wx/aui/tabmdi.h>
#include <wx/menu.h>
#include <wx/textctrl.h>

#include "storage/secret_memory.h"
#include "storage/stored_text.h"

namespace {

MainWindowServices* g_main_window = nullptr;

wxTextCtrl* StatusTextOrNull() {
  return g_main_window != nullptr ? g_main_window->StatusText() : nullptr;
}

void Append(const wxString& text) {
  if (wxTextCtrl* status = StatusTextOrNull()) status->AppendText(text);
}

}  // namespace

MainWindowServices::~MainWindowServices() {
  // Only clears the registration when it still names this object, so that MainWindow() never
  // returns a dangling pointer afterwards, while a different window registered later stays
  // registered.
  if (g_main_window == this) g_main_window = nullptr;
}

void MainWindowServices::RestartAutoLock(int) {}

bool MainWindowServices::RunShortcut(int, int) { return false; }

MainWindowServices* MainWindow() { return g_main_window; }

void SendToggleCommand(int id, bool state) {
  if (g_main_window == nullptr) return;
  wxAuiMDIParentFrame* frame = g_main_window->ParentFrame();
  if (frame == nullptr) return;
  // A missing menu bar, a missing item or a plain item only skips the check mark; the command
  // event below is still sent.
  if (wxMenuBar* bar = frame->GetMenuBar()) {
    wxMenuItem* item = bar->FindItem(id);
    if (item != nullptr && item->IsCheckable()) item->Check(state);
  }
  wxCommandEvent event(wxEVT_MENU, id);
  event.SetInt(state ? 1 : 0);
  event.SetEventObject(frame);
  // ProcessEvent runs the handler at once, so the command has finished when SendToggleCommand
  // returns.
  frame->GetEventHandler()->ProcessEvent(event);
}

void SetMainWindow(MainWindowServices* window) { g_main_window = window; }

StatusStream& StatusStream::operator<<(const wxString& text) {
  Append(text);
  return *this;
}

StatusStream& StatusStream::operator<<(const char* text) {
  // Null or empty text returns at once, and decoding is skipped while there is no status text to
  // receive it.
  if (text != nullptr && *text != '\0' && StatusTextOrNull() != nullptr) {
    Append(DecodeStoredText(text));
  }
  return *this;
}

StatusStream& StatusStream::operator<<(const UString& text) {
  if (!text.IsEmpty() && StatusTextOrNull() != nullptr) {
    Append(DecodeStoredText(text.c_str(), text.length()));
  }
  return *this;
}

StatusStream& StatusStream::operator<<(const std::string& text) {
  if (!text.empty() && StatusTextOrNull() != nullptr) {
    Append(DecodeStoredText(text.data(), text.size()));
  }
  return *this;
}

StatusStream& StatusStream::operator<<(char c) {
  // The character becomes a one-byte string for the const char* overload; '\0' gives an empty
  // string, which that overload drops.
  const char text[2] = {c, '\0'};
  return *this << text;
}

StatusStream& StatusStream::AppendSigned(long long value) {
  // The template widens every signed integral type to long long, so a short of -5 is written as
  // "-5".
  Append(wxString::Format("%lld", value));
  return *this;
}

StatusStream& StatusStream::AppendUnsigned(unsigned long long value) {
  Append(wxString::Format("%llu", value));
  return *this;
}

StatusStream StatusOut() { return StatusStream(); }

void StatusLine(const wxString& text) { Append(text + "\n"); }
void StatusError(const wxString& text) { Append("ERROR: " + text + "\n"); }
void StatusWarning(const wxString& text) { Append("WARNING: " + text + "\n"); }
void StatusNote(const wxString& text) { Append("NOTE: " + text + "\n"); }

bool ReportSecretLockFailure() {
  // Said only once there is a status window to say it in.
  if (StatusTextOrNull() == nullptr || !SecretLockFailed()) return false;
  // TakeSecretLockFailure is only asked once a status window exists; when it answers false,
  // nothing is written and false is returned.
  if (!TakeSecretLockFailure()) return false;
  StatusWarning(wxString::FromUTF8(kSecretLockWarning));
  return true;
}

void SetStatusField0(const wxString& text) {
  if (g_main_window != nullptr) g_main_window->SetStatusField0(text);
}
