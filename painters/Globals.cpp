/*
 * Defines the shared settings with defaults that hold until someone assigns them.
 */
#include "painters/Globals.h"

std::string ExeFolder;
thread_local int32_t NoiseMode = 0;
std::function<std::string()> DictionaryFailureText = [] {
  return std::string("Fail to load file \"SR.dic\".");
};
