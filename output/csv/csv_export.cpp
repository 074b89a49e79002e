#include "output/csv/csv_export.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "output/csv/csv_field.h"
#include "output/exchange/open_database_target.h"
#include "securedb/format/current_key.h"
#include "securedb/format/record.h"
#include "securedb/format/record_texts.h"
#include "storage/file_utils.h"
#include "storage/folder_entry.h"
#include "storage/info_hog_key.h"
#include "storage/path_helpers.h"

namespace {

constexpr char kSeparator = ',';
// Nothing is stripped: a TAB is kept, inside quotes.
constexpr char kStrip = '\0';
// Records are read and opened in groups (their cells opened in batches
// spread over threads), the events running between the groups when due. A
// group is sized from the last one's time to take about kExportGroupMs, so
// that a slow machine or a busy one does not hold the events back longer
// than a fast one does.
constexpr std::size_t kFirstExportGroup = 512;
constexpr std::size_t kLeastExportGroup = 64;
constexpr std::size_t kMostExportGroup = 16384;
constexpr std::int64_t kExportGroupMs = 15;

// Lines the monitor is given at most between two runs of the events: the
// toolkit lays out what was appended in one go once the events run, some
// 50 microseconds a line, so many lines at once would hold the events back
// as long as a large group does.
constexpr std::size_t kExportLinesPerYield = 256;

// The size of the group after one of size records that took ms.
std::size_t NextExportGroup(std::size_t size, std::int64_t ms) {
  std::size_t next = size * 2;
  if (ms > 0) next = static_cast<std::size_t>(static_cast<double>(size) * kExportGroupMs / ms);
  next = std::min(next, size * 2);  // a fast group may have been luck
  return std::clamp(next, kLeastExportGroup, kMostExportGroup);
}

// Installs the database's key and the index's case mode: the event loop
// may have activated another document in the meantime.
void InstallKey(const CsvExportSource& source) {
  SetCurrentDatabaseKey(*source.key);
  SetCellCompareIgnoreCase(true);
}

// Field i's text as the cell's zero-terminated text gives it; kCellHasText,
// or another result when the field is missing, not one cell, empty or does
// not open.
int FieldText(const InfoHog<DBString>& record, unsigned i, SecureBuffer& text,
              std::uint32_t& length) {
  length = 0;
  if (!record.IsCellField(i)) return kCellOpenFailed;
  const int r = GetRecordFieldText(record, i, text);
  if (r == kCellHasText && text.length() > 0) {
    length = static_cast<std::uint32_t>(strnlen(text.chars(), text.length()));
  }
  return r;
}

template <class BeforeField>
void AppendRecordLine(const InfoHog<DBString>& record, UString& text, SecureBuffer& work,
                      BeforeField before_field) {
  std::uint32_t length = 0;
  before_field();
  FieldText(record, 0, work, length);
  AppendCsvField(text, work.chars(), length, kSeparator, kStrip);
  work.Clear(1);
  for (unsigned i = 1; i < 8; ++i) {
    before_field();
    ReserveCsvText(text, 2);
    text.AppendChar(kSeparator);
    if (FieldText(record, i, work, length) == kCellHasText) {
      AppendCsvField(text, work.chars(), length, kSeparator, kStrip);
    } else {
      text.AppendChar(' ');
    }
    work.Clear(1);
  }
  ReserveCsvText(text, 1);
  text.AppendChar('\n');
}

bool IsBlank(char c) { return c == ' ' || c == '\v' || c == '\f'; }

// Appends the text of a field, up to its first zero byte, as AppendCsvField
// does; a text that none of its steps would change (no TAB, CR, LF, comma or
// double quote, no white space at either end, no formula start) is copied as
// it stands.
void AppendExportField(UString& out, const char* text, std::uint32_t length) {
  length = static_cast<std::uint32_t>(strnlen(text, length));
  if (length == 0) return;
  bool plain = CsvFormulaStart(text, length) < 0 && !IsBlank(text[0]) && !IsBlank(text[length - 1]);
  for (std::uint32_t i = 0; i < length && plain; ++i) {
    const char c = text[i];
    plain = c != '\t' && c != '\r' && c != '\n' && c != kSeparator && c != '"';
  }
  if (!plain) {
    AppendCsvField(out, text, length, kSeparator, kStrip);
    return;
  }
  if (ReserveCsvText(out, length)) out.Append(text, length);
}

// The record line of row: the same bytes AppendRecordLine writes for the
// record read alone.
void AppendTextsLine(const RecordTexts& texts, long row, UString& out) {
  const char* field = nullptr;
  std::uint32_t length = 0;
  if (texts.Field(row, 0, &field, &length) == kCellHasText) AppendExportField(out, field, length);
  for (unsigned i = 1; i < 8; ++i) {
    ReserveCsvText(out, 2);
    out.AppendChar(kSeparator);
    if (texts.Field(row, i, &field, &length) == kCellHasText) {
      AppendExportField(out, field, length);
    } else {
      out.AppendChar(' ');
    }
  }
  ReserveCsvText(out, 1);
  out.AppendChar('\n');
}

// line := "Exported " + count + " out of a " + total + " objects", in the
// line's own buffer.
void SetExportedLine(UString& line, int count, int total) {
  char buffer[80];
  const int n = std::snprintf(buffer, sizeof(buffer), "Exported %d out of a %d objects", count,
                              total);
  line.SetString(buffer, static_cast<std::uint32_t>(n));
}

UString Line(const char* a, const char* b) { return UString(UString(a), b); }

// What is at path, through its folder (folder_entry.h), never followed.
struct Target {
  gxFolder folder;
  std::string name;
  gxEntry there;
  bool reached = false;
};

void LookAtTarget(const char* path, Target& target) {
  target.reached = path != nullptr && target.folder.OpenFolderOf(path, target.name) == 0;
  if (target.reached) target.there = target.folder.Look(target.name);
}

// What keeps the entry from being replaced by the file the program writes,
// in words ("is a named pipe", "is a folder", "belongs to another user",
// ...); empty when nothing, the user's own regular file or the user's own
// symbolic link (the link itself is replaced, what it leads to is never
// written) has the name.
std::string TargetRefusal(const gxEntry& there) {
  if (there.kind == gxEntryKind::kNone || there.kind == gxEntryKind::kOther) return std::string();
  if (there.kind == gxEntryKind::kLink && there.owned) return std::string();
  return gxEntryNotOursText(there);
}

// Refuses a target that something else than the user's own file or link
// holds: the status line and the message say what it is. True when
// refused.
bool RefuseTarget(const char* path, ExchangeHost& host) {
  Target target;
  LookAtTarget(path, target);
  const std::string words = TargetRefusal(target.there);
  if (words.empty()) return false;
  host.StatusLine(Line("Could not write to: ", path));
  UString message("Cannot write to ");
  message << path << ": it " << words.c_str()
          << ". It was left as it was; choose another name.\n";
  host.ShowMessage(message);
  return true;
}

// Takes the user's own file or link at path away, so that a new file can
// be made there. 0, or 1 when it could not be removed.
int ClearTarget(const char* path) {
  Target target;
  LookAtTarget(path, target);
  if (!target.reached) return 0;
  switch (target.there.kind) {
    case gxEntryKind::kNone:
      return 0;
    case gxEntryKind::kLink:
      return target.folder.RemoveLink(target.name) == 0 ? 0 : 1;
    default:
      return target.folder.RemoveFile(target.name) == 0 ? 0 : 1;
  }
}

}  // namespace

int BuildCsvAddressList(const CsvExportSource& source, gxDList<LEInt64>& list,
                        ExchangeHost& host) {
  list.ClearList();
  gxBtree* tree = source.db != nullptr ? source.db->Index(0) : nullptr;
  if (tree == nullptr) return 0;
  InstallKey(source);
  const long limit = static_cast<long>(tree->NumKeys()) + kIndexWalkSlack;
  InfoHogKey<DBString> key, compare;
  std::int64_t last_yield = host.ClockMs();
  int count = 0;
  for (int more = tree->FindFirst(key, 1); more == 1; more = tree->FindNext(key, compare)) {
    if (count > limit) {
      host.ShowMessage(UString("The database index file is damaged, use File/Rebuild index"));
      break;
    }
    LEInt64 address;
    address = key.ObjectAddress();
    list.AddToTail(address);
    ++count;
    // The events run after the first entry (the status bar shows what is
    // going on), then whenever they are due.
    if (count == 1 || host.ClockMs() - last_yield >= kCsvExportYieldMs) {
      host.RunPendingEvents();
      last_yield = host.ClockMs();
      InstallKey(source);
    }
  }
  return count;
}

int PrepareCsvExportList(const CsvExportSource& source, gxDList<LEInt64>& list,
                         ExchangeHost& host) {
  CurrentKeyGuard key_scope(*source.key);
  host.StatusBarText(UString("Building the export list..."));
  int total = 0;
  if (list.head == nullptr) {
    total = BuildCsvAddressList(source, list, host);
  } else {
    for (auto* n = list.head; n != nullptr; n = n->next) ++total;
  }
  host.StatusBarText(UString(" "));
  return total;
}

void AppendCsvExportHeader(const CsvLabels& labels, UString& text) {
  for (const UString& label : labels.text) {
    AppendCsvField(text, label, kSeparator, kStrip);
    ReserveCsvText(text, 1);
    text.AppendChar(kSeparator);
  }
  ReserveCsvText(text, 2);
  text.Append("\n\n", 2);
}

void AppendCsvExportRecord(const InfoHog<DBString>& record, UString& text, ExchangeHost* host) {
  SecureBuffer work;
  AppendRecordLine(record, text, work, [host] {
    if (host != nullptr) host->RunPendingEvents();
  });
}

int WriteCsvExport(const char* path, const CsvExportSource& source, gxDList<LEInt64>& list,
                   int total, const std::vector<UString>& open_databases, ExchangeHost& host) {
  UString reason;
  if (IsOpenDatabaseFile(path, open_databases, reason)) {
    host.StatusLine(Line("Could not write to: ", path));
    reason << "\n";
    host.ShowMessage(reason);
    return -1;
  }
  if (RefuseTarget(path, host)) return -1;
  CurrentKeyGuard key_scope(*source.key);
  host.StatusLine(Line("Exporting database to: ", path));
  UString text;
  AppendCsvExportHeader(source.labels, text);

  host.MonitorReset();
  host.MonitorSetRange(total);
  host.MonitorShow();
  host.MonitorLine(UString("Exporting database..."));
  std::vector<std::int64_t> addresses;
  addresses.reserve(total > 0 ? static_cast<std::size_t>(total) : 0);
  for (auto* n = list.head; n != nullptr; n = n->next) addresses.push_back(n->data.Get());

  // The events run once the monitor shows, then whenever they are due; the
  // monitor's lines and gauge are brought up to date just before.
  host.RunPendingEvents();
  InstallKey(source);
  bool stopped = host.StopRequested();
  std::int64_t last_yield = host.ClockMs();
  std::vector<UString> lines;
  int count = 0;
  const auto show_progress = [&]() {
    if (!lines.empty()) host.MonitorLines(lines.data(), lines.size());
    lines.clear();
    host.MonitorSetValue(count);
  };
  RecordTexts texts;
  std::size_t group = kFirstExportGroup;
  for (std::size_t start = 0, n = 0; start < addresses.size() && !stopped; start += n) {
    n = std::min(group, addresses.size() - start);
    const std::int64_t read_start = host.ClockMs();
    texts.Read(source.db, addresses.data() + start, n, kCsvRecordFields, *source.key);
    group = NextExportGroup(n, host.ClockMs() - read_start);
    for (long row = 0; row < texts.RowCount(); ++row) {
      // A record that cannot be read, or whose title is not one cell, is
      // left out without a line.
      if (!texts.RowReads(row) || !texts.IsCellField(row, 0)) continue;
      AppendTextsLine(texts, row, text);
      ++count;
      lines.emplace_back();
      SetExportedLine(lines.back(), count, total);
      if (lines.size() >= kExportLinesPerYield ||
          host.ClockMs() - last_yield >= kCsvExportYieldMs) {
        show_progress();
        host.RunPendingEvents();
        last_yield = host.ClockMs();
        InstallKey(source);
        if (host.StopRequested()) {
          stopped = true;
          break;
        }
      }
    }
  }
  texts.Clear();
  show_progress();
  if (stopped) {
    WipeString(text);
    host.StatusLine(UString("Export canceled."));
    host.MonitorResetAndHide();
    return -1;
  }

  const int failed = WriteWholeFile(path, text.c_str(), text.length(), reason);
  WipeString(text);
  if (failed) {
    host.StatusLine(Line("Could not write to: ", path));
    host.ShowMessage(reason);
    host.MonitorResetAndHide();
    return -1;
  }
  UString summary("Exported ");
  summary << count << " objects.";
  host.StatusLine(summary);
  host.PauseBeforeClosing();
  host.MonitorLine(UString("Export complete"));
  host.MonitorLine(UString("Closing event monitor..."));
  host.MonitorResetAndHide();
  return count;
}

int WritePaddedField(const char* text, DiskFileB& file, int width, int leading, char fill) {
  if (text == nullptr) text = "";
  for (int i = 0; i < leading; ++i) {
    if (file.Write(&fill, 1) != DiskFileNoError) return file.GetError();
  }
  const std::size_t length = std::strlen(text);
  const std::size_t room = width > 0 ? static_cast<std::size_t>(width) : 0;
  std::size_t written = length;
  if (length > room) written = room > 0 ? room - 1 : 0;
  if (written > 0 && file.Write(text, written) != DiskFileNoError) return file.GetError();
  for (std::size_t i = written; i < room; ++i) {
    if (file.Write(&fill, 1) != DiskFileNoError) return file.GetError();
  }
  return DiskFileNoError;
}

int WriteCsvTemplate(const char* path, const CsvLabels& labels,
                     const std::vector<UString>& open_databases, ExchangeHost& host) {
  UString reason;
  if (IsOpenDatabaseFile(path, open_databases, reason)) {
    host.StatusLine(Line("Could not write to: ", path));
    reason << "\n";
    host.ShowMessage(reason);
    return -1;
  }
  if (RefuseTarget(path, host)) return -1;
  if (ClearTarget(path) != 0) {
    host.ShowMessage(UString("Error overwriting exiting file\n"));
    return -1;
  }
  DiskFileB file;
  file.Create(path);
  host.StatusLine(Line("Creating template file: ", path));
  if (!file.IsOpen()) {
    host.StatusLine(Line("Could not write to: ", path));
    host.ShowMessage(UString("Error opening the template file\n"));
    return -1;
  }
  // The labels are encoded as the export encodes its header, so that a
  // label holding a comma or a double quote reads back as one field.
  UString line;
  for (int i = 0; i < kCsvRecordFields; ++i) {
    if (i > 0) line.AppendChar(',');
    AppendCsvField(line, labels.text[i], kSeparator, kStrip);
  }
  line.AppendChar('\n');
  int error = DiskFileNoError;
  if (file.Write(line.c_str(), line.length()) != DiskFileNoError) error = file.GetError();
  const int closed = file.Close();
  if (error != DiskFileNoError || closed != DiskFileNoError) {
    // A file that does not hold the whole line is not left behind.
    RemoveFile(path);
    host.StatusLine(Line("Could not write to: ", path));
    UString message("Error writing the template file: ");
    message << DiskFileErrorMessage(error != DiskFileNoError ? error : closed) << "\n";
    host.ShowMessage(message);
    return -1;
  }
  host.StatusLine(UString("Finished."));
  return 0;
}
