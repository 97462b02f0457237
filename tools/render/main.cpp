// zoomvane-render: draws pictures with sharp edges from vectors and fonts (see Art.h), the
// training and evaluation content that the photos lack.
//
//   zoomvane-render [--keep] JOBS_FILE
//
// Every line of the jobs file ("-" for standard input) describes one picture:
//
//   KIND OUTPUT.png WIDTH HEIGHT SCALE WINDOW SEED SOURCE...
//
// KIND is svg, text, ui, slide or comic; WIDTH and HEIGHT are the base size in pixels (HEIGHT 0
// for an SVG's own aspect ratio); SCALE is how many times larger it is drawn; WINDOW is "-" for
// the whole picture or X,Y,W,H in base pixels; SOURCE is font:FILE or svg:FILE, repeatable.
// Blank lines and lines starting with # are skipped. --keep leaves outputs that exist alone
// (the drawing is deterministic, so they hold what it would draw again).
//
// Exit status: 0 when every picture was written, 1 when one failed (the others are still
// drawn), 2 for a bad command line or jobs file.
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QLoggingCategory>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>

#include "tools/render/Art.h"

namespace {

bool ParseWindow(const QString& text, QRect& window) {
  if (text == "-") {
    window = QRect();
    return true;
  }
  const QStringList parts = text.split(',');
  if (parts.size() != 4)
    return false;
  int v[4];
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    v[i] = parts[i].toInt(&ok);
    if (!ok || v[i] < 0)
      return false;
  }
  if (v[2] == 0 || v[3] == 0)
    return false;
  window = QRect(v[0], v[1], v[2], v[3]);
  return true;
}

// One line of the jobs file as a job and its output; false with a message when malformed.
bool ParseJob(const QString& line, ArtJob& job, QString& output, QString& error) {
  const QStringList f = line.split(' ', Qt::SkipEmptyParts);
  if (f.size() < 7) {
    error = "expected KIND OUTPUT WIDTH HEIGHT SCALE WINDOW SEED SOURCE...";
    return false;
  }
  job = ArtJob();
  job.kind = f[0];
  output = f[1];
  bool okW = false, okH = false, okS = false, okSeed = false;
  job.width = f[2].toInt(&okW);
  job.height = f[3].toInt(&okH);
  job.scale = f[4].toInt(&okS);
  job.seed = f[6].toUInt(&okSeed);
  if (!okW || !okH || !okS || !okSeed || job.width <= 0 || job.width > 16384 || job.height < 0 ||
      job.height > 16384 || job.scale <= 0 || job.scale > 128) {
    error = "bad size, scale or seed";
    return false;
  }
  if (!ParseWindow(f[5], job.window)) {
    error = "bad window (- or X,Y,W,H expected)";
    return false;
  }
  for (int i = 7; i < f.size(); ++i) {
    if (f[i].startsWith("font:")) {
      job.fonts << f[i].mid(5);
    } else if (f[i].startsWith("svg:")) {
      job.drawings << f[i].mid(4);
    } else {
      error = "bad source " + f[i] + " (font:FILE or svg:FILE expected)";
      return false;
    }
  }
  // A drawing this large would not fit in memory as one picture.
  const qint64 w = job.window.isNull() ? job.width : job.window.width();
  const qint64 h = job.window.isNull() ? std::max(job.height, job.width) : job.window.height();
  if (w * job.scale * h * job.scale > (qint64(1) << 30)) {
    error = "the picture would exceed 2^30 pixels: draw a window of it";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Widgets are drawn off screen; no display is needed.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Drawings use SVG features the renderer leaves out (filters, some text); they draw without.
  QLoggingCategory::setFilterRules("qt.svg*=false");
  bool keep = false;
  QString jobsPath;
  const QStringList args = app.arguments();
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == "--keep") {
      keep = true;
    } else if (args[i] == "--help" || args[i] == "-h") {
      std::fputs("usage: zoomvane-render [--keep] JOBS_FILE\n", stdout);
      return 0;
    } else if (jobsPath.isEmpty() && (args[i] == "-" || !args[i].startsWith('-'))) {
      jobsPath = args[i];
    } else {
      std::fprintf(stderr, "usage: zoomvane-render [--keep] JOBS_FILE\n");
      return 2;
    }
  }
  if (jobsPath.isEmpty()) {
    std::fprintf(stderr, "usage: zoomvane-render [--keep] JOBS_FILE\n");
    return 2;
  }
  QFile file;
  const bool opened = jobsPath == "-"
                          ? file.open(stdin, QIODevice::ReadOnly)
                          : (file.setFileName(jobsPath), file.open(QIODevice::ReadOnly));
  if (!opened) {
    std::fprintf(stderr, "zoomvane-render: cannot open %s\n", qPrintable(jobsPath));
    return 2;
  }
  QTextStream in(&file);
  int lineNumber = 0;
  int failed = 0;
  int written = 0;
  while (!in.atEnd()) {
    const QString line = in.readLine().trimmed();
    ++lineNumber;
    if (line.isEmpty() || line.startsWith('#'))
      continue;
    ArtJob job;
    QString output, error;
    if (!ParseJob(line, job, output, error)) {
      std::fprintf(stderr, "zoomvane-render: %s line %d: %s\n", qPrintable(jobsPath), lineNumber,
                   qPrintable(error));
      return 2;
    }
    if (keep && QFileInfo::exists(output))
      continue;
    const QImage image = DrawArt(job, error);
    // Written under a temporary name first, so that an interrupted run leaves no half picture
    // that --keep would take for a finished one.
    const QString partial = output + ".partial";
    QImageWriter writer(partial, "png");
    if (image.isNull() || !writer.write(image) || !QFile::rename(partial, output)) {
      if (!image.isNull()) {
        error = "cannot write " + output + ": " + writer.errorString();
        QFile::remove(partial);
      }
      std::fprintf(stderr, "zoomvane-render: %s: %s\n", qPrintable(output), qPrintable(error));
      ++failed;
      continue;
    }
    ++written;
  }
  std::fprintf(stderr, "zoomvane-render: %d pictures written%s\n", written,
               failed ? qPrintable(QString(", %1 failed").arg(failed)) : "");
  return failed ? 1 : 0;
}
