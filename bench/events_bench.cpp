// Event delivery: messages posted through the hook queue from another thread
// and dispatched by the event loop, per second.
#include <benchmark/benchmark.h>

#include <thread>

#include "runtime/eventloop.hpp"
#include "runtime/events.hpp"
#include "runtime/hookqueue.hpp"
#include "runtime/paths.hpp"

namespace {

struct Counter {
  int64_t seen = 0;
  int64_t target = 0;
};

int onMessage(velta::VmInstance* vm, void* user, int, intptr_t, intptr_t) {
  auto* c = static_cast<Counter*>(user);
  if (++c->seen == c->target) vm->stopCode = 1;
  return 1;
}

void BM_hookQueueCrossThread(benchmark::State& state) {
  const int batch = 100000;
  for (auto _ : state) {
    state.PauseTiming();
    velta::Logger logger;
    logger.mask = 0;
    velta::PathContext paths;
    paths.currentDir = "/";
    velta::VmInstance* vm = velta::vmCreate(&paths, &logger);
    if (velta::createHookWindow(vm) != 0) state.SkipWithError("no hook queue");
    Counter counter{0, batch};
    int id = velta::addMessageHandler(vm, &counter, onMessage);
    velta::vmPush(vm->mainContext, velta::mkInt(1));
    velta::eventRegister(1, vm->mainContext, velta::takeEventKind(vm));
    state.ResumeTiming();
    std::thread poster([&] {
      for (int i = 0; i < batch; i++) velta::hookPost(vm->hookWindow, id, i, 0);
    });
    velta::runMessageLoop(vm);
    poster.join();
    state.PauseTiming();
    velta::vmFree(vm);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_hookQueueCrossThread)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
