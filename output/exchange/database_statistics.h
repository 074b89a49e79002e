// The statistics report of an open database: its display and print
// settings as the settings record stores them, the block layout of its data
// file and the tree header of its title index. Each report is one text that
// starts with an empty line and ends every line with LF; the View Database
// Stats command writes the three, in this order, into the status window.
// They only read.
#ifndef TULMORA_OUTPUT_EXCHANGE_DATABASE_STATISTICS_H
#define TULMORA_OUTPUT_EXCHANGE_DATABASE_STATISTICS_H

#include <string>

#include "securedb/format/db_config_header.h"
#include "storage/gx_database.h"
#include "storage/gx_object_database.h"

class wxFont;

// Appends the description of a font: face name (or "No-Name"), point size,
// family, style, weight, "Underlined" when underlined, and the process-wide
// default font encoding + " Encoding", separated by ", ".
void DescribeFont(const wxFont& font, std::string& out);

// "----- Database configuration -----" and "----- Print configuration -----"
// with their lines. The document name and the custom header and footer are
// opened with the current key, which must be the database's.
std::string DatabaseConfigurationReport(const DBConfigHeader& settings);

// "----- Data file statistics -----" and the data file's header values.
std::string DataFileStatisticsReport(gxDatabase* data);

// "----- Index file statistics -----" and the title index's tree header.
std::string IndexFileStatisticsReport(gxObjectDatabase* pair);

#endif  // TULMORA_OUTPUT_EXCHANGE_DATABASE_STATISTICS_H
