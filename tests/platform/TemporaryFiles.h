// A test fixture that writes files of given bytes into a temporary folder of its own, removed
// with the fixture.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <string>

class FilesInTemporaryFolder : public testing::Test {
 protected:
  // The path of a new file `name` in the folder, holding bytes.
  std::string Write(const std::string& name, const QByteArray& bytes) const {
    const std::string path = dir_.filePath(QString::fromStdString(name)).toStdString();
    QFile file(QString::fromStdString(path));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_EQ(file.write(bytes), bytes.size());
    return path;
  }

  QTemporaryDir dir_;
};
