// SelfDestructDialog: "Self-Destruct Settings", where the user turns a
// database's self-destruct on or off and sets how many failed opens are
// allowed before its records are destroyed. ShowModal returns wxID_OK for
// Save (the caller then reads OnBox and LimitControl: off when the box is
// not ticked, else on with the limit, 1 to 99) and wxID_CANCEL for Cancel,
// Escape or closing the window. GUI thread only.
#ifndef TULMORA_DIALOGS_SECURITY_SELF_DESTRUCT_DIALOG_H
#define TULMORA_DIALOGS_SECURITY_SELF_DESTRUCT_DIALOG_H

#include <wx/dialog.h>

class wxCheckBox;
class wxSpinCtrl;

constexpr int kSelfDestructMinLimit = 1;
constexpr int kSelfDestructMaxLimit = 99;
// The limit offered when self-destruct is off.
constexpr int kSelfDestructOfferedLimit = 5;

class SelfDestructDialog : public wxDialog {
 public:
  // on, limit: the database's current setting.
  SelfDestructDialog(wxWindow* parent, bool on, int limit);
  ~SelfDestructDialog() override;

  wxCheckBox* OnBox() const { return on_box_; }
  wxSpinCtrl* LimitControl() const { return limit_; }

  // The result after wxID_OK.
  bool IsOn() const;
  int Limit() const;

 private:
  void OnToggle(wxCommandEvent& event);

  wxCheckBox* on_box_ = nullptr;
  wxSpinCtrl* limit_ = nullptr;
};

#endif  // TULMORA_DIALOGS_SECURITY_SELF_DESTRUCT_DIALOG_H
