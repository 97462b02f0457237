// Pictures with transparency through the super-resolution painter: edges that keep their
// colour with the shipped dictionaries, the window's composition onto white, and pictures
// without transparency unchanged.
#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "painters/SRImagePainter.h"
#include "platform/PictureFile.h"
#include "tests/painters/PainterFixtures.h"

namespace {

constexpr int32_t kSide = 48;

// A red disc of radius 17 about the picture's centre on a fully transparent background (black
// under alpha 0, so that colour from there would show as a dark fringe), its edge
// anti-aliased by 8 x 8 samples per pixel.
QImage RedDisc() {
  QImage disc(kSide, kSide, QImage::Format_ARGB32);
  const double centre = kSide / 2.0, radius = 17.0;
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      int inside = 0;
      for (int sy = 0; sy < 8; ++sy)
        for (int sx = 0; sx < 8; ++sx) {
          const double px = x + (sx + 0.5) / 8 - centre, py = y + (sy + 0.5) / 8 - centre;
          inside += px * px + py * py < radius * radius;
        }
      disc.setPixel(x, y, qRgba(inside ? 255 : 0, 0, 0, (inside * 255 + 32) / 64));
    }
  return disc;
}

class TransparencyTest : public testing::Test {
 protected:
  std::string Path(const char* name) const { return dir_.filePath(name).toStdString(); }

  static std::unique_ptr<C_SRImagePainter> Open(const std::string& picture,
                                                const std::string& dictionary, Quality quality) {
    PainterSettings settings;
    settings.dictionaryPath = dictionary;
    settings.quality = quality;
    auto painter = std::make_unique<C_SRImagePainter>(settings);
    EXPECT_TRUE(painter->LoadFile(picture).Ok());
    return painter;
  }

  // The whole picture at level `level`, every pixel word (the fourth byte included).
  static std::vector<uint32_t> Render(C_SRImagePainter& painter, int32_t level,
                                      int32_t width = kSide, int32_t height = kSide) {
    Bitmap bitmap;
    for (int calls = 0; calls < 100000; ++calls) {
      const Status code = painter.RenderLevel(level, 0, 0, static_cast<double>(width << level),
                                              static_cast<double>(height << level), bitmap);
      if (code == Status::Done) {
        std::vector<uint32_t> words;
        for (int32_t y = 0; y < bitmap.Height(); ++y) {
          const auto* row = reinterpret_cast<const uint32_t*>(bitmap.ScanLine(y));
          words.insert(words.end(), row, row + bitmap.Width());
        }
        return words;
      }
      EXPECT_EQ(code, Status::Unfinished);
    }
    ADD_FAILURE() << "RenderLevel never completed";
    return {};
  }

  QTemporaryDir dir_;
};

// A component of premultiplied colour p under alpha a back to straight colour, rounded.
int Straight(uint32_t p, uint32_t a) {
  return a == 0 ? 0 : static_cast<int>(std::min<uint32_t>(255, (p * 255 + a / 2) / a));
}

// With every shipped dictionary and its companion, in Normal and Best: the disc magnified 4x
// keeps red at every edge pixel of some opacity (no dark or tinted fringe), and the window's
// composition onto white is the premultiplied pixel over white, component by component.
TEST_F(TransparencyTest, EdgesOfARedDiscStayRed) {
  ASSERT_TRUE(RedDisc().save(QString::fromStdString(Path("disc.png"))));
  for (const char* dictionary : {"SR.dic", "Fast.dic"})
    for (const Quality quality : {Quality::Normal, Quality::Best}) {
      SCOPED_TRACE(std::string(dictionary) + (quality == Quality::Best ? ", Best" : ", Normal"));
      auto painter =
          Open(Path("disc.png"), std::string(ZV_SOURCE_DIR) + "/data/" + dictionary, quality);
      ASSERT_TRUE(painter->HasAlpha());
      ASSERT_TRUE(painter->HasBestCompanion());
      const std::vector<uint32_t> onWhite = Render(*painter, 2);
      painter->SetKeepAlpha(true);
      const std::vector<uint32_t> premultiplied = Render(*painter, 2);
      ASSERT_EQ(onWhite.size(), premultiplied.size());
      int edges = 0, fringe = 0, inconsistent = 0;
      for (std::size_t i = 0; i < premultiplied.size(); ++i) {
        const uint32_t w = premultiplied[i];
        const uint32_t a = w >> 24;
        for (int shift = 0; shift <= 16; shift += 8) {
          const uint32_t p = (w >> shift) & 255;
          ASSERT_LE(p, a) << "premultiplied colour above its alpha at " << i;
          inconsistent += ((onWhite[i] >> shift) & 255) != p + 255 - a;
        }
        inconsistent += onWhite[i] >> 24 != 255;
        if (a < 128 || a > 250)
          continue;
        ++edges;
        const int r = Straight((w >> 16) & 255, a);
        const int g = Straight((w >> 8) & 255, a);
        const int b = Straight(w & 255, a);
        if (r < 200 || g > 60 || b > 60) {
          if (++fringe <= 5)
            ADD_FAILURE() << "pixel " << i % (kSide * 4) << ", " << i / (kSide * 4) << " alpha "
                          << a << " is (" << r << ", " << g << ", " << b << ")";
        }
      }
      EXPECT_GT(edges, 200) << "an anti-aliased edge all round";
      EXPECT_EQ(fringe, 0) << "of " << edges << " edge pixels";
      EXPECT_EQ(inconsistent, 0) << "pixels on white that are not the premultiplied ones on white";
    }
}

// Pictures without transparency take none of the alpha's road: the pixels of a textured
// picture at 4x, in both qualities, are those recorded before transparent pictures changed
// their way (a new SR.dic or SR.maps changes them too, and then this record).
TEST_F(TransparencyTest, OpaquePicturesKeepTheirBits) {
  SavePicture(TexturedPicture(70, 52), Path("opaque.png"));
  const struct {
    Quality quality;
    uint64_t hash;
  } cases[] = {{Quality::Normal, 3445185412265290094u}, {Quality::Best, 11187505585654342710u}};
  for (const auto& c : cases) {
    auto painter = Open(Path("opaque.png"), std::string(ZV_SOURCE_DIR) + "/data/SR.dic", c.quality);
    ASSERT_FALSE(painter->HasAlpha());
    // FNV-1a over every pixel word of level 2.
    uint64_t hash = 14695981039346656037u;
    for (const uint32_t word : Render(*painter, 2, 70, 52))
      for (int shift = 0; shift < 32; shift += 8)
        hash = (hash ^ (word >> shift & 255)) * 1099511628211u;
    EXPECT_EQ(hash, c.hash) << (c.quality == Quality::Best ? "Best" : "Normal");
  }
}

}  // namespace
