// SmartCardPicker: the panel through which the user chooses a smart card
// (a PKCS#11 token) and one of its certificates.
//
// It lists every certificate of every token present (ListSmartCardSlots),
// marks which rows can be used, chooses a row by itself from the owner's
// hints when asked (ChooseSmartCard), lets the user choose, and, while the
// owner runs its poll timer and the panel is on screen, lists the readers
// again every kSmartCardPollMs and rebuilds the list when anything changed.
// Every rescan, every poll that found a change and every choice or
// deselection by the user sends EVT_SMARTCARD_SELECTION (a wxCommandEvent
// with the picker's id and the picker as object), processed at once through
// the picker's own handler, so that it then travels on to the parents.
//
// No PIN and no login ever happen here: the listing reads public objects
// only. GUI thread only.
#ifndef TULMORA_DIALOGS_SMART_CARD_SMART_CARD_PICKER_H
#define TULMORA_DIALOGS_SMART_CARD_SMART_CARD_PICKER_H

#include <vector>

#include <wx/event.h>
#include <wx/panel.h>
#include <wx/string.h>
#include <wx/timer.h>

#include "dialogs/smart_card/smart_card_rows.h"
#include "securedb/smart_card/smart_card_slot_info.h"
#include "storage/ustring.h"

class wxButton;
class wxListCtrl;
class wxListEvent;
class wxStaticText;

wxDECLARE_EVENT(EVT_SMARTCARD_SELECTION, wxCommandEvent);

// Ids of the picker's children and its timer.
constexpr int kSmartCardListId = 6101;
constexpr int kSmartCardRescanId = 6102;
constexpr int kSmartCardPollTimerId = 6103;
// The owners' poll period.
constexpr int kSmartCardPollMs = 2500;

class SmartCardPicker : public wxPanel {
 public:
  SmartCardPicker(wxWindow* parent, wxWindowID id);
  ~SmartCardPicker() override;

  // Lists the readers again and rebuilds the list; with automatic_choice a
  // row is chosen by ChooseSmartCard when one fits.
  void Rescan(bool automatic_choice);

  // -1 unless a usable row is selected; otherwise copies its slot and its
  // certificate (an empty record for a slot without one) and returns 0.
  int GetSelection(SmartCardSlotInfo& slot, SmartCardCertInfo& cert) const;
  // Label (else model) + " (slot " + FormatSlotId + ")" of the selected
  // usable row, else empty.
  wxString SelectedCardText() const;
  // Whether a usable row is selected.
  bool HasUsableSelection() const;

  // What the owners use directly.
  wxString& ModulePath() { return module_path_; }  // initially the SC_modulePath setting
  SmartCardUserList& Hints() { return hints_; }
  wxTimer& PollTimer() { return poll_timer_; }
  int SelectedRow() const { return selected_row_; }
  const std::vector<SmartCardRow>& Rows() const { return rows_; }
  const std::vector<SmartCardSlotInfo>& Slots() const { return slots_; }

  wxListCtrl* List() const { return list_; }
  wxStaticText* StatusLabel() const { return status_; }
  wxButton* RescanButton() const { return rescan_; }

 private:
  void FillList();
  void RememberSelection();
  void NotifySelectionChanged();
  void SetStatus(const wxString& text, bool warning);

  void OnRescan(wxCommandEvent& event);
  void OnPollTimer(wxTimerEvent& event);
  void OnItemSelected(wxListEvent& event);
  void OnItemDeselected(wxListEvent& event);

  wxListCtrl* list_ = nullptr;
  wxButton* rescan_ = nullptr;
  wxStaticText* status_ = nullptr;
  wxTimer poll_timer_;
  wxString module_path_;
  SmartCardUserList hints_;
  std::vector<SmartCardSlotInfo> slots_;
  std::vector<SmartCardRow> rows_;
  UString signature_;
  int selected_row_ = -1;
  int filling_ = 0;
  // The card to select again after the list is rebuilt.
  bool preferred_valid_ = false;
  CK_SLOT_ID preferred_slot_ = 0;
  UString preferred_cert_id_;

  wxDECLARE_EVENT_TABLE();
};

#endif  // TULMORA_DIALOGS_SMART_CARD_SMART_CARD_PICKER_H
