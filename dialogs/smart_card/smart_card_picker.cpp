/*
 * A panel that lists smart card certificates in a single-selection report list and tracks which
 * row the user has chosen. Rescan and OnPollTimer both list the slots through ListSmartCardSlots,
 * store the slots and their signature, and call FillList. FillList rebuilds the rows and selects
 * again the remembered slot and cert ID. When asked, or when nothing is selected after a change,
 * ChooseSmartCard picks a row. filling_ is raised around selections made by code so that the list
 * event handlers ignore them. Rescans, polls that found a change, and user choices all end in
 * NotifySelectionChanged. The constructor never starts the poll timer.
 */
#include "dialogs/smart_card/smart_card_picker.h"

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <algorithm>

#include "appservices/app_settings.h"
#include "appservices/busy_cursor.h"
#include "appservices/icons/icon_bundles.h"
#include "appservices/theme.h"
#include "securedb/smart_card/smart_card_cert_id.h"
#include "securedb/smart_card/smart_card_list.h"
#include "storage/stored_text.h"

wxDEFINE_EVENT(EVT_SMARTCARD_SELECTION, wxCommandEvent);

wxBEGIN_EVENT_TABLE(SmartCardPicker, wxPanel)
  EVT_BUTTON(kSmartCardRescanId, SmartCardPicker::OnRescan)
  EVT_TIMER(kSmartCardPollTimerId, SmartCardPicker::OnPollTimer)
  EVT_LIST_ITEM_SELECTED(kSmartCardListId, SmartCardPicker::OnItemSelected)
  EVT_LIST_ITEM_DESELECTED(kSmartCardListId, SmartCardPicker::OnItemDeselected)
wxEND_EVENT_TABLE()

namespace {

struct Column {
  const char* title;
  int width_dip;
};
// Default widths in DIPs for the five columns; their order matches SmartCardColumnText's column
// numbers 0 to 4.
constexpr Column kColumns[] = {
    {"Card", 130}, {"Slot", 90}, {"Cert ID", 70}, {"Key", 80}, {"Status", 150},
};
// Room beside a column's heading: the header button's padding on both sides.
constexpr int kHeadingMarginDip = 24;

// Turns a stored UString's bytes into a wxString through DecodeStoredText, the same way
// smart_card_rows.cpp does.
wxString Text(const UString& s) { return DecodeStoredText(s.c_str(), s.length()); }

}  // namespace

SmartCardPicker::SmartCardPicker(wxWindow* parent, wxWindowID id)
    : wxPanel(parent, id, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      poll_timer_(this, kSmartCardPollTimerId) {
  // Without app settings the module path stays empty until the owner sets it through ModulePath.
  if (AppSettings* settings = TheAppSettings()) module_path_ = Text(settings->SC_modulePath);

  auto* sizer = new wxBoxSizer(wxVERTICAL);
  list_ = new wxListCtrl(this, kSmartCardListId, wxDefaultPosition, wxSize(-1, FromDIP(110)),
                         wxLC_REPORT | wxLC_SINGLE_SEL, wxDefaultValidator, "listCtrl");
  for (size_t i = 0; i < sizeof kColumns / sizeof kColumns[0]; ++i) {
    // At least as wide as its heading (measured bold, as themes draw
    // headings): with larger text a short column would cut it ("Cert I").
    int heading = 0;
    const wxFont bold = list_->GetFont().Bold();
    list_->GetTextExtent(kColumns[i].title, &heading, nullptr, nullptr, nullptr, &bold);
    // For example, "Cert ID" gets max(FromDIP(70), its bold text width plus FromDIP(24)).
    heading += FromDIP(kHeadingMarginDip);
    list_->AppendColumn(kColumns[i].title, wxLIST_FORMAT_LEFT,
                        std::max(FromDIP(kColumns[i].width_dip), heading));
  }
  sizer->Add(list_, 1, wxEXPAND);

  auto* row = new wxBoxSizer(wxHORIZONTAL);
  status_ = MakeSecondaryLabel(this, wxEmptyString, 0);
  row->Add(status_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(8));
  rescan_ = new wxButton(this, kSmartCardRescanId, "Rescan", wxDefaultPosition, wxDefaultSize, 0,
                         wxDefaultValidator, "button");
  rescan_->SetBitmap(GetSvgIconBundle("rescan", 16), wxLEFT);
  row->Add(rescan_, 0, wxALIGN_CENTER_VERTICAL);
  sizer->Add(row, 0, wxEXPAND | wxTOP, FromDIP(6));
  SetSizer(sizer);
}

// The timer is a member that sends its ticks to this panel, so it is stopped before the panel goes
// away.
SmartCardPicker::~SmartCardPicker() { poll_timer_.Stop(); }

void SmartCardPicker::SetStatus(const wxString& text, bool warning) {
  status_->SetLabel(text);
  status_->SetForegroundColour(warning ? WarningTextColour() : SecondaryTextColour());
  status_->Refresh();
}

// The busy cursor lives only in the inner block, so it is restored before Layout and the selection
// event.
void SmartCardPicker::Rescan(bool automatic_choice) {
  {
    BusyCursor busy;
    std::vector<SmartCardSlotInfo> fresh;
    UString error;
    const UString path(module_path_);
    const int rc = ListSmartCardSlots(path.c_str(), fresh, error);
    // The signature and slots are replaced even when the listing failed, so the next poll compares
    // against this result.
    signature_ = SmartCardListSignature(fresh);
    slots_.swap(fresh);
    FillList();
    // A listing error is shown as a warning and no automatic choice is tried.
    if (rc != 0) {
      SetStatus(wxString::FromUTF8(error.c_str(), error.length()), true);
    } else if (automatic_choice) {
      wxString reason;
      const int chosen = ChooseSmartCard(slots_, rows_, hints_, reason);
      if (chosen >= 0) {
        // Keeps OnItemSelected from treating this selection as the user's; selected_row_ and the
        // preference are set here instead.
        filling_ = 1;
        list_->SetItemState(chosen, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                            wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        list_->EnsureVisible(chosen);
        filling_ = 0;
        selected_row_ = chosen;
        RememberSelection();
        SetStatus(reason, false);
      } else {
        SetStatus(reason, true);
      }
    }
  }
  Layout();
  // Sent even when nothing is selected, so owners can disable whatever needs a card.
  NotifySelectionChanged();
}

// Every rebuild first drops the selection (selected_row_ becomes -1). Only the remembered slot and
// cert ID can bring it back.
void SmartCardPicker::FillList() {
  BuildSmartCardRows(slots_, hints_, rows_);
  filling_ = 1;
  list_->DeleteAllItems();
  selected_row_ = -1;
  for (size_t i = 0; i < rows_.size(); ++i) {
    const SmartCardRow& row = rows_[i];
    const long item = list_->InsertItem(static_cast<long>(i), SmartCardColumnText(slots_, row, 0));
    for (int column = 1; column < 5; ++column) {
      list_->SetItem(item, column, SmartCardColumnText(slots_, row, column));
    }
    // Rows that cannot be used, or whose key size fits no user, are greyed but still listed.
    if (!row.usable || !row.matches_user) list_->SetItemTextColour(item, SecondaryTextColour());
  }
  // Only usable rows with a certificate can be selected again. If several rows have the same slot
  // and cert ID, the loop does not stop, so selected_row_ ends on the last one.
  if (preferred_valid_) {
    for (size_t i = 0; i < rows_.size(); ++i) {
      const SmartCardRow& row = rows_[i];
      if (!row.usable || row.cert_index < 0) continue;
      const SmartCardSlotInfo& slot = slots_[static_cast<size_t>(row.slot_index)];
      if (slot.slot_id != preferred_slot_) continue;
      if (!(slot.certs[static_cast<size_t>(row.cert_index)].object_id == preferred_cert_id_)) continue;
      list_->SetItemState(static_cast<long>(i), wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
      selected_row_ = static_cast<int>(i);
    }
  }
  filling_ = 0;
  // When a remembered row was selected again, the status label keeps its earlier text.
  if (rows_.empty()) {
    SetStatus("No smart card found. Insert a card, it is found automatically.", true);
  } else if (selected_row_ < 0) {
    SetStatus("Choose the card", false);
  }
}

// The preference is cleared first, so an out-of-range row or a slot without a certificate leaves
// nothing to select again.
void SmartCardPicker::RememberSelection() {
  preferred_valid_ = false;
  preferred_cert_id_ = UString();
  if (selected_row_ < 0 || selected_row_ >= static_cast<int>(rows_.size())) return;
  const SmartCardRow& row = rows_[static_cast<size_t>(selected_row_)];
  if (row.cert_index < 0) return;
  const SmartCardSlotInfo& slot = slots_[static_cast<size_t>(row.slot_index)];
  preferred_valid_ = true;
  preferred_slot_ = slot.slot_id;
  preferred_cert_id_ = slot.certs[static_cast<size_t>(row.cert_index)].object_id;
}

// Processed synchronously through the panel's own handler; as a command event it then goes on to
// the parent windows.
void SmartCardPicker::NotifySelectionChanged() {
  wxCommandEvent event(EVT_SMARTCARD_SELECTION, GetId());
  event.SetEventObject(this);
  GetEventHandler()->ProcessEvent(event);
}

bool SmartCardPicker::HasUsableSelection() const {
  return selected_row_ >= 0 && selected_row_ < static_cast<int>(rows_.size()) &&
         rows_[static_cast<size_t>(selected_row_)].usable;
}

// Copies the slot and certificate out, so the caller's values stay valid after the next rebuild
// replaces slots_.
int SmartCardPicker::GetSelection(SmartCardSlotInfo& slot, SmartCardCertInfo& cert) const {
  if (!HasUsableSelection()) return -1;
  const SmartCardRow& row = rows_[static_cast<size_t>(selected_row_)];
  slot = slots_[static_cast<size_t>(row.slot_index)];
  cert = row.cert_index >= 0 ? slot.certs[static_cast<size_t>(row.cert_index)] : SmartCardCertInfo();
  return 0;
}

wxString SmartCardPicker::SelectedCardText() const {
  if (!HasUsableSelection()) return wxString();
  const SmartCardSlotInfo& slot =
      slots_[static_cast<size_t>(rows_[static_cast<size_t>(selected_row_)].slot_index)];
  return SmartCardCardText(slot) + " (slot " + Text(FormatSlotId(slot.slot_id)) + ")";
}

// An automatic choice is made only when nothing is selected, so a rescan does not replace the
// user's choice; FillList selects that choice again anyway.
void SmartCardPicker::OnRescan(wxCommandEvent&) { Rescan(selected_row_ < 0); }

// Runs silently. A hidden panel or a failed listing leaves the list untouched, and an unchanged
// signature means no rebuild and no event.
void SmartCardPicker::OnPollTimer(wxTimerEvent&) {
  if (!IsShownOnScreen()) return;
  std::vector<SmartCardSlotInfo> fresh;
  UString error;
  const UString path(module_path_);
  if (ListSmartCardSlots(path.c_str(), fresh, error) != 0) return;
  UString signature = SmartCardListSignature(fresh);
  if (signature == signature_) return;

  // Decided before FillList, because FillList resets selected_row_. Even then, ChooseSmartCard
  // runs only if FillList could not select the remembered card again.
  const bool automatic = rows_.empty() || selected_row_ < 0;
  signature_ = signature;
  slots_.swap(fresh);
  FillList();
  if (automatic && selected_row_ < 0) {
    wxString reason;
    const int chosen = ChooseSmartCard(slots_, rows_, hints_, reason);
    if (chosen >= 0) {
      filling_ = 1;
      // Unlike Rescan, this selects without setting focus or scrolling, since the change came from
      // the card and not from the user.
      list_->SetItemState(chosen, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
      filling_ = 0;
      selected_row_ = chosen;
      RememberSelection();
    }
    // With no rows, FillList's "No smart card found" text is left in place.
    if (!rows_.empty()) SetStatus(reason, chosen < 0);
  }
  Layout();
  NotifySelectionChanged();
}

// An unusable row is deselected at once under filling_, so the deselect handler stays quiet and no
// row counts as chosen.
void SmartCardPicker::OnItemSelected(wxListEvent& event) {
  if (filling_) return;
  const long index = event.GetIndex();
  if (index < 0 || index >= static_cast<long>(rows_.size())) return;
  const SmartCardRow& row = rows_[static_cast<size_t>(index)];
  if (row.usable) {
    selected_row_ = static_cast<int>(index);
    RememberSelection();
    if (row.matches_user) {
      SetStatus(wxEmptyString, false);
    } else {
      SetStatus("The key size of this card matches no smart card user of this database", true);
    }
  } else {
    filling_ = 1;
    list_->SetItemState(index, 0, wxLIST_STATE_SELECTED);
    filling_ = 0;
    SetStatus("This card cannot be used: " + row.status, true);
    selected_row_ = -1;
  }
  NotifySelectionChanged();
}

// A user's deselection also forgets the preference, so the next rebuild does not select the card
// again.
void SmartCardPicker::OnItemDeselected(wxListEvent&) {
  if (filling_) return;
  selected_row_ = -1;
  preferred_valid_ = false;
  preferred_cert_id_ = UString();
  NotifySelectionChanged();
}
