// The expression compiler and code generator: emitted code, inferred types,
// every compile-error message, and compiled functions run on a small model of
// the interpreter that checks the stack discipline at every `ret`.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "compiler/codegen.hpp"
#include "compiler/expr.hpp"
#include "compiler/lexer.hpp"
#include "compiler/state.hpp"
#include "runtime/disasm.hpp"
#include "runtime/value.hpp"
#include "vm_fixture.hpp"

namespace velta::compiler {
namespace {

// Assembles a signed 32-bit word from four bytes, low byte first, the way operands and record
// headers are written.
int32_t readWord(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

// ---- a model of the interpreter -------------------------------------------------

// Enough of the machine to run compiled code: every instruction the compiler
// emits, frames, globals, string constants and test natives. No collector and
// no tail calls. Anything the real interpreter would refuse, and any read
// outside a block, stops the run with a message.
class Machine {
 public:
  using NativeFn = Value (*)(Machine&, const Value* args);
  // A test native reads arity values in place at the top of the stack and returns one value, which
  // replaces them.
  struct Native {
    int arity;
    NativeFn fn;
  };

  // Each entry points at a function record. The record's first two words give the argument and
  // local counts, and its code starts after FUNCTION_HEADER_BYTES.
  std::vector<const uint8_t*> functions;  // function records by number
  std::vector<Value> globals;
  // String constants by number; each string instruction copies one into a new block.
  std::vector<std::string> strings;
  // Natives by link number; a function value k below zero names link −1 − k.
  std::vector<Native> links;
  // Holds the first message passed to fail; later ones are ignored.
  std::string error;
  // Instructions executed, counted across calls; loop stops the run once the count passes 50
  // million.
  long steps = 0;

  // A block handle is the block's 1-based position shifted left once, with the low bit set;
  // block() undoes this. Blocks are never removed, so handles made by the boot code stay valid for
  // the later call.
  Value newBlock(std::vector<Value> slots) {
    blocks_.push_back({false, std::move(slots), {}});
    return static_cast<Value>((blocks_.size() << 1) | 1);
  }
  Value newString(const std::string& s) {
    blocks_.push_back({true, {}, s});
    return static_cast<Value>((blocks_.size() << 1) | 1);
  }
  bool isString(Value v) { return isRef(v) && block(v).isString; }
  const std::string& text(Value v) { return block(v).bytes; }

  // nil, integers, "strings" and [arrays].
  std::string show(Value v, int nesting = 0) {
    if (v == NIL) return "nil";
    if (!isRef(v)) return std::to_string(intOf(v));
    Block& b = block(v);
    if (b.isString) return "\"" + b.bytes + "\"";
    if (nesting > 20) return "...";
    std::string out = "[";
    for (size_t i = 0; i < b.slots.size(); i++) out += (i ? " " : "") + show(b.slots[i], nesting + 1);
    return out + "]";
  }

  // Runs function record `record` with `args`; the result, or none with error set.
  bool call(const uint8_t* record, const std::vector<Value>& args, Value* result) {
    stack_ = args;
    frames_.clear();
    if (!enter(record)) return false;
    return loop(result);
  }

 private:
  struct Block {
    bool isString;
    std::vector<Value> slots;
    std::string bytes;
  };
  // Locals occupy stack slots base to floor − 1, arguments first; temporaries sit above floor.
  struct Frame {
    const uint8_t* record;
    int pc;     // offset in the record
    int base;   // first local
    int floor;  // first temporary
  };
  std::vector<Block> blocks_;
  std::vector<Value> stack_;
  std::vector<Frame> frames_;

  // Maps a handle back to its index in blocks_.
  Block& block(Value v) { return blocks_[(static_cast<uint32_t>(v) >> 1) - 1]; }

  // Returns false so that failing paths can end with return fail(...).
  bool fail(const std::string& message) {
    if (error.empty()) error = message;
    return false;
  }
  Value pop() {
    Value v = stack_.back();
    stack_.pop_back();
    return v;
  }
  void push(Value v) { stack_.push_back(v); }
  // Counts only the values above the frame's floor, so an instruction can never consume locals as
  // operands. Too few values end the run with a stack underflow.
  bool need(size_t n) { return stack_.size() >= size_t(frames_.back().floor) + n || fail("stack underflow"); }

  // The arguments must already be on the stack. For example, with 2 arguments, 5 locals and a
  // stack of 2 values, base is 0, three NILs are pushed and floor becomes 5. The new frame's pc
  // starts past the header. The caller's pc already points past its exec, so no return address is
  // stored.
  bool enter(const uint8_t* record) {
    int nargs = readWord(record), nlocals = readWord(record + 4);
    if (stack_.size() < size_t(nargs) || nlocals < nargs) return fail("bad call");
    int base = int(stack_.size()) - nargs;
    for (int i = nargs; i < nlocals; i++) push(NIL);
    if (frames_.size() > 100000) return fail("frames overflow");
    frames_.push_back({record, FUNCTION_HEADER_BYTES, base, int(stack_.size())});
    return true;
  }

  bool array(Value v) { return isRef(v) && !block(v).isString; }

  // Decodes one instruction per step. The operand is an unsigned byte, a signed little-endian word
  // or nothing, as OPCODE_INFO says. pc moves past the whole instruction before it runs, so a jump
  // replaces an already advanced pc and a call leaves it ready for the return.
  bool loop(Value* result) {
    for (;;) {
      if (++steps > 50'000'000) return fail("too many steps");
      Frame& f = frames_.back();
      const uint8_t* code = f.record;
      int at = f.pc;
      uint8_t op = code[at];
      if (op >= OPCODE_COUNT) return fail("illegal opcode");
      int operandAt = at + 1;
      int bytes = operandBytes(OPCODE_INFO[op].operand);
      int operand = bytes == 1 ? code[operandAt] : bytes == 4 ? readWord(code + operandAt) : 0;
      f.pc += instructionLength(op);
      // The wide forms carry no operand. Their index was pushed as an integer just before them
      // (int 256; rloc) and is popped here in place of the operand.
      auto wide = [&]() {
        operand = intOf(pop());
        return true;
      };
      switch (op) {
        case OP_ADD: case OP_SUB: case OP_MUL: case OP_DIV: case OP_MOD: case OP_AND: case OP_OR:
        case OP_EOR: case OP_SHL: case OP_SHR: case OP_EQ: case OP_NE: case OP_LT: case OP_GT:
        case OP_LE: case OP_GE: case OP_ADDF: case OP_SUBF: case OP_MULF: case OP_DIVF: case OP_LTF:
        case OP_GTF: case OP_LEF: case OP_GEF: {
          if (!need(2)) return false;
          Value b = pop(), a = pop();
          // The model takes a word shifted right once as its integer. Sums and differences of
          // words with the low bit cleared therefore stay encoded. Multiplication untags only one
          // side: the integer of a times the word of b.
          uint32_t ua = uint32_t(a) & ~1u, ub = uint32_t(b) & ~1u;
          float x = floatOf(a), y = floatOf(b);
          Value r = 0;
          switch (op) {
            case OP_ADD: r = Value(ua + ub); break;
            case OP_SUB: r = Value(ua - ub); break;
            case OP_MUL: r = Value(ub * uint32_t(a >> 1)); break;
            case OP_DIV:
            case OP_MOD:
              // A zero or nil divisor ends the run. The quotient truncates toward zero, so −7 / 2
              // is −3 and −7 % 2 is −1.
              if ((b >> 1) == 0 || b == NIL) return fail("division by zero");
              r = mkInt(int32_t(op == OP_DIV ? int64_t(a >> 1) / (b >> 1) : int64_t(a >> 1) % (b >> 1)));
              break;
            case OP_AND: r = Value(uint32_t(a) & uint32_t(b) & ~1u); break;
            case OP_OR: r = Value((uint32_t(a) | uint32_t(b)) & ~1u); break;
            case OP_EOR: r = Value((uint32_t(a) ^ uint32_t(b)) & ~1u); break;
            // The shift count is masked to 5 bits, so 1 << 33 shifts by 1 and gives 2.
            case OP_SHL: r = mkInt(int32_t(uint32_t(a >> 1) << ((b >> 1) & 31))); break;
            case OP_SHR: r = mkInt((a >> 1) >> ((b >> 1) & 31)); break;
            // Equality compares whole words, so two blocks are equal only when they share a
            // handle: [1] == [1] gives 0.
            case OP_EQ: r = mkInt(a == b); break;
            case OP_NE: r = mkInt(a != b); break;
            case OP_LT: r = mkInt(a < b); break;
            case OP_GT: r = mkInt(a > b); break;
            case OP_LE: r = mkInt(a <= b); break;
            case OP_GE: r = mkInt(int32_t(ua) >= int32_t(ub)); break;
            case OP_ADDF: r = mkFloat(x + y); break;
            case OP_SUBF: r = mkFloat(x - y); break;
            case OP_MULF: r = mkFloat(x * y); break;
            case OP_DIVF:
              if (y == 0) return fail("division by zero");
              r = mkFloat(x / y);
              break;
            case OP_LTF: r = mkInt(x < y); break;
            case OP_GTF: r = mkInt(x > y); break;
            case OP_LEF: r = mkInt(x <= y); break;
            case OP_GEF: r = mkInt(x >= y); break;
          }
          push(r);
          break;
        }
        case OP_NEG: case OP_NEGF: case OP_NOT: case OP_NON: {
          if (!need(1)) return false;
          Value a = pop();
          // neg negates the whole word, not complements the integer, and non is logical negation
          // through isTrue.
          push(op == OP_NEG    ? Value(0u - uint32_t(a))
               : op == OP_NEGF ? mkFloat(-floatOf(a))
               : op == OP_NOT  ? mkInt(~intOf(a))
                               : mkInt(!isTrue(a)));
          break;
        }
        case OP_NIL: push(NIL); break;
        case OP_NOP: break;
        case OP_DROP:
          if (!need(1)) return false;
          pop();
          break;
        case OP_DUP:
          if (!need(1)) return false;
          push(stack_.back());
          break;
        // The operand of int.b is an unsigned byte, so only 0 to 255 have the short form; −1 needs
        // the 4-byte int.
        case OP_INT: case OP_INT_B: push(mkInt(operand)); break;
        // The operand of a float literal is its word, pushed with the low bit cleared.
        case OP_FLOAT: push(Value(uint32_t(operand) & ~1u)); break;
        // Jump offsets count from the operand's own position, so an offset of 4 lands on the
        // instruction right after the jump.
        case OP_GOTO: f.pc = operandAt + operand; break;
        case OP_ELSE:
          if (!need(1)) return false;
          if (!isTrue(pop())) f.pc = operandAt + operand;
          break;
        // sloci pops the value and then the index beneath it, stores, and pushes the value back as
        // the expression's result: set a = 3 becomes int.b 0; int.b 3; sloci. An index must fall
        // below floor, so locals can be set but temporaries cannot be addressed.
        case OP_RLOC: case OP_RLOC_B: case OP_SLOC: case OP_SLOC_B: case OP_SLOCI: {
          if (op == OP_RLOC || op == OP_SLOC) wide();
          Value v = 0;
          if (op == OP_SLOCI) {
            v = pop();
            operand = intOf(pop());
          }
          if (operand < 0 || f.base + operand >= f.floor - 0 || f.base + operand >= int(stack_.size()))
            return fail("local out of range");
          if (op == OP_RLOC || op == OP_RLOC_B) {
            push(stack_[f.base + operand]);
          } else if (op == OP_SLOCI) {
            stack_[f.base + operand] = v;
            push(v);
          } else {
            // The plain store checks for its value only after any wide index has been popped.
            if (!need(1)) return false;
            stack_[f.base + operand] = pop();
          }
          break;
        }
        // Globals follow the same forms as locals, bounded by the globals vector instead of the
        // frame.
        case OP_RGLOB: case OP_RGLOB_B: case OP_SGLOB: case OP_SGLOB_B: case OP_SGLOBI: {
          if (op == OP_RGLOB || op == OP_SGLOB) wide();
          Value v = 0;
          if (op == OP_SGLOBI) {
            v = pop();
            operand = intOf(pop());
          }
          if (operand < 0 || operand >= int(globals.size())) return fail("global out of range");
          if (op == OP_RGLOB || op == OP_RGLOB_B)
            push(globals[operand]);
          else if (op == OP_SGLOBI)
            push(globals[operand] = v);
          else
            globals[operand] = pop();
          break;
        }
        // Each execution builds a new block, so two runs of one string instruction give unequal
        // handles. Function string literals therefore read hidden globals that the boot code fills
        // once.
        case OP_STRING: case OP_STRING_B:
          if (op == OP_STRING) wide();
          if (operand < 0 || operand >= int(strings.size())) return fail("string out of range");
          push(newString(strings[operand]));
          break;
        // Makes a block of operand NIL slots, which updt then fills field by field.
        case OP_MKTAB: case OP_MKTAB_B:
          if (op == OP_MKTAB) wide();
          push(newBlock(std::vector<Value>(size_t(operand), NIL)));
          break;
        // Takes the top operand values in push order, the deepest becoming slot 0. So a :: b ::
        // nil is two nested two-slot blocks, [a [b nil]].
        case OP_DFTAB: case OP_DFTAB_B: {
          if (op == OP_DFTAB) wide();
          if (!need(size_t(operand))) return false;
          std::vector<Value> slots(stack_.end() - operand, stack_.end());
          stack_.resize(stack_.size() - size_t(operand));
          push(newBlock(std::move(slots)));
          break;
        }
        // The dynamic fetch never fails: it yields NIL for a nil index, a non-array or an index
        // outside the block. fetch.b, with its constant index, fails on anything except nil or an
        // array that has that slot.
        case OP_FETCH: case OP_FETCH_B: {
          if (op == OP_FETCH) {
            if (!need(2)) return false;
            Value i = pop(), blk = pop();
            bool in = array(blk) && i != NIL && intOf(i) >= 0 && size_t(intOf(i)) < block(blk).slots.size();
            push(in ? block(blk).slots[size_t(intOf(i))] : NIL);
            break;
          }
          if (!need(1)) return false;
          Value blk = pop();
          // nil passes through fetch.b as nil, so a chain of field reads on nil gives nil.
          if (blk == NIL) {
            push(NIL);
          } else if (!array(blk) || size_t(operand) >= block(blk).slots.size()) {
            return fail("fetch.b outside a block");
          } else {
            push(block(blk).slots[size_t(operand)]);
          }
          break;
        }
        // Peeks at slot 0 and keeps the value on the stack. This is how match reads a
        // constructor's tag and can still fetch its argument afterwards.
        case OP_FIRST: {
          if (!need(1)) return false;
          Value v = stack_.back();
          if (v != NIL && (!array(v) || block(v).slots.empty())) return fail("first of a non-array");
          push(v == NIL ? NIL : block(v).slots[0]);
          break;
        }
        // Pops value, index and block. It stores only within range but pushes the value either
        // way, so set t.5 = 3 on a one-slot tab yields 3 and leaves the tab unchanged.
        case OP_STORE: {
          if (!need(3)) return false;
          Value v = pop(), i = pop(), blk = pop();
          if (array(blk) && i != NIL && intOf(i) >= 0 && size_t(intOf(i)) < block(blk).slots.size())
            block(blk).slots[size_t(intOf(i))] = v;
          push(v);
          break;
        }
        // Leaves the block on the stack so several updt instructions can follow one mktab; on a
        // nil block the store is skipped.
        case OP_UPDT: case OP_UPDT_B: {
          if (op == OP_UPDT) wide();
          if (!need(2)) return false;
          Value v = pop();
          Value blk = stack_.back();
          if (blk != NIL) {
            if (!array(blk) || size_t(operand) >= block(blk).slots.size()) return fail("updt outside a block");
            block(blk).slots[size_t(operand)] = v;
          }
          break;
        }
        // Removes operand values under the top one and keeps it. break and return use this to drop
        // pending temporaries: 1 + return 2 becomes int.b 1; int.b 2; skip.b 1; ret.
        case OP_SKIP: case OP_SKIP_B: {
          if (op == OP_SKIP) wide();
          if (!need(size_t(operand) + 1)) return false;
          Value v = pop();
          stack_.resize(stack_.size() - size_t(operand));
          push(v);
          break;
        }
        // The function value sits below its operand arguments, and this moves it to the top for
        // exec. With a nil function the arguments are dropped too, and exec then yields nil.
        case OP_CALLR: case OP_CALLR_B: {
          if (op == OP_CALLR) wide();
          if (!need(size_t(operand) + 1)) return false;
          size_t at = stack_.size() - size_t(operand) - 1;
          Value fn = stack_[at];
          stack_.erase(stack_.begin() + long(at));
          if (fn == NIL) {
            stack_.resize(stack_.size() - size_t(operand));
          }
          push(fn);
          break;
        }
        // The tuple form pops a tuple and a function, spreads the tuple's slots onto the stack and
        // pushes the function back for exec. A nil function or a nil tuple spreads nothing.
        case OP_CALL: {
          if (!need(2)) return false;
          Value t = pop(), fn = pop();
          if (fn != NIL && t != NIL) {
            if (!array(t)) return fail("call of a non-tuple");
            for (Value v : block(t).slots) push(v);
          }
          push(fn);
          break;
        }
        // The operand of execn is a link number, turned into the function value −1 − n. exec pops
        // its function value and yields nil for nil. A non-negative value enters that function; a
        // negative one runs link −1 − k, so #nadd compiles to int −1, which is link 0.
        case OP_EXEC: case OP_EXECN: {
          Value fn = op == OP_EXECN ? mkInt(-1 - operand) : (need(1) ? pop() : NIL);
          if (op == OP_EXEC && fn == NIL) {
            push(NIL);
            break;
          }
          if (isRef(fn)) return fail("partial applications are not modelled");
          int k = intOf(fn);
          if (k >= 0) {
            if (size_t(k) >= functions.size()) return fail("no such function");
            if (!enter(functions[size_t(k)])) return false;
            break;
          }
          size_t link = size_t(-1 - k);
          if (link >= links.size()) return fail("no such link");
          const Native& native = links[link];
          // The native reads its arguments in place at the top, and they are then replaced by its
          // result.
          if (!need(size_t(native.arity))) return false;
          Value r = native.fn(*this, &stack_[stack_.size() - size_t(native.arity)]);
          stack_.resize(stack_.size() - size_t(native.arity));
          push(r);
          break;
        }
        case OP_RET: {
          // The stack-discipline check: exactly one value, the result, must sit above the floor.
          // The stack is then cut back to base, removing arguments and locals, and the result is
          // pushed for the caller. With no frame left, the run ends.
          if (stack_.size() != size_t(f.floor) + 1) {
            return fail("ret with " + std::to_string(int(stack_.size()) - f.floor) + " values above the frame");
          }
          Value r = pop();
          stack_.resize(size_t(f.base));
          frames_.pop_back();
          push(r);
          if (frames_.empty()) {
            *result = r;
            return true;
          }
          break;
        }
        default:
          // Any opcode without a case stops the run and is reported by name.
          return fail(std::string("unmodelled ") + OPCODE_INFO[op].name);
      }
    }
  }
};

// ---- the fixture -------------------------------------------------------------------

struct Compiled {
  // Set only when the body compiled, was followed by ;; and its type unified with the function's
  // result type.
  bool ok = false;
  std::string type;  // of the body
  std::string code;  // the body's instructions, without the final ret
  // The compiler messages written while compiling this definition.
  std::string log;
};

class CodegenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every message category is enabled and written to the captured file, so takeLog can compare
    // whole messages.
    logger.mask = -1;
    logger.errorFile = errors.file();
    vm.logger = &logger;
    state = compilerCreate(&vm);
    ASSERT_EQ(initBuiltinTypes(state), OK);
    // Each test gets fresh output buffers, so the offsets and counts in expectations start at
    // zero.
    for (ByteVector** b : buffers()) *b = vecNew();
    state->code = state->codeBuffer;
    // The boot code begins with its own record header. Its one argument is what defineVar binds as
    // slot 0, and its local count of 0 is overwritten by run with initMaxLocals.
    vecPushWord(state->initCode, 1);
    vecPushWord(state->initCode, 0);

    // Fields and constructors are numbered in declaration order: x 0, y 1; Circle 0, Rect 1, Empty
    // 2; None 0, Some 1. These are the fetch.b indexes and tags in the expected code.
    declareStruct("point", {}, {{"x", "I"}, {"y", "I"}});
    declareStruct("box", {"a"}, {{"content", "a"}});
    declareStruct("other", {}, {{"z", "I"}});
    declareSum("shape", {}, {{"Circle", "I"}, {"Rect", "[I I]"}, {"Empty", nullptr}});
    declareSum("option", {"a"}, {{"None", nullptr}, {"Some", "a"}});
    // Natives are called through the links buffer, whose names run resolves in natives.
    declareNative("nadd", 2, "fun[I I]I", [](Machine&, const Value* a) { return mkInt(intOf(a[0]) + intOf(a[1])); });
    declareNative("nlen", 1, "fun[S]I", [](Machine& m, const Value* a) {
      return m.isString(a[0]) ? mkInt(int32_t(m.text(a[0]).size())) : NIL;
    });
    // Native constants carry their word in aux and compile as literals, so KSEVEN becomes int.b 7.
    declareConstant("KSEVEN", mkInt(7));
    declareConstant("KNIL", NIL);
    // counter takes global 0, so hidden string globals begin at 1.
    GlobalSymbol* counter = addSymbol(state, "counter", SYM_VARIABLE, newType(state, TyWeak, 0));
    counter->index = state->globalCount++;
    ASSERT_EQ(takeLog(), "");
  }

  void TearDown() override {
    for (ByteVector** b : buffers()) {
      vecFree(*b);
      *b = nullptr;
    }
    compilerFree(state);
  }

  std::vector<ByteVector**> buffers() {
    return {&state->linksBuffer, &state->stringsBuffer, &state->initCode, &state->functionsBuffer,
            &state->codeBuffer};
  }

  // Returns only the log text written since the previous call, tracked by seen.
  std::string takeLog() {
    std::string all = errors.text();
    std::string fresh = all.substr(seen);
    seen = all.size();
    return fresh;
  }

  std::string show(TypeNode* t) {
    ByteVector* vec = vecNew();
    TypeNames names;
    typeToText(state, vec, t, 0, names);
    std::string s(reinterpret_cast<char*>(vec->data), size_t(vec->length));
    vecFree(vec);
    return s;
  }

  // Type parameters in the text are looked up through scope, so a field type a refers to the
  // declaring type's variable.
  TypeNode* readType(const char* text, ScopeEntry** scope) {
    Lexer* lexer = lexerOpenText(text, &logger);
    TypeNode* t = parseType(state, lexer, 1, scope, 0);
    lexerClose(lexer);
    return t;
  }

  // A declared type and its parameters, bound by name in *scope.
  TypeNode* declare(const char* name, const std::vector<const char*>& params, ScopeEntry** scope) {
    for (const char* p : params) {
      auto* e = state->arena.make<ScopeEntry>();
      e->name = p;
      e->type = newType(state, TyVar, 0);
      e->next = *scope;
      *scope = e;
      typeStackPush(state, e->type);
    }
    return declareType(state, name, int(params.size()));
  }

  // Builds fun [argument] result, with the argument wrapped as a one-element tuple.
  TypeNode* funOf(TypeNode* argument, TypeNode* result) {
    typeStackPush(state, argument);
    TypeNode* f = newType(state, TyFun, 2);
    f->children()[0] = typeStackPopTuple(state, 1);
    f->children()[1] = result;
    return f;
  }

  // Symbols shaped as the declaration compiler makes them.
  void declareStruct(const char* name, const std::vector<const char*>& params,
                     const std::vector<std::pair<const char*, const char*>>& fields) {
    ScopeEntry* scope = nullptr;
    TypeNode* t = declare(name, params, &scope);
    for (auto& [field, type] : fields) {
      GlobalSymbol* sym = addSymbol(state, field, SYM_FIELD, funOf(t, readType(type, &scope)));
      sym->index = declInfo(t).count++;
      sym->auxType = t;
    }
  }
  // A constructor with an argument is typed fun [argument] sum; one without an argument is typed
  // as the sum itself.
  void declareSum(const char* name, const std::vector<const char*>& params,
                  const std::vector<std::pair<const char*, const char*>>& ctors) {
    ScopeEntry* scope = nullptr;
    TypeNode* t = declare(name, params, &scope);
    for (auto& [ctor, type] : ctors) {
      GlobalSymbol* sym = type ? addSymbol(state, ctor, SYM_CONSTRUCTOR, funOf(readType(type, &scope), t))
                               : addSymbol(state, ctor, SYM_CONSTRUCTOR0, t);
      sym->index = declInfo(t).count++;
      sym->auxType = t;
    }
  }
  // For function symbols the third argument of addSymbol is the arity, as in define. Index −1 with
  // the native state marks the symbol as a link rather than a compiled function.
  void declareNative(const char* name, int arity, const char* type, Machine::NativeFn fn) {
    GlobalSymbol* sym = addSymbol(state, name, arity, typeFromString(state, type));
    sym->state = STATE_NATIVE;
    sym->index = -1;
    natives[name] = {arity, fn};
  }
  void declareConstant(const char* name, Value word) {
    GlobalSymbol* sym = addSymbol(state, name, SYM_VARIABLE, state->typeI);
    sym->state = STATE_NATIVE;
    sym->aux = word;
  }

  // Compiles `fun name args = body;;` the way the declaration compiler does.
  // With raw, the body text is taken as is (no ";;" added).
  Compiled define(const char* name, const std::vector<const char*>& args, const char* body, bool raw = false) {
    // The record's two header words are reserved first and written at the end with the argument
    // count and maxLocals. The symbol exists before its body is compiled, so recursive calls find
    // it under its own type variables. A ret is appended even when compilation fails, so every
    // record is terminated.
    Compiled out;
    int start = state->codeBuffer->length;
    vecPushWord(state->codeBuffer, 0);
    vecPushWord(state->codeBuffer, 0);
    state->scope = nullptr;
    state->maxLocals = 0;
    // Arguments become locals 0, 1 and so on, in order, and their fresh type variables form the
    // argument tuple.
    for (const char* a : args) typeStackPush(state, bindLocal(state, a, newType(state, TyVar, 0))->type);
    TypeNode* fn = newType(state, TyFun, 2);
    fn->children()[0] = typeStackPopTuple(state, int(args.size()));
    fn->children()[1] = newType(state, TyVar, 0);
    GlobalSymbol* sym = addSymbol(state, name, int(args.size()), fn);
    sym->index = state->functionCount++;
    vecPushWord(state->functionsBuffer, start);
    state->currentFunction = sym;
    state->loop = nullptr;
    state->code = state->codeBuffer;
    std::string text = raw ? body : std::string(body) + " ;;";
    state->lexer = lexerOpenText(text.c_str(), &logger);
    TypeNode* type = compileSequence(state, 0);
    int end = state->codeBuffer->length;
    // Success needs all three: a body type, the ;; terminator, and a body type that unifies with
    // the result variable. Error tests rely on the log alone.
    if (type && lexerExpect(state->lexer, ";;") == OK && unifyReport(state, fn->children()[1], type) == OK) {
      out.ok = true;
      out.type = show(type);
    }
    lexerClose(state->lexer);
    state->lexer = nullptr;
    vecPushByte(state->codeBuffer, OP_RET);
    // The symbol's state field ends up holding the local count, which a later test reads.
    sym->state = state->maxLocals;
    vecPutWord(state->codeBuffer, start, int(args.size()));
    vecPutWord(state->codeBuffer, start + 4, state->maxLocals);
    state->currentFunction = nullptr;
    // The disassembly skips the 8 header bytes and stops before the ret.
    out.code = disassemble(state->codeBuffer->data, start + 8, end);
    out.log = takeLog();
    return out;
  }

  // `var name = init;;`: compiled into the boot code.
  Compiled defineVar(const char* name, const char* init, bool raw = false) {
    // The initialiser is appended to the boot code, with an unnamed slot 0 that is the boot
    // record's argument. Its symbol is added only after compiling, and the store into its new
    // global follows the recorded range, so code excludes that sglob. A failed initialiser still
    // gets a global, with a weak type.
    Compiled out;
    int start = state->initCode->length;
    state->code = state->initCode;
    state->scope = nullptr;
    state->maxLocals = 0;
    bindLocal(state, nullptr, newType(state, TyVar, 0));
    state->currentFunction = nullptr;
    state->loop = nullptr;
    std::string text = raw ? init : std::string(init) + " ;;";
    state->lexer = lexerOpenText(text.c_str(), &logger);
    TypeNode* type = compileSequence(state, 0);
    int end = state->initCode->length;
    if (type && lexerExpect(state->lexer, ";;") == OK) {
      out.ok = true;
      out.type = show(type);
    }
    lexerClose(state->lexer);
    state->lexer = nullptr;
    state->code = state->codeBuffer;
    // One boot record serves every initialiser, so it needs the largest local count any of them
    // used.
    if (state->maxLocals > state->initMaxLocals) state->initMaxLocals = state->maxLocals;
    GlobalSymbol* sym = addSymbol(state, name, SYM_VARIABLE, type ? type : newType(state, TyWeak, 0));
    sym->index = state->globalCount++;
    emitIndexed(state->initCode, OP_SGLOB, uint32_t(sym->index));
    out.code = disassemble(state->initCode->data, start, end);
    out.log = takeLog();
    return out;
  }

  // The body compiled as the function `f` of a, b, t and l.
  Compiled body(const char* text) { return define("f", {"a", "b", "t", "l"}, text); }

  // Runs the boot code, then `name` with integer arguments: the result shown
  // by Machine::show, or "error: ..." when the model machine stopped.
  std::string run(const char* name, const std::vector<int>& args = {}) {
    // Loads the compiled program into a fresh machine: record pointers from the 4-byte offsets in
    // the functions buffer, strings from length-prefixed entries, and links from NUL-terminated
    // names resolved in natives.
    machine = Machine{};
    for (int i = 0; i < state->functionCount; i++)
      machine.functions.push_back(state->codeBuffer->data + readWord(state->functionsBuffer->data + 4 * i));
    for (int at = 0; at < state->stringsBuffer->length;) {
      int n = readWord(state->stringsBuffer->data + at);
      machine.strings.emplace_back(reinterpret_cast<char*>(state->stringsBuffer->data + at + 4), size_t(n));
      at += 4 + n;
    }
    for (int at = 0; at < state->linksBuffer->length;) {
      const char* linkName = reinterpret_cast<char*>(state->linksBuffer->data + at);
      machine.links.push_back(natives.at(linkName));
      at += int(std::strlen(linkName)) + 1;
    }
    machine.globals.assign(size_t(state->globalCount), NIL);
    std::vector<uint8_t> boot(state->initCode->data, state->initCode->data + state->initCode->length);
    // The boot copy is closed with nil; ret so that it returns a value.
    boot.push_back(OP_NIL);
    boot.push_back(OP_RET);
    // The local count is set to initMaxLocals by writing only the low byte of the header word,
    // over the 0 written in SetUp.
    boot[4] = uint8_t(state->initMaxLocals);
    Value result;
    // Boot is given one nil argument, matching the argument count of 1 written in SetUp.
    if (!machine.call(boot.data(), {NIL}, &result)) return "error: boot: " + machine.error;
    GlobalSymbol* sym = findSymbol(state, name);
    std::vector<Value> values;
    for (int a : args) values.push_back(mkInt(a));
    if (!machine.call(machine.functions.at(size_t(sym->index)), values, &result)) return "error: " + machine.error;
    last = result;
    return machine.show(result);
  }

  velta::testing::CapturedFile errors;
  Logger logger;
  VmInstance vm;
  CompilerState* state = nullptr;
  std::map<std::string, Machine::Native> natives;
  Machine machine;
  Value last = NIL;
  size_t seen = 0;
};

// ---- emitters ---------------------------------------------------------------------

TEST_F(CodegenTest, OperandFormsFollowTheByteLimit) {
  // Operands up to 255 take the .b form. Larger ones push the index with int and use the wide
  // opcode, which pops it. emitInt treats −1 as out of range because the byte of int.b is
  // unsigned.
  ByteVector* v = vecNew();
  emitIndexed(v, OP_RLOC, 255);
  emitIndexed(v, OP_RLOC, 256);
  emitIndexed(v, OP_SKIP, 3);
  emitIndexed(v, OP_STRING, 70000);
  emitInt(v, 255);
  emitInt(v, 256);
  emitInt(v, -1);
  EXPECT_EQ(disassemble(v->data, 0, v->length),
            "rloc.b 255; int 256; rloc; skip.b 3; int 70000; string; int.b 255; int 256; int -1");
  vecFree(v);
}

// The layout is: nil at 0, else at 1 with its operand at 2, drop at 6, gotos at 7, 12 and 17, and
// ret at 22. The forward else is patched to 22 − 2 = 20 and the backward goto to 1 − 18 = −17. The
// chain links both unpatched gotos, so patchChain points each at 22.
TEST_F(CodegenTest, JumpsCountFromTheirOperand) {
  emitOp(state, OP_NIL);
  int top = codePosition(state);
  int forward = emitJump(state, OP_ELSE);
  emitOp(state, OP_DROP);
  int chain = -1;
  emitJumpChained(state, OP_GOTO, &chain);
  emitJumpChained(state, OP_GOTO, &chain);
  emitJumpTo(state, OP_GOTO, top);
  patchJump(state, forward);
  patchChain(state, chain);
  emitOp(state, OP_RET);
  EXPECT_EQ(disassemble(state->code->data, 0, state->code->length),
            "nil; else @22; drop; goto @22; goto @22; goto @1; ret");
  EXPECT_EQ(readWord(state->code->data + top + 1), 20);
  EXPECT_EQ(readWord(state->code->data + 18), -17);
  // A jump to the very next instruction has the offset 4.
  int next = emitJump(state, OP_GOTO);
  patchJump(state, next);
  EXPECT_EQ(readWord(state->code->data + next), 4);
}

// ---- emitted code -----------------------------------------------------------------

TEST_F(CodegenTest, EmittedCode) {
  // Because two is defined first it is function number 0, hence int.b 0; exec in the cases.
  define("two", {"p", "q"}, "p + q");  // function 0
  struct Case {
    const char* source;
    const char* code;
  };
  // & binds tighter than *, so the first case computes 1 + 2 * (3 & 1), which runs to 3 below. &&
  // and || keep the deciding operand as their result through dup; else; drop.
  const Case cases[] = {
      // Precedence: bitwise above multiplicative above additive; left grouping.
      {"1 + 2 * 3 & 1", "int.b 1; int.b 2; int.b 3; int.b 1; and; mul; add"},
      {"10 - 2 - 3", "int.b 10; int.b 2; sub; int.b 3; sub"},
      {"a < b == 0", "rloc.b 0; rloc.b 1; lt; int.b 0; eq"},
      {"!a == b", "rloc.b 0; rloc.b 1; eq; non"},
      {"1.5 *. 2. -. 0.5", "float 1.5; float 2; mulf; float 0.5; subf"},
      {"a <=. 2.5 && a >=. 1.", "rloc.b 0; float 2.5; lef; dup; else @23; drop; rloc.b 0; float 1; gef"},
      {"a || b", "rloc.b 0; dup; non; else @12; drop; rloc.b 1"},
      {"a :: b :: nil", "rloc.b 0; rloc.b 1; nil; dftab.b 2; dftab.b 2"},
      {"a ? 1 : 2", "rloc.b 0; else @14; int.b 1; goto @16; int.b 2"},
      {"if a then 1", "rloc.b 0; else @14; int.b 1; goto @15; nil"},
      // Literals.
      {"-5", "int -5"},
      {"-010", "int -8"},
      {"- a", "rloc.b 0; neg"},
      {"~a", "rloc.b 0; not"},
      {"-. 2.5", "float 2.5; negf"},
      {"-2.5", "float -2.5"},
      {"2.", "float 2"},
      {"010 + 09 + 0x + 0xFF + 0xffffffff", "int.b 8; int.b 0; add; int.b 0; add; int.b 255; add; int -1; add"},
      {"300 + 4294967297", "int 300; int.b 1; add"},
      {"'a'", "int.b 97"},
      {"KSEVEN + KNIL", "int.b 7; nil; add"},
      // Calls: each argument is a whole expression.
      {"two 1 2 + 3", "int.b 1; int.b 2; int.b 3; add; int.b 0; exec"},
      {"two two 1 2 3", "int.b 1; int.b 2; int.b 0; exec; int.b 3; int.b 0; exec"},
      {"nadd 1 nadd 2 3", "int.b 1; int.b 2; int.b 3; execn 0; execn 0"},
      {"nlen \"x\"", "rglob.b 1; execn 1"},
      {"#two", "int.b 0"},
      {"#nadd", "int -1"},
      {"call #two [1 2]", "int.b 0; int.b 1; int.b 2; callr.b 2; exec"},
      {"call #two t", "int.b 0; rloc.b 2; call; exec"},
      // Constructors, tuples, tabs, structs.
      {"Circle 3", "int.b 0; int.b 3; dftab.b 2"},
      {"Empty", "int.b 2; dftab.b 1"},
      {"[]", "dftab.b 0"},
      {"[1 [2] {}]", "int.b 1; int.b 2; dftab.b 1; dftab.b 0; dftab.b 3"},
      {"[y: 2]", "mktab.b 2; int.b 2; updt.b 1"},
      {"[y: 1 x: 2 y: 3]", "mktab.b 2; int.b 1; updt.b 1; int.b 2; updt.b 0; int.b 3; updt.b 1"},
      // Access suffixes: a field name wins over a local of the same name.
      {"t.content.x", "rloc.b 2; fetch.b 0; fetch.b 0"},
      {"t.(a).(b + 1)", "rloc.b 2; rloc.b 0; fetch; rloc.b 1; int.b 1; add; fetch"},
      // An index is a term, so a name there takes the suffixes that follow it.
      {"t.a.(b + 1)", "rloc.b 2; rloc.b 0; rloc.b 1; int.b 1; add; fetch; fetch"},
      {"(1; 2;)", "int.b 1; drop; int.b 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    Compiled r = body(c.source);
    EXPECT_TRUE(r.ok) << r.log;
    EXPECT_EQ(r.code, c.code);
  }
  // Each native used is listed once, NUL-terminated, in the order of the link numbers execn 0 and
  // execn 1.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(state->linksBuffer->data), size_t(state->linksBuffer->length)),
            std::string("nadd\0nlen\0", 10));
}

// The control forms' shapes; their behaviour is run below.
TEST_F(CodegenTest, ControlFormsCode) {
  struct Case {
    const char* source;
    const char* code;
  };
  // A while pushes nil as its value before the first test and drops it each round. break pushes
  // its value, then 0, and jumps to the loop's else, which pops the 0 and exits with the value.
  // Before that, skip drops temporaries such as the 1 in 1 + break 2. A match falls through to
  // drop; nil when no case fits.
  const Case cases[] = {
      {"while a do 1", "nil; rloc.b 0; else @16; drop; int.b 1; goto @1"},
      {"while a do break 2",
       "nil; rloc.b 0; else @23; drop; int.b 2; int.b 0; goto @3; goto @1"},
      {"while a do 1 + break 2",
       "nil; rloc.b 0; else @28; drop; int.b 1; int.b 2; skip.b 1; int.b 0; goto @3; add; goto @1"},
      {"(1 + return 2)", "int.b 1; int.b 2; skip.b 1; ret; add"},
      {"let t -> [x _ y] in x",
       "rloc.b 2; dup; fetch.b 0; sloc.b 4; dup; fetch.b 2; sloc.b 5; drop; rloc.b 4"},
      {"let l -> (h :: _ :: r) in r",
       "rloc.b 3; first; sloc.b 4; fetch.b 1; fetch.b 1; sloc.b 5; rloc.b 5"},
      {"let l -> (_) in 0", "rloc.b 3; drop; int.b 0"},
      {"for x in l do x",
       "rloc.b 3; dup; sloc.b 4; fetch.b 0; sloc.b 5; nil; rloc.b 4; nil; ne; else @38; drop; rloc.b 5; "
       "rloc.b 4; fetch.b 1; dup; sloc.b 4; fetch.b 0; sloc.b 5; goto @10"},
      {"for x = l do 0",
       "rloc.b 3; sloc.b 4; nil; rloc.b 4; nil; ne; else @28; drop; int.b 0; rloc.b 4; fetch.b 1; "
       "sloc.b 4; goto @5"},
      {"for i = 0 ; i < 3 do i",
       "int.b 0; sloc.b 4; nil; rloc.b 4; int.b 3; lt; else @30; drop; rloc.b 4; rloc.b 4; int.b 1; add; "
       "sloc.b 4; goto @5"},
      {"for i = 1 ; i < 9 ; i * 2 do i",
       "int.b 1; sloc.b 4; nil; rloc.b 4; int.b 9; lt; else @40; goto @32; rloc.b 4; int.b 2; mul; sloc.b 4; "
       "goto @5; drop; rloc.b 4; goto @20"},
      {"match a with (Circle r -> r) | (Empty -> 0)",
       "rloc.b 0; first; int.b 0; eq; else @22; fetch.b 1; sloc.b 4; rloc.b 4; goto @41; first; int.b 2; "
       "eq; else @39; drop; int.b 0; goto @41; drop; nil"},
      {"match a with (Circle r -> r) | (_ -> 0)",
       "rloc.b 0; first; int.b 0; eq; else @22; fetch.b 1; sloc.b 4; rloc.b 4; goto @25; drop; int.b 0"},
      {"set a = 3", "int.b 0; int.b 3; sloci"},
      {"set counter = 3", "int.b 0; int.b 3; sglobi"},
      {"set t.x = 3", "rloc.b 2; int.b 0; int.b 3; store"},
      {"set t.content.y = 3", "rloc.b 2; fetch.b 0; int.b 1; int.b 3; store"},
      {"set t.(a).y = 3", "rloc.b 2; rloc.b 0; fetch; int.b 1; int.b 3; store"},
      {"set t.a.y = 3", "rloc.b 2; rloc.b 0; fetch.b 1; int.b 3; store"},
      {"update t with [_ 5 [1 _]]", "rloc.b 2; int.b 5; updt.b 1; dup; fetch.b 2; int.b 1; updt.b 0; drop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    Compiled r = body(c.source);
    EXPECT_TRUE(r.ok) << r.log;
    EXPECT_EQ(r.code, c.code);
  }
}

TEST_F(CodegenTest, StringLiteralsAreMadeOnceByTheBootCode) {
  // Literals in a function read hidden globals 1 and 2, which the boot code sets after its 8-byte
  // header. A var initialiser runs once and uses string.b directly. The strings buffer holds each
  // literal as a 4-byte length followed by its bytes, with no terminator.
  Compiled fn = body("\"ab\\n\" ; \"\"");
  ASSERT_TRUE(fn.ok) << fn.log;
  // Function strings live in hidden globals (the first global is `counter`).
  EXPECT_EQ(fn.code, "rglob.b 1; drop; rglob.b 2");
  Compiled init = defineVar("v", "\"z\"");
  ASSERT_TRUE(init.ok) << init.log;
  EXPECT_EQ(init.code, "string.b 2");
  EXPECT_EQ(disassemble(state->initCode->data, 8, state->initCode->length),
            "string.b 0; sglob.b 1; string.b 1; sglob.b 2; string.b 2; sglob.b 3");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(state->stringsBuffer->data), size_t(state->stringsBuffer->length)),
            std::string("\3\0\0\0ab\n\0\0\0\0\1\0\0\0z", 16));
  EXPECT_EQ(state->stringCount, 3);
  EXPECT_EQ(state->globalCount, 4);
}

TEST_F(CodegenTest, ManyOperandsTakeTheWideForms) {
  // 300 string constants in one initialiser, then a tuple of 300 elements.
  std::string many = "[";
  for (int i = 0; i < 300; i++) many += "\"s\" ";
  many += "]";
  Compiled init = defineVar("v", many.c_str());
  ASSERT_TRUE(init.ok) << init.log;
  EXPECT_NE(init.code.find("string.b 255; int 256; string;"), std::string::npos);
  EXPECT_NE(init.code.find("int 300; dftab"), std::string::npos);
  std::string pattern = "let v -> [";
  for (int i = 0; i < 299; i++) pattern += "_ ";
  pattern += "x] in x";
  Compiled deep = body(pattern.c_str());
  ASSERT_TRUE(deep.ok) << deep.log;
  EXPECT_EQ(deep.code, "rglob.b 1; dup; int 299; fetch; sloc.b 4; drop; rloc.b 4");
  EXPECT_EQ(run("f", {0, 0, 0, 0}), "\"s\"");
}

// ---- types ------------------------------------------------------------------------

TEST_F(CodegenTest, InferredTypes) {
  // id is generalised after its definition, so each use below gets fresh type variables.
  define("id", {"v"}, "v");
  struct Case {
    const char* source;
    const char* type;
  };
  const Case cases[] = {
      {"1 :: nil", "list I"},
      {"[1 \"a\" 2.5]", "[I S F]"},
      {"{1 2}", "tab I"},
      {"{}", "tab u0"},
      {"nil", "u0"},
      {"a == \"x\"", "I"},
      {"Circle 3", "shape"},
      {"Some \"x\"", "option(S)"},
      {"None", "option(u0)"},
      {"[content: 1]", "box(I)"},
      {"let t -> [p q] in {p q}", "tab u0"},
      // Polymorphic functions are instantiated at each use.
      {"[id 1 id \"a\"]", "[I S]"},
      {"#id", "fun [u0] u0"},
      {"#nadd", "fun [I I] I"},
      {"call #id [2]", "I"},
      {"call #nadd t", "I"},
      {"t.a + 1", "I"},
      {"match a with (Some x -> x) | (None -> 0)", "I"},
      {"let l -> (h :: r) in r", "list u0"},
      {"while 0 do 1", "I"},
      {"for x in l do x :: nil", "list u0"},
      {"update [1 \"s\"] with [2 _]", "[I S]"},
      {"while 1 do if a then break 1 else 2", "I"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    Compiled r = body(c.source);
    EXPECT_TRUE(r.ok) << r.log;
    EXPECT_EQ(r.type, c.type);
  }
}

TEST_F(CodegenTest, FunctionTypesAndMonomorphicRecursion) {
  // The element and result types of map stay independent variables, while the recursive call in
  // len2 ties its argument to list u0.
  ASSERT_TRUE(define("map", {"f", "l"},
                     "if l == nil then nil else let l -> (h :: r) in call f [h] :: map f r")
                  .ok);
  EXPECT_EQ(show(findSymbol(state, "map")->type), "fun [fun [u0] u1 list u0] list u1");
  ASSERT_TRUE(define("len2", {"l"}, "let l -> (_ :: r) in if l == nil then 0 else 1 + len2 r").ok);
  EXPECT_EQ(show(findSymbol(state, "len2")->type), "fun [list u0] I");
  // Inside its own body a function is not instantiated: [I S] cannot both apply.
  Compiled mono = define("mono", {"v"}, "[mono 1 mono \"s\"]; v");
  EXPECT_FALSE(mono.ok);
  EXPECT_EQ(mono.log, "Compiler : S cannot be unified with I\nCompiler :\n [S]\ndoes not match with\n [I]\n");
}

// ---- every compile error ------------------------------------------------------------

TEST_F(CodegenTest, ErrorMessages) {
  // Each body is compiled raw, so ;; appears only where a case writes it. EOF in a message means
  // the text ended before the expected token.
  define("two", {"p", "q"}, "p + q");
  struct Case {
    const char* source;  // a function body of a, b, t, l, taken as is
    const char* log;
  };
  const Case cases[] = {
      // Terms and operators.
      {"", "Compiler : term expected (found EOF)\n"},
      {"1 + -", "Compiler : term expected (found EOF)\n"},
      {"1 + 2", ""},  // end of text after a complete operand: no message of its own
      {"a.", "Compiler : expression or field name expected (found EOF)\n"},
      {"[", "Compiler : ']' expected (found EOF)\n"},
      {"{", "Compiler : '}' expected (found EOF)\n"},
      {"[x: 1 2];;", "Compiler : ']' expected (found '2')\n"},
      {"[x 1];;", "Parser : ':' expected (found '1')\n"},
      {"[x: 1 z: 2];;", "Compiler : point cannot be unified with other\nCompiler :\n [point]\ndoes not match with\n [other]\n"},
      {");;", "Compiler : unexpected term ')'\n"},
      {"3abc;;", "Compiler : unexpected term '3abc'\n"},
      {"1e5;;", "Compiler : unexpected term '1e5'\n"},
      {"0x1g;;", "Compiler : unexpected term '0x1g'\n"},
      {"zz;;", "Compiler : unknown label 'zz'\n"},
      {"two 1;;", "Compiler : unexpected term ';;'\nCompiler : function requires 2 arguments\n"},
      {"x;;", "Compiler : impossible ref 'x'\n"},
      {"#", "Compiler : function name expected (found EOF)\n"},
      {"#a;;", "Compiler : function name expected (found 'a')\n"},
      {"#KSEVEN;;", "Compiler : function name expected (found 'KSEVEN')\n"},
      {"'", "Compiler : 'char expected (found EOF)\n"},
      {"'a b;;", "Parser : ''' expected (found 'b')\n"},
      {"(1;;", "Parser : ')' expected (found ';;')\n"},
      {"call #two [", "Compiler : ']' expected (found EOF)\n"},
      {"1 + \"s\";;", "Compiler : S cannot be unified with I\nCompiler :\n S\ndoes not match with\n I\n"},
      {"1 +. 2.;;", "Compiler : I cannot be unified with F\nCompiler :\n I\ndoes not match with\n F\n"},
      {"[1] < [2];;", "Compiler : [I] cannot be unified with I\nCompiler :\n [I]\ndoes not match with\n I\n"},
      {"{1 \"s\" zz};;", "Compiler : S cannot be unified with I\nCompiler :\n S\ndoes not match with\n I\n"},
      {"two 1 \"s\";;", "Compiler : S cannot be unified with I\nCompiler :\n [I S]\ndoes not match with\n [I I]\n"},
      {"call 1 [2];;",
       "Compiler : I cannot be unified with fun u0 u1\nCompiler :\n [I [I]]\ndoes not match with\n"
       " [fun u0 u1 u0]\n"},
      // Patterns and control forms.
      {"let 1 ->", "Compiler : term expected (found EOF)\n"},
      {"let 1 -> 3 in 1;;", "Compiler : unexpected term '3'\n"},
      {"let t -> [x", "Compiler : ']' expected (found EOF)\n"},
      {"let l -> (", "Compiler : term expected (found EOF)\n"},
      {"let l -> (h t);;", "Parser : '::' expected (found 't')\n"},
      {"let l -> ([h] t);;", "Parser : '::' expected (found 't')\n"},
      {"let 1 x;;", "Parser : '->' expected (found 'x')\n"},
      {"let 1 -> x x;;", "Parser : 'in' expected (found 'x')\n"},
      {"if 1 2;;", "Parser : 'then' expected (found '2')\n"},
      {"if \"s\" then 1;;", "Compiler : S cannot be unified with I\nCompiler :\n S\ndoes not match with\n I\n"},
      {"if 1 then 1 else \"s\";;", "Compiler : S cannot be unified with I\nCompiler :\n S\ndoes not match with\n I\n"},
      {"while 1 2;;", "Parser : 'do' expected (found '2')\n"},
      {"for", "Compiler : label expected (found EOF)\n"},
      {"for 1;;", "Compiler : label expected (found '1')\n"},
      {"for i", "Compiler : 'in' or '=' expected (found EOF)\n"},
      {"for i 1;;", "Parser : '=' expected (found '1')\n"},
      {"for i = 0 ; 1 2;;", "Parser : 'do' expected (found '2')\n"},
      {"for i = 0 ; 1 ; 2 3;;", "Parser : 'do' expected (found '3')\n"},
      {"for i = 0 ; 1 ; \"s\" do 0;;", "Compiler : S cannot be unified with I\nCompiler :\n S\ndoes not match with\n I\n"},
      {"for x = 1 do 0;;", "Compiler : I cannot be unified with list u0\nCompiler :\n I\ndoes not match with\n list u0\n"},
      {"for x in 1 do 0;;", "Compiler : I cannot be unified with list u0\nCompiler :\n I\ndoes not match with\n list u0\n"},
      {"match a 1;;", "Parser : 'with' expected (found '1')\n"},
      {"match a with 1;;", "Parser : '(' expected (found '1')\n"},
      {"match a with (", "Compiler : constructor expected (found EOF)\n"},
      {"match a with (zz -> 1);;", "Compiler : constructor expected (found 'zz')\n"},
      {"match a with (two -> 1);;", "Compiler : constructor expected (found 'two')\n"},
      {"match a with (Circle -> 1);;", "Compiler : unexpected term '->'\n"},
      {"match a with (Empty 1);;", "Parser : '->' expected (found '1')\n"},
      {"match a with (Empty -> 1;;", "Parser : ')' expected (found ';;')\n"},
      {"match 1 with (Empty -> 1);;", "Compiler : shape cannot be unified with I\nCompiler :\n shape\ndoes not match with\n I\n"},
      {"match a with (Empty -> 1) | (None -> 2);;",
       "Compiler : option(u0) cannot be unified with shape\nCompiler :\n option(u0)\ndoes not match with\n shape\n"},
      {"break 1;;", "Compiler : 'break' unexpected (not in a loop)\n"},
      {"while (break 1) do 2;;", "Compiler : 'break' unexpected (not in a loop)\n"},
      {"while 1 do (break \"s\"; 1);;",
       "Compiler : I cannot be unified with S\nCompiler :\n I\ndoes not match with\n S\n"},
      {"return 1; return \"s\";;", "Compiler : S cannot be unified with I\nCompiler :\n S\ndoes not match with\n I\n"},
      {"set", "Compiler : reference expected (found EOF)\n"},
      {"set 1 = 2;;", "Compiler : reference expected (found '1')\n"},
      {"set two = 2;;", "Compiler : reference expected (found 'two')\n"},
      {"set zz = 2;;", "Compiler : reference expected (found 'zz')\n"},
      {"set x = 2;;", "Compiler : reference expected (found 'x')\n"},
      {"set KSEVEN = 2;;", "Compiler : native constant 'KSEVEN' cannot be modified\n"},
      {"set a 2;;", "Parser : '=' expected (found '2')\n"},
      {"set a.", "Compiler : expression or field name expected (found EOF)\n"},
      {"set a.x 2;;", "Parser : '=' expected (found '2')\n"},
      {"set a.x = \"s\";;", "Compiler : S cannot be unified with I\nCompiler :\n S\ndoes not match with\n I\n"},
      {"update a 1;;", "Parser : 'with' expected (found '1')\n"},
      {"update a with 1;;", "Parser : '[' expected (found '1')\n"},
      {"update a with [", "Compiler : ']' expected (found EOF)\n"},
      {"update [1 2] with [1];;", "Compiler : [I] cannot be unified with [I I]\nCompiler :\n [I]\ndoes not match with\n [I I]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    Compiled r = define("f", {"a", "b", "t", "l"}, c.source, true);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.log, c.log);
  }
  // `return` is a keyword only inside a function.
  Compiled init = defineVar("v", "return 1;;", true);
  EXPECT_FALSE(init.ok);
  EXPECT_EQ(init.log, "Compiler : unknown label 'return'\n");
}

// ---- behaviour on the model machine --------------------------------------------------

TEST_F(CodegenTest, ArithmeticLogicAndLiterals) {
  struct Case {
    const char* source;
    const char* value;
  };
  // Every body runs as f with four zero arguments, so a, b, t and l are all 0.
  const Case cases[] = {
      {"1 + 2 * 3 & 1", "3"},
      {"-7 / 2", "-3"},
      {"-7 % 2", "-1"},
      {"1 << 33", "2"},
      {"-16 >> 2", "-4"},
      {"~5", "-6"},
      {"- 5 - -5", "0"},
      {"0 || 5", "5"},
      {"3 || 5", "3"},
      {"3 && 0", "0"},
      {"nil && 1", "nil"},
      {"!3", "0"},
      {"!a == 1", "1"},
      {"2 > 1 == 1", "1"},
      {"[1] == [1]", "0"},
      {"let [1] -> t in t == t", "1"},
      {"1.5 <. 2. && 2.5 >=. 2.5 && 1. =. 1.", "1"},
      {"if 0 then 1", "nil"},
      {"a ? 10 : 20", "20"},
      {"(1 ; 2 ; 3 ;)", "3"},
      {"nadd KSEVEN 010", "15"},
      {"call #nadd [1 2] + call #nadd [3 4]", "10"},
      {"call #nadd [5 6]", "11"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    Compiled r = body(c.source);
    ASSERT_TRUE(r.ok) << r.log;
    EXPECT_EQ(run("f", {0, 0, 0, 0}), c.value);
  }
  ASSERT_TRUE(body("2.5 *. -. 2. +. 0.5").ok);
  // show prints any non-reference word as an integer, so the float result is compared through its
  // word.
  EXPECT_EQ(run("f", {0, 0, 0, 0}), std::to_string(intOf(mkFloat(-4.5f))));
}

TEST_F(CodegenTest, RecursionAndPolymorphicLists) {
  ASSERT_TRUE(define("fact", {"n"}, "if n < 2 then 1 else n * fact n - 1").ok);
  ASSERT_TRUE(define("range", {"i", "n"}, "if i >= n then nil else i :: range i + 1 n").ok);
  ASSERT_TRUE(define("map", {"f", "l"},
                     "if l == nil then nil else let l -> (h :: r) in call f [h] :: map f r")
                  .ok);
  ASSERT_TRUE(define("sum", {"l"}, "let 0 -> s in (for x in l do set s = s + x; s)").ok);
  ASSERT_TRUE(define("rev", {"l", "acc"}, "match l with (_ -> if l == nil then acc else let l -> (h :: r) in rev r h :: acc)").ok);
  // Lists print as nested pairs, and rev is typed with both of its arguments of one list type.
  ASSERT_TRUE(define("main", {}, "[fact 10 map #fact range 0 5 sum range 1 101 rev range 0 3 nil]").ok);
  EXPECT_EQ(show(findSymbol(state, "map")->type), "fun [fun [u0] u1 list u0] list u1");
  EXPECT_EQ(show(findSymbol(state, "rev")->type), "fun [list u0 list u0] list u0");
  EXPECT_EQ(run("main"), "[3628800 [1 [1 [2 [6 [24 nil]]]]] 5050 [2 [1 [0 nil]]]]");
}

TEST_F(CodegenTest, SumTypesAndMatch) {
  ASSERT_TRUE(define("area", {"s"},
                     "match s with (Circle r -> 3 * r * r) | (Rect [w h] -> w * h) | (Empty -> 0)")
                  .ok);
  ASSERT_TRUE(define("isCircle", {"s"}, "match s with (Circle _ -> 1) | (_ -> 0)").ok);
  ASSERT_TRUE(define("onlyRect", {"s"}, "match s with (Rect [w _] -> w) | (Empty -> 0)").ok);
  // onlyRect has no case for Circle, so that match yields nil.
  ASSERT_TRUE(define("main", {},
                     "[area Circle 2 area Rect [3 4] area Empty isCircle Empty isCircle Circle 1 "
                     "onlyRect Circle 5 onlyRect Rect [7 8]]")
                  .ok);
  EXPECT_EQ(show(findSymbol(state, "area")->type), "fun [shape] I");
  EXPECT_EQ(run("main"), "[12 12 0 0 1 nil 7]");
}

TEST_F(CodegenTest, StructsSetAndUpdate) {
  // origin is one block shared through its global, so move changes it in place. In nested, [y: 1]
  // leaves x nil, i is used as a local index into t because it is no field name, and t becomes [1
  // 9 8].
  ASSERT_TRUE(defineVar("origin", "[x: 0 y: 0]").ok);
  ASSERT_TRUE(define("move", {"p", "dx"}, "set p.x = p.x + dx; p").ok);
  ASSERT_TRUE(define("nested", {},
                     "let [[y: 1] {1 2 3}] -> [p t] in let 1 -> i in "
                     "(set p.y = 5; set t.i = 9; set t.(i + 1) = 8; [p t])")
                  .ok);
  ASSERT_TRUE(define("path", {},
                     "let [content: {[x: 1 y: 2]}] -> b in (set b.content.(0).y = 7; b.content.(0).y)")
                  .ok);
  ASSERT_TRUE(define("upd", {},
                     "let [1 [2 3] 4] -> t in (update t with [_ [20 _] 40]; t)")
                  .ok);
  ASSERT_TRUE(define("glob", {}, "set counter = 4; set counter = counter + 1; counter").ok);
  ASSERT_TRUE(define("main", {}, "[move origin 3 nested path upd glob [y: 6]]").ok);
  EXPECT_EQ(run("main"), "[[3 0] [[nil 5] [1 9 8]] 7 [1 [20 3] 40] 5 [nil 6]]");
  // An index out of range: store stores nothing and yields the value.
  ASSERT_TRUE(define("out", {}, "let {1} -> t in [set t.5 = 3 t]").ok);
  EXPECT_EQ(run("out"), "[3 [1]]");
}

TEST_F(CodegenTest, LoopsAndBindings) {
  struct Case {
    const char* source;
    const char* value;
  };
  const Case cases[] = {
      {"while 0 do 1", "nil"},
      {"let 0 -> i in while i < 3 do set i = i + 1", "3"},
      {"let nil -> acc in (for x in 1 :: 2 :: 3 :: nil do set acc = x :: acc; acc)", "[3 [2 [1 nil]]]"},
      {"for x in nil do 1", "nil"},
      {"let 0 -> n in (for x = 1 :: 2 :: 3 :: nil do set n = n + 1; n)", "3"},
      {"let nil -> acc in (for i = 0 ; i < 3 do set acc = i :: acc; acc)", "[2 [1 [0 nil]]]"},
      {"let nil -> acc in (for i = 1 ; i < 100 ; i * 2 do set acc = i :: acc; acc)",
       "[64 [32 [16 [8 [4 [2 [1 nil]]]]]]]"},
      {"for l = 1 :: 2 :: nil ; l != nil ; (let l -> (_ :: r) in r) do let l -> (h :: _) in h", "2"},
      {"let [1 2 3] -> [x _ y] in x + y", "4"},
      {"let nil -> (h :: _) in h", "nil"},
      {"let 1 :: 2 :: 3 :: nil -> (h :: r) in r", "[2 [3 nil]]"},
      {"let [1 :: 2 :: nil 5] -> [(x :: y :: _) z] in x + y + z", "8"},
      // break inside nested temporaries leaves its value as the loop's.
      {"1 + (while 1 do 2 * (3 - (4 + break 7)))", "8"},
      {"[1 2 while 1 do nadd 3 nadd 4 break 7]", "[1 2 7]"},
      {"for x in 1 :: 2 :: 3 :: nil do if x == 2 then break x * 10 else x", "20"},
      {"while 1 do (while 1 do break 1; break 2)", "2"},
      // A break in a step belongs to the enclosing loop.
      {"while 1 do for j = 0 ; j < 10 ; j + (if j == 5 then break 50 else 1) do j", "50"},
      {"for e in 1 :: nil do let [e e] -> [p q] in match Some p with (Some v -> break v + q) | (_ -> 0)",
       "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    Compiled r = define("f", {"a", "b", "t", "l"}, c.source);
    ASSERT_TRUE(r.ok) << r.log;
    EXPECT_EQ(run("f", {0, 0, 0, 0}), c.value);
  }
}

// Each return leaves temporaries on the stack, and the model's ret check fails unless skip removed
// exactly those.
TEST_F(CodegenTest, ReturnLeavesTheStackBalanced) {
  ASSERT_TRUE(define("g", {"x", "y"}, "x - y").ok);
  struct Case {
    const char* source;
    const char* value;
  };
  const Case cases[] = {
      {"1 + (2 * return 7)", "7"},
      {"call #g [1 return 5]", "5"},
      {"let [1 [2 g 3 return 9]] -> _ in 0", "9"},
      {"match Circle 4 with (Circle r -> 1 + return r) | (_ -> 0)", "4"},
      {"for i = 0 ; 1 ; (if i == 3 then 2 * return i * 100 else i + 1) do i", "300"},
      {"(while 1 do for e in 1 :: 2 :: nil do [e return e + 40]); 0", "41"},
      {"let [1 2] -> [p q] in (update [[p] q] with [[return p + q] _]; 0)", "3"},
      {"let [x: 1 y: return 8] -> p in 0", "8"},
      {"if a then 1 else return 6", "6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    Compiled r = define("f", {"a"}, c.source);
    ASSERT_TRUE(r.ok) << r.log;
    EXPECT_EQ(run("f", {0}), c.value);
  }
}

TEST_F(CodegenTest, StringLiteralsAreShared) {
  ASSERT_TRUE(define("s", {}, "\"abc\"").ok);
  ASSERT_TRUE(defineVar("g", "[\"x\\$41\" nlen \"four\"]").ok);
  // s == s gives 1 because both calls read the same block, made once by the boot code. The escaped
  // literal becomes "xA", as the expected result shows, and nlen of "abc" gives 3.
  ASSERT_TRUE(define("main", {}, "[s == s nlen s g]").ok);
  EXPECT_EQ(run("main"), "[1 3 [\"xA\" 4]]");
}

TEST_F(CodegenTest, SlotsAreReusedAndCounted) {
  // The three bindings are in separate scopes, so each reuses slots from 1: the let uses 1, the
  // pair uses 1 and 2, and the for uses 1 and 2. That makes 3 slots in all, and none is numbered
  // 3.
  Compiled r = define("f", {"a"}, "(let 1 -> x in x) + (let [2 3] -> [y z] in y + z) + (for i in nil do i)");
  ASSERT_TRUE(r.ok) << r.log;
  EXPECT_EQ(findSymbol(state, "f")->state, 3);  // a, then at most the two for slots
  EXPECT_EQ(r.code.find("sloc.b 3"), std::string::npos);
  EXPECT_EQ(run("f", {0}), "6");
  // Scope is back to the arguments afterwards.
  EXPECT_EQ(state->scope->next, nullptr);
}

}  // namespace
}  // namespace velta::compiler
