// The compile arena's chunks.
#include "compiler/arena.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velta::compiler {

namespace {
// The chunk header is padded so that the space after it stays aligned.
constexpr size_t HEADER = 16;
}  // namespace

void* CompileArena::allocSlow(size_t bytes) {
#ifdef VELTA_COMPILE_ARENA_EXACT
  size_t size = HEADER + bytes;
  bool own = true;
#else
  // A request larger than a quarter chunk gets a chunk of its own, so the
  // current chunk's free space is not thrown away for it.
  bool own = bytes > nextChunk_ / 4;
  size_t size = HEADER + (own ? bytes : nextChunk_);
#endif
  auto* chunk = static_cast<Chunk*>(std::malloc(size));
  if (!chunk) {
    std::fprintf(stderr, "malloc %zu returns null\n", size);
    std::abort();
  }
  chunk->next = chunks_;
  chunks_ = chunk;
  char* space = reinterpret_cast<char*>(chunk) + HEADER;
  if (own) return space;
  cur_ = space + bytes;
  end_ = space + nextChunk_;
  if (nextChunk_ < MAX_CHUNK) nextChunk_ *= 2;
  return space;
}

char* CompileArena::copyText(const char* text) {
  size_t n = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(alloc(n));
  std::memcpy(copy, text, n);
  return copy;
}

void CompileArena::freeAll() {
  while (chunks_) {
    Chunk* next = chunks_->next;
    std::free(chunks_);
    chunks_ = next;
  }
  cur_ = end_ = nullptr;
  nextChunk_ = FIRST_CHUNK;
}

}  // namespace velta::compiler
