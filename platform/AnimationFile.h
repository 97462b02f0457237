// AnimationFile: the frames of an animated picture (GIF, WebP, APNG), decoded one at a time.
//
// LoadPicture (PictureFile.h) gives an animated picture's first frame, as any picture. The
// viewer plays the rest from an AnimationFile: the file's bytes stay in memory, compressed, and
// each frame is decoded when it is asked for, composed over the frames before it as the format
// says (what each frame leaves behind, what it covers), so a long animation never holds more
// than the frame being shown. Frames come out as LoadPicture's pictures do: the whole picture
// at that moment, colours in sRGB, blended onto white, with its alpha beside it.
//
// GIF and WebP are read through Qt's image readers, which compose their frames themselves;
// APNG (the acTL, fcTL and fdAT chunks, which Qt and libpng skip) by its own reader here, each
// frame's data decoded through the PNG reader and composed onto the picture.
#pragma once

#include <memory>
#include <string>

#include "platform/AlphaPlane.h"
#include "platform/Bitmap.h"

struct AnimationFrame {
  Bitmap picture;    // the whole picture as this frame shows it, blended onto white
  AlphaPlane alpha;  // its alpha; empty when the frame is opaque
  int delayMs = 0;   // how long the file says the frame shows, in milliseconds (may be 0)
};

class FrameDecoder;

class AnimationFile {
 public:
  // The animation in the file at path, or null when the file holds no animation of at least two
  // frames (a still picture, a format without animation, or a file that cannot be read: opening
  // it as a picture says why).
  static std::unique_ptr<AnimationFile> Open(const std::string& path);
  ~AnimationFile();
  AnimationFile(const AnimationFile&) = delete;
  AnimationFile& operator=(const AnimationFile&) = delete;

  // Frames in one play of the animation, at least 2 until a frame fails (see Read).
  int FrameCount() const { return frameCount_; }
  // How many times the frames play; 0 for ever.
  int Plays() const { return plays_; }

  // Frame index, 0 to FrameCount() - 1. The frame after the last one read comes at the cost of
  // decoding it; any other starts again from the first frame and decodes up to it. Throws
  // PlatformError when the frame cannot be decoded; the animation then ends before it
  // (FrameCount becomes index).
  AnimationFrame Read(int index);

 private:
  AnimationFile(std::string path, std::unique_ptr<FrameDecoder> decoder);

  std::string path_;  // for the messages
  std::unique_ptr<FrameDecoder> decoder_;
  int frameCount_ = 0;
  int plays_ = 0;
  int next_ = 0;  // the frame the decoder gives next
};
