#include "securedb/format/cell_text_cache.h"

#include <openssl/crypto.h>

#include <cstring>
#include <memory>
#include <new>

#include "securedb/format/db_string.h"
#include "storage/le_int.h"

namespace {

struct Entry {
  std::uint64_t last_use;  // 0 = free
  std::uint32_t sealed_length;
  std::uint32_t text_length;
  unsigned char sealed[kCellSealCapacity];
  unsigned char text[kCellMaxText];
};

constexpr std::uint32_t kWays = 2;
constexpr std::uint32_t kSets = kCellTextCacheEntries / kWays;

struct Cache {
  std::unique_ptr<Entry[]> entries;
  SecureBuffer key;  // the key the entries were opened with
  std::uint64_t clock = 0;

  void Wipe() {
    if (entries) OPENSSL_cleanse(entries.get(), sizeof(Entry) * kCellTextCacheEntries);
    clock = 0;
  }
  ~Cache() {
    Wipe();
    key.Clear(1);
  }
};

Cache& TheCache() {
  static Cache cache;
  return cache;
}

// The sealed length of a cell that may be kept; 0 when it may not.
std::uint32_t SealedLength(const unsigned char* cell) {
  if (cell == nullptr || cell[0] == 0) return 0;
  const std::uint32_t n = GetLE32(cell);
  return n >= kFieldSealTagSize && n < kCellSealLimit ? n : 0;
}

// The set of a seal: its last bytes are a MAC tag (v2) or cipher output
// (v1), so they are spread evenly.
std::uint32_t SetOf(const unsigned char* cell, std::uint32_t n) {
  return GetLE32(cell + 4 + n - 4) % kSets;
}

// The cache's own key against the one a caller opens with (both the
// user's; nothing outside chooses either, so a plain comparison will do).
bool SameKey(const Cache& c, const SecureBuffer& key) {
  return c.key.length() == key.length() && key.length() != 0 &&
         std::memcmp(c.key.data(), key.data(), key.length()) == 0;
}

}  // namespace

bool LookUpCellText(const SecureBuffer& key, const unsigned char* cell, unsigned char* text,
                    std::uint32_t* length) {
  Cache& c = TheCache();
  const std::uint32_t n = SealedLength(cell);
  if (!c.entries || n == 0 || !SameKey(c, key)) return false;
  Entry* set = &c.entries[SetOf(cell, n) * kWays];
  for (std::uint32_t w = 0; w < kWays; ++w) {
    Entry& e = set[w];
    if (e.last_use == 0 || e.sealed_length != n || std::memcmp(e.sealed, cell + 4, n) != 0) continue;
    std::memcpy(text, e.text, e.text_length);
    text[e.text_length] = 0;
    *length = e.text_length;
    e.last_use = ++c.clock;
    return true;
  }
  return false;
}

void RememberCellText(const SecureBuffer& key, const unsigned char* cell, const unsigned char* text,
                      std::uint32_t length) {
  Cache& c = TheCache();
  const std::uint32_t n = SealedLength(cell);
  if (n == 0 || length > kCellMaxText || (length != 0 && text == nullptr) || key.length() == 0) {
    return;
  }
  if (!SameKey(c, key)) {
    c.Wipe();
    if (c.key.Load(key.data(), key.length()) != 1) {
      c.key.Clear(1);
      return;
    }
  }
  if (!c.entries) {
    c.entries.reset(new (std::nothrow) Entry[kCellTextCacheEntries]);
    if (!c.entries) return;
    std::memset(c.entries.get(), 0, sizeof(Entry) * kCellTextCacheEntries);
  }
  Entry* set = &c.entries[SetOf(cell, n) * kWays];
  Entry* target = &set[0];
  for (std::uint32_t w = 0; w < kWays; ++w) {
    if (set[w].last_use < target->last_use) target = &set[w];
  }
  OPENSSL_cleanse(target, sizeof(Entry));
  target->sealed_length = n;
  std::memcpy(target->sealed, cell + 4, n);
  target->text_length = length;
  if (length != 0) std::memcpy(target->text, text, length);
  target->last_use = ++c.clock;
}

bool CellTextCacheHolds(const SecureBuffer& key) {
  const Cache& c = TheCache();
  return c.entries != nullptr && c.clock != 0 && SameKey(c, key);
}

void DropCellTextCache() {
  Cache& c = TheCache();
  c.Wipe();
  c.entries.reset();
  c.key.Clear(1);
}
