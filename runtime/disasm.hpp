// The disassembler: instructions as text, for tests and for developers
// (VELTA_DISASM=1 lists every loaded program's functions on standard error).
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "runtime/program.hpp"

namespace velta {

// The instructions from code[begin] up to code[end] on one line:
// "op operand; op operand; ...", with jump targets as "@offset" counted from
// begin. An illegal opcode ends the text with " <bad opcode>".
std::string disassemble(const uint8_t* code, int begin, int end);

// Every function of a loaded program, one instruction per line with its
// code-area offset (the offsets error reports give); natives by name.
void disassembleProgram(const ProgramContext* program, std::FILE* out);

}  // namespace velta
