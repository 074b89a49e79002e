// The local time as the names of kept copies, set-aside journals, upgrade
// backups and index backups carry it: "YYYYMMDD-HHMMSS".
#ifndef TULMORA_STORAGE_LOCAL_TIME_STAMP_H
#define TULMORA_STORAGE_LOCAL_TIME_STAMP_H

#include <ctime>
#include <string>

// when as local time in that form (15 characters); empty when the local
// time cannot be worked out.
std::string LocalTimeStamp(std::time_t when);

#endif  // TULMORA_STORAGE_LOCAL_TIME_STAMP_H
