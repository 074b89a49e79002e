#include "document/search/record_search.h"

#include <wx/app.h>

#include <cstring>
#include <memory>

#include "appservices/command_hold.h"
#include "appservices/long_operation.h"
#include "appservices/main_window_services.h"
#include "document/grid/crypt_db_grid.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_definition.h"
#include "storage/text_compare.h"

namespace {

constexpr char kSearchingLine[] = "Searching for all strings...\n";
constexpr char kNoObjectLine[] = "No object found...\n";

// The needle opened once for a whole walk.
struct OpenNeedle {
  SecureBuffer text;
  bool ok = false;  // the cell opened (an empty cell opens to the empty text)
};

OpenNeedle Open(const DBString& needle) {
  OpenNeedle n;
  n.ok = needle.GetText(n.text) != kCellOpenFailed;
  return n;
}

const char* Chars(const SecureBuffer& b) {
  return b.length() > 0 ? reinterpret_cast<const char*>(b.data()) : "";
}

// True when the opened cell text holds the needle, ASCII case ignored.
bool Contains(const SecureBuffer& text, const OpenNeedle& needle) {
  if (!needle.ok || needle.text.length() == 0 || text.length() < needle.text.length()) return false;
  return CaseFindText(Chars(text), Chars(needle.text), 0, text.length(), needle.text.length()) >= 0;
}

// Status lines of one stretch of the walk, written in one go before the
// event loop runs (appending line by line to the status window would cost
// more than the search).
class PendingLines {
 public:
  void Add(const char* line) { lines_ += line; }
  void Flush() {
    if (lines_.empty()) return;
    StatusOut() << lines_;
    lines_.clear();
  }

 private:
  wxString lines_;
};

// The test of one record (its index key, and for fields 1 to 7 the record
// read at the key's address). True on a match.
bool Matches(const InfoHogKey<DBString>& key, const InfoHog<DBString>* record, int field,
             const DBString& needle_cell, const OpenNeedle& needle, int mode,
             PendingLines& lines) {
  if (field == 0) {
    if (mode == kSearchWholeField) return key.Cell().Compare(needle_cell) == 0;
    SecureBuffer title;
    if (key.Cell().GetText(title) == kCellOpenFailed) return false;
    return Contains(title, needle);
  }
  if (record == nullptr) return false;
  const unsigned i = static_cast<unsigned>(field);
  if (mode == kSearchSubstring) lines.Add(kSearchingLine);
  if (!record->IsCellField(i)) {
    if (mode == kSearchSubstring) lines.Add(kNoObjectLine);
    return false;
  }
  DBString cell;
  record->GetCell(i, cell);
  SecureBuffer text;
  const int opened = cell.GetText(text);
  cell.Clear();
  if (opened == kCellOpenFailed) return false;
  if (mode == kSearchSubstring) return Contains(text, needle);
  if (!needle.ok || text.length() != needle.text.length()) return false;
  return text.length() == 0 || std::memcmp(text.data(), needle.text.data(), text.length()) == 0;
}

void Append(const InfoHogKey<DBString>& key, int& counter, RecordAddressList& list) {
  list.addresses.AddToTail(LEInt64(key.ObjectAddress()));
  ++counter;
}

}  // namespace

void MatchRecordField(const InfoHogKey<DBString>& key, int field, gxObjectDatabase* database,
                      const DBString& needle, int& counter, int mode, RecordAddressList& list) {
  if (field < 0 || field > 7) return;
  const OpenNeedle open = Open(needle);
  PendingLines lines;
  std::unique_ptr<InfoHog<DBString>> record;
  if (field != 0) {
    record.reset(new InfoHog<DBString>(database, 8));
    if (record->Read(key.ObjectAddress()) != 0) return;
  }
  if (Matches(key, record.get(), field, needle, open, mode, lines)) Append(key, counter, list);
  lines.Flush();
  if (record) record->ClearFields();
}

unsigned SearchAllRecords(gxBtree* index, int field, gxObjectDatabase* database,
                          const DBString& needle, int mode, RecordAddressList& list,
                          const RecordSearchGuard& guard) {
  list.Clear();
  int count = 0;
  if (index == nullptr || database == nullptr || field < 0 || field > 7) return 0;
  std::unique_ptr<CommandHold> hold;
  if (guard.hold_id != nullptr) hold.reset(new CommandHold(guard.hold_id));
  // The walk lets events run: the database's commands wait for it.
  LongOperationScope busy(guard.hold_id, "The search");
  if (guard.key != nullptr) SetCurrentDatabaseKey(*guard.key);
  const OpenNeedle open = Open(needle);
  PendingLines lines;
  InfoHogKey<DBString> key;
  InfoHogKey<DBString> compare;
  InfoHog<DBString> record(database, 8);
  unsigned walked = 0;
  int found = index->FindFirst(key, 1);
  while (found == 1) {
    if (++walked % kSearchYieldInterval == 0 && wxTheApp != nullptr) {
      // Let the event loop run; then the walk goes on with its own key, or
      // stops when its document is to be closed.
      lines.Flush();
      wxYieldIfNeeded();
      if (hold && hold->ClosePending()) break;
      if (guard.key != nullptr) SetCurrentDatabaseKey(*guard.key);
    }
    if (record.Read(key.ObjectAddress()) != 0) break;
    if (Matches(key, field == 0 ? nullptr : &record, field, needle, open, mode, lines)) {
      Append(key, count, list);
    }
    found = index->FindNext(key, compare);
  }
  lines.Flush();
  record.ClearFields();
  return static_cast<unsigned>(count);
}

unsigned SearchDocumentRecords(CryptDBDocument* document, int field, const wxString& text,
                               int mode) {
  gxObjectDatabase* db = document != nullptr ? document->Database() : nullptr;
  gxBtree* index = db != nullptr ? db->Index(0) : nullptr;
  if (index == nullptr) return 0;
  const SecureBuffer& key = document->grid_frame->definition.key;
  CurrentKeyGuard key_scope(key);
  SetCellCompareIgnoreCase(true);
  index->ReSync(1);
  DBString needle;
  {
    const wxScopedCharBuffer utf8 = text.utf8_str();
    needle.SetString(utf8.data(), static_cast<std::uint32_t>(utf8.length()));
    wxSecureZeroMemory(const_cast<char*>(utf8.data()), utf8.length());
  }
  RecordSearchGuard guard;
  guard.hold_id = document->HoldId();
  guard.key = &key;
  const unsigned count =
      SearchAllRecords(index, field, db, needle, mode, document->display_list, guard);
  needle.Clear();
  return count;
}
