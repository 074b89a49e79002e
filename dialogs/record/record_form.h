// RecordForm: the eight-field record form that the record dialogs (Add
// Record, Edit Record, Display Records) share. Not a window: a plain member
// of its dialog, whose children the labels and field controls are.
//
// Layout (a grid-bag sizer, two columns that both grow; rows 7 and 9 grow):
//
//   0  Title label (both columns)
//   1  Title (both columns)
//   2  Username label             | Website Link label
//   3  Username                   | Website Link
//   4  Password label             | Previous Password label
//   5  Password [Generate]        | Previous Password
//      strength meter             |
//   6  Security Questions label   | Account Information label
//   7  Security Questions         | Account Information
//   8  Notes label (both columns)
//   9  Notes (both columns)
//
// The Generate button and the strength meter exist only in an editable form.
//
// Previous Password follows the Password while an existing record is edited
// (tracking, set by the Edit Record dialog): as long as the user has not
// typed a previous password of their own, changing the password puts the
// loaded password into Previous Password, and changing it back restores the
// loaded previous password.
//
// Every value the program puts into a control goes in without change
// events. GUI thread only.
#ifndef TULMORA_DIALOGS_RECORD_RECORD_FORM_H
#define TULMORA_DIALOGS_RECORD_RECORD_FORM_H

#include <array>

#include <wx/string.h>

#include "securedb/format/db_string.h"
#include "storage/info_hog.h"
#include "storage/secure_buffer.h"

class CryptDBDocument;
class PasswordStrength;
class RecordFieldCtrl;
class wxButton;
class wxCommandEvent;
class wxSizer;
class wxStaticText;
class wxWindow;

constexpr int kRecordFormFields = 8;

class RecordForm {
 public:
  RecordForm() = default;
  ~RecordForm();
  RecordForm(const RecordForm&) = delete;
  RecordForm& operator=(const RecordForm&) = delete;

  // Builds the labels, the eight field controls (children of dialog) and
  // the layout, added to sizer stretching and expanded. Called once.
  void Create(wxWindow* dialog, wxSizer* sizer, int read_only);

  // Sets the eight labels to the document's field labels (the default label
  // where the database stores none, or for every field without a document)
  // and masks both password fields.
  void SetLabels(CryptDBDocument* document);

  // Puts the texts of the record's cells (opened with the current key) into
  // the controls; a field that is missing, empty or does not open leaves its
  // control as it is.
  void ShowRecordFields(const InfoHog<DBString>& record);

  // Tracking of Previous Password (see above): the values the record had
  // when the dialog opened.
  void StartTracking(const wxString& password, const wxString& previous_password);
  // Stops tracking and wipes the remembered values.
  void StopTracking();
  bool IsTracking() const { return tracking_ != 0; }

  // The value of field i (CR LF turned into LF).
  wxString Value(int i) const;
  // Updates the strength meter (when there is one) with the password.
  void UpdateStrength();

  // Counts the times the form was emptied; a caller that lets events run
  // can tell whether a lock emptied the form meanwhile.
  unsigned ClearCount() const { return clear_count_; }

  RecordFieldCtrl* Control(int i) const { return controls_[static_cast<size_t>(i)]; }
  // Label of field i: the title label for 0, else one of the seven others.
  wxStaticText* Label(int i) const;
  PasswordStrength* Strength() const { return strength_; }
  wxButton* GenerateButton() const { return generate_; }
  bool IsReadOnly() const { return read_only_ != 0; }

  // Handlers: a text change of the Password control, the Generate button.
  void OnFieldChanged(wxCommandEvent& event);
  void OnGeneratePassword(wxCommandEvent& event);

 private:
  friend void ClearRecordFields(RecordForm& form);

  wxWindow* dialog_ = nullptr;
  wxStaticText* title_label_ = nullptr;
  std::array<wxStaticText*, 7> labels_{};
  std::array<RecordFieldCtrl*, kRecordFormFields> controls_{};
  PasswordStrength* strength_ = nullptr;
  wxButton* generate_ = nullptr;
  // As UTF-8, in secret memory.
  SecureBuffer initial_password_;
  SecureBuffer initial_previous_password_;
  int tracking_ = 0;
  int read_only_ = 0;
  unsigned clear_count_ = 0;
};

// Empties all eight controls of the form without change events, forgets
// their last accepted values, refreshes their counters and the strength
// meter.
void ClearRecordFields(RecordForm& form);

#endif  // TULMORA_DIALOGS_RECORD_RECORD_FORM_H
