// Instruction-set levels of the optimised kernels and the choice among them at run time.
//
// Each kernel is written once, in plain C++ shaped for the auto-vectoriser, as an always-inline
// template; thin wrappers compile it for each level with GCC target attributes, and the caller
// picks the wrapper for the level the processor supports. Every level computes exactly the same
// integers; tests run each one available on the machine against the reference code.
#pragma once

namespace simd {

enum class Level { Portable = 0, Avx2 = 1, Avx512 = 2 };

// The best level this processor supports (AVX-512 needs F, BW, VL and DQ).
Level Best();

// Whether this processor can run the given level.
bool Supported(Level level);

const char* Name(Level level);

}  // namespace simd

#define ZV_ALWAYS_INLINE [[gnu::always_inline]] inline
#define ZV_TARGET_AVX2 [[gnu::target("avx2,fma,bmi,bmi2,popcnt")]]
#define ZV_TARGET_AVX512 \
  [[gnu::target("avx512f,avx512bw,avx512vl,avx512dq,avx2,fma,bmi,bmi2,popcnt")]]
