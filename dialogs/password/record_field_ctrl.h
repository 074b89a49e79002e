// RecordFieldCtrl: the editor of one of a record's eight fields.
//
// Fields 2 (Password) and 3 (Previous Password) are a PasswordEntry with an
// eye button; 4 (Security Questions), 5 (Account Information) and 7 (Notes)
// a multi-line text control; 0 (Title), 1 (Username) and 6 (Website Link) a
// single-line one. Every field holds at most kRecordFieldMaxBytes bytes of
// UTF-8: an edit that would make it longer is put back to the last accepted
// value with a beep. Editable fields 0, 4, 5 and 7 show a "%u / %u" counter
// of the bytes used.
//
// The limit judges a whole edit: GTK makes typing or pasting over a
// selection a deletion and then an insertion. Typing passes the two on as
// one change (wxWidgets 3.2 coalesces the change signals of one user
// action); a paste from another program comes as two, so a paste is judged
// before the toolkit makes it (OnPaste). A refused edit leaves the text as
// it was before it, selected text included. The window tests hold this for
// every kind of field.
//
// After every change that reaches it (accepted or put back) the control
// sends a wxEVT_TEXT with its own id and itself as the event object. GUI
// thread only.
#ifndef TULMORA_DIALOGS_PASSWORD_RECORD_FIELD_CTRL_H
#define TULMORA_DIALOGS_PASSWORD_RECORD_FIELD_CTRL_H

#include <wx/event.h>
#include <wx/panel.h>
#include <wx/string.h>

#include "dialogs/password/record_field_limit.h"
#include "storage/secure_buffer.h"

class PasswordEntry;
class wxStaticText;
class wxTextCtrl;

class RecordFieldCtrl : public wxPanel {
 public:
  RecordFieldCtrl(wxWindow* parent, int field_index, bool read_only);
  ~RecordFieldCtrl() override;

  // Puts text into the control without a change event, makes it the last
  // accepted value and updates the counter. Applies no length limit.
  void SetValue(const wxString& text);
  // The value, with every CR LF turned into LF.
  wxString GetValue() const;
  // Refreshes the counter (nothing without one).
  void UpdateCounter();

  int FieldIndex() const { return field_index_; }
  bool IsReadOnly() const { return read_only_ != 0; }
  // Raised while the program, not the user, sets the text: the control's
  // text handler then does nothing.
  void SetSuppress(bool suppress) { suppress_ = suppress ? 1 : 0; }
  bool IsSuppressed() const { return suppress_ != 0; }
  // The last accepted value is kept as UTF-8 in secret memory
  // (storage/secure_buffer.h), out of the ordinary heap: a copy of it (the
  // caller wipes it).
  wxString LastAcceptedValue() const;
  void SetLastAcceptedValue(const wxString& value);
  // Overwrites the last accepted value in place and empties it.
  void WipeLastAcceptedValue();

  PasswordEntry* Entry() const { return entry_; }       // fields 2 and 3, else null
  wxTextCtrl* TextControl() const { return text_; }     // other fields, else null
  wxStaticText* Counter() const { return counter_; }    // null without a counter

 private:
  // Judges the value after an edit: keeps it or puts the last accepted
  // value back, then updates the counter and sends the control's event.
  void OnText(wxCommandEvent& event);
  // A paste (Ctrl+V, Shift+Insert, the context menu) is judged whole before
  // anything changes: taken when the field's value with the pasted text in
  // place of the selection fits, else refused with a beep and the field
  // left as it was.
  void OnPaste(wxClipboardTextEvent& event);
  // Puts the last accepted value back after a refused edit, once the
  // toolkit has finished the insertion that reported it.
  void PutBackLastAccepted();
  // wxEVT_TEXT with the control's id and the control as object.
  void SendTextEvent();

  int field_index_;
  int read_only_;
  int suppress_ = 0;
  wxTextCtrl* text_ = nullptr;
  PasswordEntry* entry_ = nullptr;
  wxStaticText* counter_ = nullptr;
  SecureBuffer last_accepted_;
  bool put_back_pending_ = false;
  long put_back_caret_ = 0;
};

#endif  // TULMORA_DIALOGS_PASSWORD_RECORD_FIELD_CTRL_H
