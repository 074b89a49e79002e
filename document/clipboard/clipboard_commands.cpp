#include "document/clipboard/clipboard_commands.h"

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/timer.h>

#include "appservices/main_window_services.h"
#include "document/clipboard/secret_text_data.h"
#include "document/document_settings.h"
#include "document/grid/crypt_db_grid.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"
#include "storage/program_message.h"
#include "storage/secret_string.h"

namespace {

// Opens the system clipboard on the CLIPBOARD selection: copied secrets
// never go to the X11 PRIMARY selection.
bool OpenClipboard() {
  wxTheClipboard->UsePrimarySelection(false);
  return wxTheClipboard->Open();
}

// Empties the open clipboard whoever owns it: the program takes the
// selection with an empty text and then gives it up, so that no owner is
// left (clearing alone only drops what this program put there).
void EmptyOpenClipboard() {
  wxTheClipboard->SetData(new wxTextDataObject(wxString()));
  wxTheClipboard->Clear();
}

void Wipe(wxString& text) { WipeWxString(text); }

}  // namespace

bool CopyToClipboard(const wxString& text) {
  if (!OpenClipboard()) {
    ProgramMessage(nullptr, "Failed to open clipboard\n", " ", " ");
    return false;
  }
  if (!wxTheClipboard->SetData(new SecretTextData(text))) {
    ProgramMessage(nullptr, "Failed to put text on clipboard\n", " ", " ");
    wxTheClipboard->Close();
    return false;
  }
  wxTheClipboard->Close();
  MainWindowServices* window = MainWindow();
  if (window == nullptr) return true;
  AssignSecret(window->PendingCopy(), text);
  int seconds = ClipboardClearSeconds();
  if (seconds > kLongestClipboardClearSeconds) seconds = kLongestClipboardClearSeconds;
  if (seconds > 0) window->ClipboardTimer().StartOnce(seconds * 1000);
  return true;
}

void ClearClipboardIfUnchanged() {
  MainWindowServices* window = MainWindow();
  if (window == nullptr || window->PendingCopy().empty()) return;
  wxString& pending = window->PendingCopy();
  if (OpenClipboard()) {
    if (wxTheClipboard->IsSupported(wxDF_UNICODETEXT) || wxTheClipboard->IsSupported(wxDF_TEXT)) {
      SecretTextData data;
      // Emptied whoever offers it now (a clipboard manager may have taken
      // the copy over): clearing alone would only drop the program's own.
      if (wxTheClipboard->GetData(data) && data.Holds(pending)) EmptyOpenClipboard();
    }
    wxTheClipboard->Close();
  }
  Wipe(pending);
}

void ClearClipboardCommand() {
  if (!OpenClipboard()) {
    ProgramMessage(nullptr, "Failed to open clipboard\n", " ", " ");
    return;
  }
  EmptyOpenClipboard();
  wxTheClipboard->Close();
  if (MainWindowServices* window = MainWindow()) {
    Wipe(window->PendingCopy());
    window->ClipboardTimer().Stop();
  }
}

void CopyCellCommand() {
  // Copying only reads: a read-only database gives its cells too.
  if (!CheckOpenDatabase(1, 0)) return;
  CryptDBDocument* document = GetActiveDocument();
  if (document == nullptr) {
    ProgramMessage(nullptr, "No database is currently open\n", " ", " ");
    return;
  }
  CryptDBGrid* frame = document->grid_frame;
  if (frame == nullptr || frame->grid == nullptr) return;
  frame->RememberCurrentRecord();
  const int row = frame->definition.current_row;
  // A row the filter hides is not copied from: its cell cannot be seen.
  if (row < 0 || row >= frame->grid->GetNumberRows() || !frame->grid->IsRowShown(row)) return;
  wxString text = frame->grid->GetCellValue(row, frame->definition.current_column);
  CopyToClipboard(text);
  Wipe(text);
}

namespace {

// The selected row's cell of column col onto the clipboard; true when
// copied.
bool CopySelectedCell(int col) {
  CryptDBDocument* document = GetActiveDocument();
  if (document == nullptr || document->grid_frame == nullptr || document->grid_frame->grid == nullptr) {
    return false;
  }
  const int row = document->GetSelectedRecordRow();
  if (row < 0) return false;
  wxString text = document->grid_frame->grid->GetCellValue(row, col);
  const bool copied = CopyToClipboard(text);
  Wipe(text);
  return copied;
}

}  // namespace

void CopyUsernameCommand() {
  if (CopySelectedCell(1)) SetStatusField0("Username copied to the clipboard");
}

wxString PasswordCopiedStatusText(int seconds) {
  wxString text = "Password copied to the clipboard";
  if (seconds > 0) text += wxString::Format(", cleared in %d seconds", seconds);
  return text;
}

void CopyPasswordCommand() {
  if (CopySelectedCell(2)) SetStatusField0(PasswordCopiedStatusText(ClipboardClearSeconds()));
}
