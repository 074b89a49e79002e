#include "output/exchange/database_pair_errors.h"

void ReportDatabasePairErrors(const gxObjectDatabase* pair, ExchangeHost& host) {
  if (pair == nullptr) return;
  const char* data = pair->DataFileErrorMessage();
  const char* index = pair->IndexErrorMessage(0);
  host.StatusLine(UString("(1) ", data != nullptr ? data : ""));
  host.StatusLine(UString("(2) ", index != nullptr ? index : ""));
}
