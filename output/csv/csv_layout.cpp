/*
 * Decides whether a CSV file's first line is a header, and whether that header is this program's
 * own, and builds the message shown for a file laid out otherwise. Each line is split by
 * ParseCsvLine, and every field is compared trimmed and ignoring ASCII case against the database's
 * labels, the default labels and common column names of other programs. ClassifyCsvFirstRow can
 * fill a CsvHeaderNames that CsvLayoutMessage later turns into its finding. Parsed fields are
 * wiped before each function returns.
 */
#include "output/csv/csv_layout.h"

#include <cstring>
#include <vector>

#include "storage/file_utils.h"

namespace {

// Column names other programs commonly give their CSV columns, in lower
// case; with this program's labels they make a first row a header.
const char* const kOtherColumnNames[] = {
    "name",    "url",      "uri",         "group",        "folder",
    "email",   "e-mail",   "website",     "web site",     "note",
    "totp",    "created",  "last modified", "icon",        "tags",
};

// Only ASCII A to Z are folded, so UTF-8 bytes of other letters must match exactly.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The field without white space at its ends, as [begin, end).
void Bounds(const UString& field, std::uint32_t& begin, std::uint32_t& end) {
  begin = 0;
  end = field.length();
  while (begin < end && IsBlank(field[begin])) ++begin;
  while (end > begin && IsBlank(field[end - 1])) --end;
}

// The field is trimmed first, so "  Title " matches "title" (5 = 5 characters). An empty name
// never matches, so a blank field never counts as a column name through an empty label.
bool SameIgnoringCase(const UString& field, const char* name, std::uint32_t name_length) {
  std::uint32_t begin = 0, end = 0;
  Bounds(field, begin, end);
  if (end - begin != name_length || name_length == 0) return false;
  for (std::uint32_t i = 0; i < name_length; ++i) {
    if (Lower(field[begin + i]) != Lower(name[i])) return false;
  }
  return true;
}

bool SameIgnoringCase(const UString& field, const UString& label) {
  return SameIgnoringCase(field, label.c_str(), label.length());
}

// A field counts as a column name if it is any database label, any default label or one of the
// other programs' names.
bool IsColumnName(const UString& field, const CsvLabels& labels, const CsvLabels& defaults) {
  for (int i = 0; i < kCsvRecordFields; ++i) {
    if (SameIgnoringCase(field, labels.text[i]) || SameIgnoringCase(field, defaults.text[i])) {
      return true;
    }
  }
  for (const char* name : kOtherColumnNames) {
    if (SameIgnoringCase(field, name, static_cast<std::uint32_t>(std::strlen(name)))) return true;
  }
  return false;
}

// True when the first width fields are the first labels in record order,
// each the database's label of its field or the default one.
bool LabelsInOrder(const UString* fields, int width, const CsvLabels& labels,
                   const CsvLabels& defaults) {
  // The order is fixed: field i must be label i, so "Title,Username" passes while "Username,Title"
  // fails.
  for (int i = 0; i < width; ++i) {
    if (!SameIgnoringCase(fields[i], labels.text[i]) &&
        !SameIgnoringCase(fields[i], defaults.text[i])) {
      return false;
    }
  }
  return true;
}

// The field a name labels (the database's label or the default one), or -1.
int LabelledField(const UString& name, const CsvLabels& labels, const CsvLabels& defaults) {
  // All database labels are tried before any default, so a database label wins when it equals
  // another field's default label.
  for (int k = 0; k < kCsvRecordFields; ++k) {
    if (SameIgnoringCase(name, labels.text[k])) return k;
  }
  for (int k = 0; k < kCsvRecordFields; ++k) {
    if (SameIgnoringCase(name, defaults.text[k])) return k;
  }
  return -1;
}

// "a", "a and b", "a, b and c".
void AppendList(UString& out, const std::vector<const UString*>& items) {
  // The last pair is joined by " and " and earlier ones by ", ", so three items give "a, b and c".
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out << (i + 1 == items.size() ? " and " : ", ");
    out << *items[i];
  }
}

// What the first line names: "the columns A, B, C; " and what is wrong with
// them.
void AppendHeaderFinding(UString& out, const CsvHeaderNames& header, const CsvLabels& labels) {
  const CsvLabels defaults = DefaultCsvLabels();
  out << "its first line names the columns ";
  for (int i = 0; i < header.count; ++i) {
    if (i > 0) out << ", ";
    out << header.names[i];
  }
  // The count only covers the names that were stored; with a width of 10 and a count of 8 this
  // appends " and 2 more".
  if (header.width > header.count) out << " and " << (header.width - header.count) << " more";
  std::vector<const UString*> others;
  bool named[kCsvRecordFields] = {};
  // This keeps the first field named again; it is reported only when every name is a label.
  int twice = -1;
  for (int i = 0; i < header.count; ++i) {
    const int field = LabelledField(header.names[i], labels, defaults);
    if (field < 0) {
      others.push_back(&header.names[i]);
    } else if (named[field]) {
      if (twice < 0) twice = field;
    } else {
      named[field] = true;
    }
  }
  // Only one finding is given: unknown names come first, then a repeated column, and otherwise the
  // order must be what is wrong.
  if (!others.empty()) {
    out << "; ";
    AppendList(out, others);
    out << (others.size() == 1 ? " is not a label" : " are not labels") << " of this program";
  } else if (twice >= 0) {
    out << "; these are this program's labels, but the " << labels.text[twice]
        << " column is named more than once";
  } else {
    out << "; these are this program's labels, but in another order than the one this program "
           "reads";
  }
}

}  // namespace

CsvFirstRow ClassifyCsvFirstRow(const UString& row, const CsvLabels& labels, int& width,
                                CsvHeaderNames* found) {
  // The width is zeroed and found is cleared so that a line that is not examined leaves no values
  // from an earlier call.
  width = 0;
  if (found != nullptr) *found = CsvHeaderNames();
  UString fields[kCsvRowCapacity];
  int count = 0, unterminated = 0, quoted = 0;
  const int closed =
      ParseCsvLine(row, fields, kCsvRowCapacity, count, unterminated, quoted, 0, &width);
  CsvFirstRow kind = kCsvFirstRowData;
  // Only a line that ParseCsvLine returns 0 for is examined; any other return leaves it a data
  // row.
  if (closed == 0) {
    const CsvLabels defaults = DefaultCsvLabels();
    // count can exceed the array's capacity, so only the fields actually held are checked.
    const int stored = count < kCsvRowCapacity ? count : kCsvRowCapacity;
    int names = 0;
    bool every_named = true;
    for (int i = 0; i < stored; ++i) {
      if (IsColumnName(fields[i], labels, defaults)) {
        ++names;
      } else if (i < width) {
        // A header names every column it has, and holds nothing else: a
        // field that is no column name makes the line a record.
        every_named = false;
      }
    }
    // At least two names are needed, so a one-field line such as "name" stays data, and so does
    // "Title,Password,x" because x names no column.
    if (names >= 2 && every_named) {
      // An own header may not be wider than a record, and it must give the labels in record order.
      const bool own = width <= kCsvRecordFields && LabelsInOrder(fields, width, labels, defaults);
      kind = own ? kCsvFirstRowOwnHeader : kCsvFirstRowOtherHeader;
      if (kind == kCsvFirstRowOtherHeader && found != nullptr) {
        found->width = width;
        // Names are stored trimmed; a blank one stays empty but is still counted.
        for (int i = 0; i < stored && i < width; ++i) {
          std::uint32_t begin = 0, end = 0;
          Bounds(fields[i], begin, end);
          if (end > begin) found->names[i].SetString(fields[i].c_str() + begin, end - begin);
          found->count = i + 1;
        }
      }
    }
  }
  // The fields may hold a data row's secrets, so all of them are wiped, also on the data path.
  for (auto& f : fields) WipeString(f);
  return kind;
}

// This works like the header test, but only this program's labels (database or default) count, not
// other programs' column names.
bool CsvRowNamesLabels(const UString& row, const CsvLabels& labels) {
  UString fields[kCsvRowCapacity];
  int count = 0, unterminated = 0, quoted = 0, width = 0;
  bool names = false;
  if (ParseCsvLine(row, fields, kCsvRowCapacity, count, unterminated, quoted, 0, &width) == 0) {
    const CsvLabels defaults = DefaultCsvLabels();
    const int stored = count < kCsvRowCapacity ? count : kCsvRowCapacity;
    int labelled = 0;
    bool every_named = true;
    for (int i = 0; i < stored; ++i) {
      bool label = false;
      for (int k = 0; k < kCsvRecordFields && !label; ++k) {
        label = SameIgnoringCase(fields[i], labels.text[k]) ||
                SameIgnoringCase(fields[i], defaults.text[k]);
      }
      if (label) {
        ++labelled;
      } else if (i < width) {
        every_named = false;
      }
    }
    names = labelled >= 2 && every_named;
  }
  for (auto& f : fields) WipeString(f);
  return names;
}

// A null header means the file had no other header and its rows are simply too wide; then line
// gives the first such line.
UString CsvLayoutMessage(const CsvHeaderNames* header, int width, unsigned line,
                         const CsvLabels& labels) {
  UString message("The import file is not laid out as this program reads it: ");
  if (header != nullptr) {
    AppendHeaderFinding(message, *header, labels);
    message << ", and its rows have " << width << (width == 1 ? " field.\n" : " fields.\n");
  } else {
    message << "its rows have " << width << " fields (line " << static_cast<int>(line)
            << " is the first), more than the " << kCsvRecordFields << " this program reads.\n";
  }
  message << "The import reads up to " << kCsvRecordFields << " fields a row, in this order: ";
  for (int i = 0; i < kCsvRecordFields; ++i) {
    if (i > 0) message << ", ";
    message << labels.text[i];
  }
  message << ".\nPut the columns in this order, with a first line of these labels, and import the "
             "file again.\nNothing was imported.";
  return message;
}
