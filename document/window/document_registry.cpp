// The document layer's answer to what the main window asks of the open
// documents (appservices/open_documents.h). Registered by the first document
// window that is built.
#include <wx/filename.h>
#include <wx/grid.h>

#include "appservices/open_documents.h"
#include "document/log/access_event.h"
#include "document/document_settings.h"
#include "document/grid/crypt_db_grid.h"
#include "document/open/open_database_file.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"
#include "securedb/format/key_blob.h"

namespace {

// Matches the window against each listed document by address; null for a window that is no open
// document, so every method below treats an unknown or already closed window as no document.
CryptDBDocument* DocumentOf(const wxWindow* window) {
  for (CryptDBDocument* document : TheOpenDocumentList()) {
    if (static_cast<const wxWindow*>(document) == window) return document;
  }
  return nullptr;
}

class DocumentLayerOpenDocuments : public OpenDocuments {
 public:
  int Count() const override { return static_cast<int>(TheOpenDocumentList().size()); }

  const void* Find(const wxWindow* window) const override {
    CryptDBDocument* document = DocumentOf(window);
    // The document's hold id travels out as an opaque pointer; null means the window is not an
    // open document.
    return document != nullptr ? document->HoldId() : nullptr;
  }

  bool Describe(const wxWindow* window, DocumentStatus* status) const override {
    CryptDBDocument* document = DocumentOf(window);
    // An unknown window or a null status gives false and leaves *status untouched; otherwise
    // status is replaced by a fresh DocumentStatus, so a document without a database reports only
    // defaults beyond has_database.
    if (document == nullptr || status == nullptr) return false;
    DocumentStatus s;
    DBDefinition* d = document->Definition();
    s.has_database = d != nullptr && d->Database() != nullptr;
    if (s.has_database) {
      wxFileName file(wxString::FromUTF8(d->data_file_name.c_str()));
      // The file name without its folder; when the path yields none, for example an empty
      // data_file_name, the window title is used instead.
      s.database_name = file.GetFullName().empty() ? std::string(document->GetTitle().utf8_str())
                                                   : std::string(file.GetFullName().utf8_str());
      s.open_note = std::string(document->open_note.utf8_str());
      s.filled_rows = document->grid_frame->CountFilledRows();
      s.v2_key = IsV2KeyBlob(d->key);
      s.read_only = d->writable == 0;
    }
    *status = s;
    return true;
  }

  bool HasSelectedRow(const wxWindow* window) const override {
    CryptDBDocument* document = DocumentOf(window);
    return document != nullptr && document->GetSelectedRecordRow() >= 0;
  }

  void CloseAll() override {
    // Walks a copy, since closing takes documents out of the live list, and checks each one again
    // because an earlier close may already have removed it.
    const std::vector<CryptDBDocument*> open = TheOpenDocumentList().Documents();
    for (CryptDBDocument* document : open) {
      if (!IsOpenDocument(document)) continue;
      document->Close(true);
      // Closed windows are freed at once, so that their keys are wiped now.
      if (IsOpenDocument(document)) delete document;
    }
  }

  void SealChangedDatabases() override {
    for (CryptDBDocument* document : TheOpenDocumentList()) UpdateDatabaseMac(document);
  }

  void SaveDetailsPaneWidths() override {
    for (CryptDBDocument* document : TheOpenDocumentList()) document->SaveDetailsPaneWidth();
  }

  void ShowDetailsPanes(bool show) override {
    for (CryptDBDocument* document : TheOpenDocumentList()) document->ShowDetailsPane(show);
  }

  int EndCellEdits(bool keep, int* changed = nullptr) override {
    // Returns how many documents ended a cell edit and, through changed, how many of those had
    // typed text: with three open documents, two editing and one of them typed, the result is 2
    // and *changed is 1.
    int ended = 0;
    int differed = 0;
    // A copy again, for the same reason as in CloseAll.
    const std::vector<CryptDBDocument*> open = TheOpenDocumentList().Documents();
    for (CryptDBDocument* document : open) {
      // A save's box lets events run: a document may close meanwhile.
      bool typed = false;
      if (IsOpenDocument(document) && document->EndCellEdit(keep, &typed)) {
        ++ended;
        if (typed) ++differed;
      }
    }
    if (changed != nullptr) *changed = differed;
    return ended;
  }

  void RefreshGrids() override {
    for (CryptDBDocument* document : TheOpenDocumentList()) {
      // Documents that have no grid yet are skipped.
      if (document->grid_frame != nullptr) document->grid_frame->ForceRefresh();
    }
  }
};

}  // namespace

void RegisterDocumentLayer() {
  // One object for the process, so a later window finds it already registered and registers
  // nothing again.
  static DocumentLayerOpenDocuments documents;
  if (&GetOpenDocuments() != &documents) RegisterOpenDocuments(&documents);
  // Record changes log their access events through the documents' writer.
  InstallRecordAccessEventWriter();
}
