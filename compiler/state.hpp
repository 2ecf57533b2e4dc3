// The compiler state shared by all source files of one command line.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "compiler/arena.hpp"
#include "compiler/types.hpp"
#include "runtime/heap.hpp"
#include "runtime/program.hpp"

namespace velta::compiler {

struct Lexer;

// Kinds of global symbols (n >= 0: a function of n arguments).
enum SymbolKind : int {
  SYM_VARIABLE = -2,      // global variable or native constant
  SYM_FIELD = -3,         // struct field
  SYM_CONSTRUCTOR = -4,   // constructor with an argument
  SYM_CONSTRUCTOR0 = -5,  // constructor without argument
};

// States of global symbols.
enum SymbolState : int {
  STATE_NATIVE = -1,   // native function or constant
  STATE_PROTO = -2,    // announced by proto, not yet defined
};

// One entry per global name: program definitions and natives alike.
struct GlobalSymbol {
  // Function index (program function), link index (native function, -1 until
  // first used), global index (variable), field index, or constructor tag.
  int index = 0;
  const char* name = nullptr;  // arena copy
  int kind = 0;
  // Prototype: position of its placeholder in functionsBuffer; native constant:
  // its value word; field or constructor: its type's declaration.
  intptr_t aux = 0;
  TypeNode* auxType = nullptr;  // field or constructor: the declaration node
  // STATE_NATIVE, STATE_PROTO, else 0 (a defined function: its local-slot count).
  int state = 0;
  TypeNode* type = nullptr;
  NativeFn native = nullptr;   // native function: its host function
  GlobalSymbol* next = nullptr;      // symbols list, newest first
  uint32_t nameHash = 0;             // a wider hash of the name, compared before the name
};

// The innermost loop being compiled (for break).
struct LoopContext {
  TypeNode* resultType = nullptr;
  int depth = 0;      // stack depth at the loop
  int exitPos = 0;    // position of the loop's exit test
  LoopContext* outer = nullptr;
};

struct CompilerState {
  VmInstance* vm = nullptr;
  int noSource = 1;                         // 1 until the first source file is compiled
  std::optional<std::string> binaryName;    // bytecode file named on the command line
  int started = 0;                          // banner and packages done
  // Runs the machine's one-time start (banner, packages); set by the host.
  int (*initMachine)(VmInstance*) = nullptr;

  // Type nodes, scope entries and copied names; freed in one sweep by compilerFree.
  CompileArena arena;
  TypeNode* declaredTypes = nullptr;  // newest declaration first
  TypeStack typeStack;
  // Built-in types and prototypes (initBuiltinTypes).
  TypeNode* typeI = nullptr;
  TypeNode* typeF = nullptr;
  TypeNode* typeS = nullptr;
  TypeNode* typeCons = nullptr;        // fun[u0 list u0]list u0
  TypeNode* typeIndex = nullptr;       // fun[tab u0 I]u0
  TypeNode* typeCall = nullptr;        // fun[fun u0 u1 u0]u1
  TypeNode* typeMain = nullptr;        // fun[list S]I
  TypeNode* typeMainNoArgs = nullptr;  // fun[]I

  // Global symbols: newest first, and the newest of each name by its hash
  // (open addressing, at most half full).
  GlobalSymbol* symbols = nullptr;
  std::vector<GlobalSymbol*> index;
  size_t indexCount = 0;
  Lexer* lexer = nullptr;            // of the file being compiled
  ScopeEntry* scope = nullptr;       // locals in scope, newest first

  // Output: one buffer per section of the program image; `code` is where
  // instructions go now (codeBuffer, or initCode for global initialisers).
  ByteVector* linksBuffer = nullptr;
  ByteVector* stringsBuffer = nullptr;
  ByteVector* initCode = nullptr;
  ByteVector* functionsBuffer = nullptr;
  ByteVector* codeBuffer = nullptr;
  ByteVector* code = nullptr;
  int linkCount = 0, stringCount = 0, globalCount = 0, functionCount = 0;

  // Function names and the lines of the code, handed to the program for
  // run-time error reports; the boot code's lines by their offset in initCode.
  std::unique_ptr<SourceMap> sourceMap;
  std::vector<SourceMap::Line> initLines;

  GlobalSymbol* currentFunction = nullptr;
  LoopContext* loop = nullptr;
  int nesting = 0;  // expressions, patterns and types being read, one inside the other
  int maxLocals = 0;
  int initMaxLocals = 1;
};

// How deep expressions, patterns and types may nest. Each level holds a few
// host stack frames, so input nested beyond this would overflow the stack.
constexpr int MAX_NESTING = 1000;

// Counts one level of nesting for its lifetime. ok() is false past
// MAX_NESTING, after logging the error; the caller then fails as on any
// syntax error, so the position is reported.
class Nesting {
 public:
  explicit Nesting(CompilerState* state);
  ~Nesting() { state_->nesting--; }
  Nesting(const Nesting&) = delete;
  Nesting& operator=(const Nesting&) = delete;
  bool ok() const { return ok_; }

 private:
  CompilerState* state_;
  bool ok_;
};

// The newest symbol of that name, or none.
GlobalSymbol* findSymbol(CompilerState* state, const char* name);
// A new symbol at the head of the list, shadowing older ones of its name.
GlobalSymbol* addSymbol(CompilerState* state, const char* name, int kind, TypeNode* type);

// Notes that the code emitted from here on comes from `line` (1-based) of the
// file being compiled.
void noteLine(CompilerState* state, int line);

CompilerState* compilerCreate(VmInstance* vm);
void compilerFree(CompilerState* state);

}  // namespace velta::compiler
