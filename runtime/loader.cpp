// The bytecode file and the loader: reading, checking and linking a program image.
#include "runtime/loader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "platform/system.hpp"
#include "runtime/disasm.hpp"
#include "runtime/lzw.hpp"
#include "runtime/opcodes.hpp"
#include "runtime/paths.hpp"
#include "runtime/program.hpp"
#include "runtime/registry.hpp"

namespace velta {

namespace {

int32_t readInt(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

void putWord(uint8_t* p, uint32_t w) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(w >> (8 * i));
}

bool testBit(const std::vector<uint64_t>& bits, uint32_t i) { return (bits[i >> 6] >> (i & 63)) & 1; }
void setBit(std::vector<uint64_t>& bits, uint32_t i) { bits[i >> 6] |= uint64_t(1) << (i & 63); }

// Where the sections of an image lie, found before anything is loaded.
struct ImageLayout {
  int32_t globalCount = 0;
  std::vector<uint32_t> links;    // offset of each name
  std::vector<uint32_t> strings;  // offset of each string's count word
  std::vector<FunctionRecord> functions;
  uint32_t codeStart = 0;
  uint32_t codeLength = 0;
  std::vector<uint64_t> tailCalls;
};

// Reads the sections, checking that each lies inside the image and that each
// function offset points at a whole record header with sane counts.
bool readSections(const uint8_t* p, size_t n, ImageLayout& out) {
  if (n > size_t(MAX_IMAGE_BYTES)) return false;
  size_t pos = 0;
  auto word = [&](int32_t& w) {
    if (n - pos < 4) return false;
    w = readInt(p + pos);
    pos += 4;
    return true;
  };
  if (!word(out.globalCount) || out.globalCount < 0 || out.globalCount > MAX_GLOBALS) return false;
  for (;;) {
    if (pos >= n) return false;
    const void* nul = std::memchr(p + pos, 0, n - pos);
    if (!nul) return false;
    size_t end = static_cast<const uint8_t*>(nul) - p;
    if (end == pos) {
      pos++;
      break;
    }
    out.links.push_back(static_cast<uint32_t>(pos));
    pos = end + 1;
  }
  for (;;) {
    int32_t count;
    if (!word(count)) return false;
    if (count < 0) break;
    if (size_t(count) > n - pos) return false;
    out.strings.push_back(static_cast<uint32_t>(pos - 4));
    pos += size_t(count);
  }
  std::vector<int32_t> offsets;
  for (;;) {
    int32_t offset;
    if (!word(offset)) return false;
    if (offset < 0) break;
    offsets.push_back(offset);
  }
  if (offsets.empty()) return false;  // no boot function
  out.codeStart = static_cast<uint32_t>(pos);
  out.codeLength = static_cast<uint32_t>(n - pos);
  for (int32_t offset : offsets) {
    if (uint64_t(offset) + FUNCTION_HEADER_BYTES > out.codeLength) return false;
    const uint8_t* record = p + pos + offset;
    int32_t nargs = readInt(record), nlocals = readInt(record + 4);
    if (nargs < 0 || nargs > nlocals || nlocals > MAX_LOCALS) return false;
    out.functions.push_back(FunctionRecord{offset, nargs, nlocals});
  }
  return true;
}

// Code checks. A function's code runs from its record's header to the next
// record (in offset order) or the end of the code area. Within it:
// - decoded from its first byte, every instruction ends inside it (illegal
//   opcode bytes are one-byte instructions, reported when executed);
// - every jump (`else`, `goto`) lands on one of its instruction starts;
// - every operand that names a link, string, local or global (its form in
//   the opcode table) names an existing one;
// - no instruction reachable from the entry lets control run past its end.
// The interpreter relies on these and reads code without further checks.
class CodeChecker {
 public:
  CodeChecker(const uint8_t* code, const ImageLayout& layout)
      : code_(code),
        layout_(layout),
        starts_((layout.codeLength >> 6) + 1),
        chain_(static_cast<uint8_t*>(std::calloc(layout.codeLength ? layout.codeLength : 1, 1)), &std::free),
        tailCalls_((layout.codeLength >> 6) + 1) {}

  bool check() {
    if (!chain_) return false;
    std::vector<FunctionRecord> byOffset = layout_.functions;
    std::sort(byOffset.begin(), byOffset.end(),
              [](const FunctionRecord& a, const FunctionRecord& b) { return a.offset < b.offset; });
    for (size_t i = 0; i < byOffset.size(); i++) {
      if (i > 0 && byOffset[i].offset == byOffset[i - 1].offset) continue;
      size_t next = i + 1;
      while (next < byOffset.size() && byOffset[next].offset == byOffset[i].offset) next++;
      uint32_t start = uint32_t(byOffset[i].offset) + FUNCTION_HEADER_BYTES;
      uint32_t end = next < byOffset.size() ? uint32_t(byOffset[next].offset) : layout_.codeLength;
      if (start >= end) return false;  // no code, or overlapping records
      uint32_t last;
      if (!decode(start, end, &last) || !checkOperands(start, end, byOffset[i].nlocals) ||
          !checkFlow(start, end, last))
        return false;
    }
    return true;
  }

  std::vector<uint64_t> takeTailCalls() { return std::move(tailCalls_); }

 private:
  enum ChainState : uint8_t { UNKNOWN, VISITING, REACHES_RET, NO_RET };

  static bool legal(uint8_t op) { return op < OPCODE_COUNT; }
  static uint32_t length(uint8_t op) { return legal(op) ? uint32_t(instructionLength(op)) : 1; }
  uint32_t jumpTarget(uint32_t pos) const {
    return pos + 1 + static_cast<uint32_t>(readInt(code_ + pos + 1));  // wraps like the interpreter
  }
  bool isStart(uint32_t pos, uint32_t start, uint32_t end) const {
    return pos >= start && pos < end && testBit(starts_, pos);
  }

  // Also finds the last instruction's start.
  bool decode(uint32_t start, uint32_t end, uint32_t* last) {
    for (uint32_t pos = start; pos < end; pos += length(code_[pos])) {
      if (length(code_[pos]) > end - pos) return false;
      setBit(starts_, pos);
      *last = pos;
    }
    return true;
  }

  bool checkOperands(uint32_t start, uint32_t end, int32_t nlocals) {
    for (uint32_t pos = start; pos < end; pos += length(code_[pos])) {
      uint8_t op = code_[pos];
      if (!legal(op)) continue;
      uint32_t byte = operandBytes(OPCODE_INFO[op].operand) == 1 ? code_[pos + 1] : 0;
      switch (OPCODE_INFO[op].operand) {
        case OPERAND_JUMP:
          if (!isStart(jumpTarget(pos), start, end)) return false;
          break;
        case OPERAND_LINK:
          if (uint32_t(readInt(code_ + pos + 1)) >= layout_.links.size()) return false;
          break;
        case OPERAND_STRING:
          if (byte >= layout_.strings.size()) return false;
          break;
        case OPERAND_LOCAL:
          if (int32_t(byte) >= nlocals) return false;
          break;
        case OPERAND_GLOBAL:
          if (int32_t(byte) >= layout_.globalCount) return false;
          break;
        default:
          break;
      }
      // Jumps later in the function are not checked yet: a chain through a
      // bad one may be marked, but the check then fails as a whole.
      if (op == OP_EXEC && reachesRet(pos + 1, end)) setBit(tailCalls_, pos);
    }
    return true;
  }

  // Control leaves an instruction by falling through (unless its flow in the
  // opcode table is a jump or a return; not after illegal opcodes) and by its
  // jump operand. Jumps land on starts, so
  // only the last instruction can run past the end, and only if reachable.
  bool checkFlow(uint32_t start, uint32_t end, uint32_t last) {
    uint8_t lastOp = code_[last];
    if (!legal(lastOp) || !fallsThrough(lastOp)) return true;
    if (reached_.empty()) reached_.assign((layout_.codeLength >> 6) + 1, 0);
    std::vector<uint32_t>& work = work_;
    work.assign(1, start);
    setBit(reached_, start);
    while (!work.empty()) {
      uint32_t pos = work.back();
      work.pop_back();
      uint8_t op = code_[pos];
      uint32_t next[2];
      int count = 0;
      if (legal(op) && OPCODE_INFO[op].operand == OPERAND_JUMP) next[count++] = jumpTarget(pos);
      if (legal(op) && fallsThrough(op)) {
        uint32_t after = pos + length(op);
        if (after >= end) return false;
        next[count++] = after;
      }
      for (int i = 0; i < count; i++) {
        if (!testBit(reached_, next[i])) {
          setBit(reached_, next[i]);
          work.push_back(next[i]);
        }
      }
    }
    return true;
  }

  // Whether control from `pos`, through `nop` and `goto` only, reaches `ret`.
  // Results are remembered for every position of the chain, so that many
  // calls sharing one chain cost one walk; a cycle of jumps never returns.
  bool reachesRet(uint32_t pos, uint32_t end) {
    chainWalk_.clear();
    bool result = false;
    while (pos < end) {
      // The opcode first: most calls are followed by neither, and the table's
      // page is then never touched.
      uint8_t op = code_[pos];
      if (op == OP_RET) {
        result = true;
        break;
      }
      if (op != OP_NOP && op != OP_GOTO) break;
      if (chain_.get()[pos] == REACHES_RET) {
        result = true;
        break;
      }
      if (chain_.get()[pos] == NO_RET || chain_.get()[pos] == VISITING) break;
      chain_.get()[pos] = VISITING;
      chainWalk_.push_back(pos);
      pos = op == OP_NOP ? pos + 1 : jumpTarget(pos);
    }
    for (uint32_t p : chainWalk_) chain_.get()[p] = result ? REACHES_RET : NO_RET;
    return result;
  }

  const uint8_t* code_;
  const ImageLayout& layout_;
  std::vector<uint64_t> starts_;   // instruction starts
  std::vector<uint64_t> reached_;  // instructions reachable from their function's entry; sized when needed
  // ChainState per position (UNKNOWN is 0): zeroed pages that only the few
  // chains after calls touch.
  std::unique_ptr<uint8_t, decltype(&std::free)> chain_;
  std::vector<uint32_t> chainWalk_;
  std::vector<uint32_t> work_;
  std::vector<uint64_t> tailCalls_;
};

bool checkImage(const uint8_t* image, size_t size, ImageLayout& layout) {
  if (!readSections(image, size, layout)) return false;
  CodeChecker checker(image + layout.codeStart, layout);
  if (!checker.check()) return false;
  layout.tailCalls = checker.takeTailCalls();
  return true;
}

int badFormat(VmInstance* vm, const char* name) {
  vm->logger->setStartupMask(-1);
  logPrint(vm, LOG_MACHINE | LOG_FAILURE, "Interpreter : bad binary format '%s'\n", name);
  return ERR_FILE;
}

// Loads a checked image: globals, links, tables, and the main context's stack.
int installImage(VmInstance* vm, OwnedByteVector bytes, ImageLayout& layout) {
  ProgramContext* program = vm->program;
  ExecContext* ctx = vm->mainContext;

  Value globals = heapAlloc(KIND_ARRAY, layout.globalCount, vm);
  if (!globals) return ERR_MEMORY;
  program->globals = globals;
  program->globalCount = layout.globalCount;
  if (int err = registerRoot(vm, globals)) return err;

  program->image = std::move(bytes);
  const uint8_t* image = program->image->data;

  program->linkTable.clear();
  for (size_t k = 0; k < layout.links.size(); k++) {
    const char* name = reinterpret_cast<const char*>(image + layout.links[k]);
    NativeEntry* entry = nativeLookup(name, program);
    logPrint(vm, LOG_MACHINE, "link %s (%x)\n", name, static_cast<unsigned>(k));
    if (!entry) {
      logPrint(vm, LOG_MACHINE | LOG_FAILURE, "Interpreter : cannot link with '%s'\n", name);
      return ERR_LINK;
    }
    program->linkTable.push_back(entry);
  }
  logPrint(vm, LOG_MACHINE, "load %d globals\n", layout.globalCount);
  logPrint(vm, LOG_MACHINE, "load %d links\n", static_cast<int>(layout.links.size()));

  program->stringTable.clear();
  for (uint32_t offset : layout.strings) program->stringTable.push_back(image + offset);
  logPrint(vm, LOG_MACHINE, "load %d strings\n", static_cast<int>(layout.strings.size()));

  program->functionTable = std::move(layout.functions);
  program->codeBase = image + layout.codeStart;
  program->codeLength = layout.codeLength;
  program->tailCalls = std::move(layout.tailCalls);
  program->handlers.reset();
  program->matchAt.reset();
  program->matchChains.clear();
  program->handlersFor = nullptr;
  logPrint(vm, LOG_MACHINE, "load %d functions\n", static_cast<int>(program->functionTable.size()));
  if (program->listCode) disassembleProgram(program, stderr);

  logPrint(vm, LOG_MACHINE, "argc=%d\n", program->argCount);
  // The arguments lie on the stack, first deepest: pairing from the top
  // builds arg1 :: arg2 :: ... :: nil.
  vmPush(ctx, NIL);
  for (int i = 0; i < program->argCount; i++) vmMakeTuple(ctx, 2);
  vmPush(ctx, mkInt(static_cast<int32_t>(program->functionTable.size()) - 1));
  return vm->memoryFailed ? ERR_MEMORY : OK;
}

int loadImage(VmInstance* vm, OwnedByteVector bytes, const char* name) {
  ImageLayout layout;
  if (!checkImage(bytes->data, size_t(bytes->length), layout)) return badFormat(vm, name);
  return installImage(vm, std::move(bytes), layout);
}

}  // namespace

int writeBytecodeFile(const uint8_t* image, size_t length, const std::string& path, const PathContext& paths) {
  std::optional<std::string> resolved = resolvePath(path, paths);
  if (!resolved) return -1;
  ByteVector* body = lzw::compress(image, length);
  if (!body) return -1;
  uint8_t header[8];
  std::memcpy(header, BYTECODE_MAGIC, 4);
  putWord(header + 4, BYTECODE_VERSION);

  // A directory that cannot be made shows up as a failed open.
  (void)makeParentDirs(paths, *resolved);
  // A pipe or socket is refused rather than waited for; /dev/null is fine.
  int fd = platform::openFile(*resolved, O_WRONLY | O_CREAT | O_TRUNC, platform::FileKind::Writable);
  FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (!f) {
    if (fd >= 0) close(fd);
    vecFree(body);
    return -1;
  }
  size_t bodyLength = size_t(body->length);
  bool ok = std::fwrite(header, 1, 8, f) == 8 &&
            (bodyLength == 0 || std::fwrite(body->data, 1, bodyLength, f) == bodyLength);
  vecFree(body);
  ok = std::fclose(f) == 0 && ok;
  return ok ? 0 : -1;
}

int loadProgramFile(VmInstance* vm, const std::string& path) {
  std::optional<std::string> resolved = resolvePath(path, *vm->paths);
  size_t size = 0;
  std::unique_ptr<char, decltype(&std::free)> bytes(resolved ? platform::readRegularFile(*resolved, &size) : nullptr,
                                                    &std::free);
  auto* file = reinterpret_cast<const uint8_t*>(bytes.get());
  if (!file || size < 8) {
    vm->logger->setStartupMask(-1);
    logPrint(vm, LOG_MACHINE | LOG_FAILURE, "Interpreter : cannot open binary file '%s'\n", path.c_str());
    return ERR_FILE;
  }
  if (std::memcmp(file, BYTECODE_MAGIC, 4) != 0 || uint32_t(readInt(file + 4)) != BYTECODE_VERSION)
    return badFormat(vm, path.c_str());
  ByteVector* expanded = nullptr;
  if (lzw::expand(file + 8, size - 8, &expanded, size_t(MAX_IMAGE_BYTES)) != lzw::Status::Ok)
    return badFormat(vm, path.c_str());
  OwnedByteVector image(expanded);
  bytes.reset();
  if (image->length < 4 || std::memcmp(image->data + image->length - 4, BYTECODE_MAGIC, 4) != 0)
    return badFormat(vm, path.c_str());
  return loadImage(vm, std::move(image), path.c_str());
}

int loadProgramImage(VmInstance* vm, const uint8_t* image, size_t length) {
  if (length > size_t(MAX_IMAGE_BYTES)) return badFormat(vm, "(memory)");
  OwnedByteVector copy(vecNew());
  vecAppend(copy.get(), image, int(length));
  return loadImage(vm, std::move(copy), "(memory)");
}

int loadProgramImage(VmInstance* vm, OwnedByteVector image) {
  return loadImage(vm, std::move(image), "(memory)");
}

}  // namespace velta
