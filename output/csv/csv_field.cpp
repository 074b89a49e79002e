#include "output/csv/csv_field.h"

#include "storage/file_utils.h"

namespace {

bool IsFormulaCharacter(char c) { return c == '+' || c == '-' || c == '=' || c == '@'; }

// White space the reader trims off a field written without quotes (CR and
// LF cause quoting anyway).
bool IsEndSpace(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

}  // namespace

int ReserveCsvText(UString& text, std::uint64_t extra) {
  const std::uint64_t length = text.length();
  const std::uint64_t need = length + extra;
  if (need > UString::kMaxLength) return 0;
  if (need <= text.capacity()) return 1;
  std::uint64_t room = static_cast<std::uint64_t>(text.capacity()) * 2;
  if (room < need) room = need;
  if (room < 256) room = 256;
  if (room > UString::kMaxLength) room = UString::kMaxLength;
  if (!text.Resize(static_cast<std::uint32_t>(room))) return 0;
  return text.Resize(static_cast<std::uint32_t>(length));
}

int CsvFormulaStart(const char* text, std::uint32_t length) {
  if (text == nullptr) return -1;
  std::uint32_t i = 0;
  while (i < length && text[i] == '\'') ++i;
  // A spreadsheet may skip these before a formula; the export keeps them.
  while (i < length && (text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  if (i == length) return -1;
  return IsFormulaCharacter(text[i]) ? static_cast<int>(i) : -1;
}

int CsvFormulaStart(const UString& text) { return CsvFormulaStart(text.c_str(), text.length()); }

void RemoveCsvFormulaGuard(UString& field) {
  if (field.length() > 0 && field[0] == '\'' && CsvFormulaStart(field) > 0) field.Delete(0, 1);
}

void AppendCsvField(UString& out, const char* text, std::uint32_t length, char separator,
                    char strip) {
  if (text == nullptr || length == 0) return;
  if (!ReserveCsvText(out, static_cast<std::uint64_t>(length) * 2 + 3)) return;
  UString work;
  // Room for the worst case (a guard, the quotes and every quote doubled) so
  // the plaintext is never copied into a second buffer while growing.
  if (!work.Resize(length * 2 + 3)) return;
  work.Clear(0);
  for (std::uint32_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (strip != '\0' && c == strip) continue;
    work.AppendChar(c);
  }
  if (CsvFormulaStart(work) >= 0) work.Insert(0, "'", 1);
  bool quote = work.length() > 0 && (IsEndSpace(work[0]) || IsEndSpace(work[work.length() - 1]));
  for (std::uint32_t i = 0; i < work.length() && !quote; ++i) {
    const char c = work[i];
    quote = c == separator || c == '"' || c == '\n' || c == '\r' || c == '\t';
  }
  if (quote) {
    out.AppendChar('"');
    for (std::uint32_t i = 0; i < work.length(); ++i) {
      if (work[i] == '"') out.AppendChar('"');
      out.AppendChar(work[i]);
    }
    out.AppendChar('"');
  } else {
    out.Append(work);
  }
  WipeString(work);
}

void AppendCsvField(UString& out, const UString& text, char separator, char strip) {
  AppendCsvField(out, text.c_str(), text.length(), separator, strip);
}
