// The system natives called directly on a context's stack, as the interpreter calls them.
#include "runtime/sysnatives.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "compiler/driver.hpp"
#include "compiler/state.hpp"
#include "runtime/native.hpp"
#include "native_fixture.hpp"

namespace velta::testing {
namespace {

// Wraps mkInt so the case tables below can be written as plain numbers. The integer range is 31
// bits: the abs case wraps at 2^30, and the time test shifts the raw value right by one to read it
// unsigned.
constexpr Value I(int32_t n) { return mkInt(n); }

// The packages are registered in this order, so a type is declared before any entry that names it.
// The test that checks registration with the compiler relies on that order.
constexpr const NativePackage* SYSTEM_PACKAGES[] = {
    &MACHINE_PACKAGE, &XML_TYPES_PACKAGE, &JSON_TYPE_PACKAGE, &INTEGER_PACKAGE, &LIST_PACKAGE,
    &TABLE_PACKAGE,   &CONSOLE_PACKAGE,   &CONTROL_PACKAGE,   &FIXARG_PACKAGE,
};

// Registers every system package on the fixture's instance before each test. Adds helpers that
// check a native's user data, filter collector lines from the error text, and read the output file
// a piece at a time.
class SysNativesTest : public NativeTest {
 protected:
  void SetUp() override {
    // The instance must exist before registration. A failing ASSERT in SetUp stops the test before
    // any native is called.
    VmTest::SetUp();
    ASSERT_EQ(registerPackages(vm, SYSTEM_PACKAGES), OK);
  }

  // The package's user data is the instance.
  Value call(const char* name, std::vector<Value> args, ExecContext* on = nullptr) {
    // The user data is checked only when the name resolves. An unknown name skips the check and
    // goes straight to the base call.
    if (NativeEntry* e = nativeLookup(name, vm->program)) {
      EXPECT_EQ(e->userData, vm) << name;
    }
    return NativeTest::call(name, args, on);
  }

  // The error side without the collector's cycle lines (stress runs print many).
  std::string errorLines() {
    std::istringstream in(errors.text());
    std::string out, line;
    // rfind with position 0 is a starts-with test. For example, "#GC : cycle 3" is dropped, while
    // "x #GC : " is kept.
    while (std::getline(in, line))
      if (line.rfind("#GC : ", 0) != 0) out += line + "\n";
    return out;
  }

  // What the output file received since the last call.
  std::string newOutput() {
    std::string all = output.text();
    // seen_ is the offset of the text already returned. After "1" has been read, seen_ is 1, and
    // the next call returns only what was appended since. The output must only grow; if it shrank
    // below seen_, substr would throw out_of_range.
    std::string fresh = all.substr(seen_);
    seen_ = all.size();
    return fresh;
  }

 private:
  // Offset into the output text up to which newOutput has already returned it.
  size_t seen_ = 0;
};

using Values = std::vector<Value>;

// ---- registration -------------------------------------------------------------------

using SystemDumpTest = VmTest;

TEST_F(SystemDumpTest, ListsTheMachinePackage) {
  // With dump set, registration prints one line per entry to stdout in the form name;number;type.
  // The five machine entries must appear in registration order.
  vm->dump = 1;
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(registerPackages(vm, {&MACHINE_PACKAGE}), OK);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "ochra;0;fun[]I\nplatform;0;fun[]S\nversion;0;fun[]S\nguid;0;fun[]S\ngl;0;fun[]S\n");
}

using SysNativesCompilerTest = CompilingTest;

// Every type string parses, in registration order (a type is declared before
// the entries that name it), and each kind carries what the compiler needs.
TEST_F(SysNativesCompilerTest, EveryEntryDeclaresToTheCompiler) {
  // Only compiler messages reach the error text. The offset taken before registration means only
  // this registration's diagnostics are checked, so any parse error in a type string would show up
  // as non-empty text.
  logger.mask = LOG_COMPILER;
  size_t before = errors.text().size();
  ASSERT_EQ(registerPackages(vm, SYSTEM_PACKAGES), OK);
  EXPECT_EQ(errors.text().substr(before), "");
  using compiler::findSymbol;
  using compiler::findType;
  compiler::TypeNode* xml = findType(state, "Xml");
  compiler::TypeNode* tag = findType(state, "Tag");
  compiler::TypeNode* json = findType(state, "Json");
  ASSERT_TRUE(xml && tag && json);
  // The counts match the indexes in the cases below. XmlTag and XmlTxt are 0 and 1 of Xml's 2, and
  // JsonNull at index 5 is the last of Json's 6.
  EXPECT_EQ(compiler::declInfo(xml).count, 2);
  EXPECT_EQ(compiler::declInfo(tag).count, 3);
  EXPECT_EQ(compiler::declInfo(json).count, 6);
  struct Case {
    const char* name;
    int kind, index;
    compiler::TypeNode* owner;
  } cases[] = {
      {"XmlTag", NATIVE_CONSTRUCTOR, 0, xml},   {"XmlTxt", NATIVE_CONSTRUCTOR, 1, xml},
      {"tagName", NATIVE_FIELD, 0, tag},        {"tagSub", NATIVE_FIELD, 2, tag},
      {"JsonObj", NATIVE_CONSTRUCTOR, 2, json}, {"JsonNull", NATIVE_CONSTRUCTOR0, 5, json},
  };
  for (const Case& c : cases) {
    compiler::GlobalSymbol* s = findSymbol(state, c.name);
    ASSERT_NE(s, nullptr) << c.name;
    EXPECT_EQ(s->kind, c.kind) << c.name;
    EXPECT_EQ(s->index, c.index) << c.name;
    EXPECT_EQ(s->auxType, c.owner) << c.name;
  }
  // Constants carry their value in aux. -17 is ~16, so LOG_SYSTEM has every bit set except
  // LOG_USER's 16, which the LogMask test depends on.
  EXPECT_EQ(findSymbol(state, "LOG_SYSTEM")->aux, I(-17));
  EXPECT_EQ(findSymbol(state, "LOG_USER")->aux, I(16));
  EXPECT_EQ(findSymbol(state, "mktime")->kind, 6);
  // Aliases resolve to one shared native function: listswitchl to listswitch's, and fixarg1
  // through fixarg16 all to fixarg1's.
  EXPECT_EQ(findSymbol(state, "listswitchl")->native, findSymbol(state, "listswitch")->native);
  for (int k = 1; k <= 16; k++) {
    std::string name = "fixarg" + std::to_string(k);
    ASSERT_NE(findSymbol(state, name.c_str()), nullptr) << name;
    EXPECT_EQ(findSymbol(state, name.c_str())->native, findSymbol(state, "fixarg1")->native) << name;
  }
}

// ---- machine identification ---------------------------------------------------------

TEST_F(SysNativesTest, MachineIdentification) {
  EXPECT_EQ(call("ochra", {}), I(0xFFC000));
  EXPECT_EQ(text(call("platform", {})), "linux");
  EXPECT_EQ(text(call("version", {})), "2.2.3");
  EXPECT_EQ(text(call("gl", {})), "GL");
  // paths.machineGuid starts out empty here, so guid returns nil rather than a string. Once the
  // path is set, guid returns it as is.
  EXPECT_EQ(call("guid", {}), NIL) << "no machine identifier";
  paths.machineGuid = "0123abcd";
  EXPECT_EQ(text(call("guid", {})), "0123abcd");
}

// ---- integers and random numbers ------------------------------------------------------

TEST_F(SysNativesTest, AbsMinMax) {
  // In min and max, nil compares as 0, but the argument itself is returned. min(nil, 5) yields
  // nil, while max(nil, -5) yields nil because 0 > -5. abs(-2^30) would be 2^30, one past the
  // largest 31-bit value, so it wraps back to -2^30.
  struct Case {
    const char* name;
    Values args;
    Value expected;
  } cases[] = {
      {"abs", {I(-5)}, I(5)},
      {"abs", {I(7)}, I(7)},
      {"abs", {NIL}, NIL},
      {"abs", {I(-(1 << 30))}, I(-(1 << 30))},  // wraps in 31 bits
      {"min", {I(3), I(-2)}, I(-2)},
      {"min", {NIL, I(5)}, NIL},                // nil counts as 0
      {"min", {I(5), NIL}, NIL},
      {"min", {NIL, I(-5)}, I(-5)},
      {"max", {I(3), I(-2)}, I(3)},
      {"max", {NIL, I(5)}, I(5)},
      {"max", {NIL, I(-5)}, NIL},
      {"max", {I(0), NIL}, I(0)},               // equal: the first
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.name, c.args), c.expected) << c.name << " " << c.args[0];
}

TEST_F(SysNativesTest, SrandSeedsBothGenerators) {
  // srand returns its seed and stores the seed sign-extended to 64 bits and XORed with a fixed
  // constant. -1 becomes all ones before the XOR, while 7 stays 7.
  EXPECT_EQ(call("srand", {I(-1)}), I(-1));
  EXPECT_EQ(vm->prng.s, ~uint64_t(0) ^ 0x5DEECE66Dull) << "the seed is sign-extended";
  EXPECT_EQ(call("srand", {I(7)}), I(7));
  EXPECT_EQ(vm->prng.s, uint64_t(7) ^ 0x5DEECE66Dull);
  Values first = {call("rand", {}), call("rand", {})};
  call("srand", {I(7)});
  Values again = {call("rand", {}), call("rand", {})};
  // Reseeding with the same value must replay the same sequence. Each rand result must fit in 16
  // bits, that is 0 to 65535.
  EXPECT_EQ(first, again);
  for (Value r : first) EXPECT_EQ(intOf(r) & ~0xFFFF, 0) << "16 bits";
}

// ---- lists ------------------------------------------------------------------------------

TEST_F(SysNativesTest, ListAccess) {
  // listnth counts from 0, and an index below 0 or past the end gives nil. listend(l, n) returns
  // the list after n+1 cells: n=0 gives bc, n=1 gives the last cell, n=2 runs past the end and
  // gives nil, and n=-1 gives the whole list.
  Value abc = list({I(10), I(20), I(30)});
  Value bc = cellTail(vm, abc);
  struct Case {
    const char* name;
    Value l, n, expected;
  } cases[] = {
      {"listnth", abc, I(0), I(10)},  {"listnth", abc, I(2), I(30)}, {"listnth", abc, I(3), NIL},
      {"listnth", abc, I(-1), NIL},   {"listnth", abc, NIL, NIL},    {"listnth", NIL, I(0), NIL},
      {"listend", abc, I(0), bc},     {"listend", abc, I(1), cellTail(vm, bc)},
      {"listend", abc, I(2), NIL},    {"listend", abc, I(3), NIL},   {"listend", abc, I(-1), abc},
      {"listend", abc, NIL, NIL},     {"listend", NIL, I(-1), NIL},
  };
  for (const Case& c : cases)
    EXPECT_EQ(call(c.name, {c.l, c.n}), c.expected) << c.name << " " << intOf(c.n);

  EXPECT_EQ(call("hd", {abc}), I(10));
  EXPECT_EQ(call("tl", {abc}), bc);
  EXPECT_EQ(call("listlen", {abc}), I(3));
  EXPECT_EQ(call("hd", {NIL}), NIL);
  EXPECT_EQ(call("tl", {NIL}), NIL);
  EXPECT_EQ(call("listlen", {NIL}), I(0));
}

TEST_F(SysNativesTest, ListSwitchFamily) {
  // listswitch compares keys as values, so only abcKey itself matches and a fresh "abc" does not.
  // The str variants compare content up to the first NUL, so "a" finds "a\0z". The stri variants
  // ignore case but still need the whole key, so "ab" misses "abc".
  Value abcKey = str("abc");
  Value one = str("one"), two = str("two"), three = str("three");
  // [["abc" one] [nil two] nil ["a\0z" three]]: a nil pair is skipped.
  Value nulKey = str(std::string_view("a\0z", 3));
  // The bare nil element sits between pairs, so every search must step over it to reach the pair
  // keyed "a\0z".
  Value byString = list({tuple({abcKey, one}), tuple({NIL, two}), NIL, tuple({nulKey, three})});
  Value byInt = list({tuple({I(1), one}), tuple({I(2), two})});
  // The l variants search inner lists rather than tuples. On a match they return the cells after
  // the key: key 6 in [6 7 8] yields the cell that starts at 7.
  Value lists = list({list({I(4), I(5)}), list({I(6), I(7), I(8)})});
  Value lowerLists = list({list({str("key"), str("v")})});
  struct Case {
    const char* name;
    Value l, key, expected;
  } cases[] = {
      {"listswitch", byInt, I(2), two},
      {"listswitch", byInt, I(3), NIL},
      {"listswitch", byString, abcKey, one},         // the same word
      {"listswitch", byString, str("abc"), NIL},     // same text, another string
      {"listswitch", NIL, I(1), NIL},
      {"listswitchl", lists, I(6), cellTail(vm, items(lists)[1])},
      {"listswitchstr", byString, str("abc"), one},  // compared by content
      {"listswitchstr", byString, str("ABC"), NIL},
      {"listswitchstr", byString, NIL, two},         // nil matches a nil key
      {"listswitchstr", byString, str("a"), three},  // up to the first NUL
      {"listswitchstr", byString, str("zzz"), NIL},
      {"listswitchstri", byString, str("ABC"), one},
      {"listswitchstri", byString, str("abd"), NIL},
      {"listswitchstri", byString, str("ab"), NIL},
      {"listswitchlstr", lowerLists, str("key"), cellTail(vm, items(lowerLists)[0])},
      {"listswitchlstri", lowerLists, str("KEY"), cellTail(vm, items(lowerLists)[0])},
      {"listswitchlstri", lowerLists, NIL, NIL},
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.name, {c.l, c.key}), c.expected) << c.name << " " << text(c.key);
}

// ---- tables ------------------------------------------------------------------------------

TEST_F(SysNativesTest, NewtabAndTablen) {
  Value x = str("x");
  // newtab fills every slot with the same given value. A size of 0 still yields a block, not nil.
  // A negative size, a nil size, or 0x3FFFFFFF (the largest 31-bit positive value) gives nil.
  Value t = call("newtab", {I(3), x});
  EXPECT_EQ(slots(t), (Values{x, x, x}));
  EXPECT_EQ(call("tablen", {t}), I(3));
  Value empty = call("newtab", {I(0), x});
  ASSERT_TRUE(isRef(empty));
  EXPECT_EQ(call("tablen", {empty}), I(0));
  EXPECT_EQ(call("newtab", {I(-1), x}), NIL);
  EXPECT_EQ(call("newtab", {NIL, x}), NIL);
  EXPECT_EQ(call("newtab", {I(0x3FFFFFFF), x}), NIL) << "too big for a block";
  EXPECT_EQ(call("tablen", {NIL}), NIL);
}

TEST_F(SysNativesTest, ListTableConversions) {
  // The R variants reverse the order, and nil elements are kept in place. An empty table converts
  // to nil, the empty list, while nil converts to an empty table block.
  Value t = tuple({I(1), NIL, I(3)});
  Value l = list({I(1), NIL, I(3)});
  EXPECT_EQ(items(call("tabtolist", {t})), (Values{I(1), NIL, I(3)}));
  EXPECT_EQ(items(call("tabtolistR", {t})), (Values{I(3), NIL, I(1)}));
  EXPECT_EQ(slots(call("listtotab", {l})), (Values{I(1), NIL, I(3)}));
  EXPECT_EQ(slots(call("listtotabR", {l})), (Values{I(3), NIL, I(1)}));
  EXPECT_EQ(call("tabtolist", {NIL}), NIL);
  EXPECT_EQ(call("tabtolist", {tuple({})}), NIL);
  for (const char* name : {"listtotab", "listtotabR"}) {
    Value empty = call(name, {NIL});
    ASSERT_TRUE(isRef(empty)) << name << " of nil is an empty table";
    EXPECT_EQ(blockLength(vm, empty), 0u);
  }
}

TEST_F(SysNativesTest, TablesAndStrings) {
  // Only the low byte of each slot is kept: 65 is 'A', 0x142 keeps 0x42 'B', nil becomes 0, and -1
  // becomes 0xFF. In the other direction, strtotab reads bytes as signed, so 0xC8 (200) becomes
  // 200-256 = -56.
  Value s = call("tabtostr", {tuple({I(65), I(0x142), NIL, I(-1)})});
  EXPECT_EQ(text(s), std::string("AB\0\xFF", 4)) << "low bytes; nil reads as 0";
  EXPECT_EQ(slots(call("strtotab", {str("\xC8" "A")})), (Values{I(-56), I(65)}));
  Value none = call("strtotab", {str("")});
  ASSERT_TRUE(isRef(none));
  EXPECT_EQ(blockLength(vm, none), 0u);
  EXPECT_EQ(call("strtotab", {NIL}), NIL);
  EXPECT_EQ(call("tabtostr", {NIL}), NIL);
}

TEST_F(SysNativesTest, Tabcatlist) {
  Value a = tuple({I(1), I(2)}), b = tuple({I(3)}), empty = tuple({});
  // Tables are concatenated in list order. Nil elements and empty tables add nothing.
  EXPECT_EQ(slots(call("tabcatlist", {list({a, NIL, empty, b, NIL})})), (Values{I(1), I(2), I(3)}));
  // A string where a table belongs (only a forged program puts one there) is
  // no table to read words from.
  for (const char* name : {"tablen", "tabtolist", "tabtolistR", "tabtostr"})
    EXPECT_EQ(call(name, {str("abcdefgh")}), NIL) << name;
  // A string (only a forged program puts one there) is no table to copy words from.
  EXPECT_EQ(slots(call("tabcatlist", {list({str("abcdefgh"), b})})), (Values{I(3)}));
  // The bare string "k" is not read as a pair, and the one-slot tuple's key is the integer 1. The
  // search therefore reaches the third element and returns 2.
  EXPECT_EQ(call("listswitchstr", {list({str("k"), tuple({I(1)}), tuple({str("k"), I(2)})}), str("k")}), I(2));
  Value none = call("tabcatlist", {NIL});
  ASSERT_TRUE(isRef(none));
  EXPECT_EQ(blockLength(vm, none), 0u);
}

// A collector step before every allocation: everything a native builds must
// stay reachable while it allocates the next block. The elements are integers,
// so that collector cycles are short and early cells would be freed and reused.
TEST_F(SysNativesTest, BuiltListsSurviveTheCollector) {
  constexpr int N = 3000;
  // t is pushed on the context stack so it stays a root across every call. The expected vectors
  // are filled in the same loop: forward holds 0..N-1 and backward holds the reverse.
  Value t = heapAlloc(KIND_ARRAY, N, vm);
  vmPush(ctx, t);
  Values forward(N), backward(N);
  for (int i = 0; i < N; i++) {
    arraySlots(vm, t)[i] = forward[size_t(i)] = backward[size_t(N - 1 - i)] = I(i);
  }
  // From here on the collector runs a step before every allocation.
  vm->gcStress = true;
  for (int round = 0; round < 3; round++) {
    Value l = call("tabtolist", {t});
    Value r = call("tabtolistR", {t});
    EXPECT_EQ(items(l), forward);
    EXPECT_EQ(items(r), backward);
    EXPECT_EQ(slots(call("listtotabR", {r})), forward);
    // newtab(2, t) gives a table holding t twice. tabtolist turns it into a two-element list, and
    // tabcatlist joins both copies into 2*N slots.
    EXPECT_EQ(slots(call("tabcatlist", {call("tabtolist", {call("newtab", {I(2), t})})})).size(), size_t(2 * N));
    vmDrop(ctx, ctx->sp);  // keeps t only
  }
}

// ---- console output ----------------------------------------------------------------------

TEST_F(SysNativesTest, EchoPrintsProgramOutput) {
  // Each argument is built by a lambda, so it is allocated just before its own call. Secholn stops
  // at the first NUL while Secho writes all three bytes. List echoes join with "::" and end in
  // "nil". The listlist forms put each inner list in parentheses, followed by "::" and a newline.
  // tabFecho follows each element with a space inside brackets.
  struct Case {
    const char* name;
    std::function<Value()> arg;
    std::string printed;
  } cases[] = {
      {"Iecho", [] { return I(-42); }, "-42"},
      {"Iecho", [] { return NIL; }, "nil"},
      {"Iecholn", [] { return I(0); }, "0\n"},
      {"Fecho", [] { return mkFloat(1.5f); }, "1.5"},
      {"Fecholn", [] { return mkFloat(1e20f); }, "1e+20\n"},
      {"Fecholn", [] { return NIL; }, "nil\n"},
      {"Secho", [&] { return str(std::string_view("a\0b", 3)); }, std::string("a\0b", 3)},
      {"Secholn", [&] { return str(std::string_view("a\0b", 3)); }, "a\n"},
      {"Secho", [] { return NIL; }, "nil"},
      {"Secholn", [] { return NIL; }, "nil\n"},
      {"listIecho", [&] { return list({I(1), NIL, I(3)}); }, "1::nil::3::nil"},
      {"listIecholn", [] { return NIL; }, "nil\n"},
      {"listSecho", [&] { return list({str("x"), NIL, str("y")}); }, "x::nil::y::nil"},
      {"listSecholn", [&] { return list({str("x")}); }, "x::nil\n"},
      {"listFecholn", [&] { return list({mkFloat(0.25f), mkFloat(-2.0f)}); }, "0.25::-2::nil\n"},
      {"listlistIecho", [&] { return list({list({I(1), I(2)}), NIL, list({I(3)})}); },
       "(1::2::nil)::\n(nil)::\n(3::nil)::\nnil\n"},
      {"listlistSecho", [&] { return list({list({str("a"), NIL})}); }, "(a::nil::nil)::\nnil\n"},
      {"listlistFecho", [] { return NIL; }, "nil\n"},
      {"tabFecho", [&] { return tuple({mkFloat(0.5f), mkFloat(2.0f), NIL}); }, "[0.5 2 nil ]"},
      {"tabFecho", [&] { return tuple({}); }, "[]"},
      {"tabFecholn", [] { return NIL; }, "nil\n"},
  };
  for (const Case& c : cases) {
    Value arg = c.arg();
    // Each echo native must return the very value it printed.
    EXPECT_EQ(call(c.name, {arg}), arg) << c.name << " returns its argument";
    EXPECT_EQ(newOutput(), c.printed) << c.name;
  }
  EXPECT_EQ(errorLines(), "") << "program output goes to the output file only";
}

TEST_F(SysNativesTest, LogMask) {
  // With only LOG_USER set, echo output reaches the output file but the machine message is
  // dropped.
  EXPECT_EQ(call("setlogmask", {I(16)}), I(16));  // LOG_USER
  EXPECT_EQ(call("getlogmask", {}), I(16));
  logPrint(vm, LOG_MACHINE, "machine\n");
  call("Iecho", {I(1)});
  EXPECT_EQ(errorLines(), "");
  EXPECT_EQ(newOutput(), "1");

  // With every bit but 16 set, both echoes are suppressed while the machine line reaches the error
  // side.
  EXPECT_EQ(call("setlogmask", {I(-17)}), I(-17));  // LOG_SYSTEM: everything but program output
  call("Secho", {str("hidden")});
  call("listIecho", {list({I(1)})});
  logPrint(vm, LOG_MACHINE, "machine\n");
  EXPECT_EQ(newOutput(), "");
  EXPECT_EQ(errorLines(), "machine\n");

  // A nil mask is returned as is and leaves the current mask unchanged.
  EXPECT_EQ(call("setlogmask", {NIL}), NIL);
  EXPECT_EQ(call("getlogmask", {}), I(-17)) << "nil leaves the mask";

  call("setlogmask", {I(-1)});
  // Even with every mask bit set, clearing logger.enabled silences echo.
  logger.enabled = 0;
  call("Secho", {str("off")});
  EXPECT_EQ(newOutput(), "");
}

// ---- time ---------------------------------------------------------------------------------

class TimeTest : public SysNativesTest {
 protected:
  // TZ is saved, and hadTz_ tells an unset variable apart from an empty one. The zone is forced to
  // UTC before the base SetUp. TearDown restores the variable, and each change is followed by
  // tzset so the C library re-reads the environment.
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    if (tz) savedTz_ = tz;
    hadTz_ = tz != nullptr;
    useZone("UTC");
    SysNativesTest::SetUp();
  }
  void TearDown() override {
    if (hadTz_)
      setenv("TZ", savedTz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
    SysNativesTest::TearDown();
  }
  static void useZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  std::string savedTz_;
  bool hadTz_ = false;
};

// 1700000000 is Tuesday 14 November 2023, 22:13:20 UTC. It is above 2^30, so as
// a 31-bit integer it reads as negative: arguments are taken unsigned.
TEST_F(TimeTest, KnownInstantRoundTrips) {
  Value t = I(1700000000);
  ASSERT_LT(intOf(t), 0);
  // The fields are seconds, minutes, hour, day, 0-based month (10 is November), year, weekday (2
  // is Tuesday) and 0-based day of the year. Day 317 follows from 304 days through October plus
  // 14, minus 1. Under UTC, localtime and gmtime agree.
  Values parts = {I(20), I(13), I(22), I(14), I(10), I(2023), I(2), I(317)};
  EXPECT_EQ(slots(call("localtime", {t})), parts);
  EXPECT_EQ(slots(call("gmtime", {t})), parts);
  EXPECT_EQ(call("mktime", {I(20), I(13), I(22), I(14), I(10), I(2023)}), t);
  EXPECT_EQ(text(call("ctime", {t})), "Tue Nov 14 22:13:20 2023");
  // ctime's text carries no trailing newline, and a single-digit day is padded with a space, as in
  // "Jan  1".
  EXPECT_EQ(text(call("ctime", {I(0)})), "Thu Jan  1 00:00:00 1970");

  for (const char* name : {"ctime", "localtime", "gmtime"}) EXPECT_EQ(call(name, {NIL}), NIL) << name;
  // A nil field makes mktime give nil.
  EXPECT_EQ(call("mktime", {I(0), I(0), I(0), NIL, I(0), I(2000)}), NIL);
}

TEST_F(TimeTest, LocalTimeFollowsTheZoneAndDaylightSaving) {
  // This POSIX TZ string is one hour east of UTC, with summer time from the last Sunday of March
  // to the last Sunday of October at 3:00. Months here are 0-based, so July is 6. Noon in summer
  // is UTC+2, that is 10:00 UTC.
  useZone("CET-1CEST,M3.5.0,M10.5.0/3");
  Value summer = I(1688205600);  // 2023-07-01 10:00:00 UTC, 12:00 in summer time
  Value winter = I(1704110400);  // 2024-01-01 12:00:00 UTC, 13:00 in winter time
  EXPECT_EQ(call("mktime", {I(0), I(0), I(12), I(1), I(6), I(2023)}), summer);
  EXPECT_EQ(call("mktime", {I(0), I(0), I(13), I(1), I(0), I(2024)}), winter);
  EXPECT_EQ(slots(call("localtime", {summer}))[2], I(12));
  EXPECT_EQ(slots(call("gmtime", {summer}))[2], I(10));
}

TEST_F(TimeTest, TimeReadsBackAsNow) {
  Value t = call("time", {});
  EXPECT_LT(intOf(t), 0) << "past 2004, the 31-bit integer reads as negative";
  // Shifting the raw unsigned value right by one recovers the seconds, with the same 5-second
  // tolerance either way.
  uint32_t seconds = static_cast<uint32_t>(t) >> 1;
  EXPECT_NEAR(double(seconds), double(std::time(nullptr)), 5.0);
}

// ---- machine control and memory ----------------------------------------------------------

TEST_F(SysNativesTest, ExitSetsTheStopCode) {
  // Both natives return nil. They differ only in the stop code they leave: 1 for exit, 2 for
  // exitandkill.
  EXPECT_EQ(call("exit", {}), NIL);
  EXPECT_EQ(vm->stopCode, 1);
  EXPECT_EQ(call("exitandkill", {}), NIL);
  EXPECT_EQ(vm->stopCode, 2);
}

TEST_F(SysNativesTest, MemorystatsDescribesTheCallingContext) {
  Value stack = heapAlloc(KIND_ARRAY, 32, vm);
  ASSERT_TRUE(stack);
  // A second context with a 32-word stack is linked into the instance's chain after the main
  // context. memorystats is then called on it, so the stack figures must come from this context
  // and not the main one.
  auto* other = new ExecContext{vm, stack, -1, vm->mainContext->next};
  vm->mainContext->next = other;  // freed with the instance
  vmPush(other, I(1));
  vmPush(other, I(2));
  vmPush(other, I(3));
  int32_t words = vm->wordCount;
  Value stats = call("memorystats", {}, other);
  // The word count is read before the call, so the first slot must reflect the heap before
  // memorystats allocates its result.
  EXPECT_EQ(slots(stats), (Values{I(words), I(vm->wordsAtCycleStart), I(32), I(3), I(vm->cycleEnded)}));
  EXPECT_EQ(other->sp, 3);
}

TEST_F(SysNativesTest, GcFinishesTheCycle) {
  int32_t live = vm->wordCount;
  for (int i = 0; i < 50; i++) (void)heapAlloc(KIND_ARRAY, 10, vm);  // garbage
  // Finishing the cycle makes the fifty blocks collectable. gc must then return the word count
  // after a full collection, which equals the count taken before they were allocated.
  gcFinishCycle(vm);  // the garbage, born black, is white in the new cycle
  EXPECT_GT(vm->wordCount, live);
  EXPECT_EQ(call("gc", {}), I(live)) << "every garbage block is freed";
  EXPECT_EQ(vm->wordCount, live);
}

// ---- partial application ----------------------------------------------------------------------

TEST_F(SysNativesTest, FixargBuildsTheClosurePair) {
  Value f = I(12), x = str("x");
  // fixarg builds a two-slot block of the function and its argument. A nil argument is accepted,
  // but a nil function gives nil.
  EXPECT_EQ(slots(call("fixarg1", {f, x})), (Values{f, x}));
  EXPECT_EQ(slots(call("fixarg16", {f, NIL})), (Values{f, NIL}));
  EXPECT_EQ(call("fixarg3", {NIL, x}), NIL);
}

// ---- opening a document -----------------------------------------------------------------------

// Children of this process that have ended and not been waited for.
int zombieChildren() {
  // The command name in a stat line is in parentheses and may contain spaces or ')'. Parsing
  // therefore resumes after the last ')', where the state letter and the parent pid follow.
  // Directory entries without a readable stat file fail getline and are skipped.
  int count = 0;
  DIR* proc = opendir("/proc");
  while (dirent* e = readdir(proc)) {
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    char state;
    int ppid;
    if (rest >> state >> ppid && ppid == getpid() && state == 'Z') count++;
  }
  closedir(proc);
  return count;
}

template <typename Pred>
bool waitFor(Pred done) {
  for (int i = 0; i < 500; i++) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class ExecOpenTest : public SysNativesTest {
 protected:
  // The script is made executable and its directory is prepended to PATH, so it is found before
  // any other xdg-open. VELTA_OPEN_LOG tells it where to write. It writes to a .tmp file and
  // renames it, so record never sees a half-written log.
  void SetUp() override {
    char pattern[] = "/tmp/velta-open-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    log_ = dir_ + "/log";
    // A stand-in for xdg-open: records its arguments, standard files and directory.
    std::ofstream script(dir_ + "/xdg-open");
    script << "#!/bin/sh\n"
              "files=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
              "{ printf '%s|' \"$#\" \"$@\"; printf '\\n%s\\n' \"$files\"; pwd; } >\"$VELTA_OPEN_LOG.tmp\"\n"
              "mv \"$VELTA_OPEN_LOG.tmp\" \"$VELTA_OPEN_LOG\"\n";
    script.close();
    chmod((dir_ + "/xdg-open").c_str(), 0755);
    savedPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (dir_ + ":" + savedPath_).c_str(), 1);
    setenv("VELTA_OPEN_LOG", log_.c_str(), 1);
    SysNativesTest::SetUp();
    paths.currentDir = dir_ + "/";
  }
  void TearDown() override {
    setenv("PATH", savedPath_.c_str(), 1);
    unsetenv("VELTA_OPEN_LOG");
    std::remove(log_.c_str());
    std::remove((dir_ + "/xdg-open").c_str());
    rmdir(dir_.c_str());
    SysNativesTest::TearDown();
  }
  // The stand-in's record, once it has run.
  std::string record() {
    // The log is removed after it is read, so the next case waits for a fresh run rather than the
    // previous record.
    if (!waitFor([&] { return access(log_.c_str(), F_OK) == 0; })) return "<not run>";
    std::ifstream in(log_);
    std::stringstream all;
    all << in.rdbuf();
    std::remove(log_.c_str());
    return all.str();
  }

  std::string dir_, log_, savedPath_;
};

// Each path must reach the opener as exactly one argument ("1|" counts them), with standard files
// on /dev/null and paths.currentDir as the working directory. Shell characters stay literal, so no
// pwned file appears. A leading '-' gets "./" in front.
TEST_F(ExecOpenTest, StartsTheOpenerWithOneArgumentAndReapsIt) {
  struct Case {
    std::string path, argument;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"a b;$(touch pwned)*", "a b;$(touch pwned)*"},  // one argument, no shell
      {"-rf x", "./-rf x"},                            // never read as an option
      {"https://example.org/?q=1&r=2", "https://example.org/?q=1&r=2"},
  };
  for (const Case& c : cases) {
    Value path = str(c.path);
    EXPECT_EQ(call("execOpen", {path}), path) << "returns its argument";
    EXPECT_EQ(record(), "1|" + c.argument + "|\n/dev/null\n/dev/null\n/dev/null\n" + dir_ + "\n") << c.path;
  }
  EXPECT_NE(access((dir_ + "/pwned").c_str(), F_OK), 0);
  // Every opener must have been waited for, so none remains a zombie.
  EXPECT_TRUE(waitFor([] { return zombieChildren() == 0; })) << "every opener was waited for";

  EXPECT_EQ(call("execOpen", {NIL}), NIL);
  Value empty = str("");
  EXPECT_EQ(call("execOpen", {empty}), empty);
  // The 300 ms pause gives any wrongly started opener time to write its log before its absence is
  // checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_NE(access(log_.c_str(), F_OK), 0) << "nil and the empty path start nothing";
}

}  // namespace
}  // namespace velta::testing
