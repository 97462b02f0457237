// The Qt side of a Bitmap, for app/ and tools/ only: the rest of the system never sees Qt.
//
// The window draws its bitmap with QPainter from QtImage, and every QImage that enters the
// system (decoded files, the clipboard, drops) becomes a Bitmap through BitmapFromQImage, the
// one place where foreign pixel formats are turned into ours.
#pragma once

#include <QImage>
#include <QUrl>

#include <string>

#include "platform/AlphaPlane.h"
#include "platform/Bitmap.h"

// The image under bitmap: QImage::Format_RGB32, or a null image while the bitmap is empty.
// The reference stays valid until the bitmap is resized, assigned, moved or destroyed.
const QImage& QtImage(const Bitmap& bitmap);

// A bitmap with the pixels of image, in the one form the system uses: colours converted to
// sRGB when the image carries another valid colour space, transparent and translucent pixels
// blended onto white, stored as RGB32 with the fourth byte 0xFF. A null image gives an empty
// bitmap. Throws PlatformError when the memory for the conversion cannot be had.
Bitmap BitmapFromQImage(const QImage& image);

// The alpha of image, as BitmapFromQImage blends it: empty when the image has no alpha channel
// or every pixel is opaque. Throws PlatformError when the memory cannot be had.
AlphaPlane AlphaFromQImage(const QImage& image);

// The image of a bitmap whose fourth bytes hold alpha and whose colours are premultiplied by
// it (a painter that keeps transparency renders such bitmaps): a copy in
// QImage::Format_ARGB32_Premultiplied.
QImage QtImageWithAlpha(const Bitmap& bitmap);

// The path of a local file's URL (a drop, files copied in a file manager) as the bytes the file
// system has: a name that is not UTF-8 arrives percent-encoded and is decoded to its own bytes,
// where QUrl::toLocalFile would replace them.
std::string LocalFileOfUrl(const QUrl& url);
