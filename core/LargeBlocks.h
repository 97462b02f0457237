// Large blocks of memory that come into use all at once, such as a picture's planes: aligned
// to 2 MiB and offered to the kernel as huge pages, so that filling one costs a page fault per
// 2 MiB instead of one per 4 KiB.
//
// Fresh pages are dear on this project's virtual machine, about 25 us a fault, and faults do
// not run in parallel: filling 19 MB (the three planes of a 2048 x 768 picture) took 120 ms
// in 4 KiB pages on one thread and on two alike, 9 ms in huge pages. Where huge pages are not
// to be had, the blocks work as any other.
#pragma once

#include <cstddef>

// Blocks of at least this size are large: one huge page.
inline constexpr std::size_t kLargeBlockBytes = std::size_t{2} << 20;

// A block of at least `bytes` bytes (rounded up to whole huge pages), unspecified contents.
// Throws std::bad_alloc.
void* AllocateLarge(std::size_t bytes);
// Frees a block from AllocateLarge.
void FreeLarge(void* block) noexcept;
