#include "output/print/print_job.h"

#include <wx/datetime.h>
#include <wx/filename.h>

#include <algorithm>

#include "securedb/format/current_key.h"
#include "securedb/format/db_config_header.h"
#include "securedb/format/record.h"
#include "securedb/format/record_texts.h"
#include "storage/secure_buffer.h"
#include "storage/stored_text.h"

namespace {

// Records read and opened in one go while a job that lets the events run
// is built (some 10 to 20 ms of work).
constexpr std::size_t kPrintReadGroup = 512;

// The text of a cell under the current key, decoded; empty when the cell is
// empty or does not open.
wxString CellText(const DBString& cell) {
  SecureBuffer text;
  if (cell.GetText(text) != kCellHasText || text.length() == 0) return wxString();
  return DecodeStoredText(reinterpret_cast<const char*>(text.data()), text.length());
}

}  // namespace

void WipeText(wxString& text) {
  for (wxString::iterator it = text.begin(); it != text.end(); ++it) *it = ' ';
  text.clear();
}

PrintLine::~PrintLine() { WipeText(text); }

PrintJobRow::~PrintJobRow() {
  for (wxString& field : fields) WipeText(field);
}

wxString FoldCrLf(const wxString& text) {
  wxString folded(text);
  FoldCrLfInPlace(folded);
  return folded;
}

void FoldCrLfInPlace(wxString& text) {
  if (text.find("\r\n") == wxString::npos) return;
  // Moved down in the text's own buffer, so no copy of it is left behind.
  wxString::iterator out = text.begin();
  for (wxString::iterator in = text.begin(); in != text.end(); ++in) {
    if (*in == '\r' && in + 1 != text.end() && *(in + 1) == '\n') continue;
    *out = *in;
    ++out;
  }
  const size_t length = static_cast<size_t>(out - text.begin());
  for (; out != text.end(); ++out) *out = ' ';
  text.Truncate(length);
}

wxString PrintJobTitle(const DBConfigHeader* config, const wxString& database_path) {
  wxString title;
  if (config != nullptr) {
    title = CellText(config->print_document_name);
    if (title.empty()) title = CellText(config->check_cell);
  }
  if (title.empty()) title = wxFileName(database_path).GetFullName();
  if (config != nullptr) {
    wxString custom = CellText(config->custom_header);
    if (!custom.empty()) {
      custom.Replace("$NAME", title);
      custom.Replace("$name", title);
      title = custom;
    }
  }
  return title;
}

wxString PrintJobInfo(int n, const PrintSettings& settings, const wxString& search_text) {
  wxString info = wxString::Format(n == 1 ? "%d record" : "%d records", n);
  if (settings.records == kPrintSearchResults && !search_text.empty()) {
    info << ", search \"" << search_text << "\"";
  } else if (settings.records == kPrintSelectedRecords) {
    info << ", selected";
  }
  info << (settings.PrintsPasswords() ? ", PASSWORDS ARE PRINTED" : ", passwords not printed");
  return info;
}

int BuildPrintJobFromSource(const PrintJobSource& source, PrintJob& job,
                            const PrintSettings& settings) {
  job.settings = settings;
  job.stopped = false;
  job.rows.clear();
  for (int i = 0; i < 8; ++i) job.labels[i] = source.labels[i];

  std::vector<wxString> chosen;
  const bool filtered = settings.records != kPrintAllRecords;
  if (filtered) {
    chosen = source.chosen_titles;
    // Exact code-unit order, for the binary search below.
    std::sort(chosen.begin(), chosen.end(),
              [](const wxString& a, const wxString& b) { return a.compare(b) < 0; });
  }

  if (source.store != nullptr && !source.addresses.empty()) {
    // Only the printed fields are opened, and the title for a records
    // choice.
    unsigned fields = 1;
    std::uint64_t wanted = 0;
    for (unsigned f = 0; f < 8; ++f) {
      if (settings.fields[f] != 0 || (f == 0 && filtered)) {
        fields = f + 1;
        wanted |= std::uint64_t{1} << f;
      }
    }
    const SecureBuffer& key = source.key != nullptr ? *source.key : CurrentDatabaseKey();
    // Read in groups, so that the events can run between them.
    const std::size_t group = job.run_events ? kPrintReadGroup : source.addresses.size();
    RecordTexts texts;
    job.rows.reserve(source.addresses.size());
    for (std::size_t start = 0; start < source.addresses.size() && !job.stopped; start += group) {
      if (start > 0 && !job.run_events()) {
        job.stopped = true;
        break;
      }
      texts.Read(source.store, source.addresses.data() + start,
                 std::min(group, source.addresses.size() - start), fields, key, wanted);
      for (long r = 0; r < texts.RowCount(); ++r) {
        if (!texts.RowReads(r) || !texts.IsCellField(r, 0)) continue;
        PrintJobRow row;
        for (unsigned f = 0; f < fields; ++f) {
          if (settings.fields[f] == 0 && !(f == 0 && filtered)) continue;
          const char* text = nullptr;
          std::uint32_t length = 0;
          if (texts.Field(r, f, &text, &length) != kCellHasText || length == 0) continue;
          row.fields[f] = DecodeStoredText(text, length);
          FoldCrLfInPlace(row.fields[f]);
        }
        if (filtered &&
            !std::binary_search(chosen.begin(), chosen.end(), row.fields[0],
                                [](const wxString& a, const wxString& b) { return a.compare(b) < 0; })) {
          continue;
        }
        if (settings.fields[0] == 0) WipeText(row.fields[0]);
        job.rows.push_back(std::move(row));
      }
    }
  }

  job.title = PrintJobTitle(source.config, source.database_path);
  const int n = static_cast<int>(job.rows.size());
  job.info = PrintJobInfo(n, settings, source.search_text);
  job.date = wxDateTime::Now().Format("%Y-%m-%d %H:%M");
  return n;
}
