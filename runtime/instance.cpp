// Creation and teardown of the virtual machine instance.
#include <cstdlib>

#include "runtime/collector.hpp"
#include "runtime/heap.hpp"
#include "runtime/program.hpp"

namespace velta {

namespace {
constexpr int MAIN_STACK_SLOTS = 128;
constexpr int EVENT_SLOTS = 257;
}  // namespace

VmInstance* vmCreate(PathContext* paths, Logger* logger) {
  auto* vm = new VmInstance;
  // The heap could not be reserved: nothing else exists yet.
  if (!vm->arena.ok()) {
    delete vm;
    return nullptr;
  }
  vm->heapBase = vm->arena.base();
  vm->paths = paths;
  vm->logger = logger;
  const char* stress = std::getenv("VELTA_GC_STRESS");
  vm->gcStress = stress && *stress && *stress != '0';
  // The first cycle starts before any block is allocated.
  gcBeginCycle(vm);

  // Later pushes double it through vmGrowStack.
  Value stack = heapAlloc(KIND_ARRAY, MAIN_STACK_SLOTS, vm);
  if (!stack) {
    delete vm;
    return nullptr;
  }
  vm->mainContext = new ExecContext{vm, stack, -1, nullptr};
  vm->callbackContext = vm->mainContext;
  vm->program = new ProgramContext;
  const char* plain = std::getenv("VELTA_PLAIN_DISPATCH");
  // Each switch is on unless its variable is set to a non-empty value that does not begin with
  // '0'.
  vm->program->fuseSequences = !(plain && *plain && *plain != '0');
  const char* listing = std::getenv("VELTA_DISASM");
  vm->program->listCode = listing && *listing && *listing != '0';

  vm->eventTable = heapAlloc(KIND_ARRAY, EVENT_SLOTS, vm);
  // The 257 slots are the event hash buckets and the live list. registerRoot uses the main context
  // made above; a failure goes through vmFree, which handles a partial instance.
  if (!vm->eventTable || registerRoot(vm, vm->eventTable)) {
    vmFree(vm);
    return nullptr;
  }
  vm->logRoot = heapAlloc(KIND_ARRAY, 2, vm);
  if (!vm->logRoot || registerRoot(vm, vm->logRoot)) {
    vmFree(vm);
    return nullptr;
  }
  return vm;
}

void addCleanupHook(VmInstance* vm, CleanupFn function, void* argument) {
  CleanupHook** tail = &vm->cleanupHooks;
  while (*tail) tail = &(*tail)->next;
  *tail = new CleanupHook{function, argument, nullptr};
}

void vmFree(VmInstance* vm) {
  // Teardown is quiet unless verbose.
  if (!vm->verbose) vm->logger->enabled = 0;
  for (ExecContext* c = vm->mainContext; c;) {
    ExecContext* next = c->next;
    // With contexts, roots and tables dropped, nothing stays reachable, so the two finished cycles
    // free every block and run every foreign finaliser.
    clearDeadSlots(vm, c->stack, c->sp);
    delete c;
    c = next;
  }
  vm->mainContext = vm->callbackContext = nullptr;
  vm->roots = 0;
  vm->eventTable = NIL;
  vm->logRoot = NIL;
  // The first run ends the cycle in progress, the second frees what it left.
  gcFinishCycle(vm);
  gcFinishCycle(vm);
  // Cleanup hooks run after those finalisers, in registration order.
  for (CleanupHook* h = vm->cleanupHooks; h;) {
    CleanupHook* next = h->next;
    h->function(vm, h->argument);
    delete h;
    h = next;
  }
  vm->cleanupHooks = nullptr;
  // The pointer is set only once createHookWindow succeeds.
  if (vm->hookWindow && vm->destroyHookWindow) vm->destroyHookWindow(vm);
  for (MessageHandler* m = vm->messageHandlers; m;) {
    MessageHandler* next = m->next;
    delete m;
    m = next;
  }
  vm->messageHandlers = nullptr;
  delete vm->program;
  vm->program = nullptr;
  if (vm->compiler && vm->freeCompiler) vm->freeCompiler(vm->compiler);
  vm->compiler = nullptr;
  delete vm;
}

}  // namespace velta
