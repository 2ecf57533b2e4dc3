// The compile arena's chunks.
#include "compiler/arena.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/system.hpp"

namespace velta::compiler {

namespace {
// The chunk header is padded so that the space after it stays aligned.
constexpr size_t HEADER = 16;
using platform::LARGE_PAGE;
constexpr size_t LAST_SMALL_CHUNK = 256 * 1024;
}  // namespace

void* CompileArena::allocSlow(size_t bytes) {
#ifdef VELTA_COMPILE_ARENA_EXACT
  size_t size = HEADER + bytes;
  bool own = true;
#else
  // A request larger than a quarter chunk gets a chunk of its own, so the
  // current chunk's free space is not thrown away for it.
  bool own = bytes > nextChunk_ / 4;
  size_t size = own ? HEADER + bytes : nextChunk_;  // a chunk's size includes its header
#endif
  // Big chunks on large pages: a big program's types fill megabytes.
  auto* chunk = static_cast<Chunk*>(size >= LARGE_PAGE ? platform::allocLargePages(&size) : std::malloc(size));
  if (!chunk) {
    std::fprintf(stderr, "malloc %zu returns null\n", size);
    std::abort();
  }
  chunk->next = chunks_;
  chunks_ = chunk;
  char* space = reinterpret_cast<char*>(chunk) + HEADER;
  if (own) return space;
  cur_ = space + bytes;
  end_ = reinterpret_cast<char*>(chunk) + size;  // all of it, rounded up or not
  // Small programs (and start-up's native types) stay in the first few small
  // chunks; beyond them a chunk is at least a large page, as a fault per 4 KB
  // costs more than filling the page.
  if (nextChunk_ < MAX_CHUNK)
    nextChunk_ = nextChunk_ >= LAST_SMALL_CHUNK && nextChunk_ < LARGE_PAGE ? LARGE_PAGE : nextChunk_ * 2;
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
