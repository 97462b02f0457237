// The edge benchmark's pictures: held-out line art and text drawn from their vectors at a base
// size (NAME.png), with truths drawn from the same vectors at larger scales, either of the
// whole picture (NAME.xF.png, F times the base size) or of a window of it (NAME.xF+X+Y.png,
// the window's top-left corner at base pixel (X, Y), its size the truth's size over F).
// scripts/fetch-edges.sh draws them with zoomvane-render.
//
// A magnification of the base picture is compared with each truth on the luminance plane:
// edge strength (EdgeStrength: how steep its edges stay) and PSNR against the vectors (whether
// the steepness is bought with ringing or halos). A window is magnified from the base picture
// cut to the window and a margin around it: the pyramid reads a few samples around each tile,
// so inside the window the samples are those of the whole picture's magnification.
#pragma once

#include <string>
#include <vector>

#include "core/Array2D.h"

struct EdgeTruth {
  std::string name;       // the picture: its base file's name without the extension
  std::string basePath;   // NAME.png
  std::string truthPath;  // NAME.xF.png or NAME.xF+X+Y.png
  int factor = 1;
  bool windowed = false;  // a window of the picture rather than all of it
  int x = 0;              // the window's top-left corner, base pixels
  int y = 0;
};

// Base pixels around a window that its magnification reads: enough for the pyramid's margins
// at every level (a level reads 4 samples of the one below around its tiles, about 8 base
// pixels in all).
constexpr int kEdgeWindowMargin = 12;

// Splits a truth's file name: "NAME.xF.png" or "NAME.xF+X+Y.png" (any picture extension) with
// F from 2 to 1024. False for any other name.
bool ParseTruthName(const std::string& file, std::string& name, int& factor, bool& windowed, int& x,
                    int& y);

// The truths in folder, by factor and then by name. Throws std::runtime_error naming the file
// when a truth has no base picture beside it, std::filesystem errors when the folder cannot be
// read.
std::vector<EdgeTruth> ListEdgeTruths(const std::string& folder);

// The part of a base picture of baseWidth x baseHeight that EdgeInput cuts for a truth of
// truthWidth x truthHeight samples, and where the truth's first sample lies in the part's
// magnification. Throws as EdgeInput.
struct EdgePart {
  int x = 0;  // the part, in base pixels
  int y = 0;
  int width = 0;
  int height = 0;
  int offsetX = 0;  // the truth's first sample in the magnified part
  int offsetY = 0;
};
EdgePart EdgeInputPart(int baseWidth, int baseHeight, const EdgeTruth& truth, int truthWidth,
                       int truthHeight);

// What to magnify for a truth of truthWidth x truthHeight samples: input becomes the base
// plane, or for a window the window and its margin within the plane; (offsetX, offsetY) is
// where the truth's first sample lies in input's magnification. Throws std::runtime_error
// when the truth does not fit the base picture (a whole truth of another size than F times
// the base, or a window outside it).
void EdgeInput(const Array2D<int>& base, const EdgeTruth& truth, int truthWidth, int truthHeight,
               Array2D<int>& input, int& offsetX, int& offsetY);
