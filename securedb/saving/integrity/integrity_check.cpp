/*
 * Checks an open database by reading it, in three ways. CheckDatabaseIntegrity compares a freshly
 * computed database MAC with the one in the v2 header. It then compares the sorted addresses of
 * the live records, taken from the data-file walk, with the sorted addresses that index 0 lists,
 * and finally checks the index header's key count. CheckIndexConsistency starts from the addresses
 * the index lists and looks each record's title back up. CompareIndexToData starts from the data
 * file's blocks instead and looks each record up in the chosen index.
 */
#include "securedb/saving/integrity/integrity_check.h"

#include <string>

#include <openssl/crypto.h>

#include "securedb/saving/integrity/address_list.h"
#include "securedb/format/current_key.h"
#include "securedb/saving/integrity/database_mac.h"
#include "securedb/saving/integrity/index_walk.h"
#include "securedb/format/v2_header.h"
#include "storage/gx_btree.h"
#include "storage/gx_database.h"
#include "storage/gx_dlist.h"
#include "storage/gx_persistent.h"
#include "storage/info_hog_key.h"
#include "storage/storage_constants.h"

namespace {

using Record = InfoHog<DBString>;
using RecordKey = InfoHogKey<DBString>;

constexpr char kFailedPrefix[] = "The database integrity check failed: ";

}  // namespace

int CollectAddressCallback(void* address_list, std::int64_t, std::int64_t object_address,
                           const unsigned char*, std::uint32_t) {
  auto* list = static_cast<AddressList*>(address_list);
  return list != nullptr && list->Add(object_address) ? 0 : -1;
}

int CheckDatabaseIntegrity(gxObjectDatabase* store, const SecureBuffer& key_blob,
                           UString& message) {
  gxDatabase* data = store != nullptr ? store->DataFile() : nullptr;
  V2Header header;
  if (data == nullptr || !data->IsOpen() || ReadV2Header(data, header) != 0 ||
      !header.HasMagic()) {
    message = "The database is not a v2 database";
    return -1;
  }
  unsigned char mac[kDatabaseMacSize];
  if (ComputeDatabaseMAC(data, key_blob, mac, message) != 0) return -1;
  // CRYPTO_memcmp takes the same time wherever the bytes differ, and the computed MAC is wiped
  // before either branch returns, so no copy of it outlives the comparison.
  const bool mac_matches = CRYPTO_memcmp(mac, header.database_mac, kDatabaseMacSize) == 0;
  OPENSSL_cleanse(mac, sizeof(mac));
  if (!mac_matches) {
    message = kFailedPrefix;
    message << "the database MAC does not match. "
            << "The file may have been changed or tampered with outside this program.";
    // The result 1 means the check was made and failed, unlike -1, which means it could not be
    // made.
    return 1;
  }

  AddressList records;
  UString walk_message;
  // A separate message is used so that a walk ending without one, such as the callback's -1 when
  // the list cannot grow, gets the fallback text instead of whatever ComputeDatabaseMAC left.
  if (ForEachDatabaseObject(data, CollectAddressCallback, &records, walk_message) != 0) {
    message = walk_message.length() > 0 ? walk_message
                                        : UString("Cannot list the records of the database");
    return -1;
  }

  gxBtree* tree = store->Index(0);
  AddressList listed;
  if (tree != nullptr) tree->ReSync(1);
  if (tree == nullptr || WalkIndex(tree, tree->Root(), listed, 0) != 0) {
    message = kFailedPrefix;
    message << "the index file cannot be read";
    return 1;
  }

  // Sorting both lists makes the comparison independent of file order versus tree walk order.
  records.Sort();
  listed.Sort();
  if (!records.Equals(listed)) {
    message = kFailedPrefix;
    message << "the index file does not match the data file. "
            << "Entries may have been removed or added outside this program.";
    return 1;
  }
  // The stored count sizes what the index is read into: it must be what
  // the tree holds.
  if (static_cast<long long>(tree->NumKeys()) != static_cast<long long>(listed.Count())) {
    message = IndexKeyCountText(tree->NumKeys(), listed.Count());
    return 1;
  }
  return 0;
}

UString IndexKeyCountText(long long stored, long long held) {
  UString text(kFailedPrefix);
  text << "the index file's header counts " << std::to_string(stored).c_str()
       << " entries, but its tree holds " << std::to_string(held).c_str()
       << ". The index is damaged.";
  return text;
}

int CheckIndexConsistency(gxObjectDatabase* store, const SecureBuffer& key, long& checked,
                          long& mismatches) {
  checked = 0;
  mismatches = 0;
  CurrentKeyGuard guard(key, true);
  gxBtree* tree = store != nullptr ? store->Index(0) : nullptr;
  if (!guard.ok() || tree == nullptr) return -1;
  tree->SyncHeader(tree->HeaderAddress(), 1);
  gxDList<LEInt64> addresses;
  UString message;
  if (CollectIndexAddresses(store, addresses, message) != 0) return -1;

  for (auto* n = addresses.head; n != nullptr; n = n->next) {
    const std::int64_t address = n->data.Get();
    Record record(store, 1);
    // Skipped records are counted neither in checked nor in mismatches.
    if (record.Read(address) != 0 || record.FieldCount() == 0 || !record.IsCellField(0)) continue;
    RecordKey found;
    RecordKey compare;
    // The search key carries address 0 and class 0, so only the title selects the entry. Find's
    // returned key then tells whether that title leads back to this record.
    record.MakeSearchKey(found, 0, 0);
    if (tree->Find(found, compare, 0) != 1 || found.ObjectAddress() != address) ++mismatches;
    ++checked;
  }
  // For example, 5 checked with 1 mismatch gives 0, while an index with no readable cell records
  // gives 1 with both counts 0.
  return mismatches == 0 ? 1 : 0;
}

int CompareIndexToData(const InfoHog<DBString>& record, unsigned index_number) {
  gxObjectDatabase* store = record.GetDatabase();
  gxDatabase* data = record.DataFile();
  gxBtree* tree = record.Index(index_number);
  if (data == nullptr || tree == nullptr) return 0;
  tree->ReSync(1);

  const std::int64_t eof = data->GetEOF();
  const std::int64_t header_size = data->BlockHeaderSize();
  int all_found = 1;
  long found = 0;
  std::int64_t b = data->FindNextBlock(0);
  // A block is looked at only when its whole header starts before the end of file;
  // FindNextCheckWord's 0 for "none left" also ends the loop.
  while (b > 0 && b + header_size < eof) {
    gxBlockHeader header;
    if (data->Read(&header, sizeof(header), b) != 0) return 0;
    const bool checked = header.check_word.Get() == gxCheckWordValue;
    if (checked && header.status.Get() == static_cast<std::uint32_t>(gxNormalBlock)) {
      gxObjectHeader object;
      if (data->Read(&object, sizeof(object), b + header_size) == 0 &&
          object.class_id.Get() == record.ClassId()) {
        Record stored(store, 1);
        stored.SetClassId(record.ClassId());
        if (stored.Read(b + header_size) == 0) {
          RecordKey key;
          RecordKey compare;
          stored.MakeSearchKey(key, stored.ObjectAddress(), stored.ClassId());
          if (tree->Find(key, compare, 0) == 1 && key.ObjectAddress() == stored.ObjectAddress()) {
            ++found;
          } else {
            all_found = 0;
          }
        }
      }
    }
    // The length is read even when the block was not normal, so deleted blocks are stepped over by
    // their own length.
    const std::int64_t length = header.block_length.Get();
    if (checked && length >= header_size) {
      b += length;
    } else {
      // Searching from b + 1 always moves forward. For example, a block at 4096 with a damaged
      // check word continues the search at 4097. A read failure (-1) makes the whole comparison
      // fail.
      b = FindNextCheckWord(data, b + 1, eof);
      if (b < 0) return 0;
    }
  }
  // found equalling NumKeys shows the index holds no keys beyond the records found; a record that
  // fails to read adds to neither count.
  return all_found && found == tree->NumKeys() ? 1 : 0;
}
