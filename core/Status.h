// Result codes shared by the tile canvases, the layers, the engine and the painters.
//
// The numbers are part of the contract: 0 done, 2 unfinished (a tile budget ran out; calling
// again continues where the call stopped), anything else a failure. Failure codes other than
// 1 are passed on unchanged, so a Status may hold any int32 value, not only the named ones.
#pragma once

#include <cstdint>
#include <ostream>

enum class Status : int32_t {
  Done = 0,        // the request is complete
  Failed = 1,      // the request cannot be completed
  Unfinished = 2,  // a tile budget ran out; call again to continue
};

// The numeric code, for messages and for callers that report it.
constexpr int32_t Code(Status status) {
  return static_cast<int32_t>(status);
}

// Prints the numeric code, so that test failures and logs read as the codes are documented.
inline std::ostream& operator<<(std::ostream& out, Status status) {
  return out << Code(status);
}
