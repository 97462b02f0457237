#include "bench/BenchSupport.h"

#include <QImage>

#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

PicturePlanes LoadPicturePlanes(const std::string& path, int x, int y, int width, int height) {
  const std::string full = !path.empty() && path[0] == '/' ? path : ZV_SOURCE_DIR "/" + path;
  QImage image(QString::fromStdString(full));
  if (image.isNull())
    throw std::runtime_error("cannot read " + full);
  image = image.convertToFormat(QImage::Format_RGB32);
  if (x + width > image.width() || y + height > image.height())
    throw std::runtime_error("crop outside " + full);
  PicturePlanes planes;
  planes.y.SetSize(width, height);
  planes.cr.SetSize(width, height);
  planes.cb.SetSize(width, height);
  for (int j = 0; j < height; ++j) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y + j)) + x;
    for (int i = 0; i < width; ++i) {
      const int r = qRed(line[i]), g = qGreen(line[i]), b = qBlue(line[i]);
      const int luma = (306 * r + 601 * g + 117 * b + 512) >> 10;
      planes.y.rows[j][i] = luma;
      planes.cr.rows[j][i] = ((r - luma) * 730 + 511) >> 10;
      planes.cb.rows[j][i] = ((b - luma) * 578 + 511) >> 10;
    }
  }
  return planes;
}
