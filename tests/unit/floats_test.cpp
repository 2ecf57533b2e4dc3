// The float natives called on a context's stack, against Python's math rounded
// to single precision and numpy's FFT (tests/unit/floats_oracle.py).
#include "lib/floats.hpp"

#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "compiler/driver.hpp"
#include "compiler/state.hpp"
#include "runtime/native.hpp"
#include "native_fixture.hpp"
#include "tool_oracle.hpp"

namespace velta::testing {
namespace {

using Values = std::vector<Value>;

// Wraps a 32-bit integer as a machine integer value, so table cases can name integer results and
// arguments briefly.
constexpr Value I(int32_t n) { return mkInt(n); }
// mkFloat stores the float with its low bit cleared, so F(x) can differ from x's own bits by one;
// comparing two F values compares stored words.
Value F(float f) { return mkFloat(f); }
// The float's full IEEE bits with nothing cleared, used where a test checks the exact float the
// natives produced, NaN and signed zero included.
uint32_t bitsOf(float f) { return std::bit_cast<uint32_t>(f); }

// Runs the oracle script beside this file: `mode` and its arguments, `input`
// on its standard input; returns its output lines.
std::vector<std::string> oracle(const std::string& args, const std::string& input = "") {
  return scriptLines("floats_oracle.py", args, input);
}

// Writes points as little-endian float32 pairs to a temporary file, removed
// when the test program ends.
std::string pointsFile(const std::vector<float>& pairs) {
  // Static so every path made during the whole test program is remembered; the static Cleanup's
  // destructor runs at program exit and unlinks each one.
  static std::vector<std::string> made;
  static struct Cleanup {
    ~Cleanup() {
      for (const std::string& p : made) unlink(p.c_str());
    }
  } cleanup;
  // mkstemp replaces the trailing XXXXXX in place, so after the call the array holds the real name
  // that is returned and recorded.
  char path[] = "/tmp/floats_points_XXXXXX";
  int fd = mkstemp(path);
  // Four bytes per float, written in one call; a short write fails the current test instead of
  // leaving a truncated input for the oracle.
  EXPECT_EQ(write(fd, pairs.data(), pairs.size() * 4), ssize_t(pairs.size() * 4));
  close(fd);
  made.push_back(path);
  return path;
}

// n complex points become 2n floats, uniform in [-1, 1); a fixed seed gives the same input on
// every run, so the oracle and the natives always see identical data.
std::vector<float> randomPoints(int64_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(-1, 1);
  std::vector<float> v(size_t(2 * n));
  for (float& x : v) x = d(gen);
  return v;
}

class FloatsTest : public NativeTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    ASSERT_EQ(registerPackages(vm, {&FLOAT_PACKAGE}), OK);
  }

  // Builders: each result stays on the stack.
  Value floats(const std::vector<float>& v) { return vmPushString(int64_t(v.size()) * 4, ctx, v.data()); }
  // Pushes the slots in order and builds a tuple of that many values from the top of the stack.
  Value tab(const Values& slots) {
    for (Value v : slots) vmPush(ctx, v);
    return vmMakeTuple(ctx, int(slots.size()));
  }
  Value list(std::initializer_list<Value> items) {
    ListBuilder b(ctx);
    for (Value v : items) b.append(v);
    return b.list();
  }

  // Copies count floats out of the Floats block into a host vector, so results can be compared
  // with ==.
  std::vector<float> floatsOf(Value v) {
    FloatsRef f = floatsRef(vm, v);
    return {f.data, f.data + f.count};
  }
  // Raw words of each float, so a nil slot (word 1), -0.0 and infinity are told apart exactly.
  std::vector<uint32_t> wordsOf(Value v) {
    std::vector<uint32_t> out;
    for (float f : floatsOf(v)) out.push_back(bitsOf(f));
    return out;
  }
  // blockLength gives the tuple's slot count; the slots are copied out as values.
  Values slots(Value t) {
    Value* s = arraySlots(vm, t);
    return {s, s + blockLength(vm, t)};
  }
};

// ---- registration -----------------------------------------------------------------------

using FloatsCompilerTest = CompilingTest;

// Every type string compiles, the type coming before the natives that name it,
// and -dump lists the 40 entries with the type as entry 28.
TEST_F(FloatsCompilerTest, EveryEntryDeclaresAndDumpsInOrder) {
  // Only compiler messages reach the error log, and dump makes registration print one line per
  // entry to standard output, which is captured.
  logger.mask = LOG_COMPILER;
  vm->dump = 1;
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(registerPackages(vm, {&FLOAT_PACKAGE}), OK);
  std::string dump = ::testing::internal::GetCapturedStdout();
  std::istringstream err(errors.text());
  // Any logged line other than a collector cycle report counts as a compiler complaint about a
  // type string.
  for (std::string line; std::getline(err, line);)
    EXPECT_EQ(line.rfind("#GC : ", 0), 0u) << "compiler message: " << line;  // stress runs log cycles
  compiler::TypeNode* type = compiler::findType(state, "Floats");
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(compiler::declInfo(type).count, 0);
  EXPECT_EQ(compiler::findSymbol(state, "fftintk")->kind, 2);

  std::vector<std::string> lines;
  std::istringstream in(dump);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 40u);
  EXPECT_EQ(lines[0], "itof;1;fun[I]F");
  EXPECT_EQ(lines[28], ";-1;Floats");
  EXPECT_EQ(lines[39], "fftintk;2;fun[Floats I][F F]");
}

// ---- conversions and functions against the oracle ------------------------------------------

// A float as the machine stores it: low bit cleared.
uint32_t W(float f) { return uint32_t(mkFloat(f)); }

// Float arguments as stored words; 1 is nil, read as the smallest subnormal.
const uint32_t WORDS[] = {
    1,          0,          0x80000000, W(0.5f),   W(-2.7f),   W(1.0f),    W(-1.0f),     W(2.5f),
    W(100.0f),  W(-1e-30f), W(1e30f),   0x7F7FFFFE,
    W(89.0f),    // exp overflows single precision
    W(-104.0f),  // exp is subnormal
    W(1e10f),   0x7F800000, 0xFF800000, 0x7FC00000, W(3.14159274f), W(1.5707964f),
    W(2147483520.0f), W(2147483648.0f), W(-2147483648.0f), W(-2147483904.0f), W(1e-40f),
};
// A smaller set for the functions of two floats (all pairs).
const uint32_t PAIR_WORDS[] = {
    1,          0,          0x80000000, W(0.5f), W(-2.7f), W(2.0f), W(-3.0f),
    0x7F800000, 0xFF800000, 0x7FC00000, W(1e30f),
};

// The oracle's notation for a float word: "f:" and eight uppercase hex digits, e.g. W(1.0f)
// becomes f:3F800000.
std::string hexWord(uint32_t w) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "f:%08X", w);
  return buf;
}

struct OracleCall {
  std::string name;
  Values args;
  std::string request;  // the same call for the oracle
};

// Every call is gathered first and sent to the oracle in one run; the reply has one line per
// request, in the same order.
TEST_F(FloatsTest, ConversionsAndFunctionsMatchLibmRoundedToSingle) {
  std::vector<OracleCall> calls;
  const char* UNARY[] = {"cos", "sin",  "tan", "acos", "asin", "atan",  "ln",  "log",
                         "exp", "sqrt", "sqr", "absf", "floor", "ceil", "int"};
  for (const char* name : UNARY)
    for (uint32_t w : WORDS) calls.push_back({name, {Value(w)}, std::string(name) + " " + hexWord(w)});
  // All ordered pairs of PAIR_WORDS for each two-float native: 11 by 11, 121 calls each.
  for (const char* name : {"atan2", "pow", "minf", "maxf"})
    for (uint32_t a : PAIR_WORDS)
      for (uint32_t b : PAIR_WORDS)
        calls.push_back({name, {Value(a), Value(b)}, std::string(name) + " " + hexWord(a) + " " + hexWord(b)});
  for (uint32_t w : PAIR_WORDS)
    for (int n : {0, 1, 2, 3, -2})
      calls.push_back({"sqrtn", {Value(w), I(n)}, "sqrtn " + hexWord(w) + " i:" + std::to_string(n)});
  // A nil exponent is sent to the native while the oracle is told 0, so this checks that nil
  // counts as 0.
  calls.push_back({"sqrtn", {F(8), NIL}, "sqrtn " + hexWord(W(8)) + " i:0"});
  // 16777217 is 2^24 + 1, which a float cannot hold exactly, so itof must round it.
  for (int n : {0, 1, -7, 16777217, (1 << 30) - 1, -(1 << 30)})
    calls.push_back({"itof", {I(n)}, "itof i:" + std::to_string(n)});
  // Word 1 (nil) is left out for ftoi and ftoa, which return nil for nil rather than a number.
  for (uint32_t w : WORDS)
    if (w != 1) calls.push_back({"ftoi", {Value(w)}, "ftoi " + hexWord(w)});
  for (float f : {1e9f, 2e9f, -2e9f}) calls.push_back({"ftoi", {F(f)}, "ftoi " + hexWord(W(f))});
  for (uint32_t w : WORDS)
    if (w != 1) calls.push_back({"ftoa", {Value(w)}, "ftoa " + hexWord(w)});
  // 1e39 lies beyond single precision, and 0.1 and 3.14159 have no exact float, so atof's rounding
  // is compared with the oracle's.
  for (const char* t : {"1.5e3", "-0.1", "3.14159", "1e-3", "123456789", "0", "1e39", "-2.5e-3", "7"})
    calls.push_back({"atof", {str(t)}, std::string("atof s:") + t});

  std::string request;
  for (const OracleCall& c : calls) request += c.request + "\n";
  std::vector<std::string> want = oracle("calls", request);
  ASSERT_EQ(want.size(), calls.size());
  for (size_t k = 0; k < calls.size(); k++) {
    Value got = call(calls[k].name.c_str(), calls[k].args);
    const std::string& w = want[k];
    // Any NaN is accepted: only its being NaN is checked, not its sign or payload.
    if (w == "nan") {
      EXPECT_TRUE(std::isnan(floatOf(got))) << calls[k].request;
    } else if (w.rfind("f:", 0) == 0) {
      // An "f:" reply is the expected stored word, compared whole with the result's word.
      EXPECT_EQ(uint32_t(got), std::stoul(w.substr(2), nullptr, 16)) << calls[k].request << " gives " << floatOf(got);
    } else if (w.rfind("i:", 0) == 0) {
      EXPECT_EQ(got, I(std::stoi(w.substr(2)))) << calls[k].request;
    } else {
      // Any other reply is text after a two-character prefix, compared with the result's text.
      EXPECT_EQ(text(got), w.substr(2)) << calls[k].request;
    }
    // call leaves its result on the stack; dropping it keeps the stack from growing over hundreds
    // of calls.
    vmDrop(ctx, 1);
  }
}

TEST_F(FloatsTest, ConstantsAndBinaryForms) {
  // The constants are compared as whole stored words, so the cleared low bit is part of the
  // expectation.
  EXPECT_EQ(call("pi", {}), 0x40490FDA);
  EXPECT_EQ(call("e", {}), 0x402DF854);
  // ftobin gives the four bytes little-endian: 1.5f is 0x3FC00000, so 00 00 C0 3F; -0.0 sets only
  // the sign bit, the last byte.
  EXPECT_EQ(text(call("ftobin", {F(1.5f)})), std::string("\x00\x00\xC0\x3F", 4));
  EXPECT_EQ(text(call("ftobin", {F(-0.0f)})), std::string("\x00\x00\x00\x80", 4));

  Value bytes = str(std::string("ab\x00\x00\xC0\x3F\x01", 7));
  struct Case {
    Value offset, expected;
  } cases[] = {
      {I(2), F(1.5f)},
      {I(3), 0x013FC000},
      {I(4), NIL},         // only 3 bytes left
      {I(-1), NIL},
      {I(7), NIL},
      {NIL, 0x00006260},  // nil counts as 0: "ab\0\0" with its low bit cleared
  };
  // bintof reads four bytes little-endian from the offset: at 3 they are 00 C0 3F 01, giving
  // 0x013FC000; a negative offset or one with fewer than four bytes left gives nil.
  for (const Case& c : cases) EXPECT_EQ(call("bintof", {bytes, c.offset}), c.expected) << intOf(c.offset);
  // ftobin then bintof at 0 gives the same stored word back, a subnormal and infinity included.
  for (float f : {1.5f, -2.7f, 1e-40f, INFINITY})
    EXPECT_EQ(call("bintof", {call("ftobin", {F(f)}), I(0)}), F(f)) << f;
}

TEST_F(FloatsTest, NilGivesNil) {
  struct Case {
    const char* name;
    Values args;
  } cases[] = {
      {"itof", {NIL}},
      {"ftoi", {NIL}},
      {"atof", {NIL}},
      {"ftoa", {NIL}},
      {"ftobin", {NIL}},
      {"bintof", {NIL, I(0)}},
      {"floatsLen", {NIL}},
      {"tabToFloats", {NIL}},
      {"floatsToTab", {NIL}},
      {"floatscatlist", {NIL}},
      {"floatsSub", {NIL, I(0), NIL}},
      {"floatsCopy", {NIL, I(0), floats({1}), I(0), NIL}},
      {"floatsToS", {NIL}},
      {"floatsProduct4", {NIL, tab(Values(16, F(0)))}},
      {"floatsProduct4", {floats({1, 2, 3}), NIL}},
      {"fft", {NIL}},
      {"fftintk", {NIL, I(1)}},
  };
  // Each native gives nil when a required argument is nil, including the second one, e.g. the
  // matrix of floatsProduct4.
  for (const Case& c : cases) EXPECT_EQ(call(c.name, c.args), NIL) << c.name;
}

// ---- Floats -------------------------------------------------------------------------------

TEST_F(FloatsTest, NewIsZeroedAndBounded) {
  // Leave junk where the next block of the same size may come from.
  for (int k = 0; k < 4; k++) floats(std::vector<float>(64, 7.0f));
  // The four junk blocks are dropped and collected, so floatsNew may be handed memory still
  // holding 7.0f, which would show if it skipped zeroing.
  vmDrop(ctx, 4);
  finishCycle();
  finishCycle();
  Value f = call("floatsNew", {I(64)});
  EXPECT_EQ(floatsOf(f), std::vector<float>(64, 0.0f));
  EXPECT_EQ(call("floatsLen", {f}), I(64));

  // A nil size is 0: an empty Floats, not nil, unlike a negative size.
  EXPECT_EQ(call("floatsLen", {call("floatsNew", {NIL})}), I(0));
  EXPECT_EQ(call("floatsNew", {I(-1)}), NIL);
  // Sizes past one block give nil without trying to allocate.
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(call("floatsNew", {I(int32_t(FLOATS_MAX + 1))}), NIL);
  EXPECT_EQ(call("floatsNew", {I((1 << 30) - 1)}), NIL);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(FloatsTest, LengthCountsWholeFloats) {
  // Only whole floats count: 7 bytes make one float and the 3 left over are ignored.
  EXPECT_EQ(call("floatsLen", {str("1234567")}), I(1));
  EXPECT_EQ(call("floatsLen", {str("")}), I(0));
}

TEST_F(FloatsTest, TablesRoundTripAndClearTheLowBit) {
  // A nil slot is stored as word 1, -0.0 as 0x80000000, infinity as 0x7F800000.
  Value t = tab({F(1.5f), NIL, F(-0.0f), F(INFINITY)});
  Value f = call("tabToFloats", {t});
  EXPECT_EQ(wordsOf(f), (std::vector<uint32_t>{bitsOf(1.5f), 1, 0x80000000, 0x7F800000}));
  // floatsToS gives back the very same value, not a copy.
  EXPECT_EQ(call("floatsToS", {f}), f);
  Value back = call("floatsToTab", {f});
  // Going back to a tuple clears the low bit, so the nil word 1 returns as 0 and does not survive
  // the round trip.
  EXPECT_EQ(slots(back), (Values{F(1.5f), 0, F(-0.0f), F(INFINITY)}));
  EXPECT_EQ(floatsOf(call("tabToFloats", {tab({})})).size(), 0u);
  EXPECT_EQ(slots(call("floatsToTab", {floats({})})).size(), 0u);
}

TEST_F(FloatsTest, Sub) {
  Value f = floats({0, 1, 2, 3, 4});
  struct Case {
    Value s, c;
    std::vector<float> expected;  // empty: nil
  } cases[] = {
      {I(1), I(2), {1, 2}},
      {I(0), NIL, {0, 1, 2, 3, 4}},
      {I(3), NIL, {3, 4}},
      {I(-1), I(2), {0}},
      {I(-1), NIL, {0, 1, 2, 3, 4}},
      {I(-2), I(2), {}},
      {I(4), I(5), {4}},
      {I(1), I((1 << 30) - 1), {1, 2, 3, 4}},
      {I(5), I(1), {}},
      {I(6), NIL, {}},
      {I(2), I(0), {}},
      {I(2), I(-1), {}},
      {NIL, I(2), {}},
  };
  // A negative start shortens the count by its distance below 0, so (-1, 2) keeps one float; a nil
  // count runs to the end; an empty result, a start at or past 5, a count of 0 or less, or a nil
  // start gives nil, never an empty Floats.
  for (const Case& c : cases) {
    Value got = call("floatsSub", {f, c.s, c.c});
    if (c.expected.empty())
      EXPECT_EQ(got, NIL) << intOf(c.s) << " " << intOf(c.c);
    else
      EXPECT_EQ(floatsOf(got), c.expected) << intOf(c.s) << " " << intOf(c.c);
  }
}

TEST_F(FloatsTest, CopyClipsAndMovesLikeMemmove) {
  struct Case {
    const char* what;
    int dstSize;
    bool sameArray;  // the source is the destination
    Value d, s, c;
    std::vector<float> expected;
  } cases[] = {
      {"clipped by the destination", 3, false, I(1), I(0), NIL, {0, 1, 2}},
      {"plain", 5, false, I(1), I(2), I(2), {0, 3, 4, 0, 0}},
      {"negative s moves d", 5, false, I(0), I(-2), I(3), {0, 0, 1, 0, 0}},
      {"negative d moves s", 5, false, I(-1), I(0), I(3), {2, 3, 0, 0, 0}},
      {"clipped by the source", 5, false, I(0), I(3), I(9), {4, 5, 0, 0, 0}},
      {"zero count", 5, false, I(0), I(0), I(0), {0, 0, 0, 0, 0}},
      {"negative count", 5, false, I(0), I(0), I(-5), {0, 0, 0, 0, 0}},
      {"source start past the end", 5, false, I(0), I(7), NIL, {0, 0, 0, 0, 0}},
      {"destination start past the end", 5, false, I(9), I(0), NIL, {0, 0, 0, 0, 0}},
      {"overlap forward", 5, true, I(1), I(0), I(4), {1, 1, 2, 3, 4}},
      {"overlap backward", 5, true, I(0), I(1), NIL, {2, 3, 4, 5, 5}},
  };
  // Offsets are clipped together: "negative d moves s" turns (d -1, s 0, c 3) into (d 0, s 1, c
  // 2), copying 2 and 3; a nil count copies as much as both arrays allow; the result is always the
  // destination.
  for (const Case& c : cases) {
    // A fresh source each case, since the overlap cases write into it.
    Value src = floats({1, 2, 3, 4, 5});
    Value dst = c.sameArray ? src : floats(std::vector<float>(size_t(c.dstSize), 0.0f));
    EXPECT_EQ(call("floatsCopy", {dst, c.d, src, c.s, c.c}), dst) << c.what;
    EXPECT_EQ(floatsOf(dst), c.expected) << c.what;
  }
  Value dst = floats({9, 9});
  // A nil source gives nil and leaves the destination untouched.
  EXPECT_EQ(call("floatsCopy", {dst, I(0), NIL, I(0), NIL}), NIL);
  EXPECT_EQ(floatsOf(dst), (std::vector<float>{9, 9}));
}

TEST_F(FloatsTest, CatList) {
  Value a = floats({1, 2}), b = floats({3});
  // Nil elements are skipped and a repeated element is copied each time it appears.
  EXPECT_EQ(floatsOf(call("floatscatlist", {list({a, NIL, b, a})})), (std::vector<float>{1, 2, 3, 1, 2}));
  // A list holding only nils still gives an empty Floats; only a nil list gives nil.
  Value empty = call("floatscatlist", {list({NIL, NIL})});
  ASSERT_NE(empty, NIL);
  EXPECT_EQ(floatsOf(empty).size(), 0u);
  EXPECT_EQ(call("floatscatlist", {NIL}), NIL);
}

TEST_F(FloatsTest, Product4TransformsPointsByColumns) {
  Values identity(16, F(0));
  for (int i : {0, 5, 10, 15}) identity[i] = F(1);
  Values translate = identity;
  translate[12] = F(1), translate[13] = F(2), translate[14] = F(3);
  Values numbered;  // column after column: m[i] = i + 1
  for (int i = 0; i < 16; i++) numbered.push_back(F(float(i + 1)));

  // Twelve floats read as four points of x, y, z.
  Value pts = floats({1, 0, 0, 0, 1, 0, 0, 0, 1, -1.5f, 2.25f, 1e6f});
  EXPECT_EQ(floatsOf(call("floatsProduct4", {pts, tab(identity)})), floatsOf(pts));
  EXPECT_EQ(floatsOf(call("floatsProduct4", {pts, tab(translate)})),
            (std::vector<float>{2, 2, 3, 1, 3, 3, 1, 2, 4, -0.5f, 4.25f, 1000003}));
  // Each point (x, y, z) becomes x·column0 + y·column1 + z·column2 + column3 with only three rows
  // kept: (1, 0, 0) gives (1+13, 2+14, 3+15) = (14, 16, 18).
  EXPECT_EQ(floatsOf(call("floatsProduct4", {floats({1, 0, 0, 0, 1, 0, 0, 0, 1}), tab(numbered)})),
            (std::vector<float>{14, 16, 18, 18, 20, 22, 22, 24, 26}));
  EXPECT_EQ(floatsOf(call("floatsProduct4", {floats({}), tab(identity)})).size(), 0u);
  // Four floats are not whole points of three, so nil; the matrix must have exactly 16 slots.
  EXPECT_EQ(call("floatsProduct4", {floats({1, 2, 3, 4}), tab(identity)}), NIL);
  EXPECT_EQ(call("floatsProduct4", {pts, tab(Values(15, F(0)))}), NIL);
  EXPECT_EQ(call("floatsProduct4", {pts, tab(Values(17, F(0)))}), NIL);
}

// ---- Fourier transforms ------------------------------------------------------------------------

// Largest distance from the oracle's points, relative to the input's norm.
double fftError(const std::vector<float>& got, const std::vector<std::string>& want, const std::vector<float>& in) {
  double norm = 0;
  for (float v : in) norm += double(v) * v;
  norm = std::sqrt(norm);
  double worst = 0;
  for (size_t k = 0; k < want.size(); k++) {
    double re, im;
    // Each oracle line holds a point's real and imaginary parts.
    std::sscanf(want[k].c_str(), "%lf %lf", &re, &im);
    worst = std::max(worst, std::hypot(got[2 * k] - re, got[2 * k + 1] - im));
  }
  // Dividing by at least 1 measures small inputs absolutely instead of inflating their error.
  return worst / std::max(norm, 1.0);
}

TEST_F(FloatsTest, FftMatchesNumpy) {
  // Powers of two, and other sizes (their odd factor transformed directly).
  const int64_t SIZES[] = {1, 2, 4, 8, 16, 256, 4096, 3, 6, 12, 20, 7, 320};
  std::vector<std::vector<float>> inputs;
  std::string files;
  // Each size's input is seeded by the size and written to its own file; one oracle run transforms
  // them all and returns n lines per input, in order.
  for (int64_t n : SIZES) {
    inputs.push_back(randomPoints(n, unsigned(n)));
    files += " " + pointsFile(inputs.back());
  }
  std::vector<std::string> want = oracle("fft" + files);
  size_t at = 0;
  for (const std::vector<float>& in : inputs) {
    size_t n = in.size() / 2;
    Value got = call("fft", {floats(in)});
    ASSERT_EQ(floatsOf(got).size(), 2 * n);
    ASSERT_LE(at + n, want.size());
    std::vector<std::string> mine(want.begin() + at, want.begin() + at + n);
    at += n;
    // Each level's angles are rounded to floats (up to 2.4e-7 off), which
    // dominates the error; a wrong angle or index is off by the input's size.
    EXPECT_LT(fftError(floatsOf(got), mine, in), 1e-6 * std::log2(double(2 * n))) << n;
  }
  // Every oracle line was matched to one of the inputs.
  EXPECT_EQ(at, want.size());
  EXPECT_EQ(floatsOf(call("fft", {floats({})})).size(), 0u);
  // Three floats hold one whole point plus a trailing float, and a one-point transform is the
  // point itself.
  EXPECT_EQ(floatsOf(call("fft", {floats({1, 2, 3})})), (std::vector<float>{1, 2})) << "a trailing float is ignored";
}

TEST_F(FloatsTest, FftintkMatchesNumpy) {
  // k covers 0, a negative index and n + 2 past the end, each compared with the oracle's
  // coefficient.
  for (int64_t n : {8, 12, 1000}) {
    std::vector<float> in = randomPoints(n, unsigned(n) + 1);
    Value x = floats(in);
    const int64_t KS[] = {0, 1, 5, -3, n + 2};
    std::string ks;
    for (int64_t k : KS) ks += " " + std::to_string(k);
    std::vector<std::string> want = oracle("coef " + pointsFile(in) + ks);
    ASSERT_EQ(want.size(), std::size(KS));
    for (size_t i = 0; i < std::size(KS); i++) {
      int64_t k = KS[i];
      Values pair = slots(call("fftintk", {x, I(int32_t(k))}));
      ASSERT_EQ(pair.size(), 2u);
      // Angles grow with k and are rounded to floats: their error grows with them.
      double angleError = std::ldexp(6.283185307 * double(std::abs(k)), -24);
      EXPECT_LT(fftError({floatOf(pair[0]), floatOf(pair[1])}, {want[i]}, in),
                2e-7 * std::log2(double(2 * n)) + angleError)
          << n << " " << k;
      // The real part is a stored float, its low bit cleared.
      EXPECT_EQ(pair[0] & 1, 0);
    }
  }
  // An empty Floats gives the pair (0, 0) whatever k is.
  EXPECT_EQ(slots(call("fftintk", {floats({}), I(3)})), (Values{F(0), F(0)}));
}

// An impulse at point 1 transforms to the top level's angles themselves:
// y_k = (cos a, sin a) rounded to floats, a = float(float(6.283185307 / n) * k).
// Checked for a table kept from a larger transform, for sizes past the kept
// tables, and for a size that is not a power of two.
TEST_F(FloatsTest, FftAnglesAreRoundedAsFloats) {
  for (int64_t n : {int64_t(1) << 12, int64_t(1) << 4, int64_t(1) << 21, int64_t(12), int64_t(20), int64_t(12)}) {
    std::vector<float> in(size_t(2 * n), 0.0f);
    // in[2] is the real part of point 1, so the input is the impulse the comment above describes.
    in[2] = 1;
    std::vector<float> y = floatsOf(call("fft", {floats(in)}));
    ASSERT_EQ(y.size(), size_t(2 * n));
    // The step is rounded to a float first, then its product with k again, matching a =
    // float(float(2π / n) · k).
    float step = float(6.283185307 / double(n));
    // Stepping by n / 997 checks about a thousand indices per size, so 2^21 is sampled rather than
    // checked whole.
    for (int64_t k = 0; k < n; k += std::max<int64_t>(1, n / 997)) {
      float a = float(double(step) * double(k));
      ASSERT_EQ(bitsOf(y[2 * k]), bitsOf(float(std::cos(double(a))))) << n << " " << k;
      ASSERT_EQ(bitsOf(y[2 * k + 1]), bitsOf(float(std::sin(double(a))))) << n << " " << k;
    }
    // Drops the input and the transform left on the stack.
    vmDrop(ctx, 2);
  }
}

// Allocation-heavy natives under a collector step before every allocation.
TEST_F(FloatsTest, ResultsSurviveCollectorSteps) {
  // The reference transform is taken before stress is on, so each round must reproduce exactly
  // these words.
  Value a = floats({1, 2}), b = floats({3, 4});
  std::vector<uint32_t> transformed = wordsOf(call("fft", {floats({1, 2, 3, 4})}));
  // From here a collector step runs before every allocation, so any result not kept reachable
  // while a native allocates would be lost or corrupted.
  vm->gcStress = true;
  for (int round = 0; round < 3; round++) {
    EXPECT_EQ(floatsOf(call("floatscatlist", {list({a, b, a})})), (std::vector<float>{1, 2, 3, 4, 1, 2}));
    EXPECT_EQ(slots(call("floatsToTab", {b})), (Values{F(3), F(4)}));
    EXPECT_EQ(wordsOf(call("fft", {call("floatscatlist", {list({a, b})})})), transformed);
    EXPECT_EQ(slots(call("fftintk", {a, I(0)})), (Values{F(1), F(2)}));
    EXPECT_EQ(floatsOf(call("floatsSub", {call("tabToFloats", {tab({F(5), F(6)})}), I(1), NIL})),
              (std::vector<float>{6}));
    // Each round ends with a full cycle, so the next round starts from collected memory.
    finishCycle();
  }
}

}  // namespace
}  // namespace velta::testing
