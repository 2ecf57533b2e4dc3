// Loading program images and bytecode files: the tables, the main context's
// stack, the link and statistics lines, the file round trip, and the refusal
// of damaged input without a crash.
#include "runtime/loader.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "image_builder.hpp"
#include "runtime/lzw.hpp"
#include "runtime/interpreter.hpp"
#include "runtime/program.hpp"
#include "runtime/registry.hpp"
#include "vm_fixture.hpp"

namespace velta::testing {
namespace {

// Native registered under the link name "pair" with type fun[u0 u1][u0 u1]. It calls vmMakeTuple
// with 2 and returns 0 for success.
int pairNative(ExecContext* ctx, void*) {
  vmMakeTuple(ctx, 2);
  return 0;
}

const NativeRow NATIVES[] = {{"pair", "fun[u0 u1][u0 u1]", pairNative}};

// The exact refusal text for any in-memory image, which is named '(memory)'.
constexpr char BAD_MEMORY_IMAGE[] = "Interpreter : bad binary format '(memory)'\n";

// Writes w as 4 little-endian bytes at offset at. For example, -1 gives FF FF FF FF and 257 gives
// 01 01 00 00.
void putWord(std::vector<uint8_t>& bytes, size_t at, int32_t w) {
  for (int i = 0; i < 4; i++) bytes[at + size_t(i)] = static_cast<uint8_t>(static_cast<uint32_t>(w) >> (8 * i));
}

// Copies the LZW output into a vector and frees the ByteVector.
std::vector<uint8_t> compressed(const std::vector<uint8_t>& bytes) {
  ByteVector* v = lzw::compress(bytes.data(), bytes.size());
  std::vector<uint8_t> out(v->data, v->data + v->length);
  vecFree(v);
  return out;
}

// main(args) = [args, "hello", pair 1 2], with a global initialised by the boot code.
Image sampleProgram() {
  // main pushes its argument list, string 0, the int 1, and global 0 (set to 2 by boot). It calls
  // link 0 (pair) on the last two, giving [1 2], then builds a 3-tuple.
  Code main(1, 1);
  main(OP_RLOC_B, 0)(OP_STRING_B, 0)(OP_INT_B, 1)(OP_RGLOB_B, 0)(OP_EXECN, 0)(OP_DFTAB_B, 3)(OP_RET);
  // boot stores 2 into global 0, then calls function 0 with its own argument list, so the program
  // result is main's. The last function is the one the loader prepares to run.
  Code boot(1, 1);
  boot(OP_INT_B, 2)(OP_SGLOB_B, 0)(OP_RLOC_B, 0)(OP_INT_B, 0)(OP_EXEC)(OP_RET);
  Image image;
  image.globals = 1;
  image.links = {"pair"};
  image.strings = {"hello"};
  image.functions = {main, boot};
  return image;
}

class LoaderTest : public VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    // The natives are registered before any load, since linking looks them up by name.
    ASSERT_EQ(registerPackage(vm, NATIVES, nullptr), 0);
    char pattern[] = "/tmp/velta_loader_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    // currentDir ends in "/" so that relative file names resolve inside the temporary directory.
    paths.currentDir = dir + "/";
  }
  void TearDown() override {
    VmTest::TearDown();
    std::filesystem::remove_all(dir);
  }

  int load(const std::vector<uint8_t>& bytes) { return loadProgramImage(vm, bytes.data(), bytes.size()); }
  std::string render(Value v) const { return renderValue(vm, v); }
  // Log text with the cycle lines removed by withoutCycleLines, so the comparisons see only loader
  // output.
  std::string log() { return withoutCycleLines(errors.text()); }
  // Pushes the arguments onto the main context and sets argCount. The loader then folds them into
  // one list.
  void pushArguments(std::initializer_list<const char*> args) {
    for (const char* a : args) vmPushCString(a, ctx);
    vm->program->argCount = int(args.size());
  }
  void writeFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }

  std::string dir;
};

// ---- tables and the prepared stack ---------------------------------------------

TEST_F(LoaderTest, ImageWithoutLinksOrStrings) {
  Image image;
  image.functions = {Code(1, 1)};
  image.functions[0](OP_RLOC_B, 0)(OP_RET);
  std::vector<uint8_t> bytes = image.bytes();
  // The layout at this point is the global count word, a link section that is a single 0 byte, and
  // the word -1 in bytes 5 to 8.
  ASSERT_EQ(bytes[4], 0);  // the links section is one 0 byte, -1 follows
  ASSERT_EQ(bytes[5] & bytes[6] & bytes[7] & bytes[8], 0xFF);

  ASSERT_EQ(load(bytes), 0) << log();
  ProgramContext* p = vm->program;
  EXPECT_TRUE(p->linkTable.empty());
  EXPECT_TRUE(p->stringTable.empty());
  ASSERT_EQ(p->functionTable.size(), 1u);
  EXPECT_EQ(blockLength(vm, p->globals), 0u);
  // After loading, slot 0 holds the argument list and slot 1 the index of the function to run
  // (here function 0, the only one).
  ASSERT_EQ(ctx->sp, 1);
  EXPECT_EQ(vmSlot(ctx, 0), NIL);  // no arguments: the empty list
  EXPECT_EQ(vmSlot(ctx, 1), mkInt(0));
  ASSERT_EQ(runInterpreter(ctx), 0);
  EXPECT_EQ(render(vmTop(ctx)), "nil");
}

TEST_F(LoaderTest, ProgramArgumentsBecomeAList) {
  pushArguments({"a", "b", "c"});
  Image image = sampleProgram();
  ASSERT_EQ(load(image.bytes()), 0) << log();
  ASSERT_EQ(ctx->sp, 1);
  // Arguments become nested pairs ending in nil, in push order.
  EXPECT_EQ(render(vmSlot(ctx, 0)), "['a' ['b' ['c' nil]]]");
  EXPECT_EQ(vmSlot(ctx, 1), mkInt(1));  // the boot function
  ASSERT_EQ(runInterpreter(ctx), 0);
  // Running the boot function pops both prepared slots and leaves its result on top.
  EXPECT_EQ(ctx->sp, 0);
  EXPECT_EQ(render(vmTop(ctx)), "[['a' ['b' ['c' nil]]] 'hello' [1 2]]");
}

TEST_F(LoaderTest, LinkAndStatisticsLines) {
  Image image = sampleProgram();
  image.globals = 3;
  image.strings = {"x", "yz"};
  ASSERT_EQ(load(image.bytes()), 0);
  // One link line per native with its index, then the counts, then argc.
  EXPECT_EQ(log(), "link pair (0)\nload 3 globals\nload 1 links\nload 2 strings\nload 2 functions\nargc=0\n");
  const uint8_t* second = vm->program->stringTable[1];
  // String table entries point at a 4-byte little-endian length followed by the bytes: 2, then
  // "yz".
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(second), 6), std::string("\2\0\0\0yz", 6));
}

TEST_F(LoaderTest, UnknownNativeIsALinkError) {
  Image image = sampleProgram();
  image.links = {"pair", "nosuch"};
  EXPECT_EQ(load(image.bytes()), ERR_LINK);
  // Each link is logged in order up to the failing one.
  EXPECT_EQ(log(), "link pair (0)\nlink nosuch (1)\nInterpreter : cannot link with 'nosuch'\n");
}

// Whether function `f`'s call at code offset `site` within its code is a tail call.
bool tailCallAt(const ProgramContext* p, int function, int site) {
  // tailCalls is a bitset of 64-bit words indexed by absolute byte position in the image. That
  // position is the function's offset plus FUNCTION_HEADER_BYTES plus the site. For example,
  // position 70 is bit 6 of word 1.
  uint32_t pos = uint32_t(p->functionTable[size_t(function)].offset) + FUNCTION_HEADER_BYTES + uint32_t(site);
  return (p->tailCalls[pos >> 6] >> (pos & 63)) & 1;
}

TEST_F(LoaderTest, TailCallsAreDecidedPerCallSite) {
  Code f(0, 1);
  std::vector<std::pair<int, bool>> sites;
  // Each call pushes the int 0 and then EXEC. The recorded site is the EXEC itself.
  auto call = [&](bool tail) {
    f(OP_INT_B, 0);
    sites.push_back({f.here(), tail});
    f(OP_EXEC);
  };
  f(OP_NIL);
  int skip = f.jump(OP_ELSE);
  // A call is a tail call when only NOPs and jumps lie between it and a RET. A DROP before the
  // RET, or a jump loop that never reaches a RET, makes it an ordinary call.
  call(true);
  f(OP_RET);
  f.land(skip)(OP_NIL);
  skip = f.jump(OP_ELSE);
  call(true);
  f(OP_NOP)(OP_NOP)(OP_RET);
  f.land(skip)(OP_NIL);
  skip = f.jump(OP_ELSE);
  call(false);
  f(OP_DROP)(OP_NIL)(OP_RET);
  f.land(skip)(OP_NIL);
  skip = f.jump(OP_ELSE);
  call(false);  // an endless loop of jumps after it: no tail call, and the loader ends
  int loop = f.here();
  f.jumpTo(OP_GOTO, loop);
  f.land(skip);
  call(true);  // through two jumps to the same ret as below
  int over = f.jump(OP_GOTO);
  int ret = f.here();
  f(OP_RET);
  f.land(over).jumpTo(OP_GOTO, ret);
  Image image;
  image.functions = {f, bootCode(0, false)};
  ASSERT_EQ(load(image.bytes()), 0) << log();
  for (auto [site, tail] : sites) EXPECT_EQ(tailCallAt(vm->program, 0, site), tail) << "exec at " << site;
}

// ---- bytecode files -------------------------------------------------------------

TEST_F(LoaderTest, WrittenFileLoadsAndRuns) {
  Image image = sampleProgram();
  // The check word is appended after the boot function, as for compiled output.
  image.checkWord = true;  // as the compile driver hands it over
  std::vector<uint8_t> bytes = image.bytes();
  // The missing directories "new/dirs" must be created by the write.
  ASSERT_EQ(writeBytecodeFile(bytes.data(), bytes.size(), "new/dirs/prog.bvl", paths), 0);

  FILE* f = std::fopen((dir + "/new/dirs/prog.bvl").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  uint8_t header[8];
  ASSERT_EQ(std::fread(header, 1, 8, f), 8u);
  std::fclose(f);
  // The file starts with the magic "VLT\0" and a little-endian version word. The compressed image
  // follows.
  EXPECT_EQ(std::vector<uint8_t>(header, header + 8), (std::vector<uint8_t>{'V', 'L', 'T', 0, 0, 1, 0, 0}));

  pushArguments({"z"});
  ASSERT_EQ(loadProgramFile(vm, "new/dirs/prog.bvl"), 0) << log();
  const ByteVector* loaded = vm->program->image.get();
  // the check word stays at the end of the code
  EXPECT_EQ(std::vector<uint8_t>(loaded->data, loaded->data + loaded->length), bytes);
  ASSERT_EQ(runInterpreter(ctx), 0);
  EXPECT_EQ(render(vmTop(ctx)), "[['z' nil] 'hello' [1 2]]");
}

TEST_F(LoaderTest, WriteFailsWhereNoFileCanBeMade) {
  writeFile("plain", {1});
  std::vector<uint8_t> bytes = sampleProgram().bytes();
  // A path through a plain file fails with -1.
  EXPECT_EQ(writeBytecodeFile(bytes.data(), bytes.size(), "plain/prog.bvl", paths), -1);
  // So does a path climbing up through many "..".
  EXPECT_EQ(writeBytecodeFile(bytes.data(), bytes.size(), "../../../../../../../../../../../../prog.bvl", paths), -1);
}

// How a bytecode file is damaged, and which of the two refusal messages it must produce.
struct FileCase {
  const char* name;
  std::function<std::vector<uint8_t>()> contents;  // none: no file at all
  bool unreadable;                                 // "cannot open" rather than "bad format"
};

// Shown by name in test names and failure messages.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

// The 8-byte file header: magic, then the version word at offset 4.
std::vector<uint8_t> header(uint32_t version = BYTECODE_VERSION) {
  std::vector<uint8_t> h = {'V', 'L', 'T', 0, 0, 0, 0, 0};
  putWord(h, 4, int32_t(version));
  return h;
}
// A header followed by the LZW-compressed image.
std::vector<uint8_t> fileOf(std::vector<uint8_t> image, uint32_t version = BYTECODE_VERSION) {
  std::vector<uint8_t> file = header(version), body = compressed(image);
  file.insert(file.end(), body.begin(), body.end());
  return file;
}
// The image bytes with the check word appended.
std::vector<uint8_t> withCheckWord(Image image) {
  image.checkWord = true;
  return image.bytes();
}

// A file shorter than the 8-byte header is reported like a missing file. Any file with a full
// header but an unusable body is a bad format. A file image must carry the check word, and the
// check word alone is not enough. An image whose global count is -1 is refused even with a valid
// check word.
const FileCase FILE_CASES[] = {
    {"Missing", nullptr, true},
    {"SevenBytes",
     [] {
       std::vector<uint8_t> h = header();
       h.resize(7);
       return h;
     },
     true},
    {"HeaderOnly", [] { return header(); }, false},
    {"WrongMagic",
     [] {
       std::vector<uint8_t> f = fileOf(withCheckWord(sampleProgram()));
       f[2] = 'X';
       return f;
     },
     false},
    {"WrongVersion", [] { return fileOf(withCheckWord(sampleProgram()), 257); }, false},
    {"CorruptBody",
     [] {
       std::vector<uint8_t> f = header();
       f.insert(f.end(), 64, 0xFF);
       return f;
     },
     false},
    {"NoCheckWord", [] { return fileOf(sampleProgram().bytes()); }, false},
    {"CheckWordOnly", [] { return fileOf({'V', 'L', 'T', 0}); }, false},
    {"DamagedImage",
     [] {
       std::vector<uint8_t> image = withCheckWord(sampleProgram());
       putWord(image, 0, -1);
       return fileOf(image);
     },
     false},
};

class FileTest : public LoaderTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(FileTest, IsRefusedWithFileNotFound) {
  std::string path = dir + "/prog.bvl";
  if (GetParam().contents) writeFile("prog.bvl", GetParam().contents());
  // The mask is narrowed to LOG_OUTPUT first. The next check expects loadProgramFile to set it to
  // -1, so the refusal is still printed.
  logger.mask = LOG_OUTPUT;
  EXPECT_EQ(loadProgramFile(vm, path), ERR_FILE);
  EXPECT_EQ(logger.mask, -1);  // such failures are always shown
  const char* format = GetParam().unreadable ? "Interpreter : cannot open binary file '%s'\n"
                                             : "Interpreter : bad binary format '%s'\n";
  // Large enough for the message with a temporary directory path.
  char expected[512];
  std::snprintf(expected, sizeof expected, format, path.c_str());
  EXPECT_EQ(log(), expected);
}

INSTANTIATE_TEST_SUITE_P(Files, FileTest, ::testing::ValuesIn(FILE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- damaged images --------------------------------------------------------------

struct DamageCase {
  const char* name;
  std::function<std::vector<uint8_t>()> image;
};

// Shown by name in test names and failure messages.
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

// An image of one function with `code` (nargs 0, nlocals 1) and a boot function.
std::vector<uint8_t> withCode(const std::function<void(Code&)>& code, int globals = 0) {
  // Function 0 holds the given code, and the boot function comes last. The image has one string
  // and one link, so index 1 in either table is unknown.
  Image image;
  image.globals = globals;
  image.strings = {"s"};
  image.links = {"pair"};
  Code f(0, 1);
  code(f);
  image.functions = {f, bootCode(0, false)};
  return image.bytes();
}

// The sample program's bytes with one word replaced.
std::vector<uint8_t> sampleWithWord(std::function<size_t(const Image&)> at, int32_t w) {
  // Replaces one 4-byte word, found by at, in otherwise valid bytes.
  Image image = sampleProgram();
  std::vector<uint8_t> bytes = image.bytes();
  putWord(bytes, at(image), w);
  return bytes;
}
// The function table holds one offset word per function plus a closing -1 word, and ends where the
// code starts.
size_t functionTableAt(const Image& image) { return image.codeStart() - 4 * (image.functions.size() + 1); }

// Image layout, as these cases exercise it: a global count word; NUL-terminated link names closed
// by an empty name; strings as length and bytes closed by length -1; function offsets relative to
// the code, closed by -1; then records of an nargs word, an nlocals word and code. In
// StringLongerThanImage, offset 4+6 skips the global count and "pair\0" plus its closing 0,
// landing on the first string's length.
const DamageCase DAMAGE_CASES[] = {
    {"Empty", [] { return std::vector<uint8_t>{}; }},
    {"ShortGlobalCount", [] { return std::vector<uint8_t>{1, 0}; }},
    {"NegativeGlobalCount", [] { return sampleWithWord([](const Image&) { return 0; }, -1); }},
    {"HugeGlobalCount", [] { return sampleWithWord([](const Image&) { return 0; }, MAX_GLOBALS + 1); }},
    {"UnterminatedLinkName", [] { return std::vector<uint8_t>{0, 0, 0, 0, 'a', 'b'}; }},
    {"NoEndOfLinks", [] { return std::vector<uint8_t>{0, 0, 0, 0, 'a', 0}; }},
    {"StringLongerThanImage", [] { return sampleWithWord([](const Image&) { return 4 + 6; }, 1 << 30); }},
    {"ImageEndsInStrings", [] { return std::vector<uint8_t>{0, 0, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'}; }},
    {"ImageEndsInFunctionTable",
     [] { return std::vector<uint8_t>{0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}; }},
    {"NoFunctions",
     [] { return std::vector<uint8_t>{0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 45}; }},
    {"OffsetPastTheCode", [] { return sampleWithWord(functionTableAt, 1 << 20); }},
    {"OffsetLeavingNoWholeHeader",
     [] {
       Image image = sampleProgram();
       std::vector<uint8_t> bytes = image.bytes();
       // The offset leaves 7 bytes, less than the 8 a record header needs.
       putWord(bytes, functionTableAt(image), int32_t(bytes.size() - image.codeStart() - 7));
       return bytes;
     }},
    {"NargsAboveNlocals", [] { return sampleWithWord([](const Image& i) { return i.codeStart(); }, 2); }},
    {"NegativeNargs", [] { return sampleWithWord([](const Image& i) { return i.codeStart(); }, -1); }},
    {"HugeNlocals", [] { return sampleWithWord([](const Image& i) { return i.codeStart() + 4; }, MAX_LOCALS + 1); }},
    {"OverlappingRecords",  // the second header would be the first one's nlocals and code
     [] {
       Image image;
       Code f(0, 0);
       f(OP_ADD)(OP_ADD)(OP_ADD)(OP_ADD)(OP_RET);
       image.functions = {f, f};
       std::vector<uint8_t> bytes = image.bytes();
       // Function 1 starts 4 bytes into function 0's record, so its nargs word would be function
       // 0's nlocals.
       putWord(bytes, functionTableAt(image) + 4, 4);
       return bytes;
     }},
    {"EmptyFunction",
     [] {
       Image image = sampleProgram();
       image.functions.insert(image.functions.begin(), Code(0, 0));
       return image.bytes();
     }},
    {"InstructionCrossesTheFunctionEnd", [] { return withCode([](Code& c) { c(OP_RET).raw(OP_INT); }); }},
    {"InstructionCrossesTheCodeEnd",
     [] {
       Image image;
       Code boot(1, 1);
       boot(OP_RET).raw(OP_INT_B);
       image.functions = {boot};
       return image.bytes();
     }},
    {"JumpIntoAnInstruction",
     [] { return withCode([](Code& c) { c(OP_GOTO, 6)(OP_INT, 1)(OP_RET); }); }},
    {"JumpIntoTheNextFunction", [] { return withCode([](Code& c) { c(OP_GOTO, 5)(OP_RET); }); }},
    {"ElseToTheFunctionEnd", [] { return withCode([](Code& c) { c(OP_NIL)(OP_ELSE, 5)(OP_RET); }); }},
    {"JumpBeforeTheCode", [] { return withCode([](Code& c) { c(OP_GOTO, -100)(OP_RET); }); }},
    {"JumpFarAway", [] { return withCode([](Code& c) { c(OP_GOTO, 0x7FFFFFFF)(OP_RET); }); }},
    {"FallsOffTheEnd", [] { return withCode([](Code& c) { c(OP_NIL); }); }},
    {"ElseFallsOffTheEnd",
     [] {
       return withCode([](Code& c) {
         int skip = c.jump(OP_GOTO);
         int ret = c.here();
         c(OP_RET).land(skip)(OP_NIL).jumpTo(OP_ELSE, ret);
       });
     }},
    {"ExecnOfUnknownLink", [] { return withCode([](Code& c) { c(OP_EXECN, 1)(OP_RET); }); }},
    {"ExecnOfNegativeLink", [] { return withCode([](Code& c) { c(OP_EXECN, -1)(OP_RET); }); }},
    {"UnknownString", [] { return withCode([](Code& c) { c(OP_STRING_B, 1)(OP_RET); }); }},
    {"UnknownLocal", [] { return withCode([](Code& c) { c(OP_RLOC_B, 1)(OP_RET); }); }},
    {"UnknownLocalStored", [] { return withCode([](Code& c) { c(OP_NIL)(OP_SLOC_B, 1)(OP_NIL)(OP_RET); }); }},
    {"UnknownGlobal", [] { return withCode([](Code& c) { c(OP_RGLOB_B, 2)(OP_RET); }, 2); }},
    {"UnknownGlobalStored", [] { return withCode([](Code& c) { c(OP_NIL)(OP_SGLOB_B, 0)(OP_NIL)(OP_RET); }); }},
};

class DamageTest : public LoaderTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamageTest, IsABadFormat) {
  EXPECT_EQ(load(GetParam().image()), ERR_FILE);
  EXPECT_EQ(log(), BAD_MEMORY_IMAGE);
  // A refused image leaves nothing on the main context's stack.
  EXPECT_EQ(ctx->sp, -1);  // nothing was loaded
}

INSTANTIATE_TEST_SUITE_P(Images, DamageTest, ::testing::ValuesIn(DAMAGE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Shapes that the checks must let through.
const DamageCase ACCEPTED_CASES[] = {
    {"IllegalOpcodesAreLeftToRunTime", [] { return withCode([](Code& c) { c(OP_NOP).raw(0xF0).raw(67); }); }},
    {"UnreachableCodeAfterRet", [] { return withCode([](Code& c) { c(OP_NIL)(OP_RET)(OP_INT_B, 1); }); }},
    {"BackwardJump",
     [] {
       return withCode([](Code& c) {
         int top = c.here();
         c(OP_NIL);
         int out = c.jump(OP_ELSE);
         c.jumpTo(OP_GOTO, top).land(out)(OP_NIL)(OP_RET);
       });
     }},
    {"FunctionsSharingARecord",  // the boot record is left inside main's code, unreachable
     [] { return sampleWithWord([](const Image& i) { return functionTableAt(i) + 4; }, 0); }},
    {"FunctionsOutOfCodeOrder",
     [] {
       Image image = sampleProgram();
       image.functions.insert(image.functions.begin(), image.functions.back());  // two boot functions
       std::vector<uint8_t> bytes = image.bytes();
       size_t table = functionTableAt(image);
       putWord(bytes, table + 4, 0);  // function 1 is the first record now, function 0 the second
       // The first record is the moved boot copy, so function 0's record starts after that copy's
       // 8-byte header and its code.
       putWord(bytes, table, int32_t(8 + image.functions[0].bytes.size()));
       return bytes;
     }},
    {"CheckWordAfterTheBootFunction", [] { return withCheckWord(sampleProgram()); }},
};

class AcceptedTest : public LoaderTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(AcceptedTest, Loads) { EXPECT_EQ(load(GetParam().image()), 0) << log(); }

INSTANTIATE_TEST_SUITE_P(Images, AcceptedTest, ::testing::ValuesIn(ACCEPTED_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Without its check word (bytes after the boot function's ret could go unnoticed).
TEST_F(LoaderTest, EveryTruncatedImageIsRefused) {
  std::vector<uint8_t> bytes = sampleProgram().bytes();
  // Every proper prefix must be refused, including the one cut right after the boot function's
  // RET. Only the full image loads.
  for (size_t n = 0; n < bytes.size(); n++) {
    std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + long(n));
    EXPECT_EQ(load(prefix), ERR_FILE) << n << " bytes";
  }
  EXPECT_EQ(load(bytes), 0);
}

// Random damage to a program with jumps, calls, natives and strings: loading
// refuses or accepts, and an accepted program runs (capped) to some end.
TEST_F(LoaderTest, RandomDamageNeverCrashes) {
  // Function 0 takes n: it calls pair on n and the string, stores the result in local 1, calls
  // itself with n-1 and adds n. It returns 0 when the ELSE takes the branch on n.
  Code loop(1, 3);  // sums n ... 1 through calls of main and natives
  loop(OP_RLOC_B, 0);
  int done = loop.jump(OP_ELSE);
  loop(OP_RLOC_B, 0)(OP_STRING_B, 0)(OP_EXECN, 0)(OP_SLOC_B, 1)(OP_RLOC_B, 0)(OP_INT_B, 1)(OP_SUB)(OP_INT_B, 0);
  loop(OP_EXEC)(OP_RLOC_B, 0)(OP_ADD)(OP_RET);
  loop.land(done)(OP_INT_B, 0)(OP_RET);
  Code boot(1, 2);
  // boot calls function 0 with 20, then stores the result in global 0 and reads it back.
  boot(OP_INT_B, 20)(OP_INT_B, 0)(OP_EXEC)(OP_SGLOB_B, 0)(OP_RGLOB_B, 0)(OP_RET);
  Image image;
  image.globals = 1;
  image.links = {"pair"};
  image.strings = {"text"};
  image.functions = {loop, boot};
  image.checkWord = true;
  const std::vector<uint8_t> original = image.bytes();

  // A fixed seed makes every round the same on each run.
  std::mt19937 random(12345);
  int loaded = 0;
  for (int round = 0; round < 3000; round++) {
    std::vector<uint8_t> bytes = original;
    int changes = 1 + int(random() % 3);
    // One to three random bytes are overwritten. In about one round in eight the image is also cut
    // short.
    for (int i = 0; i < changes; i++) bytes[random() % bytes.size()] = uint8_t(random());
    if (random() % 8 == 0) bytes.resize(random() % bytes.size());

    Logger quiet;
    quiet.enabled = 0;
    // Each round gets a fresh VM with logging disabled, so damage from one round cannot reach the
    // next.
    VmInstance* fresh = vmCreate(&paths, &quiet);
    ASSERT_NE(fresh, nullptr);
    ASSERT_EQ(registerPackage(fresh, NATIVES, nullptr), 0);
    int rc = loadProgramImage(fresh, bytes.data(), bytes.size());
    EXPECT_TRUE(rc == OK || rc == ERR_FILE || rc == ERR_LINK) << rc;
    if (rc == OK) {
      loaded++;
      // The run is capped at 100000 via the second argument. Any end from ERR_RETURN up to 0 is
      // accepted.
      rc = runInterpreter(fresh->mainContext, 100000);
      EXPECT_LE(rc, 0);
      EXPECT_GE(rc, ERR_RETURN);
    }
    vmFree(fresh);
  }
  // Over 100 of the 3000 damaged images must load, so the interpreter is exercised on damaged code
  // too.
  EXPECT_GT(loaded, 100);  // the damage reaches the interpreter too
}

}  // namespace
}  // namespace velta::testing
