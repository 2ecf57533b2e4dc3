// The virtual machine instance and its execution contexts. Blocks and the
// stack interface are in heap.hpp, the collector and its barrier in collector.hpp.
#pragma once
#include <cstdint>

#include "runtime/arena.hpp"
#include "runtime/errors.hpp"
#include "runtime/logger.hpp"
#include "runtime/value.hpp"

namespace velta {

struct VmInstance;
struct ExecContext;
struct PathContext;
struct ProgramContext;
struct HookWindow;
struct NativeRow;
namespace compiler { struct CompilerState; }

using Finaliser = void (*)(VmInstance*, void* host);
using Marker = void (*)(VmInstance*, void* host);
using CleanupFn = void (*)(VmInstance*, void* arg);
using MessageHandlerFn = int (*)(VmInstance*, void* userData, int message, intptr_t p1, intptr_t p2);

// The collector's phase: marking scans grey blocks, sweeping frees the
// previous cycle's white ones.
enum GcPhase : int { GC_IDLE = 0, GC_MARKING = 1, GC_SWEEPING = 2 };

struct ExecContext {
  VmInstance* vm;
  Value stack;  // array block
  int sp;       // index of the top slot, -1 when empty
  ExecContext* next;
};

struct MessageHandler {
  void* userData;
  int messageId;
  MessageHandlerFn handler;
  MessageHandler* next;
};

struct CleanupHook {
  CleanupFn function;
  void* argument;
  CleanupHook* next;
};

// State of the fallback random generator (drand48's recurrence on 64 bits).
struct PrngState {
  uint64_t s = 0x1234ABCD330Eull;
};

struct VmInstance {
  uint32_t allBlocks = 0;      // blocks allocated since the current cycle began
  uint32_t sweepCursor = 0;    // the previous cycle's blocks still to sweep
  Value roots = 0;             // first root block [root, next], 0 when none
  GcPhase gcPhase = GC_IDLE;
  uint32_t greyList = 0;       // first grey block, 0 when none
  // Bytes that foreign objects hold outside the heap (bitmap pixels), which
  // the collector's pacing cannot see: see gcForeignBytes.
  int64_t foreignBytesHeld = 0;
  int64_t foreignBytesSinceCycle = 0;
  int64_t foreignBytesKept = 0;  // held after the last forced collection
  int32_t blockCount = 0;
  int32_t wordCount = 0;
  int32_t stepBudget = 20;
  int32_t blocksAtCycleStart = 0;
  int32_t wordsAtCycleStart = 0;
  int32_t cycleWork = 0;
  int32_t cycleFreed = 0;
  int32_t cycleEnded = 0;
  uint32_t blackColour = 2;
  uint32_t whiteColour = 3;
  ExecContext* mainContext = nullptr;
  ExecContext* callbackContext = nullptr;
  int stopCode = 0;
  int verbose = 0;
  int dump = 0;
  Value logRoot = NIL;         // [error file, output file]
  Value eventTable = NIL;      // 257 slots
  int nextEventKind = 0;
  int hasWindowSupport = 0;
  HookWindow* hookWindow = nullptr;
  void* windowPackage = nullptr;  // the window package's state, for the bitmap natives that need the display
  MessageHandler* messageHandlers = nullptr;
  int nextMessageId = 1024;
  CleanupHook* cleanupHooks = nullptr;
  void* instanceHandle = nullptr;
  PathContext* paths = nullptr;
  Logger* logger = nullptr;
  compiler::CompilerState* compiler = nullptr;
  ProgramContext* program = nullptr;

  // Host-side state.
  uint8_t* heapBase = nullptr;  // == arena.base(), cached for block access
  Arena arena;
  PrngState prng;
  bool gcStress = false;        // a collector step before every allocation
  // A large array is marked in pieces: the one being scanned and its next slot.
  uint32_t scanBlock = 0;
  uint32_t scanNext = 0;
  bool memoryFailed = false;    // a stack could not grow; the interpreter reports -1
  // Owners outside the runtime release these at teardown.
  void (*freeCompiler)(compiler::CompilerState*) = nullptr;
  // Declares a native to the compiler while sources are being compiled: 0 or -5.
  int (*declareNative)(VmInstance*, const NativeRow&) = nullptr;
  void (*destroyHookWindow)(VmInstance*) = nullptr;
};

// Creates an instance: heap, first collector cycle, main context, compiler
// state, program context, event table and log root. Returns none when the
// heap cannot be reserved.
VmInstance* vmCreate(PathContext* paths, Logger* logger);
// Frees everything, finalising every foreign object.
void vmFree(VmInstance* vm);

inline void logPrint(VmInstance* vm, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
inline void logPrint(VmInstance* vm, int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  logPrintV(vm->logger, level, format, args);
  va_end(args);
}

void addCleanupHook(VmInstance* vm, CleanupFn function, void* argument);

}  // namespace velta
