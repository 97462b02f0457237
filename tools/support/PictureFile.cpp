#include "tools/support/PictureFile.h"

#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QString>

#include <algorithm>
#include <filesystem>

namespace {

// The system's fixed-point YCbCr transform with 10 fraction bits.
void RgbToYCbCr(int r, int g, int b, int& y, int& cr, int& cb) {
  y = (306 * r + 601 * g + 117 * b + 512) >> 10;
  cr = ((r - y) * 730 + 511) >> 10;
  cb = ((b - y) * 578 + 511) >> 10;
}

}  // namespace

bool ReadPicturePlanes(const std::string& path, Array2D<int>& y, Array2D<int>* cr, Array2D<int>* cb,
                       std::string& error) {
  // Training photographs are large; 1 GB covers a 16000 x 16000 RGB32 picture.
  QImageReader::setAllocationLimit(1024);
  QImageReader reader(QString::fromLocal8Bit(path.c_str()));
  QImage image = reader.read();
  if (image.isNull()) {
    error = path + ": " + reader.errorString().toLocal8Bit().toStdString();
    return false;
  }
  image = image.convertToFormat(QImage::Format_RGB32);
  const int w = image.width();
  const int h = image.height();
  y.SetSize(w, h);
  if (cr != nullptr)
    cr->SetSize(w, h);
  if (cb != nullptr)
    cb->SetSize(w, h);
  for (int row = 0; row < h; ++row) {
    const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(row));
    for (int col = 0; col < w; ++col) {
      int vy = 0;
      int vr = 0;
      int vb = 0;
      RgbToYCbCr(qRed(line[col]), qGreen(line[col]), qBlue(line[col]), vy, vr, vb);
      y.rows[row][col] = vy;
      if (cr != nullptr)
        cr->rows[row][col] = vr;
      if (cb != nullptr)
        cb->rows[row][col] = vb;
    }
  }
  return true;
}

std::vector<std::string> ListPictureFiles(const std::string& folder) {
  const QList<QByteArray> formats = QImageReader::supportedImageFormats();
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.is_regular_file())
      continue;
    std::string ext = entry.path().extension().string();
    if (ext.size() < 2)
      continue;
    ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (formats.contains(QByteArray::fromStdString(ext)))
      paths.push_back(entry.path().string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}
