/*
 * Draws a status line that overwrites itself and prints whole lines in its place. Begin sets the
 * label and the clock, Update and Note redraw the line and mark it open, and Line wipes an open
 * one through EndLine before printing. The open state is passed on to interrupt::SetLineOpen as
 * well.
 */
#include "tools/upscale/Progress.h"

#include <algorithm>
#include <cmath>

#include "tools/upscale/Interrupt.h"

namespace {

constexpr int kBarWidth = 24;
constexpr std::size_t kLabelWidth = 24;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

}  // namespace

std::string FormatDuration(double seconds) {
  char text[32];
  if (seconds < 60) {
    std::snprintf(text, sizeof text, "%.1f s", seconds);
  } else {
    // Floored, so 119.9 s reads 1 min 59 s.
    const long whole = std::lround(std::floor(seconds));
    std::snprintf(text, sizeof text, "%ld min %02ld s", whole / 60, whole % 60);
  }
  return text;
}

Progress::Progress(std::FILE* stream, bool terminal, bool quiet)
    : stream_(stream), terminal_(terminal), quiet_(quiet) {}

void Progress::Begin(const std::string& label) {
  EndLine();
  label_ = label;
  // A long label keeps its last 21 bytes behind three dots, 24 in all, so the bar stays in its
  // column.
  if (label_.size() > kLabelWidth)
    label_ = "..." + label_.substr(label_.size() - (kLabelWidth - 3));
  start_ = std::chrono::steady_clock::now();
  // The clock's epoch, normally long past, so the first Update need not wait out the redraw
  // interval.
  lastDrawn_ = {};
}

double Progress::Elapsed() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Progress::Update(int64_t done, int64_t needed) {
  if (quiet_ || !terminal_)
    return;
  const auto now = std::chrono::steady_clock::now();
  // The last update is drawn even within the interval, so the bar does not stop short of its final
  // count.
  if (now - lastDrawn_ < kRedrawInterval && done < needed)
    return;
  lastDrawn_ = now;
  // Nothing needed counts as complete. The clamp keeps filled within 0 to 24, since a negative
  // length would break the strings below; 5 of 10 gives 12 marks.
  const double fraction = needed > 0 ? std::clamp(double(done) / double(needed), 0.0, 1.0) : 1.0;
  const int filled = static_cast<int>(fraction * kBarWidth);
  const std::string bar = std::string(filled, '#') + std::string(kBarWidth - filled, '-');
  std::fprintf(stream_, "\r%-*s [%s] %3d%%  %lld/%lld tiles  %s\x1b[K", int(kLabelWidth),
               label_.c_str(), bar.c_str(), static_cast<int>(fraction * 100),
               static_cast<long long>(done), static_cast<long long>(needed),
               FormatDuration(Elapsed()).c_str());
  std::fflush(stream_);
  lineOpen_ = true;
  interrupt::SetLineOpen(true);
}

void Progress::Note(const std::string& text) {
  if (quiet_ || !terminal_)
    return;
  std::fprintf(stream_, "\r%-*s %s  %s\x1b[K", int(kLabelWidth), label_.c_str(), text.c_str(),
               FormatDuration(Elapsed()).c_str());
  std::fflush(stream_);
  lineOpen_ = true;
  interrupt::SetLineOpen(true);
}

void Progress::Finish(const std::string& summary) {
  if (quiet_)
    return;
  Line(summary);
}

void Progress::Warning(const std::string& text) {
  Line("zoomvane-upscale: warning: " + text);
}

void Progress::Error(const std::string& text) {
  Line("zoomvane-upscale: error: " + text);
}

void Progress::EndLine() {
  if (!lineOpen_)
    return;
  // On a terminal the bar is wiped so that the next line takes its place.
  std::fputs("\r\x1b[K", stream_);
  lineOpen_ = false;
  interrupt::SetLineOpen(false);
}

void Progress::Line(const std::string& text) {
  EndLine();
  std::fprintf(stream_, "%s\n", text.c_str());
  std::fflush(stream_);
}
