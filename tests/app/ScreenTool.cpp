// zv_screen: the screenshot side of the smoke test of the real window.
//
//   zv_screen grab OUT.png X Y WIDTH HEIGHT
//       writes that rectangle of the screen (the X display in DISPLAY) as a PNG;
//   zv_screen magnified SHOT.png PICTURE SCALE
//       exit 0 when SHOT, a window's client area with the picture's top-left corner at its
//       own, looks like PICTURE magnified SCALE times and clearly unlike PICTURE at scale 1.
//
// The comparison is a mean absolute difference over the colour channels, leaving out the
// zoom box in the top-left corner: the super-resolved picture differs from a smooth
// enlargement in its details, not in its layout.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

double MeanDifference(const QImage& shot, const QImage& reference) {
  const int w = std::min(shot.width(), reference.width());
  const int h = std::min(shot.height(), reference.height());
  double sum = 0;
  long count = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (x < 100 && y < 50)
        continue;  // the zoom box
      const QRgb a = shot.pixel(x, y);
      const QRgb b = reference.pixel(x, y);
      sum += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
             std::abs(qBlue(a) - qBlue(b));
      count += 3;
    }
  }
  return count > 0 ? sum / count : 1e9;
}

int Grab(char** argv) {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    std::fprintf(stderr, "zv_screen: no screen\n");
    return 2;
  }
  const QPixmap shot = screen->grabWindow(0, std::atoi(argv[3]), std::atoi(argv[4]),
                                          std::atoi(argv[5]), std::atoi(argv[6]));
  if (shot.isNull() || !shot.save(QString::fromLocal8Bit(argv[2]))) {
    std::fprintf(stderr, "zv_screen: cannot grab the screen into %s\n", argv[2]);
    return 2;
  }
  return 0;
}

int Magnified(char** argv) {
  const QImage shot = QImage(QString::fromLocal8Bit(argv[2])).convertToFormat(QImage::Format_RGB32);
  const QImage picture =
      QImage(QString::fromLocal8Bit(argv[3])).convertToFormat(QImage::Format_RGB32);
  const double scale = std::atof(argv[4]);
  if (shot.isNull() || picture.isNull() || scale <= 0) {
    std::fprintf(stderr, "zv_screen: cannot read the screenshot or the picture\n");
    return 2;
  }
  const QImage magnified =
      picture.scaled(picture.size() * scale, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  const double toMagnified = MeanDifference(shot, magnified);
  const double toOriginal = MeanDifference(shot, picture);
  std::printf("mean difference to the picture magnified %g times: %.2f, at scale 1: %.2f\n", scale,
              toMagnified, toOriginal);
  return toMagnified < 12 && toMagnified * 3 < toOriginal ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::strcmp(argv[1], "grab") == 0) {
    QGuiApplication application(argc, argv);
    return Grab(argv);
  }
  if (argc == 5 && std::strcmp(argv[1], "magnified") == 0)
    return Magnified(argv);
  std::fprintf(stderr,
               "usage: zv_screen grab OUT.png X Y WIDTH HEIGHT\n"
               "       zv_screen magnified SHOT.png PICTURE SCALE\n");
  return 2;
}
