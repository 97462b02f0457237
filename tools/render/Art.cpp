#include "tools/render/Art.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyle>
#include <QStyleFactory>
#include <QSvgRenderer>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

// Words that the text, slides, balloons and widgets are made of: common words of several
// lengths, capitals, digits and punctuation, so that every stroke shape of a Latin font shows.
const char* const kWords[] = {
    "the",       "quick",  "brown",  "fox",      "jumps",    "over",    "lazy",   "dog",
    "Sphinx",    "of",     "black",  "quartz,",  "judge",    "my",      "vow.",   "Pack",
    "box",       "with",   "five",   "dozen",    "liquor",   "jugs!",   "How",    "vexingly",
    "daft",      "zebras", "jump?",  "2027",     "14:35",    "$19.99",  "(beta)", "Window",
    "Edit",      "View",   "Help",   "Settings", "Open",     "Save",    "zoom",   "100%",
    "level",     "tile",   "64x64",  "Total:",   "#42",      "e-mail",  "A/B",    "WAVE",
    "Kilometre", "glyph",  "stroke", "serif",    "x-height", "MMWW",    "iIlL1|", "0Oo",
    "rgb(12,",   "34,",    "56)",    "naïve",    "café",     "Øresund", "ÆØÅ",    "Straße",
    "€25",       "note:",  "[ok]",   "{x}",      "a+b=c",    "3.14159",
};
constexpr int kWordCount = static_cast<int>(sizeof(kWords) / sizeof(kWords[0]));

// Numbers from the seed. Plain remainders keep them the same under every standard library.
class Dice {
 public:
  explicit Dice(unsigned seed) : engine_(seed) {}
  int Below(int n) { return static_cast<int>(engine_() % static_cast<uint32_t>(n)); }
  int Between(int low, int high) { return low + Below(high - low + 1); }
  bool Chance(int percent) { return Below(100) < percent; }

 private:
  std::mt19937 engine_;
};

// A colour pair that reads: dark on light most often, light on dark, or two strong hues.
void PickColours(Dice& dice, QColor& ink, QColor& paper) {
  static const QColor kDark[] = {QColor(0, 0, 0),    QColor(20, 30, 60), QColor(90, 20, 20),
                                 QColor(10, 70, 30), QColor(60, 60, 60), QColor(30, 20, 90)};
  static const QColor kLight[] = {QColor(255, 255, 255), QColor(250, 245, 230),
                                  QColor(230, 240, 255), QColor(255, 250, 200),
                                  QColor(235, 235, 235)};
  static const QColor kStrong[] = {QColor(200, 30, 30), QColor(20, 90, 200), QColor(240, 180, 0),
                                   QColor(0, 150, 110), QColor(150, 40, 160)};
  const int kind = dice.Below(10);
  if (kind < 6) {
    ink = kDark[dice.Below(6)];
    paper = kLight[dice.Below(5)];
  } else if (kind < 8) {
    ink = kLight[dice.Below(5)];
    paper = kDark[dice.Below(6)];
  } else {
    ink = kStrong[dice.Below(5)];
    paper = dice.Chance(50) ? QColor(255, 255, 255) : QColor(20, 20, 20);
  }
}

// The family of a font file, registered once per process; empty when Qt cannot read it.
QString FontFamily(const QString& path) {
  static QHash<QString, QString> families;
  auto it = families.find(path);
  if (it != families.end())
    return *it;
  const int id = QFontDatabase::addApplicationFont(path);
  const QStringList names = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
  return *families.insert(path, names.isEmpty() ? QString() : names.first());
}

// Fonts are laid out at this pixel size and their outlines scaled down, so that the glyphs'
// shapes do not depend on hinting at small sizes.
constexpr int kLayoutPixels = 256;

QFont LayoutFont(const QString& family) {
  QFont font(family);
  font.setPixelSize(kLayoutPixels);
  font.setHintingPreference(QFont::PreferNoHinting);
  font.setKerning(true);
  return font;
}

// The outline of text at pixel size px, its baseline's left end at (x, y).
QPainterPath TextPath(const QFont& layout, const QString& text, double px, double x, double y) {
  QPainterPath path;
  path.addText(0, 0, layout, text);
  const double k = px / kLayoutPixels;
  return QTransform(k, 0, 0, k, x, y).map(path);
}

// The advance of text at pixel size px.
double TextWidth(const QFont& layout, const QString& text, double px) {
  return QFontMetricsF(layout).horizontalAdvance(text) * px / kLayoutPixels;
}

// Words from the list, as many as fit in width at pixel size px (at least one).
QString WordsToFit(Dice& dice, const QFont& layout, double px, double width) {
  QString line = kWords[dice.Below(kWordCount)];
  for (;;) {
    const QString next = line + ' ' + kWords[dice.Below(kWordCount)];
    if (TextWidth(layout, next, px) > width)
      return line;
    line = next;
  }
}

bool DrawSvg(QPainter& p, const QString& path, const QRectF& box, QString& error) {
  QSvgRenderer svg(path);
  if (!svg.isValid()) {
    error = "cannot read the drawing " + path;
    return false;
  }
  // Fitted into the box, centred, keeping its aspect ratio.
  const QSizeF size = svg.viewBoxF().size();
  if (size.isEmpty()) {
    svg.render(&p, box);
    return true;
  }
  const double k = std::min(box.width() / size.width(), box.height() / size.height());
  const QSizeF fitted = size * k;
  svg.render(&p, QRectF(box.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted));
  return true;
}

// Lines of words filling the picture, each line its own size; a colour pair for all.
void DrawText(QPainter& p, const ArtJob& job, const QFont& layout, Dice& dice) {
  QColor ink, paper;
  PickColours(dice, ink, paper);
  p.fillRect(QRectF(0, 0, job.width, job.height), paper);
  // Sizes from small print to headings, in proportion to the picture: a 160-pixel-wide
  // picture gets lines of 7 to 24 pixels.
  const double unit = std::max(job.width, 64) / 160.0;
  const double margin = 3 * unit;
  double y = margin;
  for (;;) {
    const double px = unit * (7 + dice.Below(18));
    const QFontMetricsF m(layout);
    const double ascent = m.ascent() * px / kLayoutPixels;
    const double descent = m.descent() * px / kLayoutPixels;
    if (y + ascent + descent > job.height - margin)
      break;
    const QString line = WordsToFit(dice, layout, px, job.width - 2 * margin);
    p.fillPath(TextPath(layout, line, px, margin, y + ascent), ink);
    y += ascent + descent + unit * dice.Below(4);
  }
}

// A window of widgets laid out by the style, rendered at the job's scale.
QImage DrawUi(const ArtJob& job, const QString& family, Dice& dice) {
  // Fusion is built into Qt and looks the same everywhere, whatever the desktop's style.
  static QStyle* style = QStyleFactory::create("Fusion");
  if (style == nullptr)
    style = QApplication::style();
  QWidget window;
  window.setStyle(style);
  window.setPalette(style->standardPalette());
  QFont font(family);
  font.setPixelSize(dice.Between(11, 15));
  window.setFont(font);
  auto word = [&] { return QString(kWords[dice.Below(kWordCount)]); };
  auto* top = new QVBoxLayout(&window);
  auto* tabs = new QTabWidget;
  for (int i = 0; i < 3; ++i)
    tabs->addTab(new QWidget, word());
  top->addWidget(tabs);
  auto* page = new QHBoxLayout(tabs->widget(0));
  auto* formBox = new QGroupBox(word() + " " + word());
  auto* form = new QFormLayout(formBox);
  for (int i = 0; i < 4; ++i) {
    switch (dice.Below(4)) {
      case 0:
        form->addRow(word() + ":", new QLineEdit(word() + " " + word()));
        break;
      case 1: {
        auto* combo = new QComboBox;
        combo->addItems({word(), word(), word()});
        form->addRow(word() + ":", combo);
        break;
      }
      case 2: {
        auto* check = new QCheckBox(word());
        check->setChecked(dice.Chance(50));
        form->addRow(word() + ":", check);
        break;
      }
      default: {
        auto* slider = new QSlider(Qt::Horizontal);
        slider->setValue(dice.Below(100));
        form->addRow(word() + ":", slider);
        break;
      }
    }
  }
  auto* radio = new QRadioButton(word());
  radio->setChecked(true);
  form->addRow(radio, new QRadioButton(word()));
  auto* progress = new QProgressBar;
  progress->setValue(dice.Below(101));
  form->addRow(word(), progress);
  page->addWidget(formBox);
  if (dice.Chance(50)) {
    auto* list = new QListWidget;
    for (int i = 0; i < 12; ++i)
      list->addItem(word() + " " + word());
    list->setCurrentRow(dice.Below(6));
    page->addWidget(list);
  } else {
    auto* table = new QTableWidget(10, 3);
    table->setHorizontalHeaderLabels({word(), word(), word()});
    for (int r = 0; r < 10; ++r)
      for (int c = 0; c < 3; ++c)
        table->setItem(r, c,
                       new QTableWidgetItem(c == 0 ? word() : QString::number(dice.Below(10000))));
    table->selectRow(dice.Below(5));
    page->addWidget(table);
  }
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  for (int i = 0; i < 3; ++i)
    buttons->addWidget(new QPushButton(word()));
  top->addLayout(buttons);
  // Children take the style of their own; Fusion's for every one of them.
  for (QWidget* w : window.findChildren<QWidget*>())
    w->setStyle(style);
  window.setAttribute(Qt::WA_DontShowOnScreen);
  window.resize(job.width, job.height);
  window.show();  // lays the widgets out; nothing reaches a screen
  const QRect part = job.window.isNull() ? QRect(0, 0, job.width, job.height) : job.window;
  QImage image(part.size() * job.scale, QImage::Format_RGB32);
  image.setDevicePixelRatio(job.scale);
  image.fill(Qt::white);
  window.render(&image, QPoint(), QRegion(part));
  image.setDevicePixelRatio(1);
  return image;
}

// A title, bullet points, a bar chart and a drawing.
bool DrawSlide(QPainter& p, const ArtJob& job, const QFont& title, const QFont& body, Dice& dice,
               QString& error) {
  QColor ink, paper;
  PickColours(dice, ink, paper);
  const double w = job.width;
  const double h = job.height;
  p.fillRect(QRectF(0, 0, w, h), paper);
  const QColor accent = QColor::fromHsv(dice.Below(360), 200, 200);
  p.fillRect(QRectF(0, 0, w, h * 0.16), accent);
  const double titlePx = h * 0.08;
  p.fillPath(
      TextPath(title, WordsToFit(dice, title, titlePx, w * 0.9), titlePx, w * 0.04, h * 0.11),
      QColor(255, 255, 255));
  const double bodyPx = h * (0.035 + 0.01 * dice.Below(3));
  double y = h * 0.25;
  for (int i = 0; i < 5 && y < h * 0.9; ++i) {
    p.setPen(Qt::NoPen);
    p.setBrush(accent);
    p.drawEllipse(QPointF(w * 0.06, y - bodyPx * 0.3), bodyPx * 0.18, bodyPx * 0.18);
    p.fillPath(TextPath(body, WordsToFit(dice, body, bodyPx, w * 0.42), bodyPx, w * 0.09, y), ink);
    y += bodyPx * 1.6;
  }
  // A bar chart with axes, ticks and labels below the bullets, a drawing beside them.
  const QRectF chart(w * 0.06, h * 0.62, w * 0.42, h * 0.3);
  p.setPen(QPen(ink, std::max(1.0, h / 400)));
  p.drawLine(chart.bottomLeft(), chart.bottomRight());
  p.drawLine(chart.bottomLeft(), chart.topLeft());
  const int bars = dice.Between(3, 7);
  for (int i = 0; i < bars; ++i) {
    const double bw = chart.width() / bars;
    const double bh = chart.height() * (0.2 + 0.08 * dice.Below(10));
    p.fillRect(QRectF(chart.left() + i * bw + bw * 0.2, chart.bottom() - bh, bw * 0.6, bh),
               QColor::fromHsv((accent.hue() + 40 * i) % 360, 180, 210));
  }
  if (job.drawings.isEmpty())
    return true;
  return DrawSvg(p, job.drawings[dice.Below(static_cast<int>(job.drawings.size()))],
                 QRectF(w * 0.55, h * 0.22, w * 0.4, h * 0.7), error);
}

// Panels of drawings on flat colours, outlined, with speech balloons.
bool DrawComic(QPainter& p, const ArtJob& job, const QFont& font, Dice& dice, QString& error) {
  const double w = job.width;
  const double h = job.height;
  p.fillRect(QRectF(0, 0, w, h), QColor(255, 255, 255));
  const int columns = dice.Between(2, 3);
  const int rows = dice.Between(2, 3);
  const double gap = w * 0.02;
  const double pw = (w - gap * (columns + 1)) / columns;
  const double ph = (h - gap * (rows + 1)) / rows;
  const double line = std::max(1.5, w / 250);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const QRectF panel(gap + c * (pw + gap), gap + r * (ph + gap), pw, ph);
      p.fillRect(panel, QColor::fromHsv(dice.Below(360), 60 + dice.Below(80), 230));
      if (!job.drawings.isEmpty() &&
          !DrawSvg(p, job.drawings[dice.Below(static_cast<int>(job.drawings.size()))],
                   panel.adjusted(pw * 0.1, ph * 0.3, -pw * 0.1, -ph * 0.05), error))
        return false;
      // The balloon: an ellipse with a tail, outlined like the panel, its words centred.
      const double px = ph * 0.075;
      const QString words = WordsToFit(dice, font, px, pw * 0.6).toUpper();
      const double tw = TextWidth(font, words, px);
      const QRectF balloon(panel.left() + pw * 0.08, panel.top() + ph * 0.05, tw + px * 2.4,
                           px * 2.4);
      QPainterPath shape;
      shape.addEllipse(balloon);
      QPainterPath tail;
      tail.moveTo(balloon.center() + QPointF(-px, px * 0.8));
      tail.lineTo(balloon.center() + QPointF(px * 0.2, balloon.height() * 1.1));
      tail.lineTo(balloon.center() + QPointF(px * 0.6, px * 0.8));
      tail.closeSubpath();
      shape = shape.united(tail);
      p.setPen(QPen(Qt::black, line * 0.7));
      p.setBrush(Qt::white);
      p.drawPath(shape);
      p.fillPath(TextPath(font, words, px, balloon.center().x() - tw / 2,
                          balloon.center().y() + px * 0.35),
                 Qt::black);
      p.setPen(QPen(Qt::black, line));
      p.setBrush(Qt::NoBrush);
      p.drawRect(panel);
    }
  }
  return true;
}

}  // namespace

QImage DrawArt(const ArtJob& job, QString& error) {
  if (job.width <= 0 || job.scale <= 0) {
    error = "a picture needs a positive width and scale";
    return {};
  }
  ArtJob sized = job;
  if (job.kind == "svg") {
    if (job.drawings.size() != 1) {
      error = "an svg picture is drawn from one SVG file";
      return {};
    }
    QSvgRenderer svg(job.drawings[0]);
    if (!svg.isValid()) {
      error = "cannot read the drawing " + job.drawings[0];
      return {};
    }
    const QSizeF size = svg.viewBoxF().size();
    if (sized.height <= 0)
      sized.height = size.isEmpty() ? job.width
                                    : std::max(1, static_cast<int>(std::lround(
                                                      job.width * size.height() / size.width())));
  }
  if (sized.height <= 0) {
    error = "a picture needs a positive height";
    return {};
  }
  const QRect whole(0, 0, sized.width, sized.height);
  const QRect part = job.window.isNull() ? whole : job.window;
  if (!whole.contains(part)) {
    error = "the window lies outside the picture";
    return {};
  }
  std::vector<QFont> fonts;
  for (const QString& path : job.fonts) {
    const QString family = FontFamily(path);
    if (family.isEmpty()) {
      error = "cannot read the font " + path;
      return {};
    }
    fonts.push_back(LayoutFont(family));
  }
  const bool needsFont = job.kind != "svg";
  if (needsFont && fonts.empty()) {
    error = job.kind + " pictures need a font file";
    return {};
  }
  Dice dice(job.seed);
  if (job.kind == "ui") {
    // Widgets exist only under a QApplication.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
      error = "ui pictures need a QApplication";
      return {};
    }
    return DrawUi(sized, fonts[0].family(), dice);
  }

  QImage image(part.size() * job.scale, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform |
                   QPainter::TextAntialiasing);
  p.scale(job.scale, job.scale);
  p.translate(-part.x(), -part.y());
  bool ok = true;
  if (job.kind == "svg") {
    ok = DrawSvg(p, job.drawings[0], QRectF(whole), error);
  } else if (job.kind == "text") {
    DrawText(p, sized, fonts[0], dice);
  } else if (job.kind == "slide") {
    ok = DrawSlide(p, sized, fonts[0], fonts.back(), dice, error);
  } else if (job.kind == "comic") {
    ok = DrawComic(p, sized, fonts[0], dice, error);
  } else {
    error = "unknown kind of picture " + job.kind;
    ok = false;
  }
  p.end();
  return ok ? image : QImage();
}
