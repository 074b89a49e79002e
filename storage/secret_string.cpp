#include "storage/secret_string.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "storage/freed_memory.h"

namespace {

// A wxString keeps the text of its last conversion to another encoding
// (mb_str(), utf8_str(), the toolkit's conversions, a char pointer taken
// from c_str()) in a buffer of its own until the next conversion or its
// end: m_convertedToChar, and m_convertedToWChar where strings are not
// wide. They are private members; an explicit instantiation may name them
// (its names are not checked for access), which hands their member
// pointers to the functions below.
struct CharCacheTag {};
auto CacheOf(CharCacheTag);
#if !wxUSE_UNICODE_WCHAR
struct WideCacheTag {};
auto CacheOf(WideCacheTag);
#endif

template <auto Member>
struct CharCache {
  friend auto CacheOf(CharCacheTag) { return Member; }
};
template struct CharCache<&wxString::m_convertedToChar>;
#if !wxUSE_UNICODE_WCHAR
template <auto Member>
struct WideCache {
  friend auto CacheOf(WideCacheTag) { return Member; }
};
template struct WideCache<&wxString::m_convertedToWChar>;
#endif

// Wipes a conversion buffer and lets it go. A shorter conversion keeps the
// block of a longer one: on the C library's allocator, whose blocks the
// program checked at start and wipes as they are freed, the whole block is
// wiped. Another allocator's blocks are not looked into (asking one for
// the size of a block it did not expect aborts the program): what the
// buffer holds now is wiped, its last conversion and the end mark.
template <typename Buffer>
void WipeCache(Buffer& cache) {
  if (cache.m_str == nullptr) return;
  const std::size_t bytes = WipingFreedMemory() ? malloc_usable_size(cache.m_str)
                                                : (cache.m_len + 1) * sizeof(*cache.m_str);
  explicit_bzero(cache.m_str, bytes);
  std::free(cache.m_str);
  cache.m_str = nullptr;
  cache.m_len = 0;
}

}  // namespace

void WipeWxString(wxString& text) {
  // Up to its capacity: a string made shorter keeps what stood past its
  // new end.
  text.resize(text.capacity(), wxUniChar(0));
  for (wxString::iterator it = text.begin(); it != text.end(); ++it) *it = wxUniChar(0);
  text.clear();
  WipeCache(text.*CacheOf(CharCacheTag{}));
#if !wxUSE_UNICODE_WCHAR
  WipeCache(text.*CacheOf(WideCacheTag{}));
#endif
}

void WipeWxStringConversions(const wxString& text) {
  WipeCache(const_cast<wxString&>(text).*CacheOf(CharCacheTag{}));
#if !wxUSE_UNICODE_WCHAR
  WipeCache(const_cast<wxString&>(text).*CacheOf(WideCacheTag{}));
#endif
}

void AssignSecret(wxString& to, const wxString& from) {
  if (&to == &from) return;
  WipeWxString(to);
  to.append(from);
}

void JoinCrLf(wxString& text) {
  const size_t n = text.length();
  size_t kept = 0;
  for (size_t i = 0; i < n; ++i) {
    const wxUniChar c = text[i];
    if (c == '\r' && i + 1 < n && text[i + 1] == '\n') continue;
    if (kept != i) text[kept] = c;
    ++kept;
  }
  // The characters past the new end are wiped before the string is cut.
  for (size_t i = kept; i < n; ++i) text[i] = wxUniChar(0);
  text.erase(kept);
}
