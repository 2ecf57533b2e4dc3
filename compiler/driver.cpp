// The compile driver: the start of compilation, source and list files, natives
// declared to the compiler, and the final check, image assembly and load.
#include "compiler/driver.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compiler/codegen.hpp"
#include "compiler/declarations.hpp"
#include "compiler/lexer.hpp"
#include "runtime/paths.hpp"
#include "platform/system.hpp"
#include "runtime/loader.hpp"
#include "runtime/opcodes.hpp"
#include "runtime/registry.hpp"

namespace velta::compiler {

namespace {

// Every buffer pointer is set to null after it is freed, so calling this a second time
// (finishCompilation and then compilerFree) does nothing. code is cleared as well, because it
// pointed at one of these buffers.
void freeBuffers(CompilerState* state) {
  for (ByteVector** v : {&state->linksBuffer, &state->stringsBuffer, &state->initCode, &state->functionsBuffer,
                         &state->codeBuffer}) {
    if (*v) vecFree(*v);
    *v = nullptr;
  }
  state->code = nullptr;
}

int runInitMachine(CompilerState* state) {
  // The started flag makes initMachine run at most once, though both compileSourceFile and
  // finishOrLoad call this.
  if (state->started) return OK;
  state->started = 1;
  return state->initMachine ? state->initMachine(state->vm) : OK;
}

// Declares one registered native entry to the compiler.
int declareNative(VmInstance* vm, const NativeRow& row) {
  CompilerState* state = vm->compiler;
  // A type row declares a type and stores the row's constant as the declaration's count, which is
  // the count compileStruct reads when it builds a struct.
  if (row.kind == NATIVE_TYPE) {
    TypeNode* decl = declareType(state, row.type, 0);
    declInfo(decl).count = intOf(row.constant);
    return OK;
  }
  TypeNode* type = typeFromString(state, row.type);
  if (!type) {
    compilerPrint(vm->logger, "Compiler : error in compiling type '%s' of native '%s'\n", row.type, row.name);
    return ERR_SYNTAX;
  }
  bool function = row.kind == NATIVE_FUNCTION;
  // A native function's symbol kind is its arity, worked out from its type string; every other row
  // keeps its row kind as the symbol kind.
  GlobalSymbol* sym = addSymbol(state, row.name, function ? nativeArity(row.type) : row.kind, type);
  if (function) {
    sym->state = STATE_NATIVE;
    sym->index = -1;  // link index, given at first use
    sym->native = row.function;
    return OK;
  }
  switch (row.kind) {
    case NATIVE_CONSTANT:
      // Only a constant of type "I" may hold a number; a nil constant may carry any type.
      if (std::strcmp(row.type, "I") != 0 && row.constant != NIL) {
        compilerPrint(vm->logger, "Compiler : native constant %s should not be of type '%s'\n", row.name, row.type);
        return ERR_SYNTAX;
      }
      sym->state = STATE_NATIVE;
      sym->aux = row.constant;
      break;
    case NATIVE_FIELD:  // fun[T]F: the record type is the argument
      sym->index = intOf(row.constant);
      // For a field of type fun[T]F, the first child of the function type is the argument tuple,
      // and the first child of that tuple is the record type T.
      sym->auxType = typeRepr(typeRepr(typeRepr(type)->children()[0])->children()[0]);
      break;
    case NATIVE_CONSTRUCTOR:  // fun[A]T
      sym->index = intOf(row.constant);
      // For a constructor of type fun[A]T, the second child of the function type is the result
      // type T.
      sym->auxType = typeRepr(typeRepr(type)->children()[1]);
      break;
    case NATIVE_CONSTRUCTOR0:
      sym->index = intOf(row.constant);
      sym->auxType = typeRepr(type);
      break;
    default:
      break;
  }
  return OK;
}

}  // namespace

CompilerState* compilerCreate(VmInstance* vm) {
  auto* state = new CompilerState;
  state->vm = vm;
  return state;
}

void compilerFree(CompilerState* state) {
  // A null state is allowed and ignored.
  if (!state) return;
  freeBuffers(state);
  // The arena owns everything the compiler allocated, so this single call releases it all.
  state->arena.freeAll();  // every type node, scope entry and copied name
  delete state;
}

int compilerStart(CompilerState* state) {
  state->linksBuffer = vecNew();
  state->stringsBuffer = vecNew();
  state->initCode = vecNew();
  state->functionsBuffer = vecNew();
  state->codeBuffer = vecNew();
  // Compilation starts in the function code buffer; noteLine and compileString compare code with
  // initCode to know which buffer is current.
  state->code = state->codeBuffer;
  state->sourceMap = std::make_unique<SourceMap>();
  state->linkCount = state->stringCount = state->globalCount = state->functionCount = 0;
  // Boot code needs at least one local, because finishCompilation may read local 0 as main's
  // argument.
  state->initMaxLocals = 1;
  vecPushWord(state->initCode, 1);
  // This word at offset 4 is a placeholder; finishCompilation overwrites it with initMaxLocals
  // once the boot code is complete.
  vecPushWord(state->initCode, 0);
  if (int err = initBuiltinTypes(state)) return err;
  // Natives registered from now on are declared to this compiler; finishOrLoad clears this hook
  // after a successful load.
  state->vm->declareNative = declareNative;
  return OK;
}

int compileSourceFile(CompilerState* state, const std::string& path) {
  VmInstance* vm = state->vm;
  if (state->binaryName) {
    vm->logger->setStartupMask(-1);  // shown, as a failed load is
    compilerPrint(vm->logger, "Compiler : error : source file after a binary file in the command line\n");
    return ERR_SYNTAX;
  }
  // Once a source has been compiled, finishOrLoad builds the image instead of loading a bytecode
  // file.
  state->noSource = 0;
  if (int err = runInitMachine(state)) return err;
  Lexer* lexer = lexerOpenFile(vm->logger, *vm->paths, path);
  if (!lexer) return ERR_FILE;
  state->lexer = lexer;
  // The path is pushed before compiling because noteLine tags each entry with the index of the
  // last file in the list.
  state->sourceMap->files.push_back(path);
  int err = compileDeclarations(state, 0);
  // The position is shown before the lexer is closed, while it still exists.
  if (err) lexerShowPosition(lexer);
  lexerClose(lexer);
  state->lexer = nullptr;
  return err;
}

int compileListFile(const std::string& path, CompilerState* state) {
  VmInstance* vm = state->vm;
  std::optional<std::string> resolved = resolvePath(path, *vm->paths);
  size_t size = 0;
  char* text = resolved ? platform::readRegularFile(*resolved, &size) : nullptr;
  if (!text) {
    compilerPrint(vm->logger, "Compiler : cannot open file %s\n", path.c_str());
    if (resolved && platform::isDirectory(*resolved))
      compilerPrint(vm->logger, "Compiler : %s is a directory\n", path.c_str());
    return ERR_FILE;
  }
  int err = OK;
  // Lines end at any control character, and runs of control characters are skipped, so CRLF
  // endings and blank lines disappear. For "a.vlt\r\n# x\nb.txt" only a.vlt is compiled: the
  // comment line is skipped and other extensions are ignored. The loop stops at the first error.
  for (size_t i = 0; i < size && err == OK;) {
    size_t start = i;
    while (i < size && static_cast<unsigned char>(text[i]) >= 32) i++;
    std::string line(text + start, i - start);
    while (i < size && static_cast<unsigned char>(text[i]) < 32) i++;
    if (line.empty() || line[0] == '#' || line[0] == '/' || line[0] == ';') continue;
    if (hasExtension(line, ".vlt")) err = compileSourceFile(state, line);
  }
  std::free(text);
  return err;
}

void noteLine(CompilerState* state, int line) {
  if (!state->sourceMap || state->sourceMap->files.empty()) return;
  // Boot code offsets are relative to initCode, so its lines are kept apart in initLines and
  // shifted by finishSourceMap.
  std::vector<SourceMap::Line>& lines = state->code == state->initCode ? state->initLines : state->sourceMap->lines;
  uint32_t offset = uint32_t(state->code->length);
  uint32_t file = uint32_t(state->sourceMap->files.size() - 1);
  while (!lines.empty() && lines.back().offset > offset) lines.pop_back();  // code taken back
  // A run of code from the same file and line needs only one entry.
  if (!lines.empty() && lines.back().file == file && lines.back().line == uint32_t(line)) return;
  if (!lines.empty() && lines.back().offset == offset)
    lines.back() = {offset, file, uint32_t(line)};
  else
    lines.push_back({offset, file, uint32_t(line)});
}

// The function names by number, and the boot code's lines after the code.
static std::unique_ptr<SourceMap> finishSourceMap(CompilerState* state, uint32_t codeLength) {
  // After this move state->sourceMap is null, so any later noteLine returns at once.
  std::unique_ptr<SourceMap> map = std::move(state->sourceMap);
  // The extra slot belongs to the boot function, whose number is functionCount, and it stays
  // unnamed.
  map->functionNames.resize(size_t(state->functionCount) + 1);
  for (GlobalSymbol* s = state->symbols; s; s = s->next) {
    // Natives are skipped, and the first symbol found for an index keeps its name.
    if (s->kind >= 0 && s->state != STATE_NATIVE && s->index >= 0 && s->index < state->functionCount &&
        map->functionNames[size_t(s->index)].empty())
      map->functionNames[size_t(s->index)] = s->name;
  }
  map->bootFunction = state->functionCount;
  for (SourceMap::Line l : state->initLines) {
    // The boot code is placed right after the program code in the image, so its offsets move up by
    // the code length.
    l.offset += codeLength;
    map->lines.push_back(l);
  }
  return map;
}

static int finishCompilation(CompilerState* state) {
  VmInstance* vm = state->vm;
  Logger* log = vm->logger;
  for (GlobalSymbol* s = state->symbols; s; s = s->next) {
    // A prototype still in the proto state was never given a body.
    if (s->kind >= 0 && s->state == STATE_PROTO) {
      compilerPrint(log, "Compiler : prototype '%s' not defined\n", s->name);
      return ERR_SYNTAX;
    }
  }
  GlobalSymbol* main = findSymbol(state, "main");
  if (!main || main->kind < 0) {
    compilerPrint(log, "Compiler : missing 'main' function\n");
    return ERR_SYNTAX;
  }
  ByteVector* init = state->initCode;
  // A main of the list-taking type receives local 0 as its argument; any other main must match the
  // type without arguments.
  if (unifyReport(state, state->typeMain, main->type) == OK) {
    emitIndexed(init, OP_RLOC, 0);
  } else if (unifyReport(state, state->typeMainNoArgs, main->type) != OK) {
    compilerPrint(log, "Compiler : 'main' function must have type fun[list S]I\n");
    return ERR_SYNTAX;
  }
  emitInt(init, main->index);
  emitOp(init, OP_EXEC);
  emitOp(init, OP_RET);
  vecPutWord(init, 4, state->initMaxLocals);

  // Each table gets a closing entry: a function entry at the end of the code, an empty link name,
  // and a string length of -1.
  vecPushWord(state->functionsBuffer, state->codeBuffer->length);
  vecPushWord(state->functionsBuffer, -1);
  vecPushByte(state->linksBuffer, 0);
  vecPushWord(state->stringsBuffer, -1);

  // Built in the code buffer, where the program will live: the code moves up
  // behind the tables inside it instead of being copied to fresh pages, and
  // loading takes the buffer over.
  OwnedByteVector image(state->codeBuffer);
  state->codeBuffer = nullptr;
  const ByteVector* front[] = {state->linksBuffer, state->stringsBuffer, state->functionsBuffer};
  int32_t globals = state->globalCount;
  // The image holds the globals word, the three tables, the code, the boot code, and four bytes
  // counted for the magic word.
  int64_t total = 4 + int64_t(image->length) + init->length + 4;
  for (const ByteVector* part : front) total += part->length;
  // What the loader would refuse is refused here, with the reason.
  if (total > MAX_IMAGE_BYTES) {
    compilerPrint(log, "Compiler : program too large (%lld bytes of bytecode, at most %d)\n",
                  static_cast<long long>(total), MAX_IMAGE_BYTES);
    return ERR_MEMORY;
  }
  if (globals > MAX_GLOBALS) {
    compilerPrint(log, "Compiler : too many globals (%d, at most %d; each string literal in a function takes one)\n",
                  globals, MAX_GLOBALS);
    return ERR_MEMORY;
  }
  int codeLength = image->length;
  std::unique_ptr<SourceMap> sourceMap = finishSourceMap(state, uint32_t(codeLength));
  // prefix is the globals word plus the tables. For example, links of 6 bytes, strings of 10 and
  // functions of 24 give a prefix of 44.
  int prefix = int(total) - codeLength - init->length - 4;
  vecReserve(image.get(), int(total) + 1);  // appends keep a spare byte
  // memmove is used because the code's old and new places can overlap.
  std::memmove(image->data + prefix, image->data, size_t(codeLength));
  uint8_t* at = image->data;
  std::memcpy(at, &globals, 4);  // little-endian, as every word of the image
  at += 4;
  for (const ByteVector* part : front) {
    std::memcpy(at, part->data, size_t(part->length));
    at += part->length;
  }
  image->length = prefix + codeLength;
  // The boot code follows the program code, which is what finishSourceMap's offset shift assumes.
  vecAppend(image.get(), init->data, init->length);
  // codeBuffer is already null here, so the image is not freed along with the other buffers.
  freeBuffers(state);

  if (state->binaryName) {
    vecAppend(image.get(), BYTECODE_MAGIC, 4);
    const std::string& name = *state->binaryName;
    if (writeBytecodeFile(image->data, size_t(image->length), name, *vm->paths) == OK)
      compilerPrint(log, "Compiler : %s written\n", name.c_str());
    else
      logPrint(log, LOG_COMPILER | LOG_FAILURE, "Compiler : cannot write %s\n", name.c_str());
  }
  int err = loadProgramImage(vm, std::move(image));
  // The source map is kept only when the load succeeds.
  if (err == OK) vm->program->sourceMap = std::move(sourceMap);
  return err;
}

int finishOrLoad(CompilerState* state) {
  VmInstance* vm = state->vm;
  int err;
  if (state->noSource) {
    if ((err = runInitMachine(state))) return err;
    std::string name;
    if (state->binaryName) {
      name = *state->binaryName;
    } else {
      // With no binary name given, out.bvl is looked for in the executable's directory when that
      // directory can be found.
      if (std::optional<std::string> dir = exeDirectory()) setCurrentDir(*dir, *vm->paths);
      name = "out.bvl";
    }
    err = loadProgramFile(vm, name);
  } else {
    err = finishCompilation(state);
  }
  // On failure the state is kept and stays owned by the caller.
  if (err == OK) {
    // The running program keeps no compile-time information.
    vm->declareNative = nullptr;
    vm->compiler = nullptr;
    compilerFree(state);
  }
  return err;
}

}  // namespace velta::compiler
