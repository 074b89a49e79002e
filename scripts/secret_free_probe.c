/* A preload probe that counts the heap blocks freed while they still hold a
 * secret.
 *
 * Loaded with LD_PRELOAD into a program that is not built with a sanitizer
 * (scripts/secret-free-probe builds and loads it). Every free() and every
 * realloc() that moves a block looks at the whole block (its usable size)
 * just before the allocator takes it back; a block that holds one of the
 * secrets counts, as does one holding any piece of a secret of the piece
 * length, in UTF-8, UTF-16LE or UTF-32LE. For each such block the probe
 * writes the call stack (raw addresses) to the report; at the end it writes
 * the counts and the program's memory map, from which scripts/
 * secret-free-probe names the functions.
 *
 * Environment:
 *   TULMORA_PROBE_SECRETS  file with the secrets, one a line (UTF-8)
 *   TULMORA_PROBE_REPORT   report file (appended to)
 *   TULMORA_PROBE_PIECE    piece length in characters (default 12)
 *
 * The probe allocates nothing while it looks at a block, and looks at no
 * block that it frees itself. A program with its own free() (the program's
 * freed-memory wipe) is seen only through what it passes on: see
 * scripts/secret-free-probe.
 */
#define _GNU_SOURCE
#include <execinfo.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern void __libc_free(void *);
extern void *__libc_realloc(void *, size_t);

enum { kMaxSecrets = 64, kMaxSecretChars = 512, kMaxFrames = 48, kEncodings = 3 };

/* One encoded form of a secret: bytes, and where each character starts. */
struct Encoded {
  unsigned char bytes[kMaxSecretChars * 4];
  size_t length;
  size_t char_start[kMaxSecretChars + 1];
  size_t chars;
};

static struct Encoded secrets[kMaxSecrets][kEncodings];
static int secret_count;
static size_t piece_chars = 12;
static int report_fd = -1;
static int ready;
static __thread int busy;

static atomic_ulong frees_seen;
static atomic_ulong frees_holding;
static atomic_ulong moves_holding;
static atomic_ulong holding_by_encoding[kEncodings];

static const char *const kEncodingNames[kEncodings] = {"utf8", "utf16", "utf32"};

/* Decodes UTF-8 into code points; returns the number, or -1 when malformed. */
static int Decode(const unsigned char *s, size_t n, uint32_t *out, size_t max) {
  size_t i = 0, k = 0;
  while (i < n) {
    uint32_t c = s[i];
    size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (i + len > n || k >= max) return -1;
    if (len == 2) c &= 0x1F;
    if (len == 3) c &= 0x0F;
    if (len == 4) c &= 0x07;
    for (size_t j = 1; j < len; ++j) c = (c << 6) | (s[i + j] & 0x3F);
    out[k++] = c;
    i += len;
  }
  return (int)k;
}

static void Encode(const uint32_t *cp, size_t n, int encoding, struct Encoded *e) {
  e->length = 0;
  e->chars = n;
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = cp[i];
    e->char_start[i] = e->length;
    unsigned char *b = e->bytes + e->length;
    if (encoding == 0) {
      if (c < 0x80) {
        b[0] = (unsigned char)c;
        e->length += 1;
      } else if (c < 0x800) {
        b[0] = (unsigned char)(0xC0 | (c >> 6));
        b[1] = (unsigned char)(0x80 | (c & 0x3F));
        e->length += 2;
      } else if (c < 0x10000) {
        b[0] = (unsigned char)(0xE0 | (c >> 12));
        b[1] = (unsigned char)(0x80 | ((c >> 6) & 0x3F));
        b[2] = (unsigned char)(0x80 | (c & 0x3F));
        e->length += 3;
      } else {
        b[0] = (unsigned char)(0xF0 | (c >> 18));
        b[1] = (unsigned char)(0x80 | ((c >> 12) & 0x3F));
        b[2] = (unsigned char)(0x80 | ((c >> 6) & 0x3F));
        b[3] = (unsigned char)(0x80 | (c & 0x3F));
        e->length += 4;
      }
    } else if (encoding == 1) {
      if (c >= 0x10000) {
        uint32_t v = c - 0x10000;
        uint16_t hi = (uint16_t)(0xD800 + (v >> 10)), lo = (uint16_t)(0xDC00 + (v & 0x3FF));
        memcpy(b, &hi, 2);
        memcpy(b + 2, &lo, 2);
        e->length += 4;
      } else {
        uint16_t u = (uint16_t)c;
        memcpy(b, &u, 2);
        e->length += 2;
      }
    } else {
      memcpy(b, &c, 4);
      e->length += 4;
    }
  }
  e->char_start[n] = e->length;
}

__attribute__((constructor)) static void StartProbe(void) {
  const char *piece = getenv("TULMORA_PROBE_PIECE");
  if (piece != NULL && atoi(piece) > 0) piece_chars = (size_t)atoi(piece);
  const char *report = getenv("TULMORA_PROBE_REPORT");
  if (report != NULL) report_fd = open(report, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const char *path = getenv("TULMORA_PROBE_SECRETS");
  busy = 1;
  FILE *f = path != NULL ? fopen(path, "r") : NULL;
  char line[kMaxSecretChars * 4 + 2];
  uint32_t cp[kMaxSecretChars];
  while (f != NULL && secret_count < kMaxSecrets && fgets(line, sizeof line, f) != NULL) {
    size_t n = strcspn(line, "\r\n");
    if (n == 0) continue;
    int chars = Decode((const unsigned char *)line, n, cp, kMaxSecretChars);
    if (chars <= 0) continue;
    for (int e = 0; e < kEncodings; ++e) Encode(cp, (size_t)chars, e, &secrets[secret_count][e]);
    ++secret_count;
  }
  if (f != NULL) fclose(f);
  /* The first backtrace loads the unwinder (which allocates): done now. */
  void *frames[4];
  backtrace(frames, 4);
  busy = 0;
  ready = secret_count > 0;
}

/* The encoding (0..2) in which the block holds a secret or a piece of one,
 * or -1. */
static int HeldEncoding(const unsigned char *block, size_t n) {
  for (int s = 0; s < secret_count; ++s) {
    for (int e = 0; e < kEncodings; ++e) {
      const struct Encoded *enc = &secrets[s][e];
      size_t window = enc->chars < piece_chars ? enc->chars : piece_chars;
      for (size_t first = 0; first + window <= enc->chars; ++first) {
        size_t from = enc->char_start[first], to = enc->char_start[first + window];
        if (to - from <= n && memmem(block, n, enc->bytes + from, to - from) != NULL) return e;
      }
    }
  }
  return -1;
}

static void WriteText(const char *text) {
  if (report_fd >= 0 && write(report_fd, text, strlen(text)) < 0) return;
}

static void WriteHex(uintptr_t v) {
  char buf[24];
  int i = (int)sizeof buf - 1;
  buf[i] = 0;
  do {
    buf[--i] = "0123456789abcdef"[v & 15];
    v >>= 4;
  } while (v != 0 && i > 2);
  buf[--i] = 'x';
  buf[--i] = '0';
  WriteText(buf + i);
}

static void Record(const char *what, int encoding, size_t size) {
  void *frames[kMaxFrames];
  int n = backtrace(frames, kMaxFrames);
  char head[96];
  snprintf(head, sizeof head, "hit %s %s %zu:", what, kEncodingNames[encoding], size);
  WriteText(head);
  for (int i = 2; i < n; ++i) {
    WriteText(" ");
    WriteHex((uintptr_t)frames[i]);
  }
  WriteText("\n");
}

static void Look(void *p, const char *what, atomic_ulong *counter) {
  size_t n = malloc_usable_size(p);
  atomic_fetch_add(&frees_seen, 1);
  int e = HeldEncoding((const unsigned char *)p, n);
  if (e < 0) return;
  atomic_fetch_add(counter, 1);
  atomic_fetch_add(&holding_by_encoding[e], 1);
  Record(what, e, n);
}

void free(void *p) {
  if (p != NULL && ready && !busy) {
    busy = 1;
    Look(p, "free", &frees_holding);
    busy = 0;
  }
  __libc_free(p);
}

void *realloc(void *p, size_t size) {
  if (p == NULL || !ready || busy) return __libc_realloc(p, size);
  busy = 1;
  size_t n = malloc_usable_size(p);
  int e = HeldEncoding((const unsigned char *)p, n);
  void *q = __libc_realloc(p, size);
  if (e >= 0 && (q != p || size == 0)) {
    atomic_fetch_add(&moves_holding, 1);
    atomic_fetch_add(&holding_by_encoding[e], 1);
    Record("realloc", e, n);
  }
  busy = 0;
  return q;
}

__attribute__((destructor)) static void EndProbe(void) {
  if (report_fd < 0) return;
  busy = 1;
  char line[256];
  snprintf(line, sizeof line,
           "summary frees_seen=%lu frees_holding=%lu realloc_moves_holding=%lu utf8=%lu utf16=%lu "
           "utf32=%lu\n",
           atomic_load(&frees_seen), atomic_load(&frees_holding), atomic_load(&moves_holding),
           atomic_load(&holding_by_encoding[0]), atomic_load(&holding_by_encoding[1]),
           atomic_load(&holding_by_encoding[2]));
  WriteText(line);
  static char maps_text[1 << 20];
  size_t have = 0;
  int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (maps >= 0) {
    ssize_t got;
    while (have < sizeof maps_text &&
           (got = read(maps, maps_text + have, sizeof maps_text - have)) > 0) {
      have += (size_t)got;
    }
    close(maps);
  }
  for (char *start = maps_text, *end; start < maps_text + have; start = end + 1) {
    end = memchr(start, '\n', (size_t)(maps_text + have - start));
    if (end == NULL) end = maps_text + have;
    WriteText("map ");
    if (write(report_fd, start, (size_t)(end - start)) < 0) break;
    WriteText("\n");
  }
}
