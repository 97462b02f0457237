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

// What the user is told when a dictionary cannot be loaded, whatever file was asked for.
inline constexpr const char kDictionaryFailureText[] = "Fail to load file \"SR.dic\".";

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
  // The text of a dictionary that fails to load.
  std::string dictionaryFailureText = kDictionaryFailureText;
  // Receives what the painter reports by itself, outside any call that returns a result: the
  // failure of the dictionary it loads as it is built. Empty: the platform's ShowMessage.
  MessageSink messages;
};
