// Art: pictures with sharp edges drawn from vectors and fonts, at any size, for the trainer and
// the quality benchmark.
//
// Every picture is described in base pixels (its size at scale 1) and drawn at any scale: the
// same description drawn at scale s is the scale-1 picture as the vectors would look s times
// larger, never an enlargement of pixels. Text is drawn as the outlines of its glyphs (no
// hinting), so its shapes scale exactly; widgets are drawn by the style at a device pixel
// ratio of s, as on a screen of s times the density. A window, in base pixels, restricts the
// drawing to that part of the picture, so that a 64x truth of a small region need not hold the
// whole picture.
//
// Kinds of picture:
//   svg    one SVG file, fitted to the width (the height follows its aspect ratio), on white
//   text   lines of words in one font file, sizes and colours from the seed
//   ui     a window of widgets (buttons, fields, lists, tables, tabs) in one font file; needs a
//          QApplication
//   slide  a title, bullet points, a chart and a drawing (an SVG file) in two font files
//   comic  panels of drawings (SVG files) with speech balloons in one font file
//
// Drawing is deterministic: the same description, Qt and FreeType give the same pixels. The
// seed drives one generator whose numbers are mapped by plain remainders, which do not vary
// between standard libraries as the standard's distributions do.
#pragma once

#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>

struct ArtJob {
  QString kind;          // svg, text, ui, slide or comic
  int width = 0;         // base size, pixels
  int height = 0;        // base height; 0 for an SVG takes its aspect ratio
  int scale = 1;         // drawn this many times larger
  QRect window;          // part of the base picture drawn; null for all of it
  unsigned seed = 0;     // words, sizes, colours and layout
  QStringList fonts;     // font files (text, ui, slide, comic)
  QStringList drawings;  // SVG files (svg, slide, comic)
};

// Draws the job; a null image, with a message in error, when a source cannot be read or the
// job does not describe a picture.
QImage DrawArt(const ArtJob& job, QString& error);
