// The heap arena: one reserved address range and the block allocator inside it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>

#if defined(__SANITIZE_ADDRESS__)
#define VELTA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELTA_ASAN 1
#endif
#endif
#ifdef VELTA_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace velta {

// Hands out word-aligned ranges of a single reservation, addressed by 32-bit
// offsets so that a block's value word is offset + 1. Offset 0 is never given out.
//
// Small ranges (up to SMALL_WORDS words) come from exact-size free lists,
// threaded through the first word of each free range; larger ones from a
// best-fit free-range set that coalesces neighbours and gives whole pages back
// to the kernel. Fresh space comes from a bump pointer.
class Arena {
 public:
  static constexpr uint32_t SMALL_WORDS = 256;

  Arena();
  ~Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  bool ok() const { return base_ != nullptr; }
  uint8_t* base() const { return base_; }

  // Returns the offset of `words` fresh words, or 0 when the arena is full.
  uint32_t alloc(uint32_t words) {
    if (words <= SMALL_WORDS) {
      if (uint32_t off = allocSmall(words)) return off;
    }
    return allocLarge(words);
  }

  // words <= SMALL_WORDS: from the size's free list or the bump pointer; 0 when neither has room.
  uint32_t allocSmall(uint32_t words) {
    {
      uint32_t head = smallFree_[words];
      if (head) {
        uint32_t next;
        std::memcpy(&next, base_ + head, 4);
        smallFree_[words] = next;
        __builtin_prefetch(base_ + next, 1);  // the next allocation of this size lands there
        unpoison(head, words);
        return head;
      }
      if (top_ + uint64_t(words) * 4 <= limit_) {
        uint32_t off = uint32_t(top_);
        top_ += uint64_t(words) * 4;
        unpoison(off, words);
        return off;
      }
    }
    return 0;
  }

  void free(uint32_t off, uint32_t words) {
    if (words <= SMALL_WORDS) {
      poison(off, words);
      std::memcpy(base_ + off, &smallFree_[words], 4);
      smallFree_[words] = off;
      return;
    }
    freeLarge(off, words);
  }

  // Bytes taken from the reservation so far (high-water mark).
  uint64_t used() const { return top_; }

 private:
  uint32_t allocLarge(uint32_t words);
  void freeLarge(uint32_t off, uint32_t words);
  // Under AddressSanitizer a free range is poisoned (but for its link word),
  // so a stale reference into it is caught at once.
  void poison(uint32_t off, uint32_t words) {
#ifdef VELTA_ASAN
    if (words > 1) ASAN_POISON_MEMORY_REGION(base_ + off + 4, (words - 1) * 4);
#else
    (void)off, (void)words;
#endif
  }
  void unpoison(uint32_t off, uint32_t words) {
#ifdef VELTA_ASAN
    ASAN_UNPOISON_MEMORY_REGION(base_ + off, words * 4);
#else
    (void)off, (void)words;
#endif
  }

  uint8_t* base_ = nullptr;
  uint64_t reserved_ = 0;
  uint64_t limit_ = 0;
  uint64_t top_ = 0;
  uint32_t smallFree_[SMALL_WORDS + 1] = {};
  // Free large ranges: by address (for coalescing) and by size (best fit).
  std::map<uint32_t, uint64_t> freeByAddr_;
  std::set<std::pair<uint64_t, uint32_t>> freeBySize_;
};

}  // namespace velta
