// PainterSettings: how a super-resolution painter is configured, as one value.
//
// The window and the tools build a painter from settings instead of shared globals, so two
// painters in two threads can run side by side with different dictionaries, noise modes and
// memory caps. What the window changes later (the noise mode, the dictionary, the cap) has a
// setter on the painter.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "canvas/TilePool.h"
#include "sr/Quality.h"

// The noise reduction applied to a picture before it is magnified. The numbers are those of
// the noise menu and the command line: the menu sets None, Weak or Strong; a new picture sets
// Automatic, which the painter at once resolves to None or Strong from the JPEG block detector.
enum class NoiseMode : int32_t { Automatic = -1, None = 0, Weak = 1, Strong = 2 };

// Where a painter's own messages go (the window's message box, a tool's error line, a list in
// tests).
using MessageSink = std::function<void(const std::string& text)>;

// What the user is told when a dictionary cannot be loaded: "%1" stands for the file, "%2" for
// what is wrong with it (DictionaryFailureMessage).
inline constexpr const char kDictionaryFailureText[] = "Cannot load the dictionary \"%1\": %2.";

// text with its first "%1" replaced by file and its first "%2" by reason; a text without them is
// shown as it is.
inline std::string DictionaryFailureMessage(std::string text, const std::string& file,
                                            const std::string& reason) {
  // Both found in the text as given, and the later replaced first: a file name may hold "%2".
  const std::size_t fileAt = text.find("%1");
  const std::size_t reasonAt = text.find("%2");
  const auto fill = [&text](std::size_t at, const std::string& with) {
    if (at != std::string::npos)
      text.replace(at, 2, with);
  };
  if (reasonAt != std::string::npos && (fileAt == std::string::npos || reasonAt > fileAt)) {
    fill(reasonAt, reason);
    fill(fileAt, file);
  } else {
    fill(fileAt, file);
    fill(reasonAt, reason);
  }
  return text;
}

struct PainterSettings {
  // Loaded when the painter is built; empty: the painter starts with no dictionary, and the
  // pyramid only interpolates.
  std::string dictionaryPath;
  // The mode before the first picture; every new picture starts Automatic.
  NoiseMode noiseMode = NoiseMode::None;
  // The quality of the 2x steps that draws show.
  Quality quality = Quality::Normal;
  // Memory cap over the computed tiles of the painter's layers.
  int64_t tileMemoryCap = TilePool::kDefaultCap;
  // The text of a dictionary that fails to load, with "%1" and "%2" as in kDictionaryFailureText.
  std::string dictionaryFailureText = kDictionaryFailureText;
  // Receives what the painter reports by itself, outside any call that returns a result: the
  // failure of the dictionary it loads as it is built, or the warning that its Best companion
  // could not be loaded. Empty: the platform's ShowMessage.
  MessageSink messages;
};
