// The interpreter: instruction semantics, calls and tail calls, natives,
// nested runs, run-time errors and the collector slices.
#include "runtime/interpreter.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "image_builder.hpp"
#include "platform/signals.hpp"
#include "runtime/loader.hpp"
#include "runtime/program.hpp"
#include "runtime/registry.hpp"
#include "runtime/sysnatives.hpp"
#include "vm_fixture.hpp"

namespace velta::testing {
namespace {

// ---- natives of the test programs, by link index ----------------------------

enum Link { PAIR, EXTRA, FAIL, STOP, APPLY, OOM, HD, TL };

int pairNative(ExecContext* ctx, void*) {  // (a b) -> [a b]
  vmMakeTuple(ctx, 2);
  return 0;
}
int extraNative(ExecContext* ctx, void*) {  // (a) -> a, and one value too many
  vmPush(ctx, NIL);
  return 0;
}
int failNative(ExecContext*, void*) { return ERR_SYNTAX; }
int stopNative(ExecContext* ctx, void*) {  // () -> nil, stopping the machine
  ctx->vm->stopCode = 1;
  vmPush(ctx, NIL);
  return 0;
}
// (f x) -> f x, through a nested run on the same context, as host callbacks do.
int applyNative(ExecContext* ctx, void*) {
  int base = ctx->sp - 1;
  Value f = vmSlot(ctx, base), x = vmTop(ctx);
  vmPush(ctx, x);
  vmPush(ctx, f);
  int rc = runInterpreter(ctx);
  if (rc) return rc;
  Value result = ctx->vm->stopCode ? NIL : vmTop(ctx);
  vmDrop(ctx, ctx->sp - base);
  storeSlot(result, ctx->vm, base, ctx->stack);
  return 0;
}
int oomNative(ExecContext* ctx, void*) {  // () -> nil, as if a push had failed
  ctx->vm->memoryFailed = true;
  vmPush(ctx, NIL);
  return 0;
}

const NativeRow TEST_NATIVES[] = {
    {"pair", "fun[u0 u1][u0 u1]", pairNative}, {"extra", "fun[u0]u0", extraNative},
    {"fail", "fun[]I", failNative},            {"stop", "fun[]I", stopNative},
    {"apply", "fun[fun[u0]u1 u0]u1", applyNative}, {"oom", "fun[]I", oomNative},
};

std::string floatWord(float f) { return std::to_string(intOf(mkFloat(f))); }

// ---- the fixture --------------------------------------------------------------

// Functions of the standard test program; function 0 is the case under test.
enum Function { BODY, COLLECT3, DOUBLE, WIDEN, NARROW, STOPPER, BOOT };

class InterpreterTest : public VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    ASSERT_EQ(registerPackage(vm, TEST_NATIVES, nullptr), 0);
    ASSERT_EQ(registerPackages(vm, {&LIST_PACKAGE}), 0);
  }

  // The standard program around a body (nargs 0, nlocals 4) that leaves one value.
  static Image program(const std::function<void(Code&)>& emit) {
    Image image;
    image.globals = 2;
    image.links = {"pair", "extra", "fail", "stop", "apply", "oom", "hd", "tl"};
    image.strings = {"hi"};
    Code body(0, 4);
    emit(body);
    body(OP_RET);
    Code collect3(3, 3);  // (a b c) -> [a b c]
    collect3(OP_RLOC_B, 0)(OP_RLOC_B, 1)(OP_RLOC_B, 2)(OP_DFTAB_B, 3)(OP_RET);
    Code twice(1, 1);  // (x) -> 2x
    twice(OP_RLOC_B, 0)(OP_INT_B, 2)(OP_MUL)(OP_RET);
    Code widen(1, 1);  // (x) -> collect3 x x+1 x+2, a tail call into a larger frame
    widen(OP_RLOC_B, 0)(OP_RLOC_B, 0)(OP_INT_B, 1)(OP_ADD)(OP_RLOC_B, 0)(OP_INT_B, 2)(OP_ADD);
    widen(OP_INT_B, COLLECT3)(OP_EXEC)(OP_RET);
    Code narrow(1, 10);  // (x) -> collect3 x x x, a tail call into a smaller frame
    narrow(OP_INT_B, 9)(OP_SLOC_B, 9)(OP_RLOC_B, 0)(OP_DUP)(OP_DUP)(OP_INT_B, COLLECT3)(OP_EXEC)(OP_RET);
    Code stopper(1, 1);  // (x) -> stop
    stopper(OP_EXECN, STOP)(OP_RET);
    image.functions = {body, collect3, twice, widen, narrow, stopper, bootCode(BODY, false)};
    return image;
  }

  // Loads `image` and empties the stack that the loader prepared.
  void load(const Image& image) {
    std::vector<uint8_t> bytes = image.bytes();
    ASSERT_EQ(loadProgramImage(vm, bytes.data(), bytes.size()), 0) << errors.text();
    vmDrop(ctx, ctx->sp + 1);
    logMark = errors.text().size();
  }

  // Calls function value `f` with `args` in a new run: its code. On 0 the result is on top.
  int run(Value f, std::vector<Value> args = {}, uint64_t cap = 0) {
    for (Value v : args) vmPush(ctx, v);
    vmPush(ctx, f);
    return runInterpreter(ctx, cap);
  }

  std::string render(Value v) const { return renderValue(vm, v); }

  std::string logSinceLoad() { return withoutCycleLines(errors.text().substr(logMark)); }
  Value global(int i) const { return arraySlots(vm, vm->program->globals)[i]; }
  uint32_t stackLength() const { return blockLength(vm, ctx->stack); }

  size_t logMark = 0;
};

// ---- instructions that leave a value ------------------------------------------

struct ValueCase {
  const char* name;
  std::function<void(Code&)> emit;
  std::string expected;
};

// Shown by name in test names and failure messages.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

// if <cond> then 1 else 2
std::function<void(Code&)> branchOn(std::function<void(Code&)> cond) {
  return [cond](Code& c) {
    cond(c);
    int toElse = c.jump(OP_ELSE);
    c(OP_INT_B, 1);
    int toEnd = c.jump(OP_GOTO);
    c.land(toElse)(OP_INT_B, 2);
    c.land(toEnd);
  };
}

// Local 0 holds [10 20 30].
void triple(Code& c) { c(OP_INT_B, 10)(OP_INT_B, 20)(OP_INT_B, 30)(OP_DFTAB_B, 3)(OP_SLOC_B, 0); }
void pairOf12(Code& c) { c(OP_INT_B, 1)(OP_INT_B, 2)(OP_DFTAB_B, 2)(OP_SLOC_B, 0); }

const ValueCase VALUE_CASES[] = {
    // Integer arithmetic on tagged words.
    {"AddCountsNilAsZero", [](Code& c) { c(OP_INT_B, 5)(OP_NIL)(OP_ADD); }, "5"},
    {"AddWrapsAt31Bits", [](Code& c) { c(OP_INT, 0x3FFFFFFF)(OP_INT_B, 1)(OP_ADD); }, "-1073741824"},
    {"Sub", [](Code& c) { c(OP_INT_B, 3)(OP_INT_B, 5)(OP_SUB); }, "-2"},
    {"MulSigned", [](Code& c) { c(OP_INT, -3)(OP_INT_B, 7)(OP_MUL); }, "-21"},
    {"DivTruncatesTowardZero", [](Code& c) { c(OP_INT, -7)(OP_INT_B, 2)(OP_DIV); }, "-3"},
    {"ModTakesTheDividendsSign", [](Code& c) { c(OP_INT, -7)(OP_INT_B, 2)(OP_MOD); }, "-1"},
    {"DivByNegative", [](Code& c) { c(OP_INT_B, 7)(OP_INT, -2)(OP_DIV); }, "-3"},
    {"ModByNegative", [](Code& c) { c(OP_INT_B, 7)(OP_INT, -2)(OP_MOD); }, "1"},
    {"ShlCountsModulo32", [](Code& c) { c(OP_INT_B, 1)(OP_INT_B, 33)(OP_SHL); }, "2"},
    {"ShlDropsHighBits", [](Code& c) { c(OP_INT_B, 3)(OP_INT_B, 30)(OP_SHL); }, "-1073741824"},
    {"ShrIsArithmetic", [](Code& c) { c(OP_INT, -8)(OP_INT_B, 1)(OP_SHR); }, "-4"},
    {"BitwiseOperators",
     [](Code& c) {
       c(OP_INT_B, 12)(OP_INT_B, 10)(OP_AND)(OP_INT_B, 12)(OP_INT_B, 10)(OP_OR);
       c(OP_INT_B, 12)(OP_INT_B, 10)(OP_EOR)(OP_INT_B, 5)(OP_NOT)(OP_DFTAB_B, 4);
     },
     "[8 14 6 -6]"},
    {"NegOfNilIsZero", [](Code& c) { c(OP_INT_B, 5)(OP_NEG)(OP_NIL)(OP_NEG)(OP_DFTAB_B, 2); }, "[-5 0]"},
    {"Comparisons",
     [](Code& c) {
       c(OP_INT, -1)(OP_INT_B, 1)(OP_LT)(OP_INT, -1)(OP_INT_B, 1)(OP_GT)(OP_INT_B, 2)(OP_INT_B, 2)(OP_LE);
       c(OP_INT_B, 2)(OP_INT_B, 2)(OP_GE)(OP_INT_B, 2)(OP_INT_B, 2)(OP_EQ)(OP_INT_B, 2)(OP_INT_B, 2)(OP_NE);
       c(OP_NIL)(OP_INT_B, 0)(OP_GE)(OP_DFTAB_B, 7);
     },
     "[1 0 1 1 1 0 1]"},
    {"NonOfFalseValues",
     [](Code& c) {
       c(OP_NIL)(OP_NON)(OP_INT_B, 0)(OP_NON)(OP_INT_B, 3)(OP_NON)(OP_MKTAB_B, 0)(OP_NON)(OP_DFTAB_B, 4);
     },
     "[1 1 0 0]"},
    {"IntConstants", [](Code& c) { c(OP_INT, -5)(OP_INT_B, 255)(OP_INT, 0x3FFFFFFF)(OP_DFTAB_B, 3); },
     "[-5 255 1073741823]"},

    // Floats: single precision, low bit cleared.
    {"FloatArithmetic",
     [](Code& c) {
       c.floatConst(1.5f).floatConst(2.25f)(OP_ADDF).floatConst(1.5f).floatConst(2.0f)(OP_MULF);
       c.floatConst(1.0f).floatConst(4.0f)(OP_DIVF).floatConst(1.0f).floatConst(4.0f)(OP_SUBF);
       c.floatConst(2.5f)(OP_NEGF)(OP_DFTAB_B, 5);
     },
     "[" + floatWord(3.75f) + " " + floatWord(3.0f) + " " + floatWord(0.25f) + " " + floatWord(-3.0f) + " " +
         floatWord(-2.5f) + "]"},
    {"FloatOperandLowBitCleared", [](Code& c) { c(OP_FLOAT, 0x3F800001); }, std::to_string(intOf(0x3F800000))},
    {"FloatComparisonsUnorderedAreFalse",
     [](Code& c) {
       c(OP_FLOAT, 0x7FC00000).floatConst(1.0f)(OP_GEF)(OP_FLOAT, 0x7FC00000).floatConst(1.0f)(OP_LTF);
       c.floatConst(1.0f).floatConst(1.0f)(OP_LEF).floatConst(2.0f).floatConst(1.0f)(OP_GTF)(OP_DFTAB_B, 4);
     },
     "[0 0 1 1]"},

    // Jumps.
    {"ElseJumpsOnNil", branchOn([](Code& c) { c(OP_NIL); }), "2"},
    {"ElseJumpsOnZero", branchOn([](Code& c) { c(OP_INT_B, 0); }), "2"},
    {"ElseContinuesOnEmptyArray", branchOn([](Code& c) { c(OP_MKTAB_B, 0); }), "1"},
    {"ElseContinuesOnString", branchOn([](Code& c) { c(OP_STRING_B, 0); }), "1"},
    {"GotoOffsetFourIsTheNextInstruction", [](Code& c) { c(OP_GOTO, 4)(OP_INT_B, 9); }, "9"},
    {"BackwardGotoLoops",  // sum of 10 ... 1
     [](Code& c) {
       c(OP_INT_B, 0)(OP_SLOC_B, 0)(OP_INT_B, 10)(OP_SLOC_B, 1);
       int top = c.here();
       c(OP_RLOC_B, 1);
       int exit = c.jump(OP_ELSE);
       c(OP_RLOC_B, 0)(OP_RLOC_B, 1)(OP_ADD)(OP_SLOC_B, 0)(OP_RLOC_B, 1)(OP_INT_B, 1)(OP_SUB)(OP_SLOC_B, 1);
       c.jumpTo(OP_GOTO, top).land(exit)(OP_RLOC_B, 0);
     },
     "55"},

    // Arrays.
    {"FetchIsBoundsChecked",
     [](Code& c) {
       triple(c);
       for (int i : {-1, 3, 2}) c(OP_RLOC_B, 0)(OP_INT, i)(OP_FETCH);
       c(OP_RLOC_B, 0)(OP_NIL)(OP_FETCH)(OP_NIL)(OP_INT_B, 0)(OP_FETCH)(OP_DFTAB_B, 5);
     },
     "[nil nil 30 nil nil]"},
    {"FetchByteOfNilOrBeyondIsNil",
     [](Code& c) {
       triple(c);
       c(OP_RLOC_B, 0)(OP_FETCH_B, 1)(OP_RLOC_B, 0)(OP_FETCH_B, 3)(OP_NIL)(OP_FETCH_B, 0)(OP_DFTAB_B, 3);
     },
     "[20 nil nil]"},
    {"StoreOutOfRangeStoresNothingButYieldsTheValue",
     [](Code& c) {
       pairOf12(c);
       c(OP_RLOC_B, 0)(OP_INT_B, 2)(OP_INT_B, 9)(OP_STORE)(OP_RLOC_B, 0)(OP_INT, -1)(OP_INT_B, 8)(OP_STORE);
       c(OP_RLOC_B, 0)(OP_INT_B, 1)(OP_INT_B, 7)(OP_STORE)(OP_NIL)(OP_INT_B, 0)(OP_INT_B, 6)(OP_STORE);
       c(OP_RLOC_B, 0)(OP_DFTAB_B, 5);
     },
     "[9 8 7 6 [1 7]]"},
    {"UpdtStoresInRangeAndKeepsTheBlock",
     [](Code& c) {
       pairOf12(c);
       c(OP_RLOC_B, 0)(OP_INT_B, 5)(OP_UPDT_B, 0)(OP_INT_B, 6)(OP_UPDT_B, 9)(OP_INT_B, 7)(OP_INT_B, 1)(OP_UPDT);
     },
     "[5 7]"},
    {"MktabAndDftab",
     [](Code& c) {
       c(OP_MKTAB_B, 2)(OP_INT_B, 3)(OP_MKTAB)(OP_INT_B, 1)(OP_INT_B, 2)(OP_INT_B, 2)(OP_DFTAB)(OP_DFTAB_B, 0);
       c(OP_DFTAB_B, 4);
     },
     "[[nil nil] [nil nil nil] [1 2] []]"},
    {"FirstPushesSlotZero",
     [](Code& c) { c(OP_INT_B, 4)(OP_INT_B, 5)(OP_DFTAB_B, 2)(OP_FIRST)(OP_NIL)(OP_FIRST)(OP_DFTAB_B, 4); },
     "[[4 5] 4 nil nil]"},
    {"DupAndDrop", [](Code& c) { c(OP_INT_B, 1)(OP_INT_B, 2)(OP_DROP)(OP_DUP)(OP_ADD)(OP_NOP); }, "2"},
    {"SkipRemovesValuesUnderTheTop",
     [](Code& c) {
       c(OP_INT_B, 1)(OP_INT_B, 2)(OP_INT_B, 3)(OP_SKIP_B, 2)(OP_INT_B, 4)(OP_INT_B, 5)(OP_INT_B, 1)(OP_SKIP);
       c(OP_DFTAB_B, 2);
     },
     "[3 5]"},
    {"StringsAreFreshCopies",
     [](Code& c) { c(OP_STRING_B, 0)(OP_INT_B, 0)(OP_STRING)(OP_STRING_B, 0)(OP_STRING_B, 0)(OP_EQ)(OP_DFTAB_B, 3); },
     "['hi' 'hi' 0]"},

    // Globals and locals.
    {"GlobalStores",
     [](Code& c) {
       c(OP_INT_B, 5)(OP_SGLOB_B, 1)(OP_INT_B, 0)(OP_INT_B, 6)(OP_SGLOBI)(OP_RGLOB_B, 1)(OP_INT_B, 0)(OP_RGLOB);
       c(OP_INT_B, 7)(OP_INT_B, 1)(OP_SGLOB)(OP_RGLOB_B, 1)(OP_DFTAB_B, 4);
     },
     "[6 5 6 7]"},
    {"LocalStores",
     [](Code& c) {
       c(OP_RLOC_B, 3)(OP_INT_B, 2)(OP_INT_B, 6)(OP_SLOCI)(OP_RLOC_B, 2)(OP_INT_B, 3)(OP_INT_B, 1)(OP_SLOC);
       c(OP_INT_B, 1)(OP_RLOC)(OP_DFTAB_B, 4);
     },
     "[nil 6 6 3]"},

    // Calls.
    {"CallrMovesTheFunctionAboveItsArguments",
     [](Code& c) { c(OP_INT_B, COLLECT3)(OP_INT_B, 4)(OP_INT_B, 5)(OP_INT_B, 6)(OP_CALLR_B, 3)(OP_EXEC); },
     "[4 5 6]"},
    {"CallrWide",
     [](Code& c) {
       c(OP_INT_B, COLLECT3)(OP_INT_B, 4)(OP_INT_B, 5)(OP_INT_B, 6)(OP_INT_B, 3)(OP_CALLR)(OP_EXEC);
     },
     "[4 5 6]"},
    {"CallrOfNilLeavesNil", [](Code& c) { c(OP_NIL)(OP_INT_B, 1)(OP_INT_B, 2)(OP_CALLR_B, 2); }, "nil"},
    {"CallSpreadsTheTuple",
     [](Code& c) {
       c(OP_INT_B, COLLECT3)(OP_INT_B, 4)(OP_INT_B, 5)(OP_INT_B, 6)(OP_DFTAB_B, 3)(OP_CALL)(OP_EXEC);
     },
     "[4 5 6]"},
    {"CallOfNilLeavesNil", [](Code& c) { c(OP_NIL)(OP_INT_B, 4)(OP_DFTAB_B, 1)(OP_CALL); }, "nil"},
    {"ExecOfNestedPartialApplication",  // [[collect3, 8], 9] applied to 7
     [](Code& c) {
       c(OP_INT_B, 7)(OP_INT_B, COLLECT3)(OP_INT_B, 8)(OP_DFTAB_B, 2)(OP_INT_B, 9)(OP_DFTAB_B, 2)(OP_EXEC);
     },
     "[7 9 8]"},
    {"ExecOfNilLeavesNilOverTheArguments", [](Code& c) { c(OP_INT_B, 5)(OP_NIL)(OP_EXEC)(OP_DFTAB_B, 2); },
     "[5 nil]"},
    {"ExecOfNativeValue", [](Code& c) { c(OP_INT_B, 1)(OP_INT_B, 2)(OP_INT, -1 - PAIR)(OP_EXEC); }, "[1 2]"},
    {"ExecOfPartiallyAppliedNative",
     [](Code& c) { c(OP_INT_B, 1)(OP_INT, -1 - PAIR)(OP_INT_B, 2)(OP_DFTAB_B, 2)(OP_EXEC); }, "[1 2]"},
    {"ExecnCallsNative", [](Code& c) { c(OP_INT_B, 1)(OP_INT_B, 2)(OP_EXECN, PAIR); }, "[1 2]"},
    {"CallReturnsToTheCaller", [](Code& c) { c(OP_INT_B, 21)(OP_INT_B, DOUBLE)(OP_EXEC)(OP_INT_B, 1)(OP_ADD); },
     "43"},
    {"TailCallIntoLargerFrame", [](Code& c) { c(OP_INT_B, 5)(OP_INT_B, WIDEN)(OP_EXEC)(OP_DFTAB_B, 1); },
     "[[5 6 7]]"},
    {"TailCallIntoSmallerFrame", [](Code& c) { c(OP_INT_B, 5)(OP_INT_B, NARROW)(OP_EXEC)(OP_DFTAB_B, 1); },
     "[[5 5 5]]"},

    // The inlined hd and tl read list cells only: anything else that a forged
    // program hands them (a string, a shorter array, an integer) gives nil.
    {"HdOfACell", [](Code& c) { c(OP_INT_B, 4)(OP_NIL)(OP_DFTAB_B, 2)(OP_EXECN, HD); }, "4"},
    {"TlOfACellInALocal",
     [](Code& c) { c(OP_INT_B, 4)(OP_INT_B, 5)(OP_DFTAB_B, 2)(OP_SLOC_B, 1)(OP_RLOC_B, 1)(OP_EXECN, TL); }, "5"},
    {"HdOfAStringIsNil", [](Code& c) { c(OP_STRING_B, 0)(OP_EXECN, HD); }, "nil"},
    {"TlOfAStringInALocalIsNil",
     [](Code& c) { c(OP_STRING_B, 0)(OP_SLOC_B, 1)(OP_RLOC_B, 1)(OP_EXECN, TL); }, "nil"},
    {"TlOfAOneSlotArrayIsNil", [](Code& c) { c(OP_INT_B, 4)(OP_DFTAB_B, 1)(OP_EXECN, TL); }, "nil"},
    {"HdOfAnIntegerIsNil", [](Code& c) { c(OP_INT_B, 4)(OP_EXECN, HD); }, "nil"},
    {"NestedRunOnTheSameContext",
     [](Code& c) { c(OP_INT_B, 100)(OP_INT_B, DOUBLE)(OP_INT_B, 21)(OP_EXECN, APPLY)(OP_ADD); }, "142"},
};

class ValueTest : public InterpreterTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(ValueTest, LeavesTheResultAlone) {
  load(program(GetParam().emit));
  ASSERT_EQ(run(mkInt(BODY)), 0) << logSinceLoad();
  EXPECT_EQ(ctx->sp, 0);
  EXPECT_EQ(render(vmTop(ctx)), GetParam().expected);
  EXPECT_EQ(vm->stopCode, 0);
}

INSTANTIATE_TEST_SUITE_P(Instructions, ValueTest, ::testing::ValuesIn(VALUE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- run-time errors -----------------------------------------------------------

struct ErrorCase {
  const char* name;
  std::function<void(Code&)> emit;
  int code;
  std::string message;  // the whole log of the run
  int stopCode = 0;
};

// Shown by name in test names and failure messages.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

// Function 0's code starts at code-area offset 8; its frame's fp is 6 (4 locals).
// A report ends with where the code lies (a loaded image has no source lines);
// a value and the `ret` after it run as one, at the value.
const ErrorCase ERROR_CASES[] = {
    {"DivByZero", [](Code& c) { c(OP_INT_B, 1)(OP_INT_B, 0)(OP_DIV); }, ERR_DIVISION,
     "BCdiv : division by zero\nat code offset 12 (function 0)\n"},
    {"DivByNil", [](Code& c) { c(OP_INT_B, 1)(OP_NIL)(OP_DIV); }, ERR_DIVISION,
     "BCdiv : division by zero\nat code offset 11 (function 0)\n"},
    {"ModByZero", [](Code& c) { c(OP_INT_B, 1)(OP_INT_B, 0)(OP_MOD); }, ERR_DIVISION,
     "BCmod : division by zero\nat code offset 12 (function 0)\n"},
    {"DivfByZero", [](Code& c) { c.floatConst(1.0f).floatConst(0.0f)(OP_DIVF); }, ERR_DIVISION,
     "BCdivf : division by zero\nat code offset 18 (function 0)\n"},
    {"DivfByNegativeZero", [](Code& c) { c.floatConst(1.0f).floatConst(-0.0f)(OP_DIVF); }, ERR_DIVISION,
     "BCdivf : division by zero\nat code offset 18 (function 0)\n"},
    {"IllegalOpcode", [](Code& c) { c.raw(67); }, ERR_OPERAND,
     "\nInterpreter : RUNTIME ERROR = Illegal Opcode 67 at 9\nat code offset 8 (function 0)\n", 1},
    {"IllegalOpcodeIsSigned", [](Code& c) { c(OP_INT_B, 1).raw(0x80); }, ERR_OPERAND,
     "\nInterpreter : RUNTIME ERROR = Illegal Opcode -128 at 11\nat code offset 10 (function 0)\n", 1},
    {"RetWithTwoValues", [](Code& c) { c(OP_INT_B, 1)(OP_INT_B, 2); }, ERR_RETURN,
     "bytecode pp=8, should be 7\nfun=0\nat code offset 10 (function 0)\n"},
    {"RetWithNoValue", [](Code&) {}, ERR_RETURN,
     "bytecode pp=6, should be 7\nfun=0\nat code offset 8 (function 0)\n"},
    {"NativeLeavingTwoValuesThroughExecn", [](Code& c) { c(OP_INT_B, 1)(OP_EXECN, EXTRA); }, ERR_RETURN,
     "native 1 pp=8, should be 7\nat code offset 14 (function 0)\n"},
    {"NativeErrorEndsTheRun", [](Code& c) { c(OP_EXECN, FAIL); }, ERR_SYNTAX, ""},
    {"StackUnderflow", [](Code& c) { c(OP_DROP); }, ERR_OPERAND,
     "\nInterpreter : RUNTIME ERROR = Stack Underflow at 9\nat code offset 8 (function 0)\n", 1},
    {"WideLocalOutOfRange", [](Code& c) { c(OP_INT_B, 4)(OP_RLOC); }, ERR_OPERAND,
     "\nInterpreter : RUNTIME ERROR = Bad Operand at 11\nat code offset 10 (function 0)\n", 1},
    {"WideGlobalOutOfRange", [](Code& c) { c(OP_INT_B, 2)(OP_RGLOB); }, ERR_OPERAND,
     "\nInterpreter : RUNTIME ERROR = Bad Operand at 11\nat code offset 10 (function 0)\n", 1},
    {"UnknownFunction", [](Code& c) { c(OP_INT_B, 99)(OP_EXEC); }, ERR_OPERAND,
     "\nInterpreter : RUNTIME ERROR = Bad Operand at 11\nat code offset 10 (function 0)\n", 1},
    {"UnknownNativeValue", [](Code& c) { c(OP_INT, -9)(OP_EXEC); }, ERR_OPERAND,
     "\nInterpreter : RUNTIME ERROR = Bad Operand at 14\nat code offset 13 (function 0)\n", 1},
    {"OutOfMemoryFromANative", [](Code& c) { c(OP_EXECN, OOM); }, ERR_MEMORY,
     "at code offset 13 (function 0)\n"},
};

class ErrorTest : public InterpreterTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorTest, EndsTheRunWithItsCode) {
  load(program(GetParam().emit));
  EXPECT_EQ(run(mkInt(BODY)), GetParam().code);
  EXPECT_EQ(logSinceLoad(), GetParam().message);
  EXPECT_EQ(vm->stopCode, GetParam().stopCode);
  EXPECT_FALSE(vm->memoryFailed);  // reported once
}

INSTANTIATE_TEST_SUITE_P(Runs, ErrorTest, ::testing::ValuesIn(ERROR_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InterpreterTest, NativeWithWrongStackEffectThroughExecDumpsTheStack) {
  load(program([](Code& c) { c(OP_INT_B, 1)(OP_INT, -1 - EXTRA)(OP_EXEC); }));
  EXPECT_EQ(run(mkInt(BODY)), ERR_RETURN);
  std::string log = logSinceLoad();
  EXPECT_EQ(log.rfind("native 1 (code=1) pp=8, should be 7\n\nStack : 9/8\n>  0 :  nil\n", 0), 0u) << log;
  EXPECT_TRUE(log.ends_with(">  8 :  nil\n(locals= 0 callstack=  6) : op=15 :\nat code offset 15 (function 0)\n")) << log;
}

// ---- tail calls -------------------------------------------------------------------

// count(n, acc): n = 0 ? acc : count(n - 1, acc + 1), its recursive call
// followed by the continuation that `tail` emits.
Image countingProgram(const std::function<void(Code&)>& tail) {
  Code count(2, 2);
  count(OP_RLOC_B, 0);
  int done = count.jump(OP_ELSE);
  count(OP_RLOC_B, 0)(OP_INT_B, 1)(OP_SUB)(OP_RLOC_B, 1)(OP_INT_B, 1)(OP_ADD)(OP_INT_B, 0)(OP_EXEC);
  tail(count);
  count.land(done)(OP_RLOC_B, 1)(OP_RET);
  Image image;
  image.functions = {count, bootCode(0, false)};
  return image;
}

struct TailCase {
  const char* name;
  std::function<void(Code&)> tail;
};

// Shown by name in test names and failure messages.
void PrintTo(const TailCase& c, std::ostream* os) { *os << c.name; }

const TailCase TAIL_CASES[] = {
    {"Ret", [](Code& c) { c(OP_RET); }},
    {"NopsThenRet", [](Code& c) { c(OP_NOP)(OP_NOP)(OP_RET); }},
    {"GotoRet",
     [](Code& c) {
       int over = c.jump(OP_GOTO);
       c(OP_INT_B, 0)(OP_DROP);  // skipped
       c.land(over)(OP_RET);
     }},
    {"GotoChainWithNops",
     [](Code& c) {
       int first = c.jump(OP_GOTO);
       int back = c.here();
       c(OP_NOP)(OP_RET);
       c.land(first).jumpTo(OP_GOTO, back);
     }},
};

class TailCallTest : public InterpreterTest, public ::testing::WithParamInterface<TailCase> {};

TEST_P(TailCallTest, MillionDeepInConstantStack) {
  load(countingProgram(GetParam().tail));
  ASSERT_EQ(run(mkInt(0), {mkInt(1000000), mkInt(0)}), 0) << logSinceLoad();
  EXPECT_EQ(render(vmTop(ctx)), "1000000");
  EXPECT_EQ(ctx->sp, 0);
  EXPECT_EQ(stackLength(), 128u);
}

INSTANTIATE_TEST_SUITE_P(Continuations, TailCallTest, ::testing::ValuesIn(TAIL_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InterpreterTest, CallWithWorkAfterItIsNoTailCall) {
  load(countingProgram([](Code& c) { c(OP_INT_B, 0)(OP_ADD)(OP_RET); }));
  ASSERT_EQ(run(mkInt(0), {mkInt(20000), mkInt(0)}), 0) << logSinceLoad();
  EXPECT_EQ(render(vmTop(ctx)), "20000");
  EXPECT_EQ(ctx->sp, 0);
  EXPECT_GT(stackLength(), 20000u * 5);  // one frame of 5 slots per level
}

// ---- stopping, nesting, memory --------------------------------------------------

TEST_F(InterpreterTest, StopCodeAbandonsTheRun) {
  load(program([](Code& c) { c(OP_EXECN, STOP)(OP_INT_B, 1)(OP_SGLOB_B, 0)(OP_INT_B, 0); }));
  EXPECT_EQ(run(mkInt(BODY)), 0);
  EXPECT_EQ(vm->stopCode, 1);
  EXPECT_EQ(global(0), NIL);
}

TEST_F(InterpreterTest, StopInANestedRunEndsTheOuterRunAfterItsNative) {
  load(program([](Code& c) { c(OP_INT_B, STOPPER)(OP_INT_B, 0)(OP_EXECN, APPLY)(OP_INT_B, 1)(OP_SGLOB_B, 0); }));
  EXPECT_EQ(run(mkInt(BODY)), 0);
  EXPECT_EQ(vm->stopCode, 1);
  EXPECT_EQ(global(0), NIL);
}

TEST_F(InterpreterTest, NativeValueRunDirectly) {
  load(program([](Code& c) { c(OP_NIL); }));
  ASSERT_EQ(run(mkInt(-1 - PAIR), {mkInt(3), mkInt(4)}), 0);
  EXPECT_EQ(ctx->sp, 0);
  EXPECT_EQ(render(vmTop(ctx)), "[3 4]");
}

TEST_F(InterpreterTest, ErrorLeavesTheFramesForTheNextRun) {
  load(program([](Code& c) { c(OP_INT_B, 1)(OP_INT_B, 0)(OP_DIV); }));
  EXPECT_EQ(run(mkInt(BODY)), ERR_DIVISION);
  int left = ctx->sp;
  EXPECT_GT(left, 0);
  ASSERT_EQ(run(mkInt(DOUBLE), {mkInt(4)}), 0);
  EXPECT_EQ(ctx->sp, left + 1);
  EXPECT_EQ(render(vmTop(ctx)), "8");
}

TEST_F(InterpreterTest, InstructionCapAndInterruptStopAnEndlessLoop) {
  load(program([](Code& c) {
    int top = c.here();
    c.jumpTo(OP_GOTO, top);
  }));
  EXPECT_EQ(run(mkInt(BODY), {}, 1000), 0);
  EXPECT_EQ(vm->stopCode, 1);

  vm->stopCode = 0;
  platform::installInterruptHandler(-1);
  std::raise(SIGINT);
  EXPECT_EQ(run(mkInt(BODY)), 0);
  platform::clearInterrupt();
  std::signal(SIGINT, SIG_DFL);
  EXPECT_EQ(vm->stopCode, 1);
}

// ---- the collector -----------------------------------------------------------------

TEST_F(InterpreterTest, OneCollectorStepPerSliceOfStepBudgetInstructions) {
  vm->gcStress = false;  // a step per instruction otherwise
  // Enough live blocks that marking outlasts the run: each step only marks.
  Value big = heapAlloc(KIND_ARRAY, 3000, vm);
  vmPush(ctx, big);
  for (int i = 0; i < 3000; i++) storeSlot(heapAlloc(KIND_ARRAY, 1, vm), vm, i, big);
  for (int nops : {97, 98}) {
    SCOPED_TRACE(nops);
    load(program([nops](Code& c) {
      for (int i = 0; i < nops; i++) c(OP_NOP);
      c(OP_INT_B, 0);
    }));
    vmPush(ctx, big);
    finishCycle();
    finishCycle();
    vm->stepBudget = 20;
    ASSERT_EQ(vm->cycleWork, 0);
    // The first exec, the nops and int.b; the final ret ends the run uncounted.
    ASSERT_EQ(run(mkInt(BODY)), 0);
    EXPECT_EQ(vm->cycleWork, nops == 97 ? 80 : 100);
    EXPECT_EQ(vm->gcPhase, 1);
  }
}

// A local pushed with a constant, and a comparison taking its `else`, run as
// pairs; wherever the slice ends among them, each still counts as two
// instructions and branches as it would alone.
TEST_F(InterpreterTest, PairedInstructionsKeepTheSliceExact) {
  vm->gcStress = false;
  Value big = heapAlloc(KIND_ARRAY, 3000, vm);
  vmPush(ctx, big);
  for (int i = 0; i < 3000; i++) storeSlot(heapAlloc(KIND_ARRAY, 1, vm), vm, i, big);
  for (int nops = 0; nops < 20; nops++) {
    SCOPED_TRACE(nops);
    load(program([nops](Code& c) {
      for (int i = 0; i < nops; i++) c(OP_NOP);
      c(OP_INT_B, 7)(OP_SLOC_B, 0);
      c(OP_RLOC_B, 0)(OP_INT_B, 9)(OP_LT);  // true: continues
      int first = c.jump(OP_ELSE);
      c(OP_RLOC_B, 0)(OP_INT_B, 7)(OP_NE);  // false: jumps
      int second = c.jump(OP_ELSE);
      c(OP_INT_B, 100);
      int skip = c.jump(OP_GOTO);
      c.land(first).land(second)(OP_RLOC_B, 0)(OP_INT_B, 1)(OP_ADD);
      c.land(skip);
    }));
    vmPush(ctx, big);
    finishCycle();
    finishCycle();
    vm->stepBudget = 20;
    ASSERT_EQ(vm->cycleWork, 0);
    ASSERT_EQ(run(mkInt(BODY)), 0) << logSinceLoad();
    EXPECT_EQ(render(vmTop(ctx)), "8");
    // exec, the nops, and 13 more; the final ret ends the run uncounted.
    EXPECT_EQ(vm->cycleWork, (1 + nops + 13) / 20 * 20);
    EXPECT_EQ(vm->gcPhase, 1);
  }
}

// A counter's step runs with the loop's test it jumps back to, with and
// without a step over which the test jumps, against bounds of each form:
// wherever the slice ends inside the loop, and whichever way the loop ends,
// the fused handlers count exactly the instructions that run alone.
TEST_F(InterpreterTest, LoopStepsKeepTheSliceExact) {
  vm->gcStress = false;
  Value big = heapAlloc(KIND_ARRAY, 3000, vm);
  vmPush(ctx, big);
  for (int i = 0; i < 3000; i++) storeSlot(heapAlloc(KIND_ARRAY, 1, vm), vm, i, big);
  struct Shape {
    const char* name;
    bool stepped;
    std::function<void(Code&)> bound;
  };
  const Shape shapes[] = {
      {"byte", false, [](Code& c) { c(OP_INT_B, 9); }},
      {"word", false, [](Code& c) { c(OP_INT, 9); }},
      {"local", false, [](Code& c) { c(OP_RLOC_B, 1); }},
      {"byte, stepped", true, [](Code& c) { c(OP_INT_B, 9); }},
      {"word, stepped", true, [](Code& c) { c(OP_INT, 9); }},
      {"local, stepped", true, [](Code& c) { c(OP_RLOC_B, 1); }},
  };
  // The body of a loop with a step: its drop and a value, or a set of local 2
  // from an operation with a byte or a word constant (the set's value left).
  struct Body {
    const char* name;
    std::function<void(Code&)> emit;
    int result;  // the local the loop leaves
    const char* value;
  };
  const Body bodies[] = {
      {"value", [](Code& c) { c(OP_RLOC_B, 0); }, 0, "10"},
      {"byte set", [](Code& c) { c(OP_INT_B, 2)(OP_RLOC_B, 2)(OP_INT_B, 3)(OP_ADD)(OP_SLOCI); }, 2, "15"},
      {"word set", [](Code& c) { c(OP_INT_B, 2)(OP_RLOC_B, 2)(OP_INT, 3)(OP_AND)(OP_SLOCI); }, 2, "0"},
      {"word set, mod", [](Code& c) { c(OP_INT_B, 2)(OP_RLOC_B, 0)(OP_INT, 300)(OP_MOD)(OP_SLOCI); }, 2, "8"},
  };
  for (const Shape& shape : shapes) {
    for (const Body& form : bodies) {
      if (!shape.stepped && &form != &bodies[0]) continue;
      for (int nops = 0; nops < 20; nops++) {
        SCOPED_TRACE(std::string(shape.name) + ", " + form.name + ", nops " + std::to_string(nops));
        int32_t work[2] = {};
        for (bool fuse : {false, true}) {
          // for i = 0 ; i < 9 (; i + 2): the body leaves a value, dropped by the next turn
          load(program([&](Code& c) {
            for (int i = 0; i < nops; i++) c(OP_NOP);
            c(OP_INT_B, 0)(OP_SLOC_B, 0)(OP_INT_B, 9)(OP_SLOC_B, 1)(OP_INT_B, 0)(OP_SLOC_B, 2)(OP_NIL);
            int test = c.here();
            c(OP_RLOC_B, 0);
            shape.bound(c);
            c(OP_LT);
            int exit = c.jump(OP_ELSE);
            int body = shape.stepped ? c.jump(OP_GOTO) : -1;
            if (!shape.stepped) c(OP_DROP)(OP_RLOC_B, 0);
            int step = c.here();
            c(OP_RLOC_B, 0)(OP_INT_B, 2)(OP_ADD)(OP_SLOC_B, 0).jumpTo(OP_GOTO, test);
            if (shape.stepped) {
              c.land(body)(OP_DROP);
              form.emit(c);
              c.jumpTo(OP_GOTO, step);
            }
            c.land(exit)(OP_DROP)(OP_RLOC_B, form.result);
          }));
          vm->program->fuseSequences = fuse;
          vmPush(ctx, big);
          finishCycle();
          finishCycle();
          vm->stepBudget = 20;
          ASSERT_EQ(run(mkInt(BODY)), 0) << logSinceLoad();
          EXPECT_EQ(render(vmTop(ctx)), form.value);
          work[fuse] = vm->cycleWork;
          EXPECT_EQ(vm->gcPhase, 1);
        }
        EXPECT_EQ(work[1], work[0]);
      }
    }
  }
}

// Builds a list of n strings by a loop, then a list of n pairs by non-tail
// recursion (growing the stack), with a collector step at every instruction
// and allocation: a missing barrier or root frees a live block.
TEST_F(InterpreterTest, ValuesSurviveCollectorStress) {
  Code build(0, 2);  // locals: i, list
  build(OP_INT, 300)(OP_SLOC_B, 0);
  int top = build.here();
  build(OP_RLOC_B, 0);
  int done = build.jump(OP_ELSE);
  build(OP_STRING_B, 0)(OP_RLOC_B, 1)(OP_DFTAB_B, 2)(OP_SLOC_B, 1);
  build(OP_RLOC_B, 0)(OP_INT_B, 1)(OP_SUB)(OP_SLOC_B, 0).jumpTo(OP_GOTO, top).land(done);
  build(OP_RLOC_B, 1)(OP_INT, 300)(OP_INT_B, 1)(OP_EXEC)(OP_DFTAB_B, 2)(OP_RET);
  Code pairs(1, 1);  // n -> [n [n-1 ... [1 nil]]]
  pairs(OP_RLOC_B, 0);
  int zero = pairs.jump(OP_ELSE);
  pairs(OP_RLOC_B, 0)(OP_RLOC_B, 0)(OP_INT_B, 1)(OP_SUB)(OP_INT_B, 1)(OP_EXEC)(OP_DFTAB_B, 2)(OP_RET);
  pairs.land(zero)(OP_NIL)(OP_RET);
  Image image;
  image.strings = {"s"};
  image.functions = {build, pairs, bootCode(0, false)};
  load(image);

  vm->gcStress = true;
  ASSERT_EQ(run(mkInt(0)), 0) << logSinceLoad();
  vm->gcStress = false;
  for (int i = 0; i < 4; i++) finishCycle();

  Value result = vmTop(ctx);
  int strings = 0;
  for (Value l = arraySlots(vm, result)[0]; l != NIL; l = arraySlots(vm, l)[1]) {
    EXPECT_EQ(render(arraySlots(vm, l)[0]), "'s'");
    strings++;
  }
  EXPECT_EQ(strings, 300);
  int expect = 300;
  for (Value l = arraySlots(vm, result)[1]; l != NIL; l = arraySlots(vm, l)[1]) EXPECT_EQ(intOf(arraySlots(vm, l)[0]), expect--);
  EXPECT_EQ(expect, 0);
}

}  // namespace
}  // namespace velta::testing
