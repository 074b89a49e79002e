#include "securedb/format/cell_text_cache.h"

#include <openssl/crypto.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "securedb/format/db_string.h"
#include "storage/le_int.h"
#include "storage/secret_memory.h"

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

// The entries are secret pages of their own: fresh memory the system hands
// over zeroed, so an entry reads free (last_use 0) without a fill, only the
// pages of entries written are ever backed, and none of them reaches a core
// file. The slots ever written are listed, so that wiping touches only them.
constexpr std::size_t kEntriesBytes = std::size_t{kCellTextCacheEntries} * sizeof(Entry);

struct EntriesFree {
  void operator()(Entry* e) const { UnmapSecretPages(e, MappedSize()); }
  static std::size_t MappedSize() {
    static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return (kEntriesBytes + page - 1) / page * page;
  }
};

struct Cache {
  std::unique_ptr<Entry, EntriesFree> entries;
  std::vector<std::uint16_t> written;  // slots written since the last wipe
  SecureBuffer key;  // the key the entries were opened with
  std::uint64_t clock = 0;

  void Wipe() {
    if (entries) {
      for (std::uint16_t slot : written) OPENSSL_cleanse(&entries.get()[slot], sizeof(Entry));
    }
    written.clear();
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
  Entry* set = &c.entries.get()[SetOf(cell, n) * kWays];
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
    std::size_t mapped = 0;
    c.entries.reset(static_cast<Entry*>(MapSecretPages(kEntriesBytes, &mapped)));
    if (!c.entries) return;
    c.written.reserve(kCellTextCacheEntries);
  }
  const std::uint32_t first = SetOf(cell, n) * kWays;
  Entry* set = &c.entries.get()[first];
  std::uint32_t way = 0;
  for (std::uint32_t w = 0; w < kWays; ++w) {
    if (set[w].last_use < set[way].last_use) way = w;
  }
  Entry* target = &set[way];
  if (target->last_use == 0) c.written.push_back(static_cast<std::uint16_t>(first + way));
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
