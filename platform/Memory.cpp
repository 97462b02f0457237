/*
 * Tunes malloc through mallopt; without M_TRIM_THRESHOLD the call does nothing.
 */
#include "platform/Memory.h"

#include <malloc.h>

void KeepFreedMemory() {
#ifdef M_TRIM_THRESHOLD
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
#endif
}
