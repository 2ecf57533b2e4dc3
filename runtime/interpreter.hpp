// The bytecode interpreter: runs one call on an execution context.
#pragma once
#include <cstdint>

#include "runtime/heap.hpp"

namespace velta {

// A call frame on the context's value stack (indices grow upwards):
//
//   W ... W+nlocals-1   locals: the nargs arguments, then nils
//   fp-2                function number (integer)
//   fp-1                return offset: code-area offset of the caller's next instruction (integer)
//   fp                  the caller's fp (integer; -1 for the outermost call of a run)
//   fp+1 ...            values pushed by the function's code
//
// with W = fp - nlocals - 2. A function's code only ever pops what it pushed:
// an instruction that would reach into its frame stops the run.

// Runs the call whose arguments and function value (not nil) the caller has
// pushed on the context's stack, until that call returns. Returns 0 with the
// call's one result on top of the stack, or 0 with the stack as a native left
// it when the native set stopCode, or a negative error code (a native's own,
// -1 when the stack cannot grow, -2 for an illegal opcode or corrupt code, -3
// for a division by zero, -4 when a native or a function leaves the stack
// wrong); after an error the run's frames stay on the stack. Natives may run
// the interpreter again on the same context: each run keeps its registers to
// itself.
//
// Once per collector slice the run looks at the interrupt flag (SIGINT,
// SIGTERM) and at `instructionCap` (0: none; counted in whole slices): either
// stops the machine as `exit` does (stopCode 1 unless already set; 0 returned).
[[nodiscard]] int runInterpreter(ExecContext* ctx, uint64_t instructionCap = 0);

}  // namespace velta
