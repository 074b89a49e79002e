#include "output/exchange/database_pair_errors.h"

#include "storage/gx_database_errors.h"

void ReportDatabasePairErrors(const gxObjectDatabase* pair, ExchangeHost& host) {
  if (pair == nullptr) return;
  // A file that met no error has nothing to say: a stop for another
  // reason (a record that does not open) writes no line.
  if (pair->DataFileError() != gxDBASE_NO_ERROR) {
    const char* data = pair->DataFileErrorMessage();
    host.StatusLine(UString("(1) ", data != nullptr ? data : ""));
  }
  if (pair->IndexError(0) != gxDBASE_NO_ERROR) {
    const char* index = pair->IndexErrorMessage(0);
    host.StatusLine(UString("(2) ", index != nullptr ? index : ""));
  }
}
