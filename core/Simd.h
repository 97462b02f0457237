// Instruction-set levels of the optimised kernels and the choice among them at run time.
//
// Each kernel is written once, in plain C++ shaped for the auto-vectoriser, as an always-inline
// function (its body). simd::Dispatch<&Body>(level, args...) compiles that body once per level
// with GCC target attributes and calls the copy for `level`; every kernel picks its variant
// this way, and each takes the level from its caller (a `level` member or parameter that
// defaults to simd::Best()), so tests can force every variant. Every level computes exactly
// the same integers; tests run each one available on the machine against the reference code.
#pragma once

#include <utility>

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

namespace simd {

// The body compiled for each level. Arguments keep their exact types (references stay
// references), so the copies add no copying of their own.
template <auto Body>
struct Variants {
  template <typename... Args>
  static decltype(auto) Portable(Args... args) {
    return Body(std::forward<Args>(args)...);
  }
  template <typename... Args>
  ZV_TARGET_AVX2 static decltype(auto) Avx2(Args... args) {
    return Body(std::forward<Args>(args)...);
  }
  template <typename... Args>
  ZV_TARGET_AVX512 static decltype(auto) Avx512(Args... args) {
    return Body(std::forward<Args>(args)...);
  }
};

// Body(args...) compiled for level.
template <auto Body, typename... Args>
decltype(auto) Dispatch(Level level, Args&&... args) {
  switch (level) {
    case Level::Avx512:
      return Variants<Body>::template Avx512<Args&&...>(std::forward<Args>(args)...);
    case Level::Avx2:
      return Variants<Body>::template Avx2<Args&&...>(std::forward<Args>(args)...);
    case Level::Portable:
      break;
  }
  return Variants<Body>::template Portable<Args&&...>(std::forward<Args>(args)...);
}

// The same for a body written with AVX2 intrinsics, which has no portable form: the caller
// takes another path at the portable level and never passes it here.
template <auto Body, typename... Args>
decltype(auto) DispatchVector(Level level, Args&&... args) {
  if (level == Level::Avx512)
    return Variants<Body>::template Avx512<Args&&...>(std::forward<Args>(args)...);
  return Variants<Body>::template Avx2<Args&&...>(std::forward<Args>(args)...);
}

}  // namespace simd
