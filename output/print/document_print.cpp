#include "output/print/document_print.h"

#include <wx/app.h>
#include <wx/grid.h>
#include <wx/printdlg.h>
#include <wx/srchctrl.h>

#include <chrono>
#include <functional>
#include <memory>

#include "appservices/app_settings.h"
#include "appservices/command_hold.h"
#include "appservices/long_operation.h"
#include "appservices/settings_save.h"
#include "document/grid/crypt_db_grid.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"
#include "output/print/tlmr_print_dialog.h"
#include "output/print/tlmr_printout.h"
#include "securedb/format/db_definition.h"
#include "storage/stored_text.h"

namespace {

wxGrid* GridOf(CryptDBDocument* document) {
  if (document == nullptr || document->grid_frame == nullptr) return nullptr;
  return document->grid_frame->Grid();
}

bool SearchHasText(CryptDBDocument* document) {
  return document != nullptr && document->search_box != nullptr &&
         !document->search_box->GetValue().empty();
}

wxString SearchText(CryptDBDocument* document) {
  return document != nullptr && document->search_box != nullptr
             ? document->search_box->GetValue()
             : wxString();
}

wxString PrintSettingsFile() {
  const AppSettings* settings = TheAppSettings();
  return settings ? PrintSettingsPath(wxString::FromUTF8(settings->config_path.c_str()))
                  : wxString();
}

// Print previews show decrypted records: they close with their document.
void ClosePreviewsWithTheirDocument() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::function<void(CryptDBDocument*)> before = DocumentHooks().document_closed;
  DocumentHooks().document_closed = [before](CryptDBDocument* document) {
    if (before) before(document);
    ClosePrintPreviews(document->HoldId());
  };
}

}  // namespace

wxString PrintColumnLabel(CryptDBDocument* document, int field) {
  if (field < 0 || field > 7) return wxString();
  if (document != nullptr) {
    if (DBDefinition* definition = document->Definition()) {
      char buffer[400] = {};
      const char* label = definition->config.GetFieldName(field, buffer);
      if (label != nullptr && label[0] != '\0') {
        const wxString text = DecodeStoredText(label);
        if (!text.empty()) return text;
      }
    }
  }
  return DecodeStoredText(DBDefinition::DefaultFieldName(field));
}

std::vector<wxString> CollectPrintRowKeys(CryptDBDocument* document, int records) {
  std::vector<wxString> titles;
  wxGrid* grid = GridOf(document);
  if (grid == nullptr) return titles;
  const int rows = grid->GetNumberRows();
  const auto take = [&](int row) {
    const wxString title = grid->GetCellValue(row, 0);
    if (!title.empty()) titles.push_back(title);
  };
  if (records == kPrintSelectedRecords) {
    const wxArrayInt whole = grid->GetSelectedRows();
    for (int row = 0; row < rows; ++row) {
      if (whole.Index(row) != wxNOT_FOUND || grid->IsInSelection(row, 0)) take(row);
    }
    if (titles.empty()) {
      const int cursor = grid->GetGridCursorRow();
      if (cursor >= 0 && cursor < rows) take(cursor);
    }
    return titles;
  }
  for (int row = 0; row < rows; ++row) {
    if (records == kPrintSearchResults && grid->GetRowSize(row) <= 0) continue;
    take(row);
  }
  return titles;
}

int CountPrintRows(CryptDBDocument* document, int records) {
  return static_cast<int>(CollectPrintRowKeys(document, records).size());
}

wxString DocumentDatabasePath(CryptDBDocument* document) {
  DBDefinition* definition = document ? document->Definition() : nullptr;
  if (definition == nullptr) return wxString();
  return DecodeStoredText(definition->data_file_name.c_str());
}

int BuildPrintJob(CryptDBDocument* document, PrintJob& job, const PrintSettings& settings) {
  PrintJobSource source;
  for (int i = 0; i < 8; ++i) source.labels[i] = PrintColumnLabel(document, i);
  if (settings.records != kPrintAllRecords) {
    source.chosen_titles = CollectPrintRowKeys(document, settings.records);
  }
  if (document != nullptr) {
    document->BuildRecordAddressList();
    for (gxDListNode<LEInt64>* node = document->display_list.addresses.head; node != nullptr;
         node = node->next) {
      source.addresses.push_back(node->data.Get());
    }
    source.store = document->Database();
    if (DBDefinition* definition = document->Definition()) {
      source.config = &definition->config;
      if (definition->key.length() > 0) source.key = &definition->key;
    }
  }
  source.search_text = SearchText(document);
  source.database_path = DocumentDatabasePath(document);
  return BuildPrintJobFromSource(source, job, settings);
}

namespace {

// The events run while a preview's job is built and laid out, every
// kPreviewYieldMs, until the command that made them has ended.
constexpr int kPreviewYieldMs = 25;

struct PreviewEvents {
  CommandHold* hold = nullptr;  // null once the command ended
  std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();

  // now: whether due or not.
  bool Run(bool now_anyway = false) {
    if (hold == nullptr) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now_anyway || now - last >= std::chrono::milliseconds(kPreviewYieldMs)) {
      if (wxTheApp != nullptr) wxTheApp->Yield(true);
      last = std::chrono::steady_clock::now();
    }
    return !hold->ClosePending();
  }
};

bool preparing = false;

}  // namespace

void BuildAndRunPrintJob(wxWindow* parent, CryptDBDocument* document,
                         const PrintSettings& settings, bool preview) {
  // A second print command while one is being prepared (its events run)
  // does nothing.
  if (preparing || document == nullptr) return;
  preparing = true;
  CommandHold hold(document->HoldId());
  // The preview's work lets events run: the database's commands wait.
  LongOperationScope busy(document->HoldId(), preview ? "The print preview" : "The print");
  auto events = std::make_shared<PreviewEvents>();
  events->hold = &hold;
  PrintJob job;
  if (preview) {
    job.run_events = [events] { return events->Run(); };
    job.run_events_now = [events] { return events->Run(true); };
  }
  BuildPrintJob(document, job, settings);
  // A lock or close asked meanwhile ends the work here: it runs once the
  // command lets the document go.
  if (!job.stopped && !hold.ClosePending() && IsOpenDocument(document)) {
    ClosePreviewsWithTheirDocument();
    RunPrintJob(parent, document->print_data, job, preview, document->HoldId());
  }
  events->hold = nullptr;
  preparing = false;
}

PrintSettings StartingPrintSettings(CryptDBDocument* document) {
  PrintSettings settings;
  if (!LoadPrintSettings(PrintSettingsFile(), settings, DocumentDatabasePath(document))) {
    if (DBDefinition* definition = document ? document->Definition() : nullptr) {
      PrintSettingsFromDatabase(settings, definition->config);
    }
  }
  return settings;
}

void RunPrintOptions(wxWindow* parent) {
  CryptDBDocument* document = GetActiveDocument();
  if (document == nullptr) return;
  PrintSettings settings = StartingPrintSettings(document);
  PrintDialogContext context;
  for (int i = 0; i < 8; ++i) context.labels[i] = PrintColumnLabel(document, i);
  if (document->grid_frame != nullptr) context.all_count = document->grid_frame->CountFilledRows();
  context.search_count = CountPrintRows(document, kPrintSearchResults);
  context.selected_count = CountPrintRows(document, kPrintSelectedRecords);
  context.search_has_text = SearchHasText(document);
  auto* dialog = new TLMRPrintDialog(parent, context, settings);
  // The dialog runs a modal loop, in which the automatic lock may close the
  // document: then the command ends with nothing saved or printed.
  const DocumentWatch watch(document);
  const int result = dialog->ShowModal();
  if (result == wxID_CANCEL) {
    dialog->Destroy();
    return;
  }
  dialog->ReadSettings(settings);
  dialog->Destroy();
  document = watch.Get();
  if (document == nullptr || GetActiveDocument() != document) return;
  int system_error = 0;
  if (SavePrintSettings(PrintSettingsFile(), settings, DocumentDatabasePath(document),
                        &system_error) != 0) {
    // Printed all the same; the box lets events run, so the document is
    // looked for again after it.
    TellSettingsNotSaved(system_error,
                         UString(static_cast<const char*>(PrintSettingsFile().utf8_str())));
    document = watch.Get();
    if (document == nullptr || GetActiveDocument() != document) return;
  }
  BuildAndRunPrintJob(parent, document, settings, result == wxID_PREVIEW);
}

void RunQuickPreview(wxWindow* parent) {
  CryptDBDocument* document = GetActiveDocument();
  if (document == nullptr) return;
  PrintSettings settings = StartingPrintSettings(document);
  if (settings.records == kPrintSelectedRecords) settings.records = kPrintAllRecords;
  if (settings.records == kPrintSearchResults && !SearchHasText(document)) {
    settings.records = kPrintAllRecords;
  }
  BuildAndRunPrintJob(parent, document, settings, true);
}

void RunPrinterSetup(wxWindow* parent) {
  CryptDBDocument* document = GetActiveDocument();
  if (document == nullptr) return;
  wxPrintDialogData data(document->print_data);
  wxPrintDialog dialog(parent, &data);
  const DocumentWatch watch(document);
  if (dialog.ShowModal() == wxID_OK && watch.Get() == document) {
    document->print_data = dialog.GetPrintDialogData().GetPrintData();
  }
}
