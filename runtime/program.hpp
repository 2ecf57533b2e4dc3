// The program context: the run-time native table and the loaded program's tables.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "runtime/bytevector.hpp"
#include "runtime/sourcemap.hpp"
#include "runtime/value.hpp"

namespace velta {

struct ExecContext;

// A host function: takes its arguments from the top of the context's stack,
// leaves one result in their place, returns 0 or a negative error code.
using NativeFn = int (*)(ExecContext* ctx, void* userData);

// The natives the interpreter runs in place instead of calling them.
enum class InlineNative : uint8_t { None, Hd, Tl, Sqrt };

struct NativeEntry {
  int argCount;
  const char* name;
  NativeFn function;
  void* userData;
  NativeEntry* next;
  InlineNative inlined;
};

// A function of the loaded program: the offset of its record in the code
// area and the record's two header words, checked at load time.
struct FunctionRecord {
  int32_t offset;
  int32_t nargs;
  int32_t nlocals;
};

struct ProgramContext {
  NativeEntry* buckets[256] = {};
  // The loaded image (owned); the tables below point into it.
  OwnedByteVector image;
  std::vector<NativeEntry*> linkTable;       // by link index
  std::vector<const uint8_t*> stringTable;   // each string's byte count word
  std::vector<FunctionRecord> functionTable; // by function number; the last is the boot function
  const uint8_t* codeBase = nullptr;
  uint32_t codeLength = 0;
  // One bit per code byte: set on each `exec` whose continuation, through
  // `nop` and `goto` only, reaches `ret` (a tail call).
  std::vector<uint64_t> tailCalls;
  // The interpreter's handler for each instruction start (chosen from the
  // instruction and those after it), one entry per code byte. A function's
  // entries are filled when it is first called; pages of functions never
  // called are never touched.
  // The tables below are calloc'ed: zero pages that are only touched where used.
  struct FreeDeleter {
    template <class T>
    void operator()(T* p) const {
      std::free(p);
    }
  };
  std::unique_ptr<const void*[], FreeDeleter> handlers;
  std::vector<uint32_t> functionEnds;   // by function number: where its code ends
  // By function number, what a call needs, in 16 bytes: where the code
  // starts once its handlers are chosen (the code's end until then), its locals and its
  // arguments. A call adds the other locals and the frame's three words.
  struct CallTarget {
    const uint8_t* entry;
    int32_t nlocals;
    int32_t nargs;
    int32_t added() const { return nlocals - nargs + 3; }
  };
  std::vector<CallTarget> callTargets;
  // A chain of tag tests (a `match` over a sum type) run as one: where each
  // tag leads and how many instructions the tests up to it take.
  struct MatchTarget {
    uint32_t dest;   // code offset after the first test of that tag
    uint32_t count;  // instructions run from the chain's start
  };
  struct MatchChain {
    std::vector<MatchTarget> byTag;  // by the tag's integer, up to the largest tested
    MatchTarget otherwise{};         // where no test matches
  };
  std::vector<MatchChain> matchChains;
  std::unique_ptr<uint32_t[], FreeDeleter> matchAt;  // chain by code offset, where one starts
  const uint8_t* handlersFor = nullptr;  // the code the table was made for
  // False: every instruction runs alone (to check that sequences run as one
  // behave and count exactly like that).
  bool fuseSequences = true;
  // True: the loader lists the program's code on standard error (VELTA_DISASM).
  bool listCode = false;
  // Names and lines of a program compiled in this run; none for a loaded file.
  std::unique_ptr<SourceMap> sourceMap;
  Value globals = NIL;
  int globalCount = 0;
  int argCount = 0;
  // Entries are owned here and freed with the context.
  std::vector<NativeEntry*> ownedEntries;

  ProgramContext() = default;
  ProgramContext(const ProgramContext&) = delete;
  ProgramContext& operator=(const ProgramContext&) = delete;
  ~ProgramContext() {
    for (NativeEntry* e : ownedEntries) delete e;
  }
};

}  // namespace velta
