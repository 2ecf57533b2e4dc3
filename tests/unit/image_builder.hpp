// A small assembler for the loader and interpreter tests: function code with
// operand widths taken from the opcode table, and whole program images.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/heap.hpp"
#include "runtime/opcodes.hpp"

namespace velta::testing {

// One function record: nargs, nlocals and its code.
class Code {
 public:
  Code(int nargs, int nlocals) : nargs(nargs), nlocals(nlocals) {}

  // Emits `op` followed by its operand in the table's form.
  Code& operator()(Opcode op, int32_t operand = 0) {
    bytes.push_back(op);
    switch (operandBytes(OPCODE_INFO[op].operand)) {
      case 1: bytes.push_back(static_cast<uint8_t>(operand)); break;
      case 4: word(operand); break;
      default: break;
    }
    return *this;
  }
  Code& raw(uint8_t byte) {
    bytes.push_back(byte);
    return *this;
  }
  Code& word(int32_t w) {
    for (int i = 0; i < 4; i++) bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(w) >> (8 * i)));
    return *this;
  }
  Code& floatConst(float f) {
    int32_t bits;
    std::memcpy(&bits, &f, 4);
    return (*this)(OP_FLOAT, bits);
  }
  int here() const { return static_cast<int>(bytes.size()); }
  // A forward jump: returns its operand's position, for land().
  int jump(Opcode op) {
    (*this)(op, 0);
    return here() - 4;
  }
  // Points the jump whose operand is at `operand` at the next instruction.
  Code& land(int operand) {
    int32_t off = here() - operand;
    std::memcpy(&bytes[size_t(operand)], &off, 4);
    return *this;
  }
  // A jump to an instruction already emitted at `target`.
  Code& jumpTo(Opcode op, int target) { return (*this)(op, target - (here() + 1)); }

  int nargs, nlocals;
  std::vector<uint8_t> bytes;
};

// The boot function as the compiler makes it: main called with the argument
// list (or without), then returned.
inline Code bootCode(int mainFunction, bool withArguments = true) {
  Code boot(1, 1);
  if (withArguments) boot(OP_RLOC_B, 0);
  boot(OP_INT_B, mainFunction)(OP_EXEC)(OP_RET);
  return boot;
}

struct Image {
  int32_t globals = 0;
  std::vector<std::string> links;
  std::vector<std::string> strings;
  std::vector<Code> functions;  // the last one is the boot function
  bool checkWord = false;       // ends the image with the file's magic, as the writer's input does

  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out;
    auto word = [&](int32_t w) {
      for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(w) >> (8 * i)));
    };
    word(globals);
    for (const std::string& name : links) {
      out.insert(out.end(), name.begin(), name.end());
      out.push_back(0);
    }
    out.push_back(0);
    for (const std::string& s : strings) {
      word(static_cast<int32_t>(s.size()));
      out.insert(out.end(), s.begin(), s.end());
    }
    word(-1);
    int32_t offset = 0;
    for (const Code& f : functions) {
      word(offset);
      offset += 8 + static_cast<int32_t>(f.bytes.size());
    }
    word(-1);
    for (const Code& f : functions) {
      word(f.nargs);
      word(f.nlocals);
      out.insert(out.end(), f.bytes.begin(), f.bytes.end());
    }
    if (checkWord) out.insert(out.end(), {'V', 'L', 'T', 0});
    return out;
  }

  // Offset of the code area in bytes().
  size_t codeStart() const {
    size_t n = 4 + 1 + 4 + 4 * (functions.size() + 1);
    for (const std::string& name : links) n += name.size() + 1;
    for (const std::string& s : strings) n += 4 + s.size();
    return n;
  }
};

// A value as text: integers, nil, 'strings' and [arrays].
inline std::string renderValue(const VmInstance* vm, Value v) {
  if (v == NIL) return "nil";
  if (!isRef(v)) return std::to_string(intOf(v));
  if (blockKind(vm, v) == KIND_STRING) return "'" + std::string(stringBytes(vm, v), size_t(stringLength(vm, v))) + "'";
  std::string out = "[";
  for (uint32_t i = 0; i < blockLength(vm, v); i++) out += (i ? " " : "") + renderValue(vm, arraySlots(vm, v)[i]);
  return out + "]";
}

// A captured log without the collector's cycle lines, which a collector
// stress run (VELTA_GC_STRESS=1) adds anywhere between two messages.
inline std::string withoutCycleLines(const std::string& log) {
  std::string out;
  for (size_t start = 0; start < log.size();) {
    size_t end = log.find('\n', start);
    end = end == std::string::npos ? log.size() : end + 1;
    if (log.compare(start, 6, "#GC : ") != 0) out.append(log, start, end - start);
    start = end;
  }
  return out;
}

}  // namespace velta::testing
