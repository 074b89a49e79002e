#include "output/csv/csv_reader.h"

#include <openssl/crypto.h>

#include <cstring>
#include <memory>
#include <new>

#include "storage/file_utils.h"

namespace {

// The line's trailing LF characters, then its trailing CR characters, are
// dropped.
void DropLineEnd(UString& line) {
  std::uint32_t n = line.length();
  while (n > 0 && line[n - 1] == '\n') --n;
  while (n > 0 && line[n - 1] == '\r') --n;
  if (n < line.length()) line.Delete(n, line.length() - n);
}

bool ParsesClosed(const UString& text, int& count, int& quoted) {
  int unterminated = 0;
  return ParseCsvLine(text, nullptr, 0, count, unterminated, quoted) == 0;
}

// Wipes the part of the line buffer that lines were read into, on every way
// out (a cut line may have filled all of it, NUL bytes included).
struct BufferWipe {
  char* buffer;
  std::size_t size;
  std::size_t used = 0;
  void Read(int cut) {
    const std::size_t n = cut ? size : std::strlen(buffer) + 1;
    if (n > used) used = n;
  }
  ~BufferWipe() { OPENSSL_cleanse(buffer, used < size ? used : size); }
};

}  // namespace

int ReadCsvRecord(DiskFileB& file, char* buffer, std::size_t size, int& cut, UString& row,
                  int& quoted) {
  cut = 0;
  quoted = 0;
  WipeString(row);
  if (buffer == nullptr || size == 0) return 0;
  BufferWipe wipe{buffer, size};
  const int got = file.ReadLine(buffer, size, &cut);
  wipe.Read(cut);
  if (!got) return 0;
  if (cut) return 1;
  row.SetString(buffer, static_cast<std::uint32_t>(std::strlen(buffer)));
  DropLineEnd(row);
  int count = 0;
  if (ParsesClosed(row, count, quoted)) return 1;

  // A quoted field runs over the line end: join the lines that follow.
  const std::int64_t after_first = file.Tell();
  UString joined;
  joined = row;
  bool joined_ok = false;
  for (int extra = 0; extra < kCsvJoinMaxLines; ++extra) {
    if (joined.length() > kCsvJoinMaxLength) break;
    int line_cut = 0;
    const int got_line = file.ReadLine(buffer, size, &line_cut);
    wipe.Read(line_cut);
    if (!got_line || line_cut) break;
    UString line(buffer, static_cast<std::uint32_t>(std::strlen(buffer)));
    DropLineEnd(line);
    joined.AppendChar('\n');
    joined.Append(line);
    WipeString(line);
    int join_quoted = 0;
    if (ParsesClosed(joined, count, join_quoted)) {
      joined_ok = count < kCsvRowCapacity;
      break;
    }
  }
  if (joined_ok) {
    row = joined;
    quoted = 1;
  } else {
    // Back to the line after the first: it is read as a row of its own.
    file.Seek(after_first, DiskFileSeekBeg);
    quoted = 0;
  }
  WipeString(joined);
  return 1;
}

int CountCsvImportLines(DiskFileB& file, const CsvLabels& labels, ExchangeHost& host) {
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCsvLineBufferSize]);
  int rows = 0;
  if (buffer) {
    UString row;
    UString fields[kCsvRecordFields];
    int cut = 0, quoted = 0;
    for (;;) {
      host.RunPendingEvents();
      if (!ReadCsvRecord(file, buffer.get(), kCsvLineBufferSize, cut, row, quoted)) break;
      if (cut) continue;
      if (CsvRowFields(row, quoted, labels, fields) == kCsvRowRecord) ++rows;
    }
    for (auto& f : fields) WipeString(f);
    WipeString(row);
  }
  file.Rewind();
  return rows;
}
