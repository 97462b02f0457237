// The pictures of the fuzzing corpus, as the fuzz target reads them: each seed's first byte
// picks the file's extension, the rest is the file.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdint>
#include <functional>
#include <iterator>
#include <string>

// Calls picture(seed's name, path) for every seed of two bytes or more, written to a file by
// write(name, bytes), which returns its path (FilesInTemporaryFolder::Write).
inline void ForEachCorpusPicture(
    const std::function<std::string(const std::string&, const QByteArray&)>& write,
    const std::function<void(const QString& seed, const std::string& path)>& picture) {
  const QDir corpus(QStringLiteral(ZV_SOURCE_DIR "/tests/fuzz/corpus/picture"));
  const char* const extensions[] = {".bmp", ".ico",  ".jpg",  ".png", ".gif", ".tif", ".webp",
                                    "",     ".heic", ".avif", ".jxl", ".tga", ".wbmp"};
  for (const QString& seed : corpus.entryList(QDir::Files)) {
    QFile file(corpus.filePath(seed));
    if (!file.open(QIODevice::ReadOnly))
      continue;
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 2)
      continue;
    picture(seed,
            write("seed" + std::string(
                               extensions[static_cast<uint8_t>(bytes[0]) % std::size(extensions)]),
                  bytes.mid(1)));
  }
}
