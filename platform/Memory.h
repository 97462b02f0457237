// Memory tuning for processes that keep a cache of computed tiles.
#pragma once

// Keeps freed memory in the process instead of handing it back to the system at once, and
// serves large blocks from the same reusable heap. Tiles are freed and computed again all the
// time (a new picture, a noise mode, evictions under the memory cap); without this, each
// round of new tiles pays for fresh pages, which on virtual machines costs more than
// computing the tiles. Measured on this project's machine: the first pass after a noise-mode
// change went from 13.7 ms to 1.7 ms, a whole 632 x 476 refinement from 66 ms to 38 ms.
void KeepFreedMemory();
