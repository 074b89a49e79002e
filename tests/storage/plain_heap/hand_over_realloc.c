/* A preloaded realloc() that always moves the block, as glibc's does when
 * the block cannot grow or shrink where it is: a new block, the copy, the
 * old block freed. Once armed, it then does at once what another thread
 * may do in that moment: it takes the old block's memory again through
 * the program's own malloc() (which marks the blocks it hands out) and
 * leaves it in tulmora_test_handed. The program's realloc() must not
 * clear that block's mark afterwards: the block would be freed unwiped. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <malloc.h>
#include <stddef.h>
#include <string.h>

extern void *__libc_malloc(size_t);
extern void __libc_free(void *);

int tulmora_test_hand_over;
void *tulmora_test_handed;

void *realloc(void *block, size_t size) {
  if (block == NULL) return __libc_malloc(size);
  if (size == 0) {
    __libc_free(block);
    return NULL;
  }
  void *moved = __libc_malloc(size);
  if (moved == NULL) return NULL;
  const size_t old = malloc_usable_size(block);
  memcpy(moved, block, old < size ? old : size);
  __libc_free(block);
  if (tulmora_test_hand_over) {
    tulmora_test_hand_over = 0;
    void *(*program_malloc)(size_t) = (void *(*)(size_t))dlsym(RTLD_DEFAULT, "malloc");
    tulmora_test_handed = program_malloc(old);
  }
  return moved;
}
