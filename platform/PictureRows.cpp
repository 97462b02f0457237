#include "platform/PictureRows.h"

std::unique_ptr<PictureRows> OpenPictureRows(const std::string&) {
  return nullptr;
}
