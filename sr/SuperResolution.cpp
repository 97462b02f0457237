#include "sr/SuperResolution.h"

#include "core/Saturate.h"
#include "sr/BackProjection.h"
#include "sr/Dihedral.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <utility>

void ExtractResidual(const Array2D<int>& interp, const Array2D<int>& src, int32_t x, int32_t y,
                     int32_t* patch) {
  for (int row = 0; row < 4; ++row) {
    const int32_t* in = interp.rows[y + row] + x;
    const int32_t* s = src.rows[(y + row) >> 1] + (x >> 1);
    for (int col = 0; col < 4; ++col) {
      patch[row * 4 + col] =
          static_cast<int32_t>(static_cast<uint32_t>(in[col]) - static_cast<uint32_t>(s[col >> 1]));
    }
  }
}

int32_t PatchEnergy(const int32_t* patch) {
  uint32_t sum = 0;
  for (int i = 0; i < 16; ++i) {
    const uint32_t r = static_cast<uint32_t>(patch[i]);
    sum += r * r;
  }
  const int32_t s = static_cast<int32_t>(sum);
  if (s < 0)
    return 0;
  return static_cast<int32_t>(std::sqrt(static_cast<double>(s)) * 256.0 + 0.5);
}

void NormalizePatch(int32_t* patch, int32_t energy) {
  for (int i = 0; i < 16; ++i)
    patch[i] = SaturateToInt32(int64_t{patch[i]} * 65536 / energy);
}

void AddPatch(Array2D<int64_t>& detailSum, int32_t x, int32_t y, const int32_t* value,
              int32_t energy) {
  for (int row = 0; row < 4; ++row) {
    int64_t* out = detailSum.rows[y + row] + x;
    for (int col = 0; col < 4; ++col)
      out[col] += int64_t{value[row * 4 + col]} * energy;
  }
}

namespace {

// Why a dictionary file could not be opened, from the error of open().
std::string OpenFailure(int error) {
  switch (error) {
    case ENOENT:
      return "there is no such file";
    case EACCES:
    case EPERM:
      return "permission to read it is denied";
    case ELOOP:
      return "its path is a loop of symbolic links";
    case ENOTDIR:
      return "a part of its path is not a folder";
    case ENAMETOOLONG:
      return "its name is too long";
    default:
      return std::string("it cannot be opened (") + std::strerror(error) + ")";
  }
}

Status Refuse(std::string* reason, std::string text) {
  if (reason != nullptr)
    *reason = std::move(text);
  return Status::Failed;
}

}  // namespace

Status CSuperResolution::LoadDictionary(const std::string& path, std::string* reason) {
  // Opened without waiting, so that a pipe or a device with the name cannot hold the caller up
  // before it is found to be no regular file.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return Refuse(reason, OpenFailure(errno));
  // (O_NONBLOCK has no effect on a regular file's reads.)
  struct stat info;
  if (fstat(fd, &info) != 0) {
    const int error = errno;
    close(fd);
    return Refuse(reason, OpenFailure(error));
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    return Refuse(reason, S_ISDIR(info.st_mode) ? "it is a folder" : "it is not a regular file");
  }
  std::FILE* file = fdopen(fd, "rb");
  if (file == nullptr) {
    close(fd);
    return Refuse(reason, OpenFailure(errno));
  }
  const Status status = ReadDictionary(file, reason);
  std::fclose(file);
  return status;
}

Status CSuperResolution::ReadDictionary(std::FILE* file, std::string* reason) {
  DictionaryHeader read;
  std::unique_ptr<CNode> root;
  std::string error = ReadDictionaryStream(file, read, root);
  if (!error.empty())
    return Refuse(reason, std::move(error));
  header = read;
  if (header.treeAbsent == 0) {
    tree.Reset(std::move(root));
    RebuildSearchIndex();
  }
  return Status::Done;
}

void CSuperResolution::SetDictionary(const DictionaryHeader& newHeader,
                                     std::unique_ptr<CNode> root) {
  header = newHeader;
  tree.Reset(std::move(root));
  RebuildSearchIndex();
}

void CSuperResolution::ClearDictionary() {
  SetDictionary(DictionaryHeader(), nullptr);
}

int32_t ScaledEnergyThreshold(float energyThreshold) {
  const double t = static_cast<double>(energyThreshold) * 256.0 + 0.5;
  // A hostile header may hold NaN or a huge value: keep the conversion defined.
  return std::isnan(t) ? std::numeric_limits<int32_t>::max() : ToInt32(t);
}

int32_t CSuperResolution::EnergyThreshold() const {
  return ScaledEnergyThreshold(header.energyThreshold);
}

void CSuperResolution::PredictDetail(const Array2D<int>& interp, const Array2D<int>& src,
                                     Array2D<int64_t>& sum, bool leafMaps) const {
  sum.SetSize(interp.width, interp.height);
  sum.Fill(0);
  const int32_t threshold = EnergyThreshold();
  int32_t patch[16];
  for (int32_t y = 0; y <= interp.height - 4; y += 2) {
    for (int32_t x = 0; x <= interp.width - 4; x += 2) {
      ExtractResidual(interp, src, x, y, patch);
      const int32_t energy = PatchEnergy(patch);
      // A zero residual has no shape to look up; it only gets here when a dictionary gives a
      // negative threshold, and normalising it would divide by zero.
      if (energy <= threshold || energy == 0)
        continue;
      NormalizePatch(patch, energy);
      const int32_t* value = tree.Search(patch);
      if (value == nullptr)
        continue;
      if (leafMaps && !referenceMaps_.empty() && energy > maps_.energy) {
        int32_t mapped[16];
        std::copy_n(value, 16, mapped);
        ApplyLeafMap(referenceMaps_.at(value), maps_.shift, patch, mapped);
        AddPatch(sum, x, y, mapped, energy);
        continue;
      }
      AddPatch(sum, x, y, value, energy);
    }
  }
}

bool CSuperResolution::SetLeafMaps(LeafMaps maps) {
  const std::vector<const CNode*> nodes = PreorderNodes(tree.Root());
  if (nodes.empty() || maps.NodeCount() != nodes.size() ||
      maps.coefficients.size() != nodes.size() * kLeafMapSize || maps.shift < 1 ||
      maps.shift > 24 || maps.fingerprint != LeafMapFingerprint(tree.Root()))
    return false;
  maps_ = std::move(maps);
  referenceMaps_.clear();
  for (std::size_t i = 0; i < nodes.size(); ++i)
    referenceMaps_[nodes[i]->value] = &maps_.coefficients[i * kLeafMapSize];
  index.SetMaps(&maps_);
  return true;
}

Status CSuperResolution::LoadLeafMaps(const std::string& path, std::string* reason) {
  LeafMaps maps;
  std::string error;
  if (!ReadLeafMaps(path, maps, error)) {
    if (reason != nullptr)
      *reason = error;
    return Status::Failed;
  }
  if (!SetLeafMaps(std::move(maps))) {
    if (reason != nullptr)
      *reason = "it was made for another dictionary";
    return Status::Failed;
  }
  return Status::Done;
}

Status CSuperResolution::LoadLeafMapsBeside(const std::string& dictionaryPath,
                                            std::string* reason) {
  const std::string maps = LeafMapsPath(dictionaryPath);
  std::error_code error;
  if (maps.empty() ||
      std::filesystem::symlink_status(maps, error).type() == std::filesystem::file_type::not_found)
    return Status::Done;
  return LoadLeafMaps(maps, reason);
}

void CSuperResolution::AddDetail(const Array2D<int64_t>& detailSum, Array2D<int>& dst) {
  for (int32_t y = 0; y < dst.height; ++y) {
    int32_t* out = dst.rows[y];
    const int64_t* detail = detailSum.rows[y];
    for (int32_t x = 0; x < dst.width; ++x)
      out[x] = SaturateToInt32(int64_t{out[x]} + DetailToSample(detail[x]));
  }
}

void CSuperResolution::Upscale2xReference(const Array2D<int>& src, Array2D<int>& dst) {
  own_.interpolator.Interpolate2xReference(src, dst);
  // Without a tree every lookup returns nothing and no detail is added.
  if (tree.Root() == nullptr)
    return;
  PredictDetail(dst, src, own_.detailSum, own_.leafMaps);
  AddDetail(own_.detailSum, dst);
}

void CSuperResolution::Upscale2x(const Array2D<int>& src, Array2D<int>& dst, int32_t margin,
                                 Workspace& work) const {
  work.interpolator.level = level;
  work.interpolator.Interpolate2x(src, dst);
  // Without a tree every lookup returns nothing and no detail is added.
  if (tree.Root() == nullptr)
    return;
  work.fastStep.Run(dst, src, EnergyThreshold(), index, work.leafMaps, margin, level,
                    work.detailSum);
}

namespace {

// acc[i] += in[i], or in[count - 1 - i] when reversed, for i in [0, count).
void AddRow(int64_t* acc, const int32_t* in, int32_t count, bool reversed) {
  if (reversed) {
    for (int32_t i = 0; i < count; ++i)
      acc[i] += in[count - 1 - i];
  } else {
    for (int32_t i = 0; i < count; ++i)
      acc[i] += in[i];
  }
}

// The back-projected step's stages between its kernels, in 16ths of a sample.
constexpr int kBits = kBackProjectionBits;

// result = 16 x dst everywhere (transform 0's upscale near the edges), the raised ensemble
// average at the samples at least m from every edge.
ZV_ALWAYS_INLINE void RaiseRows(const Array2D<int>& dst, const Array2D<int64_t>& sum,
                                const Array2D<int>& interpolated, int32_t m, Array2D<int>& result) {
  for (int32_t y = 0; y < dst.height; ++y) {
    int32_t* __restrict out = result.rows[y];
    const int32_t* in = dst.rows[y];
    for (int32_t x = 0; x < dst.width; ++x)
      out[x] = SaturateToInt32(int64_t{in[x]} * (1 << kBits));
  }
  for (int32_t y = m; y < dst.height - m; ++y) {
    int32_t* __restrict out = result.rows[y];
    const int64_t* s = sum.rows[y];
    const int32_t* interp = interpolated.rows[y];
    for (int32_t x = m; x < dst.width - m; ++x)
      out[x] = SaturateToInt32(RaisedEnsembleAverage16(s[x], interp[x]));
  }
}

// difference = 16 x src - halved at the samples at least `border` from every edge, where the
// halving is computed (the other samples stay 0).
ZV_ALWAYS_INLINE void DifferenceRows(const Array2D<int>& src, const Array2D<int>& halved,
                                     int32_t border, Array2D<int>& difference) {
  for (int32_t i = border; i <= src.height - 1 - border; ++i) {
    const int32_t* in = src.rows[i];
    const int32_t* half = halved.rows[i];
    int32_t* __restrict out = difference.rows[i];
    for (int32_t j = border; j <= src.width - 1 - border; ++j)
      out[j] = SaturateToInt32(int64_t{in[j]} * (1 << kBits) - half[j]);
  }
}

// result += correction at the samples at least `border` from every edge, saturated. In 32-bit
// lanes: the sum wraps (computed unsigned) exactly when it has the sign of neither term, and then
// saturates toward the terms' sign.
ZV_ALWAYS_INLINE void AddRows(const Array2D<int>& correction, int32_t border,
                              Array2D<int>& result) {
  for (int32_t y = border; y < result.height - border; ++y) {
    const int32_t* add = correction.rows[y];
    int32_t* __restrict out = result.rows[y];
    for (int32_t x = border; x < result.width - border; ++x) {
      const int32_t a = out[x];
      const int32_t b = add[x];
      const int32_t sum = static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
      const bool wrapped = ((a ^ sum) & (b ^ sum)) < 0;
      out[x] = wrapped ? (a >> 31) ^ std::numeric_limits<int32_t>::max() : sum;
    }
  }
}

// dst = result rounded to samples, halves upward.
ZV_ALWAYS_INLINE void RoundRows(const Array2D<int>& result, Array2D<int>& dst) {
  for (int32_t y = 0; y < dst.height; ++y) {
    const int32_t* in = result.rows[y];
    int32_t* __restrict out = dst.rows[y];
    for (int32_t x = 0; x < dst.width; ++x)
      out[x] = static_cast<int32_t>((int64_t{in[x]} + (1 << (kBits - 1))) >> kBits);
  }
}

}  // namespace

int32_t CSuperResolution::SumEnsemble(const Array2D<int>& src, Array2D<int>& dst, int32_t margin,
                                      EnsembleWorkspace& work) const {
  Upscale2x(src, dst, margin, work.step);
  // Only the samples at least `margin` from every edge are summed; the others keep
  // transform 0's values, which the caller does not read.
  const int32_t width = dst.width;
  const int32_t height = dst.height;
  const int32_t m = std::clamp(margin, 0, std::min(width, height) / 2);
  const int32_t across = width - 2 * m;
  const int32_t down = height - 2 * m;
  // The four transforms that keep rows as rows are summed in dst's frame (sum), the four that
  // swap them in the swapped frame (swapped: element [x][y] for sample (x, y)), which is
  // turned once at the end. Either way a row of the sum reads one row of a result, forward or
  // backward: sample (x, y) of the upscale of src is DihedralMap(t, x, y) of the upscale of
  // the turned src, whose row is fy (or fx when swapped) and whose column runs with x (with
  // y when swapped).
  work.sum.SetSize(width, height);
  work.swapped.SetSize(height, width);
  for (int32_t y = m; y < height - m; ++y) {
    const int32_t* in = dst.rows[y] + m;
    int64_t* sum = work.sum.rows[y] + m;
    for (int32_t i = 0; i < across; ++i)
      sum[i] = in[i];
  }
  for (int32_t x = m; x < width - m; ++x)
    std::fill_n(work.swapped.rows[x] + m, down, int64_t{0});
  for (int t = 1; t < kDihedralTransforms; ++t) {
    DihedralTransform(src, t, work.turned);
    Upscale2x(work.turned, work.turnedOut, margin, work.step);
    const bool flipX = (t & 1) != 0;
    const bool flipY = (t & 2) != 0;
    if ((t & 4) == 0) {
      for (int32_t y = m; y < height - m; ++y)
        AddRow(work.sum.rows[y] + m, work.turnedOut.rows[flipY ? height - 1 - y : y] + m, across,
               flipX);
    } else {
      for (int32_t x = m; x < width - m; ++x)
        AddRow(work.swapped.rows[x] + m, work.turnedOut.rows[flipX ? width - 1 - x : x] + m, down,
               flipY);
    }
  }
  for (int32_t y = m; y < height - m; ++y) {
    int64_t* sum = work.sum.rows[y];
    for (int32_t x = m; x < width - m; ++x)
      sum[x] += work.swapped.rows[x][y];
  }
  return m;
}

void CSuperResolution::Upscale2xEnsemble(const Array2D<int>& src, Array2D<int>& dst, int32_t margin,
                                         EnsembleWorkspace& work) const {
  if (tree.Root() == nullptr) {
    Upscale2x(src, dst, margin, work.step);
    return;
  }
  const int32_t m = SumEnsemble(src, dst, margin, work);
  for (int32_t y = m; y < dst.height - m; ++y) {
    int32_t* out = dst.rows[y];
    const int64_t* sum = work.sum.rows[y];
    for (int32_t x = m; x < dst.width - m; ++x)
      out[x] = SaturateToInt32(EnsembleAverage(sum[x]));
  }
}

void CSuperResolution::Upscale2xBackProjected(const Array2D<int>& src, Array2D<int>& dst,
                                              int32_t margin, EnsembleWorkspace& work) const {
  if (tree.Root() == nullptr) {
    Upscale2x(src, dst, margin, work.step);
    return;
  }
  // 1. The ensemble, as far in as the passes need it exact (never nearer the edges than the
  //    8 samples that the step computes well), its detail raised; outside it, transform 0's
  //    upscale, which only unspecified samples depend on.
  const int32_t m = SumEnsemble(src, dst, std::max(8, margin - kBackProjectionReach), work);
  Interpolate2xRoundedOnce(src, work.interpolated, kBackProjectionBits, work.pass, level);
  work.result.SetSize(dst.width, dst.height);
  simd::Dispatch<&RaiseRows>(level, dst, work.sum, work.interpolated, m, work.result);
  // 2. Each pass: halve, compare with src, double the difference and add it, only as far out
  //    as the samples read are exact (from `exact` in); farther out the result keeps what it
  //    had, which only unspecified samples depend on.
  work.difference.SetSize(src.width, src.height);
  int32_t exact = m;
  for (int pass = 0; pass < kBackProjections; ++pass) {
    // Halved samples whose taps, 2j - 3 on, are exact; doubled ones whose taps, j - 1 on (odd
    // outputs) or j - 2 on (even ones), are: the first even one is computed too.
    const int32_t halvedFrom = (exact + 4) / 2;
    exact = 2 * halvedFrom + 3;
    HalveAntialiased(work.result, work.halved, work.halving, level, halvedFrom);
    work.difference.Fill(0);
    simd::Dispatch<&DifferenceRows>(level, src, work.halved, halvedFrom, work.difference);
    Interpolate2xRoundedOnce(work.difference, work.correction, 0, work.pass, level, exact - 1);
    simd::Dispatch<&AddRows>(level, work.correction, exact - 1, work.result);
  }
  // 3. Back to samples.
  simd::Dispatch<&RoundRows>(level, work.result, dst);
}
