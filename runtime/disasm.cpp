// The disassembler: operands are shown by their form in the opcode table.
#include "runtime/disasm.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "runtime/loader.hpp"
#include "runtime/opcodes.hpp"

namespace velta {

namespace {

int32_t wordAt(const uint8_t* p) {
  int32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// Appends the instruction at code[pc] (which must be legal): its name and
// operand, jump targets counted from `base`, and the native's name when
// `program` is given.
void appendInstruction(std::string& out, const uint8_t* code, int pc, int base, const ProgramContext* program) {
  uint8_t op = code[pc];
  const OpcodeInfo& info = OPCODE_INFO[op];
  out += info.name;
  char buf[64];
  buf[0] = 0;
  switch (info.operand) {
    case OPERAND_NONE: break;
    case OPERAND_BYTE:
    case OPERAND_LOCAL:
    case OPERAND_GLOBAL:
    case OPERAND_STRING: std::snprintf(buf, sizeof buf, " %d", code[pc + 1]); break;
    case OPERAND_WORD: std::snprintf(buf, sizeof buf, " %d", wordAt(code + pc + 1)); break;
    case OPERAND_FLOAT: std::snprintf(buf, sizeof buf, " %g", double(floatOf(Value(wordAt(code + pc + 1))))); break;
    case OPERAND_JUMP: std::snprintf(buf, sizeof buf, " @%d", pc + 1 + wordAt(code + pc + 1) - base); break;
    case OPERAND_LINK: {
      int32_t link = wordAt(code + pc + 1);
      if (program && uint32_t(link) < program->linkTable.size())
        std::snprintf(buf, sizeof buf, " %d (%.40s)", link, program->linkTable[size_t(link)]->name);
      else
        std::snprintf(buf, sizeof buf, " %d", link);
      break;
    }
  }
  out += buf;
}

}  // namespace

std::string disassemble(const uint8_t* code, int begin, int end) {
  std::string out;
  for (int pc = begin; pc < end; pc += instructionLength(code[pc])) {
    if (code[pc] >= OPCODE_COUNT) return out + " <bad opcode>";
    if (!out.empty()) out += "; ";
    appendInstruction(out, code, pc, begin, nullptr);
  }
  return out;
}

void disassembleProgram(const ProgramContext* program, std::FILE* out) {
  const uint8_t* code = program->codeBase;
  // A function's code ends at the next record or at the end of the code area.
  std::vector<uint32_t> starts;
  for (const FunctionRecord& f : program->functionTable) starts.push_back(uint32_t(f.offset));
  std::sort(starts.begin(), starts.end());
  std::string line;
  for (size_t k = 0; k < program->functionTable.size(); k++) {
    const FunctionRecord& f = program->functionTable[k];
    auto next = std::upper_bound(starts.begin(), starts.end(), uint32_t(f.offset));
    int end = int(next == starts.end() ? program->codeLength : *next);
    std::fprintf(out, "function %zu (%d arguments, %d locals)%s\n", k, f.nargs, f.nlocals,
                 k + 1 == program->functionTable.size() ? " boot" : "");
    for (int pc = f.offset + FUNCTION_HEADER_BYTES; pc < end;) {
      line.clear();
      if (code[pc] < OPCODE_COUNT)
        appendInstruction(line, code, pc, 0, program);
      else
        line = "<bad opcode " + std::to_string(int(int8_t(code[pc]))) + ">";
      std::fprintf(out, "%6d  %s\n", pc, line.c_str());
      pc += code[pc] < OPCODE_COUNT ? instructionLength(code[pc]) : 1;
      // The image's trailing check word follows the last function.
      if (pc + 4 == int(program->codeLength) && std::memcmp(code + pc, BYTECODE_MAGIC, 4) == 0) break;
    }
  }
}

}  // namespace velta
