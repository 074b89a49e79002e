// Fixed texts of the key schedule and of the MAC domains.
//
// These constants only matter to the system itself: every build that reads
// or writes the same databases and access logs must use exactly these bytes,
// so they are defined here once and must never change. Each text is ASCII;
// its length (without the terminating NUL) is part of the format and is
// checked at compile time. Whether a text is fed with or without its
// terminating zero byte is decided by its user, as noted.
#ifndef TULMORA_SECUREDB_CRYPTO_LABELS_H
#define TULMORA_SECUREDB_CRYPTO_LABELS_H

#include <cstddef>

namespace crypto_labels {

// Length of a text constant without its terminating NUL.
template <std::size_t N>
constexpr std::size_t TextLength(const char (&)[N]) { return N - 1; }

// --- v2 key blob: KBKDF labels of the four sub-keys (fed without NUL) -----
constexpr char kFieldEncryptionLabel[] = "Tulmora v2 field encrypt";
constexpr char kFieldMacLabel[] = "Tulmora field MAC";
constexpr char kKeyCheckLabel[] = "Tulmora key check";
constexpr char kDatabaseMacLabel[] = "Tulmora database MAC";
static_assert(TextLength(kFieldEncryptionLabel) == 24, "field encryption label");
static_assert(TextLength(kFieldMacLabel) == 17, "field MAC label");
static_assert(TextLength(kKeyCheckLabel) == 17, "key check label");
static_assert(TextLength(kDatabaseMacLabel) == 20, "database MAC label");

// --- MAC domain texts (each fed with its terminating zero byte) ----------
// Key check value of the v2 header.
constexpr char kKeyCheckDomain[] = "Tulmora key check value";
// Tag of a v2 field cell.
constexpr char kFieldMacDomain[] = "TLMR-FIELD-V2";
// Database MAC.
constexpr char kDatabaseMacDomain[] = "TLMR-DATABASE-V2";
static_assert(TextLength(kKeyCheckDomain) == 23, "key check domain");
static_assert(TextLength(kFieldMacDomain) == 13, "field MAC domain");
static_assert(TextLength(kDatabaseMacDomain) == 16, "database MAC domain");

// --- In-file log ring ------------------------------------------------------
// KBKDF labels of the ring keys (fed without NUL).
constexpr char kLogRingEncryptionLabel[] = "TLMR log ring crypt";
constexpr char kLogRingMacLabel[] = "TLMR log MAC";
// MAC prefixes of the ring header, entries and slot tags (fed with NUL).
constexpr char kLogRingHeaderPrefix[] = "TLHDR1";
constexpr char kLogRingEntryPrefix[] = "TLENT";
constexpr char kLogRingSlotPrefix[] = "TLSL";
static_assert(TextLength(kLogRingEncryptionLabel) == 19, "ring encryption label");
static_assert(TextLength(kLogRingMacLabel) == 12, "ring MAC label");
static_assert(TextLength(kLogRingHeaderPrefix) == 6, "ring header prefix");
static_assert(TextLength(kLogRingEntryPrefix) == 5, "ring entry prefix");
static_assert(TextLength(kLogRingSlotPrefix) == 4, "ring slot prefix");

// --- Hybrid ML-KEM key blocks: KBKDF-HMAC-SHA384 labels (fed without NUL) --
constexpr char kHybridKekLabel[] = "Tulmora hybrid KEK v1";
constexpr char kHybridMacLabel[] = "Tulmora hybrid MAC key v1";
static_assert(TextLength(kHybridKekLabel) == 21, "hybrid KEK label");
static_assert(TextLength(kHybridMacLabel) == 25, "hybrid MAC label");

// --- Access log file: KBKDF label of the log key (fed without NUL) --------
constexpr char kAccessLogLabel[] = "Tulmora log chain";
static_assert(TextLength(kAccessLogLabel) == 17, "access log label");

// --- Settings record: text sealed in the check cell of a new definition ---
constexpr char kSettingsCheckText[] = "Tulmora database check v2";
static_assert(TextLength(kSettingsCheckText) == 25, "settings check text");

}  // namespace crypto_labels

#endif  // TULMORA_SECUREDB_CRYPTO_LABELS_H
