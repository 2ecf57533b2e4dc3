// The heap arena's reservation and its large-range allocator.
#include "runtime/arena.hpp"

#include <sys/mman.h>

#include <cstring>

namespace velta {

namespace {
// 4 GiB keeps every offset + 1 inside a 32-bit word; pages are committed on first touch.
constexpr uint64_t RESERVATION = uint64_t(1) << 32;
constexpr uint64_t PAGE = 4096;
// Free ranges at least this large give their inner pages back to the kernel.
constexpr uint64_t RELEASE_BYTES = 8 * 1024 * 1024;
}  // namespace

Arena::Arena() {
  void* p = mmap(nullptr, RESERVATION, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return;
  base_ = static_cast<uint8_t*>(p);
  // A busy heap spans megabytes that the collector walks block by block:
  // large pages spare the TLB. Not for its first few megabytes, where a small
  // program would pay for zeroing whole large pages it never fills.
  constexpr uint64_t SMALL_START = 4 * 1024 * 1024;
  madvise(static_cast<uint8_t*>(p) + SMALL_START, RESERVATION - SMALL_START, MADV_HUGEPAGE);
  reserved_ = RESERVATION;
  limit_ = RESERVATION - 16;
  top_ = 16;  // offset 0 is never a block
}

Arena::~Arena() {
  if (!base_) return;
#ifdef VELTA_ASAN
  // The shadow outlives the mapping: a later mapping at these addresses (a
  // font file read by a library) would inherit our poisoned free ranges.
  ASAN_UNPOISON_MEMORY_REGION(base_, top_);
#endif
  munmap(base_, reserved_);
}

uint32_t Arena::allocLarge(uint32_t words) {
  uint64_t bytes = uint64_t(words) * 4;
  auto it = freeBySize_.lower_bound({bytes, 0});
  if (it != freeBySize_.end()) {
    uint64_t size = it->first;
    uint32_t off = it->second;
    freeBySize_.erase(it);
    freeByAddr_.erase(off);
    if (size > bytes) {
      uint32_t rest = uint32_t(off + bytes);
      freeByAddr_[rest] = size - bytes;
      freeBySize_.insert({size - bytes, rest});
    }
    unpoison(off, words);
    return off;
  }
  if (top_ + bytes > limit_) return 0;
  uint32_t off = uint32_t(top_);
  top_ += bytes;
  unpoison(off, words);
  return off;
}

void Arena::freeLarge(uint32_t off, uint32_t words) {
  uint64_t start = off, end = off + uint64_t(words) * 4;
  auto next = freeByAddr_.lower_bound(off);
  if (next != freeByAddr_.end() && next->first == end) {
    end += next->second;
    freeBySize_.erase({next->second, next->first});
    next = freeByAddr_.erase(next);
  }
  if (next != freeByAddr_.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == start) {
      start = prev->first;
      freeBySize_.erase({prev->second, prev->first});
      freeByAddr_.erase(prev);
    }
  }
  if (end == top_) {
    // The range touches the bump pointer: give it back there.
    top_ = start;
  } else {
    freeByAddr_[uint32_t(start)] = end - start;
    freeBySize_.insert({end - start, uint32_t(start)});
  }
  if (end - start >= RELEASE_BYTES) {
    uint64_t from = (start + PAGE - 1) & ~(PAGE - 1), to = end & ~(PAGE - 1);
    if (to > from) madvise(base_ + from, to - from, MADV_DONTNEED);
  }
  poison(uint32_t(start), uint32_t((end - start) / 4));
}

}  // namespace velta
