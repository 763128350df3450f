// SPDX-License-Identifier: BSD-2-Clause-Patent
// A preloaded library for scripts/test-tools.sh: every block handed to free() (or given up by
// realloc()) is searched for the text of FREED_SCAN_MARKER before it is freed, and each one
// that holds it is counted in the file FREED_SCAN_REPORT. A tool that wipes what it frees
// leaves the report empty. Frees inside the C library itself (its own buffers) are not seen.
#define _GNU_SOURCE
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern void __libc_free(void *Block);
extern void *__libc_malloc(size_t Size);

static const char *gMarker;
static size_t gMarkerLength;
static int gReport = -1;
static int gReady;

static void Setup(void) {
  gReady = 1;
  gMarker = getenv("FREED_SCAN_MARKER");
  gMarkerLength = gMarker != NULL ? strlen(gMarker) : 0;
  const char *Report = getenv("FREED_SCAN_REPORT");
  if (Report != NULL) gReport = open(Report, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

static void Scan(void *Block) {
  if (!gReady) Setup();
  if (Block == NULL || gMarkerLength == 0 || gReport < 0) return;
  if (memmem(Block, malloc_usable_size(Block), gMarker, gMarkerLength) != NULL) {
    static const char LINE[] = "a freed block holds the marker\n";
    if (write(gReport, LINE, sizeof LINE - 1) < 0) abort();
  }
}

void free(void *Block) {
  Scan(Block);
  __libc_free(Block);
}

// Always a new block, so that the old one passes through free() and its scan.
void *realloc(void *Block, size_t Size) {
  if (Block == NULL) return __libc_malloc(Size);
  if (Size == 0) {
    free(Block);
    return NULL;
  }
  void *Moved = __libc_malloc(Size);
  if (Moved == NULL) return NULL;
  const size_t Old = malloc_usable_size(Block);
  memcpy(Moved, Block, Old < Size ? Old : Size);
  free(Block);
  return Moved;
}
