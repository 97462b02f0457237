// Writing the dictionary file, through the engine's codec.
#include "tools/train/Trainer.h"

#include "sr/DictionaryFile.h"
#include "tools/train/DictionaryTrees.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

bool WriteDictionary(const Dictionary& dictionary, const std::string& path, std::string& error) {
  const std::string temporary = path + ".part";
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) {
    error = "cannot create " + temporary;
    return false;
  }
  // The engine's tree for these values, written by the engine's own codec. Keys and values are
  // whole multiples of 1/256, so the loader's trunc(s x 256) gives them back exactly.
  const std::unique_ptr<CNode> tree = EngineTree(dictionary);
  bool ok = WriteDictionaryStream(file, dictionary.header, tree.get());
  ok = (std::fclose(file) == 0) && ok;
  if (ok) {
    std::error_code failure;
    std::filesystem::rename(temporary, path, failure);
    if (!failure)
      return true;
    error = "cannot replace " + path + ": " + failure.message();
  } else {
    error = "cannot write " + temporary;
  }
  std::remove(temporary.c_str());
  return false;
}
