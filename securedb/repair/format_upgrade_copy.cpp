// Filling the new pair of the format upgrade (CopyDatabaseContents) and the
// record texts by which the old and the new records are compared.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "securedb/saving/integrity/address_list.h"
#include "securedb/crypto/crypto_random.h"
#include "securedb/format/current_key.h"
#include "securedb/saving/integrity/database_mac.h"
#include "securedb/format/db_config_header.h"
#include "securedb/format/db_string.h"
#include "securedb/repair/format_upgrade.h"
#include "securedb/saving/integrity/integrity_check.h"
#include "securedb/users/key_creation.h"
#include "securedb/format/record.h"
#include "securedb/format/static_area.h"
#include "securedb/users/user_block.h"
#include "storage/gx_database_errors.h"
#include "storage/le_int.h"
#include "storage/storage_constants.h"

namespace {

using Record = InfoHog<DBString>;

// Error text for a refused cell or field and for any failed save other than a duplicate entry; it
// also opens the message that lists the clashes.
constexpr char kDuplicateText[] =
    "Error writing a database record, the database may have two entries with the same name";

// Appends the decimal digits without a terminator; 24 bytes hold the 20 digits of the largest
// 64-bit value. For example, 42 appends the two bytes "42".
void AppendNumber(SecureBuffer& out, std::uint64_t n) {
  char digits[24];
  const int len = std::snprintf(digits, sizeof(digits), "%llu", static_cast<unsigned long long>(n));
  out.Append(digits, static_cast<std::uint32_t>(len));
}

// Appends the bytes of text without its terminating zero.
void AppendText(SecureBuffer& out, const char* text) {
  out.Append(text, static_cast<std::uint32_t>(std::strlen(text)));
}

// Gives every user block of a users area image version 2026103, finding the
// blocks of the parsed list again one after the other. 0, or -1 when one
// cannot be found.
int MarkUserBlocksUpgraded(unsigned char* area, const UserBlockList& users) {
  // pos is kept across list nodes, so each parsed block is matched to the next recognised header
  // at or after the end of the previous match.
  std::uint64_t pos = 0;
  for (const UserBlockList::Node* n = users.Head(); n != nullptr; n = n->next) {
    bool found = false;
    // Stops before a header would run past the users area, so the reads at offsets 0, 4, 20 and 24
    // stay inside it.
    while (pos + kUserBlockHeaderSize <= kUsersAreaSize) {
      unsigned char* at = area + pos;
      const std::uint32_t version = GetLE32(at);
      const bool known = version == static_cast<std::uint32_t>(gxUserBlockVersion1Value) ||
                         version == static_cast<std::uint32_t>(gxUserBlockVersion2Value);
      // A header counts only when its version is one of the two known values and its check word
      // matches. Only the version word is overwritten, with the version 2 value in little-endian
      // order.
      if (known && GetLE32(at + 4) == gxCheckWordValue) {
        LEUInt32 upgraded(static_cast<std::uint32_t>(gxUserBlockVersion2Value));
        std::memcpy(at, upgraded.Bytes(), 4);
        // Skips the whole block: the header, the length stored at offset 20, the tag, and the
        // length stored at offset 24. If those two words hold 10 and 5, pos grows by the header
        // size + 10 + the tag size + 5.
        pos += std::uint64_t{kUserBlockHeaderSize} + GetLE32(at + 20) + kUserBlockTagSize +
               GetLE32(at + 24);
        found = true;
        break;
      }
      // With no header at pos, the scan moves ahead by one header size and tries again.
      pos += kUserBlockHeaderSize;
    }
    if (!found) return -1;
  }
  return 0;
}

// The text of field 0 of a record under the current key.
std::string TitleOf(const Record& record) {
  SecureBuffer text;
  GetRecordFieldText(record, 0, text);
  // An empty text gives an empty string without reading chars().
  return std::string(text.length() ? text.chars() : "", text.length());
}

// Titles the target already held when a record was refused.
struct Clash {
  std::string stored;
  std::string refused;
};

// Zero-fills the plaintext titles before the vector drops them.
void WipeClashes(std::vector<Clash>& clashes) {
  for (Clash& c : clashes) {
    std::fill(c.stored.begin(), c.stored.end(), '\0');
    std::fill(c.refused.begin(), c.refused.end(), '\0');
  }
  clashes.clear();
}

UString ClashMessage(const std::vector<Clash>& clashes) {
  UString message(kDuplicateText);
  message << ": ";
  // Names only the first kUpgradeClashesNamed pairs and counts the rest. With 7 clashes and a
  // limit of 5, five pairs are listed, followed by ", and 2 more".
  const std::size_t named = std::min<std::size_t>(clashes.size(), kUpgradeClashesNamed);
  for (std::size_t i = 0; i < named; ++i) {
    if (i > 0) message << ", ";
    message << "\"" << clashes[i].stored << "\" and \"" << clashes[i].refused << "\"";
  }
  if (clashes.size() > named) {
    message << ", and " << static_cast<unsigned long>(clashes.size() - named) << " more";
  }
  return message;
}

// Re-seals the members of one source record into target_record.
int CopyMembers(const Record& source, Record& target, const SecureBuffer& v1_key,
                const SecureBuffer& new_key, UString& error) {
  // A field of exactly kCellSize bytes is taken as a sealed cell and re-encrypted from v1_key to
  // new_key. Any other non-empty field is copied byte for byte, and empty fields are left unset.
  for (unsigned i = 0; i < source.FieldCount(); ++i) {
    const SecureBuffer* field = source.Field(i);
    const std::uint32_t length = field->length();
    if (length == kCellSize) {
      DBString cell;
      cell.SetBytes(field->data());
      if (cell.Reencrypt(v1_key, new_key, error) != 0) return -1;
      if (!target.SetCell(i, cell)) {
        error = kDuplicateText;
        return -1;
      }
    } else if (length > 0 && !target.SetField(i, field->data(), length)) {
      error = kDuplicateText;
      return -1;
    }
  }
  return 0;
}

}  // namespace

// The body is a little-endian field count followed by count entries, each a length and its bytes.
// A count of 2, a cell opening to "ab" and a 3-byte field give "2|0:s2:ab|1:raw3". Raw fields
// contribute only their length. On any failure text is emptied and -1 is returned.
int MakeRecordText(const unsigned char* body, std::uint32_t body_length, const SecureBuffer& key,
                   SecureBuffer& text) {
  text.Clear(1);
  if (body == nullptr || body_length < 4) return -1;
  const std::uint32_t count = GetLE32(body);
  if (count < 1 || count > kMaxDatabaseObjectFields) return -1;
  AppendNumber(text, count);
  std::uint64_t pos = 4;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (pos + 4 > body_length) {
      text.Clear(1);
      return -1;
    }
    const std::uint32_t length = GetLE32(body + pos);
    pos += 4;
    // pos + 4 <= body_length was checked above, so the subtraction cannot wrap.
    if (length > body_length - pos) {
      text.Clear(1);
      return -1;
    }
    AppendText(text, "|");
    AppendNumber(text, i);
    AppendText(text, ":");
    if (length == kCellSize) {
      DBString cell;
      cell.SetBytes(body + pos);
      SecureBuffer opened;
      int code = 0;
      // Only kCellOpenFailed aborts. Any other result uses what was opened, and an empty result is
      // written as "null".
      if (cell.Decrypt(key, code, opened) == kCellOpenFailed) {
        text.Clear(1);
        return -1;
      }
      if (opened.length() == 0) {
        AppendText(text, "null");
      } else {
        AppendText(text, "s");
        AppendNumber(text, opened.length());
        AppendText(text, ":");
        text.Append(opened.data(), opened.length());
      }
    } else {
      AppendText(text, "raw");
      AppendNumber(text, length);
    }
    pos += length;
  }
  // Bytes left after the last field make the body invalid.
  if (pos != body_length) {
    text.Clear(1);
    return -1;
  }
  return 0;
}

// Per-record callback: the two position arguments are unused. Each call appends one text to the
// RecordTextList given as context, in call order. A missing list or key returns -1.
int RecordToText(void* record_text_list, std::int64_t, std::int64_t, const unsigned char* body,
                 std::uint32_t body_length) {
  auto* list = static_cast<RecordTextList*>(record_text_list);
  if (list == nullptr || list->key == nullptr) return -1;
  SecureBuffer text;
  if (MakeRecordText(body, body_length, *list->key, text) != 0) return -1;
  list->texts.push_back(std::move(text));
  return 0;
}

int CopyDatabaseContents(gxObjectDatabase* source, gxObjectDatabase* target,
                         const SecureBuffer& v1_key, SecureBuffer& new_key, UString& error) {
  error.Clear();
  new_key.Clear(1);
  gxDatabase* from = source != nullptr ? source->DataFile() : nullptr;
  gxDatabase* to = target != nullptr ? target->DataFile() : nullptr;
  // The caller's key may be the current key, which changes below.
  SecureBuffer old_key(v1_key);
  // Every failure goes through here, so new_key is always empty when -1 is returned.
  auto fail = [&](const UString& text) {
    error = text;
    new_key.Clear(1);
    return -1;
  };

  // 1. The static area: random bytes, with the source's users area on top.
  SecureBuffer image;
  // Everything in the static area outside the users area stays random in the target; only the
  // users area is copied from the source.
  if (from == nullptr || image.Alloc(kStaticAreaSize) == nullptr) {
    return fail("Error reading the auth area");
  }
  if (RandomBytes(image.data(), static_cast<int>(kStaticAreaSize)) !=
      static_cast<int>(kStaticAreaSize)) {
    return fail("Cannot generate random data");
  }
  unsigned char* area = image.data() + kUsersAreaOffset;
  if (from->Read(area, kUsersAreaSize, StaticFileOffset(*from, kUsersAreaOffset)) != 0) {
    return fail("Error reading the auth area");
  }
  {
    UserBlockList users;
    std::uint32_t used = 0;
    std::int32_t count = 0;
    UString message;
    // The parsed list tells MarkUserBlocksUpgraded how many blocks to find and in what order.
    if (ParseUsersArea(area, kUsersAreaSize, users, used, count, message) != 0) {
      return fail(message);
    }
    if (MarkUserBlocksUpgraded(area, users) != 0) {
      return fail("Cannot find a user block in the auth area");
    }
  }
  if (to == nullptr || to->Write(image.data(), kStaticAreaSize, to->StaticAreaStart()) != 0) {
    return fail("Error writing the static areas");
  }
  // Wipes the users area copy once it has been written.
  image.Clear(1);

  // 2. The v2 header, from the v1 key bytes as the credential.
  UString message;
  // new_key comes out of this step, and the config, records and MAC below are all sealed with it.
  if (CreateV2Header(to, old_key, new_key, message) != 0) return fail(message);

  // 3. The settings record, its cells sealed anew.
  {
    DBConfigHeader config;
    if (!config.Read(from)) return fail("Error reading the database config");
    DBString* cells[kConfigCellCount];
    // The pointers refer into config, so re-encrypting each cell changes config in place before it
    // is written.
    MapConfigStrings(config, cells, kConfigCellCount);
    for (DBString* cell : cells) {
      if (cell->Reencrypt(old_key, new_key, message) != 0) return fail(message);
    }
    if (!config.WriteAndFlush(to, 1)) return fail("Error writing the database config");
  }

  // 4. The records, in the source's file order.
  AddressList addresses;
  // All addresses are collected before any record is read; the records are then read in that
  // order.
  if (ForEachDatabaseObject(from, CollectAddressCallback, &addresses, message) != 0) {
    return fail(message.length() > 0 ? message : UString("Error reading a database record"));
  }
  std::vector<Clash> clashes;
  {
    // Makes new_key current, with case ignored, for the loop; TitleOf and the target's index both
    // work under it.
    CurrentKeyGuard guard(new_key, true);
    if (!guard.ok()) return fail(kDuplicateText);
    for (std::uint32_t a = 0; a < addresses.Count(); ++a) {
      Record stored(source, 1);
      if (!stored.ReadAt(addresses[a])) {
        WipeClashes(clashes);
        return fail("Error reading a database record");
      }
      Record copy(target, stored.FieldCount());
      message.Clear();
      // A copy that could not be given as many fields as the source record counts as a failure.
      if (copy.FieldCount() != stored.FieldCount() ||
          CopyMembers(stored, copy, old_key, new_key, message) != 0) {
        WipeClashes(clashes);
        return fail(message.length() > 0 ? message : UString(kDuplicateText));
      }
      // A refusal leaves 15 in index 0's error slot; clear what an earlier
      // refusal left so that other failures are told apart.
      if (gxBtree* tree = target->Index(0)) tree->SetDatabaseError(gxDBASE_NO_ERROR);
      // A record refused as a duplicate in index 0 is recorded and the loop goes on, so one
      // message can name every clash. Any other save failure ends the copy.
      if (copy.Save(1) == 1) continue;
      if (target->IndexError(0) != gxDBASE_DUPLICATE_ENTRY) {
        WipeClashes(clashes);
        return fail(kDuplicateText);
      }
      // Name both titles: the one the target holds and the refused one.
      Clash clash;
      clash.refused = TitleOf(copy);
      Record held(target, 1);
      // Find looks up the record already holding the refused key. If it is not found or cannot be
      // read, the stored title stays empty.
      if (copy.Find() && held.ReadAt(copy.ObjectAddress())) clash.stored = TitleOf(held);
      clashes.push_back(std::move(clash));
    }
  }
  // Any clash fails the whole copy, but only after every record has been tried.
  if (!clashes.empty()) {
    UString text = ClashMessage(clashes);
    WipeClashes(clashes);
    return fail(text);
  }

  // 5. Flush, then seal the new database.
  if (target->Flush() != 0) {
    // Adds the data file's own error text to the message.
    UString text("Cannot write the upgraded database: ");
    text << target->DataFileErrorMessage();
    return fail(text);
  }
  // The MAC is written last, over the flushed target, with the new key.
  if (WriteDatabaseMAC(to, new_key, message) != 0) return fail(message);
  return 0;
}
