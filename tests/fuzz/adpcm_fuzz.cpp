// Fuzz target for the ADPCM decoder: any bytes decode without reading outside
// the tables, into four bytes a frame, and the same whether fed whole or cut.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "media/adpcm_codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velta;
  if (size == 0) return 0;
  size_t cut = data[0] % 16;  // piece size for the second run; 0 feeds byte by byte
  data++;
  size--;
  ByteVector* whole = vecNew();
  adpcm::Decoder d;
  adpcm::decoderFeed(d, data, size, whole);
  if (whole->length % 4 != 0) std::abort();
  ByteVector* cutOut = vecNew();
  adpcm::Decoder e;
  size_t step = cut == 0 ? 1 : cut;
  for (size_t at = 0; at < size; at += step) adpcm::decoderFeed(e, data + at, std::min(step, size - at), cutOut);
  if (cutOut->length != whole->length || (whole->length > 0 && std::memcmp(cutOut->data, whole->data, size_t(whole->length)) != 0))
    std::abort();
  vecFree(cutOut);
  vecFree(whole);
  return 0;
}
