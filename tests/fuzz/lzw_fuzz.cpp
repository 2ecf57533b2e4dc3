// Fuzz target for the LZW text codec: expand arbitrary bytes; whatever expands
// must compress and expand back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runtime/lzw.hpp"

namespace {

// Small enough that hostile streams cannot make each run slow.
constexpr size_t kLimit = 1 << 22;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velta;
  ByteVector* expanded = nullptr;
  lzw::Status status = lzw::expand(data, size, &expanded, kLimit);
  if (status != lzw::Status::Ok) {
    if (expanded != nullptr) std::abort();
    return 0;
  }
  ByteVector* packed = lzw::compress(expanded->data, size_t(expanded->length));
  if (packed == nullptr) std::abort();
  ByteVector* again = nullptr;
  if (lzw::expand(packed->data, size_t(packed->length), &again, kLimit) != lzw::Status::Ok ||
      again->length != expanded->length ||
      (expanded->length > 0 && std::memcmp(again->data, expanded->data, size_t(expanded->length)) != 0))
    std::abort();
  vecFree(again);
  vecFree(packed);
  vecFree(expanded);
  return 0;
}
