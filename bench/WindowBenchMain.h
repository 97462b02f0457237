// The main of the benchmarks that drive the viewer's window: Qt's offscreen platform and an
// application object for the window, then the benchmarks as usual.
#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QByteArray>

inline int RunWindowBenchmarks(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
