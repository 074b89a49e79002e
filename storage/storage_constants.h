// Numeric constants shared by the storage library and the secure database
// core. Each comes as a stored little-endian object (for comparing with or
// copying into an on-disk field) and, where handy, as a native value.
#ifndef TULMORA_STORAGE_STORAGE_CONSTANTS_H
#define TULMORA_STORAGE_STORAGE_CONSTANTS_H

#include <cstdint>

#include "storage/le_int.h"

// Check word: the first field of every block header of a gxDatabase file and
// the marker field of a user block header (stored as FE FE 00 00).
inline constexpr std::uint32_t gxCheckWordValue = 0xFEFEu;
inline constexpr LEUInt32 gxCheckWord{gxCheckWordValue};

// "No address": the unset object address and the initial class identifier of
// a stored record.
inline constexpr std::int64_t gxNoAddressValue = -1;
inline constexpr LEInt64 gxNoAddress{gxNoAddressValue};

// Version number written into the header of a new gxDatabase file.
inline constexpr std::int64_t gxDatabaseVersionValue = 4630;
inline constexpr LEInt64 gxDatabaseVersion{gxDatabaseVersionValue};

// Version tags of a user block header: first generation, and second
// generation (carried by hybrid user blocks).
inline constexpr std::int32_t gxUserBlockVersion1Value = 2023103;
inline constexpr std::int32_t gxUserBlockVersion2Value = 2026103;
inline constexpr LEInt32 gxUserBlockVersion1{gxUserBlockVersion1Value};
inline constexpr LEInt32 gxUserBlockVersion2{gxUserBlockVersion2Value};

// User authentication kinds of a user block header.
inline constexpr std::int32_t gxAuthRsaKeyValue = 1;
inline constexpr std::int32_t gxAuthSmartCardValue = 2;
inline constexpr std::int32_t gxAuthRsaKeyMlKemValue = 3;
inline constexpr std::int32_t gxAuthSmartCardMlKemValue = 4;
inline constexpr LEInt32 gxAuthRsaKey{gxAuthRsaKeyValue};
inline constexpr LEInt32 gxAuthSmartCard{gxAuthSmartCardValue};
inline constexpr LEInt32 gxAuthRsaKeyMlKem{gxAuthRsaKeyMlKemValue};
inline constexpr LEInt32 gxAuthSmartCardMlKem{gxAuthSmartCardMlKemValue};

// Values of the key wrapping scheme field of a user block header:
//   1 RSA PKCS#1 v1.5 of salt and credential
//   2 RSA-OAEP of salt and credential
//   3 RSA-OAEP of salt and the v2 master key
//   4 hybrid RSA + ML-KEM-1024 payload
inline constexpr std::int32_t gxWrapRsaPkcs1CredentialValue = 1;
inline constexpr std::int32_t gxWrapRsaOaepCredentialValue = 2;
inline constexpr std::int32_t gxWrapRsaOaepMasterKeyValue = 3;
inline constexpr std::int32_t gxWrapHybridValue = 4;
inline constexpr LEInt32 gxWrapRsaPkcs1Credential{gxWrapRsaPkcs1CredentialValue};
inline constexpr LEInt32 gxWrapRsaOaepCredential{gxWrapRsaOaepCredentialValue};
inline constexpr LEInt32 gxWrapRsaOaepMasterKey{gxWrapRsaOaepMasterKeyValue};
inline constexpr LEInt32 gxWrapHybrid{gxWrapHybridValue};

#endif  // TULMORA_STORAGE_STORAGE_CONSTANTS_H
