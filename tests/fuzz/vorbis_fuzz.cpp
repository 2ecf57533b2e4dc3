// Fuzz target for the Ogg Vorbis reader: any bytes either fail to open or
// decode to whole frames of the first stream's width, without a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media/vorbis_stream.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velta;
  vorbis::Reader r;
  if (!vorbis::readerOpen(r, data, size)) return 0;
  ByteVector* out = vecNew();
  // Bounded, so that a stream claiming hours of audio keeps each run short.
  int64_t frames = vorbis::readerDecode(r, 1 << 18, out);
  if (frames < 0 || int64_t(out->length) != frames * 2 * r.channels) std::abort();
  vecFree(out);
  vorbis::readerClose(r);
  return 0;
}
