#include "output/exchange/record_title.h"

#include "storage/secure_buffer.h"

UString RecordTitleText(const InfoHog<DBString>& record) {
  UString title;
  if (record.FieldCount() == 0 || !record.IsCellField(0)) return title;
  SecureBuffer text;
  if (GetRecordFieldText(record, 0, text) == kCellHasText && text.length() > 0) {
    title.SetString(text.chars(), text.length());
  }
  return title;
}
