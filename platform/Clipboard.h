// The system clipboard's picture, for copy and paste.
//
// Both functions need a QGuiApplication (the viewer's own, or one that a tool or a test
// creates); without one they throw PlatformError. Pictures taken from the clipboard are
// converted like loaded files (see QtBridge.h).
#pragma once

#include <functional>

#include "platform/Bitmap.h"

// The clipboard's picture: an image, else the first local picture file among copied files,
// else an encoded HEIF, AVIF or JPEG XL picture. Throws PlatformError when the clipboard holds
// none, or when the file or encoded picture cannot be read (naming it).
Bitmap GetClipboardBitmap();
// The same in two halves: the clipboard is read now, on the caller's thread (which must be the
// application's), throwing as GetClipboardBitmap does when it holds no picture; the function
// returned decodes what was there, on any thread, throwing as GetClipboardBitmap does when it
// cannot. GetClipboardBitmap() is ClipboardPictureReader()().
std::function<Bitmap()> ClipboardPictureReader();

// Puts a copy of bitmap on the clipboard.
void SetClipboardBitmap(const Bitmap& bitmap);
// The same for a bitmap of premultiplied colour with alpha in the fourth bytes (as a painter
// that keeps transparency draws it): the clipboard's picture keeps the transparency.
void SetClipboardBitmapWithAlpha(const Bitmap& bitmap);
