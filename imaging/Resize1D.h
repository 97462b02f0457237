// Resize1D: the one-dimensional half of the bicubic display resampler.
//
// Setup computes, for one pair of input and output lengths, which four input samples each
// output sample reads and with which weights; Resample applies them to one line. The
// resampler (CBiCubic4CB) runs it over the rows and then the columns of each colour channel.
//
// Pixel centres: input sample k covers [k, k + 1) with its centre at k + 0.5, and output
// sample i has its centre at input coordinate (i + 0.5) * srcLength / dstLength. The kernel
// is cubic convolution with a = -1 (sharper than the common -0.5); the four weights of every
// output sample are renormalised to sum to 65536, also at the edges where taps fall outside
// the input. There is no prefilter when shrinking. All results are bit-exact.
#pragma once

#include <cstdint>
#include <vector>

#include "core/Array2D.h"

// The kernel value at distance t >= 0 in input samples, times 65536, truncated toward zero:
// t^3 - 2t^2 + 1 up to 1, -t^3 + 5t^2 - 8t + 4 between 1 and 2, 0 from 2 on.
int32_t CubicWeight(double t);

class Resize1D {
 public:
  virtual ~Resize1D() = default;

  // Builds positions and weights for sourceLength input and destLength output samples
  // (negative lengths count as 0).
  void Setup(int32_t sourceLength, int32_t destLength);

  // out[i] = (sum over the taps j inside the input of in[k] * weights[i][j] + 32768) >> 16,
  // k = positions[i] - j, with 32-bit wrap-around and an arithmetic shift; no clamping.
  // in holds srcLength samples, out receives dstLength.
  void Resample(const int32_t* in, int32_t* out) const;

  // The input samples [first, last) that the taps of outputs [outFirst, outLast) read, taps
  // outside the input left out; first == last when they read none.
  struct Range {
    int32_t first = 0;
    int32_t last = 0;
  };
  Range InputRange(int32_t outFirst, int32_t outLast) const;

  // Outputs [outFirst, outLast) of Resample, computed from part of the input only: in[0]
  // holds input sample inFirst, and in must cover InputRange(outFirst, outLast). out[0]
  // receives output outFirst. Bit for bit what Resample gives for those outputs, so a line
  // can be resampled piece by piece (the batch tool renders its output in stripes this way).
  void ResampleRange(const int32_t* in, int32_t inFirst, int32_t* out, int32_t outFirst,
                     int32_t outLast) const;

  int32_t srcLength = 0;  // input length of the last Setup
  int32_t dstLength = 0;  // output length of the last Setup
  // 4 wide, dstLength high: row i holds the weights of output i for taps 0..3, in 1/65536.
  Array2D<int> weights;
  // positions[i]: input index of tap 0 of output i; tap j reads positions[i] - j.
  std::vector<int32_t> positions;
};
