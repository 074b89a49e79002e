#include "storage/gx_page_cache.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <unordered_set>

#include "storage/gx_journal.h"

namespace {

constexpr std::uint64_t kMaxFileOffset = static_cast<std::uint64_t>(INT64_MAX);
constexpr std::uint64_t kMaxPageNumber = kMaxFileOffset / gxPageSize;

bool ByPageNumber(const gxCachePage* a, const gxCachePage* b) {
  return a->page_number < b->page_number;
}

// The pages of the list that are still changed, by page number.
std::vector<gxCachePage*> SortedDirtyPages(const std::vector<gxCachePage*>& list) {
  std::vector<gxCachePage*> dirty;
  for (gxCachePage* page : list) {
    if (page->dirty) dirty.push_back(page);
  }
  std::sort(dirty.begin(), dirty.end(), ByPageNumber);
  return dirty;
}

// Cuts count so that offset + count stays a valid file offset.
std::size_t ClampCount(std::size_t count, std::uint64_t offset) {
  std::uint64_t room = kMaxFileOffset - offset;
  return count > room ? static_cast<std::size_t>(room) : count;
}

// Gives the memory freed in the middle of the heap back to the system.
void ReleaseFreedMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace

namespace {
std::atomic<std::size_t> g_spill_default{gxPageCacheSpillPages};
}  // namespace

void gxPageCacheSetSpillDefault(std::size_t pages) {
  g_spill_default.store(pages > 0 ? pages : gxPageCacheSpillPages);
}

gxPageCache::gxPageCache(gxFileHandle* file, std::uint64_t file_size, std::uint64_t cache_bytes)
    : file_(file),
      logical_size_(file_size),
      start_size_(file_size),
      spill_pages_(g_spill_default.load()) {
  if (cache_bytes < gxPageCacheMinBytes) {
    capacity_ = gxPageCacheMinPages;
  } else {
    std::uint64_t pages = cache_bytes / gxPageSize;
    capacity_ = pages > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(pages);
  }
}

gxPageCache::~gxPageCache() = default;

void gxPageCache::BeginTransaction() {
  start_size_ = logical_size_;
  in_transaction_ = true;
}

const gxCachePage* gxPageCache::FindPage(std::uint64_t page_number) const {
  auto it = pages_.find(page_number);
  return it == pages_.end() ? nullptr : it->second.get();
}

void gxPageCache::LinkFront(gxCachePage* page) {
  if (page == nullptr || page == lru_head_) return;
  page->prev = nullptr;
  page->next = lru_head_;
  if (lru_head_ != nullptr) lru_head_->prev = page;
  lru_head_ = page;
  if (lru_tail_ == nullptr) lru_tail_ = page;
}

void gxPageCache::Unlink(gxCachePage* page) {
  if (page == nullptr) return;
  // A page that is in no list has no links and is not the head.
  if (page->prev == nullptr && page != lru_head_) return;
  if (page->prev != nullptr) {
    page->prev->next = page->next;
  } else {
    lru_head_ = page->next;
  }
  if (page->next != nullptr) {
    page->next->prev = page->prev;
  } else {
    lru_tail_ = page->prev;
  }
  page->prev = nullptr;
  page->next = nullptr;
}

void gxPageCache::DropPage(gxCachePage* page) {
  Unlink(page);
  pages_.erase(page->page_number);  // frees the page
}

void gxPageCache::EvictClean() {
  while (lru_tail_ != nullptr && CleanPages() >= capacity_) DropPage(lru_tail_);
}

gxCachePage* gxPageCache::GetPage(std::uint64_t page_number) {
  auto it = pages_.find(page_number);
  if (it != pages_.end()) {
    gxCachePage* page = it->second.get();
    if (!page->dirty && !page->committed && page != lru_head_) {
      Unlink(page);
      LinkFront(page);
    }
    page->used = ++use_clock_;
    return page;
  }
  if (page_number > kMaxPageNumber) return nullptr;
  if (!spilled_.empty()) {
    auto spilled = spilled_.find(page_number);
    if (spilled != spilled_.end()) return LoadSpilled(page_number, spilled->second);
  }
  const bool next = last_loaded_ != UINT64_MAX && page_number == last_loaded_ + 1;
  in_order_ = next ? in_order_ + 1 : 0;
  if (in_order_ >= 2) {
    if (gxCachePage* page = ReadAhead(page_number)) return page;
  }
  if (CleanPages() >= capacity_) EvictClean();

  std::unique_ptr<gxCachePage> page(new (std::nothrow) gxCachePage);
  if (!page) return nullptr;
  page->page_number = page_number;
  std::uint64_t offset = page->FileOffset();
  std::size_t got = 0;
  if (offset < logical_size_) got = gxFileReadAt(file_, page->data, gxPageSize, offset);
  // Zeros stand only where the file ends: a page the disk failed to give
  // is not cached (a write into it would write those zeros back over what
  // the file holds), and the read or write that wanted it fails with the
  // disk's error.
  if (got < gxPageSize && offset < logical_size_ && gxFileError(file_) != 0) return nullptr;
  if (watching_) SeeFileBytes(page->data, got, offset);
  if (got < gxPageSize) std::memset(page->data + got, 0, gxPageSize - got);

  gxCachePage* raw = page.get();
  raw->used = ++use_clock_;
  pages_.emplace(page_number, std::move(page));
  LinkFront(raw);
  last_loaded_ = page_number;
  return raw;
}

// Loads the missing page and the missing pages right behind it (see the
// header) with one read; the page, or null when there is nothing to read
// ahead or the read comes up short (nothing is cached then).
gxCachePage* gxPageCache::ReadAhead(std::uint64_t page_number) {
  const std::size_t most = std::min(gxPageCacheReadAheadPages, capacity_ / 16);
  std::size_t run = 0;
  while (run < most) {
    const std::uint64_t n = page_number + run;
    if (n > kMaxPageNumber || (n + 1) * gxPageSize > logical_size_ || pages_.count(n) != 0 ||
        spilled_.count(n) != 0) {
      break;
    }
    ++run;
  }
  if (run < 2) return nullptr;
  const std::size_t bytes = run * gxPageSize;
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[bytes]);
  if (!buffer) return nullptr;
  if (gxFileReadAt(file_, buffer.get(), bytes, page_number * gxPageSize) != bytes) return nullptr;
  if (watching_) SeeFileBytes(buffer.get(), bytes, page_number * gxPageSize);
  // The pages behind first, so that the missing page is the most recently
  // used.
  gxCachePage* first = nullptr;
  for (std::size_t k = run; k-- > 0;) {
    if (CleanPages() >= capacity_) EvictClean();
    std::unique_ptr<gxCachePage> page(new (std::nothrow) gxCachePage);
    if (!page) {
      if (k == 0) return nullptr;
      continue;
    }
    page->page_number = page_number + k;
    std::memcpy(page->data, buffer.get() + k * gxPageSize, gxPageSize);
    gxCachePage* raw = page.get();
    pages_.emplace(raw->page_number, std::move(page));
    LinkFront(raw);
    if (k == 0) first = raw;
  }
  last_loaded_ = page_number + run - 1;
  if (first != nullptr) first->used = ++use_clock_;
  return first;
}

std::size_t gxPageCache::Read(void* buf, std::size_t count, std::int64_t offset) {
  if (offset < 0 || buf == nullptr) return 0;
  std::uint64_t at = static_cast<std::uint64_t>(offset);
  if (at >= logical_size_) return 0;
  if (count > logical_size_ - at) count = static_cast<std::size_t>(logical_size_ - at);

  unsigned char* out = static_cast<unsigned char*>(buf);
  if (count >= gxPageCacheBulkRead) return BulkRead(out, count, at);
  std::size_t done = 0;
  while (done < count) {
    std::uint64_t pos = at + done;
    std::size_t in_page = static_cast<std::size_t>(pos % gxPageSize);
    std::size_t piece = std::min(gxPageSize - in_page, count - done);
    gxCachePage* page = GetPage(pos / gxPageSize);
    if (page == nullptr) break;
    std::memcpy(out + done, page->data + in_page, piece);
    done += piece;
  }
  return done;
}

std::size_t gxPageCache::ReadThrough(void* buf, std::size_t count, std::int64_t offset) {
  if (offset < 0 || buf == nullptr) return 0;
  const std::uint64_t at = static_cast<std::uint64_t>(offset);
  if (at >= logical_size_) return 0;
  if (count > logical_size_ - at) count = static_cast<std::size_t>(logical_size_ - at);
  if (count == 0) return 0;
  return BulkRead(static_cast<unsigned char*>(buf), count, at);
}

// The file's bytes of the range (zeros where the file ends), with every
// cached page of the range laid over them: what reading page by page gives,
// without loading the pages it passes.
std::size_t gxPageCache::BulkRead(unsigned char* out, std::size_t count, std::uint64_t at) {
  const std::size_t got = gxFileReadAt(file_, out, count, at);
  // A read the disk failed is no end of the file: nothing is given.
  if (got < count && gxFileError(file_) != 0) return 0;
  // The file's own bytes, before any page is laid over them.
  if (watching_) SeeFileBytes(out, got, at);
  if (got < count) std::memset(out + got, 0, count - got);
  const std::uint64_t end = at + count;
  const std::uint64_t first = at / gxPageSize;
  const std::uint64_t last = (end - 1) / gxPageSize;
  auto lay_over = [&](const gxCachePage* page) {
    const std::uint64_t page_start = page->FileOffset();
    const std::uint64_t from = std::max(page_start, at);
    const std::uint64_t to = std::min(page_start + gxPageSize, end);
    std::memcpy(out + (from - at), page->data + (from - page_start),
                static_cast<std::size_t>(to - from));
  };
  if (last - first + 1 > pages_.size()) {
    for (auto& entry : pages_) {
      if (entry.first >= first && entry.first <= last) lay_over(entry.second.get());
    }
  } else {
    for (std::uint64_t n = first; n <= last; ++n) {
      auto it = pages_.find(n);
      if (it != pages_.end()) lay_over(it->second.get());
    }
  }
  if (!spilled_.empty()) {
    gxCachePage page;
    // A page set aside that cannot be read back is not made up.
    bool all_read = true;
    auto lay_over_spilled = [&](std::uint64_t n, std::uint64_t offset) {
      page.page_number = n;
      if (gxFileReadAt(spill_file_, page.data, gxPageSize, offset) != gxPageSize) {
        all_read = false;
        return;
      }
      lay_over(&page);
    };
    // By the range's pages or by the spilled ones, whichever are fewer: a
    // large transaction spills many, and a walk reads the file in many
    // ranges.
    if (last - first + 1 > spilled_.size()) {
      for (const auto& entry : spilled_) {
        if (entry.first >= first && entry.first <= last) lay_over_spilled(entry.first, entry.second);
      }
    } else {
      for (std::uint64_t n = first; n <= last; ++n) {
        auto it = spilled_.find(n);
        if (it != spilled_.end()) lay_over_spilled(n, it->second);
      }
    }
    if (!all_read) return 0;
  }
  return count;
}

std::size_t gxPageCache::Write(const void* data, std::size_t count, std::int64_t offset) {
  if (offset < 0 || data == nullptr) return 0;
  std::uint64_t at = static_cast<std::uint64_t>(offset);
  count = ClampCount(count, at);
  const unsigned char* in = static_cast<const unsigned char*>(data);

  if (!in_transaction_) {
    StopWatching();
    std::size_t written = gxFileWriteAt(file_, in, count, at);
    if (written == 0) return 0;
    // Keep the cached pages of the range equal to the file.
    std::uint64_t end = at + written;
    std::uint64_t first = at / gxPageSize;
    std::uint64_t last = (end - 1) / gxPageSize;
    auto copy_into = [&](gxCachePage* page) {
      std::uint64_t page_start = page->FileOffset();
      std::uint64_t from = std::max(page_start, at);
      std::uint64_t to = std::min(page_start + gxPageSize, end);
      std::memcpy(page->data + (from - page_start), in + (from - at),
                  static_cast<std::size_t>(to - from));
    };
    if (last - first + 1 > pages_.size()) {
      for (auto& entry : pages_) {
        if (entry.first >= first && entry.first <= last) copy_into(entry.second.get());
      }
    } else {
      for (std::uint64_t n = first; n <= last; ++n) {
        auto it = pages_.find(n);
        if (it != pages_.end()) copy_into(it->second.get());
      }
    }
    if (end > logical_size_) logical_size_ = end;
    return written;
  }

  std::size_t done = 0;
  while (done < count) {
    std::uint64_t pos = at + done;
    std::size_t in_page = static_cast<std::size_t>(pos % gxPageSize);
    std::size_t piece = std::min(gxPageSize - in_page, count - done);
    gxCachePage* page = GetPage(pos / gxPageSize);
    if (page == nullptr) break;
    if (!page->dirty) {
      if (page->committed) {
        // Keep the committed contents for a rollback.
        page->saved.reset(new (std::nothrow) unsigned char[gxPageSize]);
        if (!page->saved) break;
        std::memcpy(page->saved.get(), page->data, gxPageSize);
      } else {
        Unlink(page);
        ++pinned_count_;
      }
      page->dirty = true;
      ++dirty_count_;
      transaction_list_.push_back(page);
    }
    std::memcpy(page->data + in_page, in + done, piece);
    done += piece;
  }
  if (at + done > logical_size_) logical_size_ = at + done;
  // Past the limit the transaction's pages go to the journal (see the
  // header); no page pointer is held across this.
  if (SpillDue() && !spilling_) {
    spilling_ = true;
    journal_->Spill(this);
    spilling_ = false;
  }
  return done;
}

void gxPageCache::GetDirtyPages(std::vector<const gxCachePage*>& pages) const {
  std::vector<gxCachePage*> dirty = SortedDirtyPages(transaction_list_);
  pages.assign(dirty.begin(), dirty.end());
}

void gxPageCache::CommitPages() {
  for (gxCachePage* page : SortedDirtyPages(transaction_list_)) {
    page->dirty = false;
    if (!page->committed) {
      page->committed = true;
      ++committed_count_;
      commit_list_.push_back(page);
    }
    page->saved.reset();
  }
  dirty_count_ = 0;
  transaction_list_.clear();
  framed_.clear();
  in_transaction_ = false;
}

void gxPageCache::Rollback() {
  for (gxCachePage* page : SortedDirtyPages(transaction_list_)) {
    page->dirty = false;
    if (page->committed) {
      if (page->saved) std::memcpy(page->data, page->saved.get(), gxPageSize);
      page->saved.reset();
    } else {
      // Forget the page: its next use reads the file again.
      --pinned_count_;
      pages_.erase(page->page_number);
    }
  }
  dirty_count_ = 0;
  transaction_list_.clear();
  spilled_.clear();
  framed_.clear();
  StopWatching();
  logical_size_ = start_size_;
  in_transaction_ = false;
}

void gxPageCache::SpillablePages(std::vector<const gxCachePage*>& pages) const {
  pages.clear();
  for (const gxCachePage* page : transaction_list_) {
    if (page->dirty && !page->committed && !page->saved) pages.push_back(page);
  }
  // The pages used last stay: the transaction is about to change them
  // again, and each spill would write them and each use read them back.
  const std::size_t keep = spill_pages_ / gxPageCacheSpillKeep;
  if (pages.size() > keep) {
    std::nth_element(pages.begin(), pages.begin() + static_cast<std::ptrdiff_t>(keep), pages.end(),
                     [](const gxCachePage* a, const gxCachePage* b) { return a->used > b->used; });
    pages.erase(pages.begin(), pages.begin() + static_cast<std::ptrdiff_t>(keep));
  } else {
    pages.clear();
  }
  std::sort(pages.begin(), pages.end(), ByPageNumber);
}

void gxPageCache::DropSpilledPages(
    const std::vector<std::pair<std::uint64_t, std::uint64_t>>& spilled, gxFileHandle* from) {
  if (spilled.empty()) return;
  spill_file_ = from;
  std::unordered_set<const gxCachePage*> gone;
  for (const auto& entry : spilled) {
    auto it = pages_.find(entry.first);
    if (it == pages_.end() || !it->second->dirty || it->second->committed) continue;
    gone.insert(it->second.get());
    spilled_[entry.first] = entry.second;
    framed_[entry.first] = entry.second;
  }
  if (gone.empty()) return;
  // Out of the transaction's list first: the pages are freed next.
  transaction_list_.erase(std::remove_if(transaction_list_.begin(), transaction_list_.end(),
                                         [&gone](const gxCachePage* p) {
                                           return gone.count(p) != 0;
                                         }),
                          transaction_list_.end());
  for (const auto& entry : spilled) {
    auto it = pages_.find(entry.first);
    if (it == pages_.end() || gone.count(it->second.get()) == 0) continue;
    --dirty_count_;
    --pinned_count_;
    pages_.erase(it);  // frees the page
  }
  // The memory is not handed back to the system here: the transaction's
  // next changed pages take it again (the same size), and asking the
  // allocator to trim its whole heap at every spill held the thread for
  // hundreds of milliseconds in a large import. The write-back at the end
  // gives it back (WriteBack).
}

gxCachePage* gxPageCache::LoadSpilled(std::uint64_t n, std::uint64_t offset) {
  std::unique_ptr<gxCachePage> page(new (std::nothrow) gxCachePage);
  if (!page) return nullptr;
  page->page_number = n;
  if (gxFileReadAt(spill_file_, page->data, gxPageSize, offset) != gxPageSize) return nullptr;
  ++pinned_count_;
  gxCachePage* raw = page.get();
  raw->used = ++use_clock_;
  pages_.emplace(n, std::move(page));
  if (in_transaction_) {
    raw->dirty = true;
    ++dirty_count_;
    transaction_list_.push_back(raw);
  } else {
    // Spilled by a transaction that has committed but is not yet written
    // back: the page holds committed data.
    raw->committed = true;
    ++committed_count_;
    commit_list_.push_back(raw);
  }
  spilled_.erase(n);
  return raw;
}

int gxPageCache::WriteBackSpilled() {
  if (spilled_.empty() || in_transaction_) return 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pages(spilled_.begin(), spilled_.end());
  std::sort(pages.begin(), pages.end());
  int result = 0;
  unsigned char data[gxPageSize];
  for (const auto& entry : pages) {
    const std::uint64_t start = entry.first * gxPageSize;
    bool done = start >= logical_size_;
    if (!done && gxFileReadAt(spill_file_, data, gxPageSize, entry.second) == gxPageSize) {
      std::uint64_t len = std::min<std::uint64_t>(gxPageSize, logical_size_ - start);
      done = gxFileWriteAt(file_, data, static_cast<std::size_t>(len), start) == len;
    }
    if (done) {
      spilled_.erase(entry.first);
      continue;
    }
    result = 1;
    // Kept in memory as a committed page, for the next write-back.
    std::unique_ptr<gxCachePage> page(new (std::nothrow) gxCachePage);
    if (!page || gxFileReadAt(spill_file_, page->data, gxPageSize, entry.second) != gxPageSize) {
      continue;
    }
    page->page_number = entry.first;
    page->committed = true;
    ++committed_count_;
    ++pinned_count_;
    commit_list_.push_back(page.get());
    pages_[entry.first] = std::move(page);
    spilled_.erase(entry.first);
  }
  return result;
}

int gxPageCache::WriteBack() {
  if (committed_count_ > 0 || !spilled_.empty()) StopWatching();
  const int spilled = WriteBackSpilled();
  if (committed_count_ == 0) return spilled;
  std::vector<gxCachePage*> pages;
  for (gxCachePage* page : commit_list_) {
    if (page->committed && !page->dirty) pages.push_back(page);
  }
  std::sort(pages.begin(), pages.end(), ByPageNumber);

  int result = 0;
  std::unique_ptr<unsigned char[]> buffer;
  std::size_t buffer_size = 0;
  std::size_t i = 0;
  while (i < pages.size()) {
    std::size_t j = i + 1;
    while (j < pages.size() && j - i < gxPageCacheMaxRunPages &&
           pages[j]->page_number == pages[j - 1]->page_number + 1) {
      ++j;
    }
    std::uint64_t start = pages[i]->FileOffset();
    if (start < logical_size_) {
      std::uint64_t len = static_cast<std::uint64_t>(j - i) * gxPageSize;
      if (len > logical_size_ - start) len = logical_size_ - start;
      const unsigned char* src = pages[i]->data;
      if (j - i > 1) {
        const std::size_t need = (j - i) * gxPageSize;
        if (buffer_size < need) {
          buffer.reset(new (std::nothrow) unsigned char[need]);
          buffer_size = buffer ? need : 0;
          if (!buffer) {
            result = 1;
            break;
          }
        }
        for (std::size_t k = i; k < j; ++k) {
          std::memcpy(buffer.get() + (k - i) * gxPageSize, pages[k]->data, gxPageSize);
        }
        src = buffer.get();
      }
      std::size_t n = static_cast<std::size_t>(len);
      if (gxFileWriteAt(file_, src, n, start) != n) {
        result = 1;
        break;
      }
    }
    for (std::size_t k = i; k < j; ++k) {
      gxCachePage* page = pages[k];
      page->committed = false;
      --committed_count_;
      --pinned_count_;
      LinkFront(page);
    }
    i = j;
  }

  // Keep only the pages still committed (changed again by an open
  // transaction, or not written because a write came up short).
  commit_list_.erase(std::remove_if(commit_list_.begin(), commit_list_.end(),
                                    [](const gxCachePage* p) { return !p->committed; }),
                     commit_list_.end());
  const std::size_t held = pages_.size();
  if (CleanPages() > capacity_) EvictClean();
  // A large transaction (a whole import is one) held every page it wrote;
  // the allocator keeps what they freed in the middle of its heap unless
  // asked to give it back.
  if (held > pages_.size() && held - pages_.size() >= gxPageCacheTrimPages) ReleaseFreedMemory();
  return result != 0 ? result : spilled;
}

void gxPageCache::WatchStartState(std::uint64_t size) {
  StopWatching();
  watching_ = true;
  seen_sum_ = gxFingerprint();
  watched_size_ = size;
}

void gxPageCache::SeeFileBytes(const unsigned char* bytes, std::size_t got, std::uint64_t at) {
  if (got == 0 || at >= watched_size_) return;
  // The pages the bytes hold whole, as far as the file reaches into them.
  const std::uint64_t end = at + got;
  std::uint64_t first = (at + gxPageSize - 1) / gxPageSize;
  std::uint64_t last = end / gxPageSize;  // one past the last whole page
  const std::uint64_t final_page = (watched_size_ - 1) / gxPageSize;
  if (end >= watched_size_) last = final_page + 1;
  if (first >= last) return;
  // Pages seen before are not added again.
  std::uint64_t p = first;
  auto it = seen_.upper_bound(p);
  if (it != seen_.begin()) {
    auto before = std::prev(it);
    if (before->second > p) p = before->second;
  }
  while (p < last) {
    std::uint64_t stop = last;
    if (it != seen_.end() && it->first < stop) stop = it->first;
    for (std::uint64_t n = p; n < stop; ++n) {
      const std::uint64_t offset = n * gxPageSize;
      const std::size_t length =
          static_cast<std::size_t>(std::min<std::uint64_t>(gxPageSize, watched_size_ - offset));
      seen_sum_ += gxPageFingerprint(n, bytes + (offset - at), length);
    }
    if (it == seen_.end() || it->first >= last) break;
    p = it->second;
    ++it;
  }
  // The run first .. last joins the runs it touches.
  std::uint64_t run_first = first;
  std::uint64_t run_end = last;
  auto from = seen_.upper_bound(run_first);
  if (from != seen_.begin() && std::prev(from)->second >= run_first) --from;
  auto to = from;
  while (to != seen_.end() && to->first <= run_end) {
    run_first = std::min(run_first, to->first);
    run_end = std::max(run_end, to->second);
    ++to;
  }
  seen_.erase(from, to);
  seen_.emplace(run_first, run_end);
}

bool gxPageCache::StartStateSeen(gxFingerprint& sum, std::uint64_t& size,
                                 std::vector<std::pair<std::uint64_t, std::uint64_t>>& unseen) const {
  unseen.clear();
  if (!watching_) return false;
  sum = seen_sum_;
  size = watched_size_;
  const std::uint64_t pages = (watched_size_ + gxPageSize - 1) / gxPageSize;
  std::uint64_t p = 0;
  for (const auto& run : seen_) {
    if (run.first >= pages) break;
    if (run.first > p) unseen.emplace_back(p, run.first);
    p = std::max(p, run.second);
  }
  if (p < pages) unseen.emplace_back(p, pages);
  return true;
}
