/*
 * Asks the processor which instruction sets it has and picks the highest level whose whole set is
 * present.
 */
#include "core/Simd.h"

namespace simd {

bool Supported(Level level) {
  switch (level) {
    case Level::Portable:
      return true;
    case Level::Avx2:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    case Level::Avx512:
      // The AVX-512 variants are compiled with AVX2 and FMA enabled too, so that level must pass
      // first.
      return Supported(Level::Avx2) && __builtin_cpu_supports("avx512f") &&
             __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
             __builtin_cpu_supports("avx512dq");
  }
  return false;
}

Level Best() {
  // Detected once, on the first call, even when several threads arrive together.
  static const Level best = Supported(Level::Avx512) ? Level::Avx512
                            : Supported(Level::Avx2) ? Level::Avx2
                                                     : Level::Portable;
  return best;
}

const char* Name(Level level) {
  switch (level) {
    case Level::Portable:
      return "portable";
    case Level::Avx2:
      return "avx2";
    case Level::Avx512:
      return "avx512";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

}  // namespace simd
