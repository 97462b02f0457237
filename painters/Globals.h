// State shared by the window and the painters, set by the window (or a tool) and read by the
// super-resolution painter. Kept here, below app/, so that painters never depend on the window.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Folder of the executable, ending in "/": where the dictionaries are looked for and where the
// default dictionary ExeFolder + "SR.dic" lives. Set once at start-up.
extern std::string ExeFolder;

// Noise-reduction mode: -1 automatic, 0 none, 1 weak, 2 strong. 0 at start; the noise menu
// sets 0, 1 or 2; the super-resolution painter sets -1 for each new picture and resolves it.
// One per thread: the viewer has one thread, and the batch tool's parallel workers each drive
// a painter of their own.
extern thread_local int32_t NoiseMode;

// The text shown when a dictionary cannot be loaded. The window points it at its own message
// text; tools keep the default.
extern std::function<std::string()> DictionaryFailureText;
