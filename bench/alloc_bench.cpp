// Allocation throughput: heapAlloc with the collector running, against malloc/free
// of the same pattern (small blocks, most dropped at once, a few kept a while).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "runtime/paths.hpp"
#include "runtime/collector.hpp"
#include "runtime/heap.hpp"

namespace {

constexpr int BATCH = 4096;

// Sizes in payload words, cycling through typical tuples, list cells and short strings.
constexpr int SIZES[] = {2, 2, 3, 2, 4, 2, 6, 2};

// state.range(0): interpreter instructions accounted per allocation (the
// collector gets one step per stepBudget instructions, as in the interpreter).
void BM_heapAlloc(benchmark::State& state) {
  const int perAlloc = int(state.range(0));
  velta::Logger logger;
  velta::PathContext paths;
  paths.currentDir = "/";
  velta::VmInstance* vm = velta::vmCreate(&paths, &logger);
  velta::ExecContext* ctx = vm->mainContext;
  // Keep a ring of 64 live blocks on the stack; everything else becomes garbage.
  for (int i = 0; i < 64; i++) velta::vmPush(ctx, velta::NIL);
  int base = ctx->sp - 63;
  int work = 0;
  for (auto _ : state) {
    for (int i = 0; i < BATCH; i++) {
      velta::Value b = velta::heapAlloc(velta::KIND_ARRAY, SIZES[i & 7], vm);
      benchmark::DoNotOptimize(b);
      if ((i & 15) == 0) {
        velta::vmSlot(ctx, base + ((i >> 4) & 63)) = b;
        velta::writeBarrier(vm, b);
      }
      // The interpreter's pacing: one step per stepBudget units of work.
      work += perAlloc;
      if (work >= vm->stepBudget) {
        velta::gcStep(work, vm);
        work = 0;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * BATCH);
  velta::vmFree(vm);
}
BENCHMARK(BM_heapAlloc)->Arg(1)->Arg(4)->Arg(16);

// The block allocator alone (no collector): the same pattern with explicit frees.
void BM_arena(benchmark::State& state) {
  velta::Arena arena;
  std::vector<std::pair<uint32_t, uint32_t>> ring(64, {0, 0});
  for (auto _ : state) {
    for (int i = 0; i < BATCH; i++) {
      uint32_t words = 3 + SIZES[i & 7];
      uint32_t b = arena.alloc(words);
      benchmark::DoNotOptimize(b);
      if ((i & 15) == 0) {
        auto& slot = ring[(i >> 4) & 63];
        if (slot.first) arena.free(slot.first, slot.second);
        slot = {b, words};
      } else {
        arena.free(b, words);
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * BATCH);
}
BENCHMARK(BM_arena);

void BM_malloc(benchmark::State& state) {
  std::vector<void*> ring(64, nullptr);
  for (auto _ : state) {
    for (int i = 0; i < BATCH; i++) {
      void* b = std::malloc(12 + 4 * SIZES[i & 7]);
      benchmark::DoNotOptimize(b);
      if ((i & 15) == 0) {
        void*& slot = ring[(i >> 4) & 63];
        std::free(slot);
        slot = b;
      } else {
        std::free(b);
      }
    }
  }
  for (void* p : ring) std::free(p);
  state.SetItemsProcessed(state.iterations() * BATCH);
}
BENCHMARK(BM_malloc);

}  // namespace

BENCHMARK_MAIN();
