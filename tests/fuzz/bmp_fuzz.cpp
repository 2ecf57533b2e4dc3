// The BMP path of the image decoder chain on arbitrary bytes.
#include "ui/images.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velta::decodeBmp(nullptr, data, size);
  return 0;
}
