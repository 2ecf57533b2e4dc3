// Choosing the handlers: the table's sequences matched at each instruction
// start of a function when it is first called, and the chains of tag tests.
#include "runtime/sequences.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>


namespace velta {

namespace {

int32_t operandWord(const uint8_t* p) {
  int32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

uint32_t jumpTarget(const uint8_t* code, uint32_t at) { return at + 1 + uint32_t(operandWord(code + at + 1)); }

// The sequences by first instruction, in table order: those of opcode op are
// order[start[op]] up to order[start[op + 1]].
struct ByFirst {
  uint16_t start[OPCODE_COUNT + 1] = {};
  uint16_t order[SEQUENCE_COUNT] = {};
  constexpr ByFirst() {
    int n = 0;
    for (int op = 0; op < OPCODE_COUNT; op++) {
      start[op] = uint16_t(n);
      for (int k = 0; k < SEQUENCE_COUNT; k++)
        if (SEQUENCES[k].ops[0] == op) order[n++] = uint16_t(k);
    }
    start[OPCODE_COUNT] = uint16_t(n);
  }
};
constexpr ByFirst BY_FIRST;

// The native an execn calls, as the condition that names it, when the
// interpreter runs it inline; ANY otherwise.
Condition inlineNative(const ProgramContext* program, const uint8_t* at) {
  switch (program->linkTable[size_t(operandWord(at + 1))]->inlined) {
    case InlineNative::Hd: return Condition::HD;
    case InlineNative::Tl: return Condition::TL;
    case InlineNative::Sqrt: return Condition::SQRT;
    case InlineNative::None: break;
  }
  return Condition::ANY;
}

// Whether ins[j] starts a tag test: first; int.b t; eq; else.
bool isTagTest(const uint8_t* code, const std::vector<uint32_t>& ins, size_t j) {
  return j + 3 < ins.size() && code[ins[j]] == OP_FIRST && code[ins[j + 1]] == OP_INT_B &&
         code[ins[j + 2]] == OP_EQ && code[ins[j + 3]] == OP_ELSE;
}

// The instruction index of the test an `else` at ins[e] leads to, or -1.
ptrdiff_t nextTagTest(const uint8_t* code, const std::vector<uint32_t>& ins, size_t e) {
  uint32_t target = jumpTarget(code, ins[e]);
  auto next = std::lower_bound(ins.begin(), ins.end(), target);
  if (next == ins.end() || *next != target) return -1;
  size_t j = size_t(next - ins.begin());
  return isTagTest(code, ins, j) ? ptrdiff_t(j) : -1;
}

// Whether the instruction at code offset target starts a loop's test whose
// bound is of the instruction `bound`: rloc.b; bound; lt; else; drop.
bool isLoopTest(const uint8_t* code, const std::vector<uint32_t>& ins, uint32_t target, Opcode bound) {
  auto at = std::lower_bound(ins.begin(), ins.end(), target);
  if (at == ins.end() || *at != target || ins.end() - at < LOOP_TEST_LENGTH) return false;
  return code[at[0]] == OP_RLOC_B && code[at[1]] == bound && code[at[2]] == OP_LT && code[at[3]] == OP_ELSE &&
         code[at[4]] == OP_DROP;
}

// Whether the instruction at code offset target starts the test of a loop
// with a step: rloc.b; bound; lt; else; goto, the goto leading to a drop.
bool isStepLoopTest(const uint8_t* code, const std::vector<uint32_t>& ins, uint32_t target, Opcode bound) {
  auto at = std::lower_bound(ins.begin(), ins.end(), target);
  if (at == ins.end() || *at != target || ins.end() - at < LOOP_TEST_LENGTH) return false;
  if (code[at[0]] != OP_RLOC_B || code[at[1]] != bound || code[at[2]] != OP_LT || code[at[3]] != OP_ELSE ||
      code[at[4]] != OP_GOTO)
    return false;
  uint32_t body = jumpTarget(code, at[4]);
  return std::binary_search(ins.begin(), ins.end(), body) && code[body] == OP_DROP;
}

bool holds(const Sequence& q, const ProgramContext* program, const std::vector<uint32_t>& ins, size_t i) {
  const uint8_t* code = program->codeBase;
  uint32_t last = ins[i + q.length - 1];
  switch (q.condition) {
    case Condition::ANY:
      return true;
    case Condition::CALL:
    case Condition::TAILCALL:
      if (code[ins[i + q.length - 2] + 1] >= program->functionTable.size()) return false;
      return q.condition == Condition::CALL || isTailCall(program, last);
    case Condition::TO_RET:
      return code[jumpTarget(code, last)] == OP_RET;
    case Condition::NOT_BY_ZERO: {
      // Division by 0 must fail as it would alone: the constant comes just
      // before the division.
      size_t k = 1;
      while (k < q.length && q.ops[k] != OP_DIV && q.ops[k] != OP_MOD) k++;
      if (k == q.length) return true;
      uint32_t constant = ins[i + k - 1];
      return (code[constant] == OP_INT_B ? code[constant + 1] : operandWord(code + constant + 1)) != 0;
    }
    case Condition::HD:
    case Condition::TL:
    case Condition::SQRT:
      return inlineNative(program, code + last) == q.condition;
    case Condition::ALONE:
      return chooseHandler(program, ins, i + 1) == Handler(code[ins[i + 1]]);
    case Condition::CHAIN:
      return nextTagTest(code, ins, i + q.length - 1) >= 0;
    case Condition::TO_TEST_INT:
      return isLoopTest(code, ins, jumpTarget(code, last), OP_INT_B);
    case Condition::TO_TEST_WORD:
      return isLoopTest(code, ins, jumpTarget(code, last), OP_INT);
    case Condition::TO_TEST_LOC:
      return isLoopTest(code, ins, jumpTarget(code, last), OP_RLOC_B);
    case Condition::TO_STEP_TEST_INT:
      return isStepLoopTest(code, ins, jumpTarget(code, last), OP_INT_B);
    case Condition::TO_STEP_TEST_WORD:
      return isStepLoopTest(code, ins, jumpTarget(code, last), OP_INT);
    case Condition::TO_STEP_TEST_LOC:
      return isStepLoopTest(code, ins, jumpTarget(code, last), OP_RLOC_B);
  }
  return false;
}

// Records the chain of tag tests whose first test's `else` is at ins[e]; the
// tests run `count` instructions each (the first one `firstCount`).
bool recordMatchChain(ProgramContext* program, const std::vector<uint32_t>& ins, uint32_t startAt, size_t e,
                      uint32_t firstCount) {
  const uint8_t* code = program->codeBase;
  constexpr size_t MAX_ARMS = 32;
  ProgramContext::MatchChain chain;
  struct Arm {
    uint8_t tag;
    ProgramContext::MatchTarget to;
  };
  std::vector<Arm> arms;
  uint32_t count = firstCount;
  for (;;) {
    uint32_t elseAt = ins[e];
    arms.push_back({code[ins[e - 2] + 1], {elseAt + 5, count}});
    chain.otherwise = {jumpTarget(code, elseAt), count};
    ptrdiff_t j = nextTagTest(code, ins, e);
    if (arms.size() == MAX_ARMS || j < 0) break;
    e = size_t(j) + 3;
    count += 4;
  }
  // The first test of a tag decides: later ones of the same tag are never reached.
  uint32_t largest = 0;
  for (const Arm& arm : arms) largest = std::max<uint32_t>(largest, arm.tag);
  chain.byTag.assign(largest + 1, chain.otherwise);
  for (auto arm = arms.rbegin(); arm != arms.rend(); ++arm) chain.byTag[arm->tag] = arm->to;
  if (!program->matchAt) {
    program->matchAt.reset(static_cast<uint32_t*>(std::calloc(program->codeLength, sizeof(uint32_t))));
    if (!program->matchAt) return false;
  }
  program->matchChains.push_back(std::move(chain));
  program->matchAt[startAt] = uint32_t(program->matchChains.size() - 1);
  return true;
}

}  // namespace

Handler chooseHandler(const ProgramContext* program, const std::vector<uint32_t>& ins, size_t i) {
  const uint8_t* code = program->codeBase;
  uint8_t first = code[ins[i]];
  if (first >= OPCODE_COUNT) return H_ILLEGAL;
  if (!program->fuseSequences) return Handler(first);
  for (int k = BY_FIRST.start[first]; k < BY_FIRST.start[first + 1]; k++) {
    const Sequence& q = SEQUENCES[BY_FIRST.order[k]];
    if (i + q.length > ins.size()) continue;
    size_t n = 1;
    while (n < q.length && code[ins[i + n]] == q.ops[n]) n++;
    if (n == q.length && holds(q, program, ins, i)) return q.handler;
  }
  return Handler(first);
}

bool prepareHandlers(ProgramContext* program, const void* firstCall) {
  const uint32_t length = program->codeLength;
  program->handlers.reset(static_cast<const void**>(std::calloc(size_t(length) + 1, sizeof(void*))));
  if (!program->handlers) return false;
  program->handlers[length] = firstCall;
  std::vector<uint32_t> offsets;
  for (const FunctionRecord& f : program->functionTable) offsets.push_back(uint32_t(f.offset));
  std::sort(offsets.begin(), offsets.end());
  program->functionEnds.clear();
  for (const FunctionRecord& f : program->functionTable) {
    auto next = std::upper_bound(offsets.begin(), offsets.end(), uint32_t(f.offset));
    program->functionEnds.push_back(next == offsets.end() ? length : *next);
  }
  program->callTargets.clear();
  for (const FunctionRecord& f : program->functionTable)
    program->callTargets.push_back({program->codeBase + length, f.nlocals, f.nargs});
  program->handlersFor = program->codeBase;
  return true;
}

void buildHandlers(ProgramContext* program, int k, const void* const* target) {
  std::vector<uint32_t> ins;
  uint32_t end = program->functionEnds[size_t(k)];
  for (uint32_t pos = uint32_t(program->functionTable[size_t(k)].offset) + FUNCTION_HEADER_BYTES; pos < end;) {
    ins.push_back(pos);
    uint8_t op = program->codeBase[pos];
    pos += op < OPCODE_COUNT ? uint32_t(instructionLength(op)) : 1;
  }
  const void** out = program->handlers.get();
  for (size_t i = 0; i < ins.size(); i++) {
    Handler h = chooseHandler(program, ins, i);
    // Without memory for the chain, its first test runs alone.
    if (h == H_LOC_MATCH && !recordMatchChain(program, ins, ins[i], i + 4, 5)) h = H_LOC_TAG_ELSE;
    if (h == H_MATCH && !recordMatchChain(program, ins, ins[i], i + 3, 4)) h = H_TAG_ELSE;
    out[ins[i]] = target[h];
  }
  program->callTargets[size_t(k)].entry =
      program->codeBase + program->functionTable[size_t(k)].offset + FUNCTION_HEADER_BYTES;
}

}  // namespace velta
