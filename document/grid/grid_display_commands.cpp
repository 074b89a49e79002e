/*
 * Carries out the Grid Appearance commands on the active document's grid. Each command changes a
 * field of the settings record held in the grid frame's DBDefinition, applies it to the wxGrid or
 * through the frame's painting operations, then writes the record to the database file with the
 * document's own key. RunGridSwitchCommand flips on/off settings, while the colour and font
 * commands show a dialog and then hand the choice to ApplyGridColour or ApplyGridFont. A failed
 * write only prints the command's message to the status output, so the grid and the in-memory
 * record keep the change.
 */
#include "document/grid/grid_display_commands.h"

#include <wx/cmndata.h>
#include <wx/colordlg.h>
#include <wx/fontdlg.h>
#include <wx/grid.h>

#include "appservices/main_window_services.h"
#include "appservices/settings_save.h"
#include "document/document_settings.h"
#include "document/grid/crypt_db_grid.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_definition.h"
#include "storage/gx_config.h"
#include "storage/program_message.h"

namespace {

// A document without a grid frame counts as no document: every command here needs the frame's grid
// and definition.
CryptDBDocument* ActiveDocumentOrSay() {
  CryptDBDocument* document = GetActiveDocument();
  if (document == nullptr || document->grid_frame == nullptr) {
    ProgramMessage(nullptr, "No database is currently open\n", " ", " ");
    return nullptr;
  }
  return document;
}

// Reports only a failure, as the message plus a newline in the status window; nothing is undone.
void WriteOrReport(DBDefinition& d, bool written, const char* message) {
  if (!written) StatusOut() << message << "\n";
  (void)d;
}

// CurrentKeyGuard makes d.key the current key for the scope of this call, so the settings record
// is written with this database's key and not with another open document's.
bool WriteRecord(DBDefinition& d) {
  CurrentKeyGuard key(d.key);
  return d.config.Write(d.DataFile());
}

// Turns physical pixels into DIP against a 96 DPI baseline, rounded to the nearest whole. For
// example, 150 px at 144 DPI gives 150 * 96 / 144 + 0.5 = 100.5, which becomes 100. A DPI of 0 or
// less is taken as 96.
int DipWidth(wxWindow* w, int pixels) {
  const double dpi = w->GetDPI().x > 0 ? w->GetDPI().x : 96.0;
  return static_cast<int>(pixels * 96.0 / dpi + 0.5);
}

// The stored colour a command reads and writes.
bool StoredColour(const DBConfigHeader& c, int command, wxColour& colour) {
  // False for commands that store no colour; the dialog then opens on its own default.
  switch (command) {
    case kGridLabelBackgroundColourCommand: return c.GetGridLabelBackgroundColour(colour);
    case kGridLabelTextColourCommand: return c.GetGridLabelTextColour(colour);
    case kGridLineColourCommand: return c.GetGridLineColour(colour);
    case kGridBackgroundColourCommand: return c.GetGridBackgroundColour(colour);
    case kGridTextColourCommand: return c.GetGridTextColour(colour);
    case kHyperlinkTextColourCommand: return c.GetHyperlinkColour(colour);
    case kSkipLineColourCommand: return c.GetSkipLineColour(colour);
    default: return false;
  }
}

// Same as StoredColour, for the three font commands.
bool StoredFont(const DBConfigHeader& c, int command, wxFont& font) {
  switch (command) {
    case kGridLabelFontCommand: return c.GetGridLabelFont(font);
    case kGridTextFontCommand: return c.GetGridTextFont(font);
    case kHyperlinkTextFontCommand: return c.GetHyperlinkFont(font);
    default: return false;
  }
}

}  // namespace

// Each toggle treats only the value 1 as on, so any other stored value counts as off and is
// switched to 1. Returns 1 even when the write fails; an unknown command returns 0 and writes
// nothing.
int RunGridSwitchCommand(int command) {
  CryptDBDocument* document = ActiveDocumentOrSay();
  if (document == nullptr) return 0;
  CryptDBGrid* frame = document->grid_frame;
  DBDefinition& d = frame->definition;
  DBConfigHeader& c = d.config;
  wxGrid* grid = frame->grid;
  const char* message = nullptr;
  switch (command) {
    case kViewColumnLabelsCommand:
      if (c.view_labels == 1) {
        // A label size of 0 hides the labels, and showing them again restores the height kept in
        // the definition.
        grid->SetColLabelSize(0);
        c.view_labels = 0;
      } else {
        grid->SetColLabelSize(d.column_label_height);
        c.view_labels = 1;
      }
      message = "Error saving view column labels value";
      break;
    case kViewRowLabelsCommand:
      if (c.view_row_numbers == 1) {
        grid->SetRowLabelSize(0);
        c.view_row_numbers = 0;
      } else {
        // Keeps the current vertical alignment and only centres the row numbers horizontally.
        int h = 0, v = 0;
        grid->GetRowLabelAlignment(&h, &v);
        grid->SetRowLabelAlignment(wxALIGN_CENTRE, v);
        grid->SetRowLabelSize(d.row_label_width);
        c.view_row_numbers = 1;
      }
      message = "Error saving view row numbers value";
      break;
    case kToggleGridLinesCommand:
      if (c.view_grid_lines == 1) {
        grid->EnableGridLines(false);
        c.view_grid_lines = 0;
      } else {
        grid->EnableGridLines(true);
        c.view_grid_lines = 1;
      }
      message = "Error saving view grid line value";
      break;
    case kToggleCellOverflowCommand:
      if (c.cell_overflow == 1) {
        grid->SetDefaultCellFitMode(wxGridFitMode::Clip());
        c.cell_overflow = 0;
      } else {
        grid->SetDefaultCellFitMode(wxGridFitMode::Overflow());
        c.cell_overflow = 1;
      }
      // Changing the default fit mode does not repaint cells already drawn, so the frame forces a
      // repaint.
      frame->ForceRefresh();
      message = "Error saving cell overflow value";
      break;
    case kToggleSkipLinesCommand:
      if (c.view_skip_lines == 1) {
        c.view_skip_lines = 0;
        // Turning shading off repaints every cell with the plain background, which overwrites the
        // alternate-row colour.
        frame->ApplyCellBackground(1);
      } else {
        c.view_skip_lines = 1;
        frame->ApplySkipLines(1);
      }
      message = "Error saving view skip lines value";
      break;
    case kAutoSizeCellsCommand: {
      grid->AutoSizeColumns(true);
      grid->AutoSizeRows(true);
      frame->ForceRefresh();
      c.auto_size = 1;
      // If the database fails the write-access check, the command still counts as run: the grid
      // stays resized and auto_size stays 1 in memory, but nothing is written.
      if (!CheckOpenDatabase(0, 1)) return 1;
      WriteOrReport(d, WriteRecord(d), "Error saving auto size value");
      // Widths are stored in DIP so the same record gives the same widths on screens of other
      // densities. The record is written a second time with them.
      for (int col = 0; col < RecordTable::kColumns; ++col) {
        c.column_widths[col] = DipWidth(grid, grid->GetColSize(col));
      }
      WriteOrReport(d, WriteRecord(d), "Error writing colsize DB config value");
      return 1;
    }
    case kDisableAutoSizeCommand:
      // Only the flag changes; the current column and row sizes stay as they are.
      c.auto_size = 0;
      message = "Error saving auto size value";
      break;
    default:
      return 0;
  }
  WriteOrReport(d, WriteRecord(d), message);
  return 1;
}

// The key guard covers the whole switch because each Write... call writes a part of the settings
// record under the document's key. Returns 0 without a document or frame, or for a command that is
// not a colour command.
int ApplyGridColour(CryptDBDocument* document, int command, const wxColour& colour) {
  if (document == nullptr || document->grid_frame == nullptr) return 0;
  CryptDBGrid* frame = document->grid_frame;
  DBDefinition& d = frame->definition;
  wxGrid* grid = frame->grid;
  gxDatabase* f = d.DataFile();
  CurrentKeyGuard key(d.key);
  bool written = false;
  const char* message = nullptr;
  switch (command) {
    case kGridLabelBackgroundColourCommand:
      grid->SetLabelBackgroundColour(colour);
      frame->ForceRefresh();
      written = d.config.WriteGridLabelBackgroundColour(f, colour);
      message = "Error saving grid label background color value";
      break;
    case kGridLabelTextColourCommand:
      grid->SetLabelTextColour(colour);
      frame->ForceRefresh();
      written = d.config.WriteGridLabelTextColour(f, colour);
      message = "Error saving grid label text color value";
      break;
    case kGridLineColourCommand:
      grid->SetGridLineColour(colour);
      frame->ForceRefresh();
      written = d.config.WriteGridLineColour(f, colour);
      message = "Error saving grid line color value";
      break;
    case kGridBackgroundColourCommand:
      // The new background first covers every cell; ApplySkipLines then puts the alternate-row
      // shading back over it.
      frame->SetAllCellsBackground(colour, 1);
      frame->ApplySkipLines(1);
      written = d.config.WriteGridBackgroundColour(f, colour);
      message = "Error saving grid background color value";
      break;
    case kGridTextColourCommand:
      frame->ApplyTextColour(colour, 1);
      written = d.config.WriteGridTextColour(f, colour);
      message = "Error saving grid text color value";
      break;
    case kHyperlinkTextColourCommand:
      frame->ApplyHyperlinkColour(colour, 1);
      written = d.config.WriteHyperlinkColour(f, colour);
      message = "Error saving hyperlink color value";
      break;
    case kSkipLineColourCommand:
      // Choosing a skip line colour also turns shading on in memory before the rows are shaded.
      d.config.view_skip_lines = 1;
      frame->ShadeAlternateRows(colour, 1);
      written = d.config.WriteSkipLineColour(f, colour);
      message = "Error saving skip line color value";
      break;
    default:
      return 0;
  }
  WriteOrReport(d, written, message);
  return 1;
}

// Works like ApplyGridColour for the three font commands.
int ApplyGridFont(CryptDBDocument* document, int command, const wxFont& font) {
  if (document == nullptr || document->grid_frame == nullptr) return 0;
  CryptDBGrid* frame = document->grid_frame;
  DBDefinition& d = frame->definition;
  gxDatabase* f = d.DataFile();
  CurrentKeyGuard key(d.key);
  bool written = false;
  const char* message = nullptr;
  switch (command) {
    case kGridLabelFontCommand:
      frame->grid->SetLabelFont(font);
      frame->ForceRefresh();
      written = d.config.WriteGridLabelFont(f, font);
      message = "Error saving grid label font value";
      break;
    case kGridTextFontCommand:
      frame->ApplyTextFont(font, 1);
      written = d.config.WriteGridTextFont(f, font);
      message = "Error saving grid text font value";
      break;
    case kHyperlinkTextFontCommand:
      frame->ApplyHyperlinkFont(font, 1);
      written = d.config.WriteHyperlinkFont(f, font);
      message = "Error saving hyperlink font value";
      break;
    default:
      return 0;
  }
  WriteOrReport(d, written, message);
  return 1;
}

// The dialog opens with the program's custom colours and, when one is stored, the command's
// current colour.
int RunGridColourCommand(int command, wxWindow* parent) {
  CryptDBDocument* document = ActiveDocumentOrSay();
  if (document == nullptr) return 0;
  wxColourData data;
  data.SetChooseFull(true);
  for (int i = 0; i < kCustomColourCount; ++i) data.SetCustomColour(i, CustomColour(i));
  wxColour stored;
  if (StoredColour(document->grid_frame->definition.config, command, stored)) data.SetColour(stored);
  wxColourDialog dialog(parent, &data);
  // The automatic lock may close the document while the dialog is open;
  // then the command ends with no change.
  const DocumentWatch watch(document);
  if (dialog.ShowModal() != wxID_OK) return 0;
  // watch.Get() gives null once the document has closed, so the pointer taken before the dialog is
  // not used after it.
  document = watch.Get();
  if (document == nullptr) return 0;
  ApplyGridColour(document, command, dialog.GetColourData().GetColour());
  // Custom colours are saved only when a colour was applied, never after a cancel or a closed
  // document.
  SaveCustomColours(dialog.GetColourData());
  return 1;
}

int RunGridFontCommand(int command, wxWindow* parent) {
  CryptDBDocument* document = ActiveDocumentOrSay();
  if (document == nullptr) return 0;
  wxFontData data;
  wxFont stored;
  // The initial font is only set when the record stores one. Symbol fonts and effects are turned
  // off in the dialog.
  if (StoredFont(document->grid_frame->definition.config, command, stored)) data.SetInitialFont(stored);
  data.SetAllowSymbols(false);
  data.EnableEffects(false);
  wxFontDialog dialog(parent, data);
  const DocumentWatch watch(document);
  if (dialog.ShowModal() != wxID_OK) return 0;
  document = watch.Get();
  if (document == nullptr) return 0;
  ApplyGridFont(document, command, dialog.GetFontData().GetChosenFont());
  return 1;
}

// The program's in-memory custom colours are always updated from the dialog, all of them. The
// configuration file gets only the valid colours, and only when it exists and loads (Load returns
// 1); otherwise it is left alone. Always returns 1.
int SaveCustomColours(const wxColourData& data) {
  const UString path = ConfigurationFilePath();
  gxConfig config;
  const bool file = !path.IsEmpty() && config.Load(path.c_str()) == 1;
  // Kept only in a settings file that can be read; a write that fails is
  // told once.
  SettingsWrite write(path);
  for (int n = 0; n < kCustomColourCount; ++n) {
    const wxColour colour = data.GetCustomColour(n);
    SetCustomColour(n, colour);
    if (!file || !colour.IsOk()) continue;
    const wxString base = wxString::Format("custom_colors%d", n);
    write.SetInt((base + "_red").utf8_str().data(), colour.Red());
    write.SetInt((base + "_green").utf8_str().data(), colour.Green());
    write.SetInt((base + "_blue").utf8_str().data(), colour.Blue());
  }
  return 1;
}
