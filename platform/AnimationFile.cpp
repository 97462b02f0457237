#include "platform/AnimationFile.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <new>
#include <utility>

#include "platform/FrameDecoders.h"
#include "platform/LibraryMessages.h"
#include "platform/PictureReaders.h"
#include "platform/PlatformError.h"
#include "platform/QtBridge.h"

namespace {

// GIF and WebP through Qt's readers, which compose each frame onto the ones before. A reader
// only goes forward: rewinding starts a new one on the same bytes.
class QtFrameDecoder : public FrameDecoder {
 public:
  QtFrameDecoder(const QByteArray& bytes, const QByteArray& format) : format_(format) {
    buffer_.setData(bytes);
    buffer_.open(QIODevice::ReadOnly);
    Rewind();
  }

  // False when the file is no animation of two frames or more.
  bool Animated() {
    if (!reader_->canRead() || !reader_->supportsAnimation())
      return false;
    frameCount_ = reader_->imageCount();
    // Qt counts the plays after the first; -1 for ever.
    const int loops = reader_->loopCount();
    plays_ = loops < 0 ? 0 : loops + 1;
    return frameCount_ >= 2;
  }

  int FrameCount() const override { return frameCount_; }
  int Plays() const override { return plays_; }

  void Rewind() override {
    buffer_.seek(0);
    reader_ = std::make_unique<QImageReader>(&buffer_, format_);
    // The file was opened as a picture already: its format is known to be readable.
    reader_->setAutoDetectImageFormat(format_.isEmpty());
  }

  QImage Next(int& delayMs) override {
    QImage frame = reader_->read();
    // Qt's readers tell the delay of the frame just read.
    delayMs = reader_->nextImageDelay();
    return frame;
  }

 private:
  QByteArray format_;
  QBuffer buffer_;
  std::unique_ptr<QImageReader> reader_;
  int frameCount_ = 0;
  int plays_ = 0;
};

// Whether the file, read from its start, can hold an animation: a GIF, a WebP, an MNG, or a PNG
// with an animation control chunk before its picture data. Reads no more than the chunk
// headers of a PNG, so that a large still picture is not read again for nothing.
bool MayBeAnimated(QFile& file) {
  const QByteArray start = file.peek(16);
  if (start.startsWith("GIF8") || start.startsWith("\x8aMNG") ||
      (start.startsWith("RIFF") && start.mid(8, 4) == "WEBP"))
    return true;
  if (!start.startsWith("\x89PNG\r\n\x1a\n"))
    return false;
  for (qint64 at = 8; at + 8 <= file.size();) {
    if (!file.seek(at))
      return false;
    const QByteArray header = file.read(8);
    if (header.size() != 8)
      return false;
    const auto* p = reinterpret_cast<const uint8_t*>(header.constData());
    const qint64 length = qint64{p[0]} << 24 | qint64{p[1]} << 16 | qint64{p[2]} << 8 | p[3];
    const QByteArray type = header.mid(4);
    if (type == "acTL")
      return true;
    if (type == "IDAT" || type == "IEND")
      return false;
    at += 12 + length;
  }
  return false;
}

[[noreturn]] void FrameFailed(const std::string& path, int index, const std::string& reason) {
  throw PlatformError("Cannot show frame " + std::to_string(index + 1) + " of the animation \"" +
                      path + "\": " + reason + ".");
}

}  // namespace

std::unique_ptr<FrameDecoder> OpenQtAnimation(const QByteArray& bytes, const QByteArray& format) {
  auto decoder = std::make_unique<QtFrameDecoder>(bytes, format);
  if (!decoder->Animated())
    return nullptr;
  return decoder;
}

std::unique_ptr<AnimationFile> AnimationFile::Open(const std::string& path) {
  const QString name = QFile::decodeName(QByteArray::fromStdString(path));
  const QFileInfo info(name);
  if (!info.isFile())
    return nullptr;
  QFile file(name);
  if (!file.open(QIODevice::ReadOnly) || !MayBeAnimated(file) || !file.seek(0))
    return nullptr;
  LibraryMessages quiet;
  try {
    const QByteArray bytes = file.readAll();
    if (bytes.size() != file.size())
      return nullptr;
    std::unique_ptr<FrameDecoder> decoder;
    if (SniffPicture(bytes) == PictureKind::Png)
      decoder = OpenApng(bytes);
    else if (SniffPicture(bytes) == PictureKind::Other)
      decoder = OpenQtAnimation(bytes, info.suffix().toLower().toLatin1());
    if (!decoder)
      return nullptr;
    return std::unique_ptr<AnimationFile>(new AnimationFile(path, std::move(decoder)));
  } catch (const std::bad_alloc&) {
    // Shown as the still picture it opened as.
    return nullptr;
  }
}

AnimationFile::AnimationFile(std::string path, std::unique_ptr<FrameDecoder> decoder)
    : path_(std::move(path)),
      decoder_(std::move(decoder)),
      frameCount_(decoder_->FrameCount()),
      plays_(decoder_->Plays()) {}

AnimationFile::~AnimationFile() = default;

AnimationFrame AnimationFile::Read(int index) {
  if (index < 0 || index >= frameCount_)
    FrameFailed(path_, index, "there is no such frame");
  LibraryMessages quiet;
  if (index < next_) {
    decoder_->Rewind();
    next_ = 0;
  }
  QImage image;
  int delayMs = 0;
  while (next_ <= index) {
    image = decoder_->Next(delayMs);
    if (image.isNull()) {
      // What follows a frame that cannot be decoded is lost with it: the animation ends there.
      frameCount_ = next_;
      decoder_->Rewind();
      const int failed = next_;
      next_ = 0;
      FrameFailed(path_, failed, "its data is damaged or missing");
    }
    ++next_;
  }
  if (const std::string refusal = SizeRefusal(image.width(), image.height()); !refusal.empty())
    FrameFailed(path_, index, refusal);
  AnimationFrame frame;
  frame.alpha = AlphaFromQImage(image);
  frame.picture = BitmapFromQImage(image);
  frame.delayMs = delayMs;
  return frame;
}
