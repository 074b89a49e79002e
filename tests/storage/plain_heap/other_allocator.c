/* A preloaded allocator of its own block layout (every block carries a
 * header before it that the C library's allocator would not understand),
 * for the test that the freed-memory wipe steps aside under another
 * allocator and every block goes back to the allocator that gave it. A
 * block given to this free() that it did not hand out aborts with
 * "other allocator: foreign block". */
#define _GNU_SOURCE
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern void *__libc_malloc(size_t);
extern void *__libc_memalign(size_t, size_t);
extern void __libc_free(void *);

static const uintptr_t kMagic = 0x6f74686572a110c8u;

struct Header {
  void *base;
  size_t size;
  uintptr_t magic;
  uintptr_t pad;
};

static void *Take(size_t alignment, size_t size) {
  if (alignment < sizeof(struct Header)) alignment = sizeof(struct Header);
  if (size > SIZE_MAX - 2 * alignment) return NULL;
  char *base = __libc_memalign(alignment, size + alignment);
  if (base == NULL) return NULL;
  char *p = base + alignment;
  struct Header *h = (struct Header *)p - 1;
  h->base = base;
  h->size = size;
  h->magic = kMagic;
  return p;
}

static struct Header *HeaderOf(void *p) {
  struct Header *h = (struct Header *)p - 1;
  if (h->magic != kMagic) {
    static const char kText[] = "other allocator: foreign block\n";
    write(2, kText, sizeof kText - 1);
    abort();
  }
  return h;
}

void *malloc(size_t size) { return Take(16, size); }
void *calloc(size_t n, size_t size) {
  if (size != 0 && n > SIZE_MAX / size) return NULL;
  void *p = Take(16, n * size);
  if (p != NULL) memset(p, 0, n * size);
  return p;
}
void free(void *p) {
  if (p == NULL) return;
  struct Header *h = HeaderOf(p);
  h->magic = 0;
  __libc_free(h->base);
}
void *realloc(void *p, size_t size) {
  if (p == NULL) return malloc(size);
  if (size == 0) {
    free(p);
    return NULL;
  }
  struct Header *h = HeaderOf(p);
  void *q = malloc(size);
  if (q == NULL) return NULL;
  memcpy(q, p, h->size < size ? h->size : size);
  free(p);
  return q;
}
void *memalign(size_t alignment, size_t size) { return Take(alignment, size); }
void *aligned_alloc(size_t alignment, size_t size) { return Take(alignment, size); }
int posix_memalign(void **out, size_t alignment, size_t size) {
  void *p = Take(alignment, size);
  if (p == NULL) return ENOMEM;
  *out = p;
  return 0;
}
void *valloc(size_t size) { return Take(4096, size); }
void *pvalloc(size_t size) { return Take(4096, (size + 4095) & ~(size_t)4095); }
size_t malloc_usable_size(void *p) { return p == NULL ? 0 : HeaderOf(p)->size; }
