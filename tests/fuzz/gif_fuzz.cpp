// The GIF decoders, single image and animation, on arbitrary bytes.
#include "ui/images.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velta::decodeGif(nullptr, data, size);
  velta::GifAnimation animation;
  velta::decodeGifAnimation(nullptr, data, size, animation);
  return 0;
}
