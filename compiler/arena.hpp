// The compile arena: bump allocation in chunks for everything the compiler keeps
// until it is freed (type nodes, scope entries, copied names), released in one sweep.
#pragma once
#include <cstddef>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define VELTA_COMPILE_ARENA_EXACT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELTA_COMPILE_ARENA_EXACT 1
#endif
#endif

namespace velta::compiler {

// Nothing allocated here is freed one by one; freeAll releases every chunk at
// once and leaves the arena empty and usable again. Under AddressSanitizer each
// allocation gets its own chunk, so an overrun of one object is caught at once.
class CompileArena {
 public:
  CompileArena() = default;
  ~CompileArena() { freeAll(); }
  CompileArena(const CompileArena&) = delete;
  CompileArena& operator=(const CompileArena&) = delete;

  // `bytes` of uninitialised memory, aligned for pointers. Aborts when the host
  // is out of memory: the compiler cannot go on without it.
  void* alloc(size_t bytes) {
    bytes = (bytes + ALIGN - 1) & ~(ALIGN - 1);
#ifndef VELTA_COMPILE_ARENA_EXACT
    if (bytes <= size_t(end_ - cur_)) {
      char* p = cur_;
      cur_ += bytes;
      return p;
    }
#endif
    return allocSlow(bytes);
  }

  // A value-initialised T; T must not need its destructor run.
  template <class T>
  T* make() {
    return new (alloc(sizeof(T))) T{};
  }

  // A NUL-terminated copy of `text`.
  char* copyText(const char* text);

  void freeAll();

 private:
  static constexpr size_t ALIGN = alignof(void*) < 8 ? 8 : alignof(void*);
  static constexpr size_t FIRST_CHUNK = 16 * 1024;
  static constexpr size_t MAX_CHUNK = 4 * 1024 * 1024;  // with its header, two large pages

  struct Chunk {
    Chunk* next;
  };
  void* allocSlow(size_t bytes);

  Chunk* chunks_ = nullptr;
  char* cur_ = nullptr;
  char* end_ = nullptr;
  size_t nextChunk_ = FIRST_CHUNK;
};

}  // namespace velta::compiler
