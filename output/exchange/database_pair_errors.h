// The error lines of a database pair that an exchange operation writes to
// the status window when a read or write of the pair fails.
#ifndef TULMORA_OUTPUT_EXCHANGE_DATABASE_PAIR_ERRORS_H
#define TULMORA_OUTPUT_EXCHANGE_DATABASE_PAIR_ERRORS_H

#include "output/exchange/exchange_host.h"
#include "storage/gx_object_database.h"

// Status lines "(1) " + the data file's error text and "(2) " + the title
// index's error text, each only when that file holds an error. A null pair
// writes nothing.
void ReportDatabasePairErrors(const gxObjectDatabase* pair, ExchangeHost& host);

#endif  // TULMORA_OUTPUT_EXCHANGE_DATABASE_PAIR_ERRORS_H
