// What the batch upscaler tells the user on standard error while it works.
//
// On a terminal each picture shows a progress bar (tiles of the chosen level computed of
// those needed, elapsed time), redrawn at most ten times a second and replaced by the
// picture's summary line when it is done; elsewhere only the summary lines appear. Quiet
// leaves out bars and summaries. Warnings and errors always appear, each as one line.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

class Progress {
 public:
  // stream is where everything goes; terminal says whether it is a terminal.
  Progress(std::FILE* stream, bool terminal, bool quiet);

  // A new picture; label names it on the bar.
  void Begin(const std::string& label);
  void Update(int64_t done, int64_t needed);
  // Replaces the bar's figures with a note (on a terminal), e.g. while the output is written.
  void Note(const std::string& text);
  // Seconds since Begin.
  double Elapsed() const;
  // The picture's summary line, in place of its bar.
  void Finish(const std::string& summary);

  void Warning(const std::string& text);
  void Error(const std::string& text);

 private:
  void EndLine();
  void Line(const std::string& text);

  std::FILE* stream_;
  bool terminal_;
  bool quiet_;
  bool lineOpen_ = false;  // a bar is on screen without its line ended
  std::string label_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDrawn_;
};

// "1.2 s", "3 min 04 s": elapsed time for people.
std::string FormatDuration(double seconds);
