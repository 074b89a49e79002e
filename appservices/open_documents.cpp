/*
 * Holds the registered OpenDocuments in a file-scope pointer and falls back to a static
 * NoDocuments object. That object's queries answer zero, null or false and its actions do nothing,
 * so GetOpenDocuments always gives a usable reference. EndCellEdits is not overridden there, so
 * its base version reports no editors.
 */
#include "appservices/open_documents.h"

std::string DatabaseStatusText(const DocumentStatus& status) {
  // With read_only set and open_note "Opened", this gives "Read-only: Opened"; otherwise the note
  // is returned unchanged.
  return status.read_only ? "Read-only: " + status.open_note : status.open_note;
}

OpenDocuments::~OpenDocuments() = default;

namespace {

// Answers for a program without documents.
class NoDocuments final : public OpenDocuments {
 public:
  int Count() const override { return 0; }
  const void* Find(const wxWindow*) const override { return nullptr; }
  bool Describe(const wxWindow*, DocumentStatus*) const override { return false; }
  bool HasSelectedRow(const wxWindow*) const override { return false; }
  void CloseAll() override {}
  void SealChangedDatabases() override {}
  void SaveDetailsPaneWidths() override {}
  void ShowDetailsPanes(bool) override {}
  void RefreshGrids() override {}
};

NoDocuments g_no_documents;
OpenDocuments* g_documents = nullptr;

}  // namespace

OpenDocuments* RegisterOpenDocuments(OpenDocuments* documents) {
  OpenDocuments* previous = g_documents;
  g_documents = documents;
  // Returning the previous one lets the caller restore it later.
  return previous;
}

OpenDocuments& GetOpenDocuments() {
  return g_documents != nullptr ? *g_documents : g_no_documents;
}
