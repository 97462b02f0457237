// zv_mime_types: prints the MIME types of every picture format the viewer can read, as the
// installed image readers report them, separated and ended by ";" as a desktop file's
// MimeType= wants them. Run at build time to write the desktop file.
#include <QByteArray>
#include <QImageReader>

#include <cstdio>

int main() {
  QByteArray types;
  for (const QByteArray& type : QImageReader::supportedMimeTypes())
    types += type + ';';
  if (types.isEmpty()) {
    std::fputs("zv_mime_types: the image readers report no MIME types\n", stderr);
    return 1;
  }
  std::puts(types.constData());
  return 0;
}
