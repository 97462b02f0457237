// Makes large allocations fail on purpose, to show what code does when memory runs out.
//
// Linking FailingAllocations.cpp into a test replaces the global operator new: while a
// FailLargeAllocations object lives, every request of at least its size throws
// std::bad_alloc, on any thread; smaller requests and all others go through as usual.
#pragma once

#include <cstddef>

class FailLargeAllocations {
 public:
  explicit FailLargeAllocations(std::size_t bytes);
  ~FailLargeAllocations();
  FailLargeAllocations(const FailLargeAllocations&) = delete;
  FailLargeAllocations& operator=(const FailLargeAllocations&) = delete;

  // Requests refused so far.
  static std::size_t Refused();
};
