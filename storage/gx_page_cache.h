// Page cache of one open block database file.
//
// A gxPageCache sits between a gxDatabase and its operating-system file and
// holds 4,096-byte pages of the file in memory. Page n covers the file bytes
// n * 4096 to n * 4096 + 4095.
//
// Outside a transaction the cache is a write-through read cache: a write goes
// to the file at once and is copied into the pages of the range that happen
// to be cached. Between BeginTransaction and CommitPages / Rollback every
// write stays in memory (dirty pages) and nothing reaches the file. The
// write-ahead journal reads the dirty pages (GetDirtyPages), makes them
// durable in its own file, turns them into committed pages (CommitPages) and
// then writes those to the database file (WriteBack). A page that holds
// committed data and is changed again by the next transaction keeps a saved
// copy of its committed contents, so that a rollback restores them.
//
// Dirty and committed pages are pinned: they are never evicted and do not
// count against the capacity, which limits only the clean pages (kept in a
// recency list, most recently used first).
//
// Spilling: a transaction that has changed gxPageCacheSpillPages pages asks
// its journal to spill them (gxJournal::Spill): the journal writes them as
// page frames of the open transaction, and the cache lets go of their
// memory (to the allocator, where its next pages take it again; the
// write-back gives memory back to the system), remembering where in the
// journal file each one lies. The pages used most recently (a quarter of
// the limit: the file's header, the upper levels of a tree, the page being
// filled) are kept in memory, since the transaction is about to change
// them again; the others go. A spilled
// page is read from there (and held in memory again, still changed in the
// transaction) when it is used; a bulk read lays it over the file's bytes
// like a cached page. A page of the transaction has one frame: once
// spilled, the page keeps its frame's place (FrameOf) for the rest of the
// transaction, and the journal writes it there again when it spills it
// again or commits, so that the journal holds each page the transaction
// writes once. At the commit the spilled pages are part of the
// transaction as the journal holds them, and the write-back copies them
// from the journal into the file; a rollback forgets them. So a large
// transaction holds at most about gxPageCacheSpillPages pages in memory.
// Pages that hold committed data not yet written back are never spilled.
// A spilled page used after its transaction committed, before the
// write-back, is held in memory as a committed page.
//
// The logical size is the file's size as seen through the cache: it grows
// with writes past the end and goes back only by a rollback.
//
// A read of gxPageCacheBulkRead bytes or more is served with one read of the
// file for the whole range, over which the cached pages of the range are
// laid; the pages it passes are not taken into the cache. It gives the same
// bytes as a read page by page.
//
// Pages missed in file order (the third missing page in a row right behind
// the last one loaded, and on; a single object across two pages is no such
// run) are loaded ahead: with the missing page, the pages behind it up to
// gxPageCacheReadAheadPages in all (stopping at a cached page, at the
// logical size, and within a sixteenth of the capacity: a cache of fewer
// than 32 pages reads no more than asked) come in with one read
// of the file, as clean pages. When that read comes up short only the
// missing page is loaded, as without read-ahead; the pages hold the same
// bytes either way.
//
// The start state seen: while the journal waits to write a header (whose
// start fingerprint is the sum of the fingerprints of the file's pages as
// the file holds them, gx_journal.h), the file holds that state, and every
// page the cache reads from the file whole (a page loaded, a run read
// ahead, the file's part of a bulk read) is the start state's page. The
// cache adds up their fingerprints once each (WatchStartState,
// StartStateSeen), so that the header reads only the pages nothing has
// read: a first save that reads the whole data file for its MAC reads it
// once. A write to the file ends the watch (the file no longer holds the
// state); so does a rollback.
//
// The journal that holds the file (if any) is remembered in the cache, so
// that the database file can tell it when it is closed or written outside a
// transaction (gx_database.h).
//
// One thread uses a cache; the cache assumes that no other process writes the
// file while pages are cached.
#ifndef TULMORA_STORAGE_GX_PAGE_CACHE_H
#define TULMORA_STORAGE_GX_PAGE_CACHE_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "storage/file_handle.h"
#include "storage/gx_journal.h"  // gxFingerprint

class gxJournal;

inline constexpr std::size_t gxPageSize = 4096;
// A write-back that lets go of at least this many pages (8 MiB) gives the
// memory they held back to the system.
inline constexpr std::size_t gxPageCacheTrimPages = 2048;
// A transaction that has changed this many pages (16 MiB) spills them.
inline constexpr std::size_t gxPageCacheSpillPages = 4096;
// A spill keeps this part (one in so many) of the limit in memory: the
// pages used most recently.
inline constexpr std::size_t gxPageCacheSpillKeep = 4;
// The spill limit of the caches made from now on (gxPageCacheSpillPages
// unless a test sets fewer, to spill small transactions).
void gxPageCacheSetSpillDefault(std::size_t pages);
// A cache smaller than this many bytes keeps gxPageCacheMinPages clean pages.
inline constexpr std::uint64_t gxPageCacheMinBytes = 65536;
inline constexpr std::size_t gxPageCacheMinPages = 16;
// Reads of at least this many bytes go to the file in one piece.
inline constexpr std::size_t gxPageCacheBulkRead = 65536;
// Most pages loaded by one read when pages are missed in file order.
inline constexpr std::size_t gxPageCacheReadAheadPages = 16;
// Write-back joins at most this many consecutive pages into one file write.
inline constexpr std::size_t gxPageCacheMaxRunPages = 256;

// One cached page of the file.
struct gxCachePage {
  std::uint64_t page_number = 0;
  gxCachePage* prev = nullptr;  // recency list links (clean pages only)
  gxCachePage* next = nullptr;
  // The page as it stood when the open transaction first changed it; kept
  // only for a page that holds committed data.
  std::unique_ptr<unsigned char[]> saved;
  bool dirty = false;      // changed in the open transaction
  bool committed = false;  // committed, not yet written to the file
  // When the page was last used (the cache's count of uses), for the
  // choice of the pages a spill keeps.
  std::uint64_t used = 0;
  unsigned char data[gxPageSize];

  std::uint64_t FileOffset() const { return page_number * gxPageSize; }
};

class gxPageCache {
 public:
  // An empty cache over an open file handle (not owned) whose present size
  // is file_size. cache_bytes / 4096 clean pages may stay cached (16 when
  // cache_bytes is below 65,536).
  gxPageCache(gxFileHandle* file, std::uint64_t file_size, std::uint64_t cache_bytes);
  ~gxPageCache();
  gxPageCache(const gxPageCache&) = delete;
  gxPageCache& operator=(const gxPageCache&) = delete;

  // Opens a transaction: remembers the logical size for a rollback.
  void BeginTransaction();
  // Copies up to count bytes at offset into buf; the count is cut at the
  // logical size. Returns the bytes copied (0 for a negative offset or one at
  // or past the logical size).
  std::size_t Read(void* buf, std::size_t count, std::int64_t offset);
  // As Read, but with one read of the file whatever the count, as a bulk
  // read: the pages it passes are not taken into the cache (for a walk that
  // reads each place once).
  std::size_t ReadThrough(void* buf, std::size_t count, std::int64_t offset);
  // Takes count bytes at offset: into dirty pages in a transaction, else
  // straight to the file (and into any cached page of the range). Returns the
  // bytes taken (0 for a negative offset); outside a transaction the count
  // the file took.
  std::size_t Write(const void* data, std::size_t count, std::int64_t offset);
  // Fills pages with the dirty pages in ascending page-number order.
  void GetDirtyPages(std::vector<const gxCachePage*>& pages) const;
  // Ends the transaction, keeping its changes as committed pages.
  void CommitPages();
  // Ends the transaction and undoes its changes and its growth.
  void Rollback();
  // Writes the committed pages to the file, joining runs of consecutive
  // pages. 0, or 1 when a write came up short (the pages not written stay
  // committed).
  int WriteBack();
  // The cached page, loaded (or zero-filled past the logical size) when
  // missing. Null only when memory runs out.
  gxCachePage* GetPage(std::uint64_t page_number);
  // Drops least recently used clean pages while the clean pages reach the
  // capacity.
  void EvictClean();
  // Puts a page at the front of the recency list / takes it out of it.
  void LinkFront(gxCachePage* page);
  void Unlink(gxCachePage* page);

  bool InTransaction() const { return in_transaction_; }
  std::uint64_t LogicalSize() const { return logical_size_; }
  std::uint64_t TransactionStartSize() const { return start_size_; }
  std::size_t Capacity() const { return capacity_; }
  std::size_t DirtyCount() const { return dirty_count_; }
  std::size_t CommittedCount() const { return committed_count_; }
  std::size_t PinnedCount() const { return pinned_count_; }
  std::size_t CachedPages() const { return pages_.size(); }
  std::size_t CleanPages() const { return pages_.size() - pinned_count_; }
  // The cached page, or null; does not load and does not touch the recency.
  const gxCachePage* FindPage(std::uint64_t page_number) const;
  gxFileHandle* FileHandle() const { return file_; }

  // Spilling (see above). The pages to spill now: changed in the open
  // transaction, not holding committed data, and not among the most
  // recently used (gxPageCacheSpillKeep of the limit stay); by page number.
  void SpillablePages(std::vector<const gxCachePage*>& pages) const;
  // Lets go of the pages spilled: each (page number, offset of its bytes
  // in from, the journal file). Each keeps that place as its frame's for
  // the rest of the transaction.
  void DropSpilledPages(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& spilled,
                        gxFileHandle* from);
  // Whether page n of the open transaction has a frame in the journal
  // (spilled now, or spilled and used since): offset receives where its
  // bytes lie in the journal file.
  bool FrameOf(std::uint64_t n, std::uint64_t& offset) const {
    auto it = framed_.find(n);
    if (it == framed_.end()) return false;
    offset = it->second;
    return true;
  }
  std::size_t FramedCount() const { return framed_.size(); }
  std::size_t SpilledCount() const { return spilled_.size(); }
  // The page numbers of the spilled pages, in no particular order.
  void SpilledPageNumbers(std::vector<std::uint64_t>& pages) const {
    pages.clear();
    for (const auto& entry : spilled_) pages.push_back(entry.first);
  }
  // The changed pages at which the transaction spills (tests set fewer).
  void SetSpillPages(std::size_t n) { spill_pages_ = n; }
  bool SpillDue() const {
    return in_transaction_ && journal_ != nullptr && dirty_count_ >= spill_pages_;
  }

  // The start state seen (see above). WatchStartState begins anew for the
  // file as it holds size bytes now; StopWatching ends it. StartStateSeen:
  // false when no watch runs; else true with the sum of the fingerprints of
  // the pages seen, the size watched, and the runs of pages [first, end)
  // below the size's last page that were not seen, in order.
  void WatchStartState(std::uint64_t size);
  void StopWatching() {
    watching_ = false;
    seen_.clear();
  }
  bool StartStateSeen(gxFingerprint& sum, std::uint64_t& size,
                      std::vector<std::pair<std::uint64_t, std::uint64_t>>& unseen) const;

  // The journal the file is attached to (not owned; null when none).
  gxJournal* Journal() const { return journal_; }
  void SetJournal(gxJournal* journal) { journal_ = journal; }

 private:
  void DropPage(gxCachePage* page);
  gxCachePage* ReadAhead(std::uint64_t page_number);
  std::size_t BulkRead(unsigned char* out, std::size_t count, std::uint64_t at);
  // Adds the pages that got bytes read from the file at at hold whole to
  // the start state seen.
  void SeeFileBytes(const unsigned char* bytes, std::size_t got, std::uint64_t at);
  // Reads spilled page n back into memory, changed in the transaction.
  gxCachePage* LoadSpilled(std::uint64_t n, std::uint64_t offset);
  // Writes the spilled pages of a committed transaction into the file; the
  // ones it could not write are held in memory as committed pages.
  int WriteBackSpilled();

  gxFileHandle* file_;
  std::uint64_t logical_size_;
  std::uint64_t start_size_;
  std::size_t capacity_;
  std::size_t dirty_count_ = 0;
  std::size_t committed_count_ = 0;
  std::size_t pinned_count_ = 0;
  bool in_transaction_ = false;
  std::unordered_map<std::uint64_t, std::unique_ptr<gxCachePage>> pages_;
  std::vector<gxCachePage*> transaction_list_;  // in order of first change
  std::vector<gxCachePage*> commit_list_;
  gxCachePage* lru_head_ = nullptr;  // most recently used clean page
  gxCachePage* lru_tail_ = nullptr;
  gxJournal* journal_ = nullptr;
  // Spilled pages: page number -> offset of its bytes in spill_file_.
  std::unordered_map<std::uint64_t, std::uint64_t> spilled_;
  // Pages of the open transaction that have a frame in spill_file_
  // (spilled ones and spilled ones used since): page number -> offset of
  // the frame's bytes.
  std::unordered_map<std::uint64_t, std::uint64_t> framed_;
  // Uses of pages so far (gxCachePage::used).
  std::uint64_t use_clock_ = 0;
  // The start state seen: the runs of pages seen [first -> end), the sum
  // of their fingerprints, and the file's size when the watch began.
  bool watching_ = false;
  std::map<std::uint64_t, std::uint64_t> seen_;
  gxFingerprint seen_sum_;
  std::uint64_t watched_size_ = 0;
  gxFileHandle* spill_file_ = nullptr;
  std::size_t spill_pages_;
  bool spilling_ = false;
  // The last page loaded from the file, or none, and how many loads in a
  // row each took the page right behind the one before (read-ahead).
  std::uint64_t last_loaded_ = UINT64_MAX;
  unsigned in_order_ = 0;
};

#endif  // TULMORA_STORAGE_GX_PAGE_CACHE_H
