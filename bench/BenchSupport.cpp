/*
 * Decodes a picture file and splits it, whole or cropped, into integer luma and colour-difference
 * planes; both loaders decode the full image before Planes converts the requested rectangle.
 */
#include "bench/BenchSupport.h"

#include <QImage>
#include <QImageReader>

#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

QImage ReadPicture(const std::string& path) {
  const std::string full = !path.empty() && path[0] == '/' ? path : ZV_SOURCE_DIR "/" + path;
  QImageReader reader(QString::fromStdString(full));
  reader.setAllocationLimit(1024);  // MB: photos at native resolution pass Qt's default of 128
  const QImage image = reader.read();
  if (image.isNull())
    throw std::runtime_error("cannot read " + full);
  // Planes reads scan lines as 32-bit QRgb values, so every source format must be brought to that
  // layout first.
  return image.convertToFormat(QImage::Format_RGB32);
}

PicturePlanes Planes(const QImage& image, int x, int y, int width, int height) {
  PicturePlanes planes;
  planes.y.SetSize(width, height);
  planes.cr.SetSize(width, height);
  planes.cb.SetSize(width, height);
  for (int j = 0; j < height; ++j) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y + j)) + x;
    for (int i = 0; i < width; ++i) {
      const int r = qRed(line[i]), g = qGreen(line[i]), b = qBlue(line[i]);
      // The weights sum to 1024, so grey keeps its value: 200 in all three gives (204800 + 512) >>
      // 10 = 200.
      const int luma = (306 * r + 601 * g + 117 * b + 512) >> 10;
      planes.y.rows[j][i] = luma;
      // Differences are signed and centred on zero: grey gives 511 >> 10 = 0, pure red (luma 76)
      // gives 128.
      planes.cr.rows[j][i] = ((r - luma) * 730 + 511) >> 10;
      planes.cb.rows[j][i] = ((b - luma) * 578 + 511) >> 10;
    }
  }
  return planes;
}

}  // namespace

PicturePlanes LoadPicturePlanes(const std::string& path) {
  const QImage image = ReadPicture(path);
  return Planes(image, 0, 0, image.width(), image.height());
}

PicturePlanes LoadPicturePlanes(const std::string& path, int x, int y, int width, int height) {
  const QImage image = ReadPicture(path);
  // Planes does no bounds checks of its own; a crop ending exactly at the edge passes.
  if (x + width > image.width() || y + height > image.height())
    throw std::runtime_error("crop outside " + path);
  return Planes(image, x, y, width, height);
}
