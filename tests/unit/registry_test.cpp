// The native registry: run-time lookup, -dump lines, and declaration to the compiler.
#include "runtime/registry.hpp"

#include "compiler/driver.hpp"
#include "compiler/state.hpp"
#include "native_fixture.hpp"

namespace velta::testing {
namespace {

int nativeA(ExecContext*, void*) { return 0; }
int nativeB(ExecContext*, void*) { return 0; }

const NativeDef PACKAGE[] = {
    {"ask", nativeA, 0, 1, "fun[S]S"},
    {"Ask", nativeB, 0, 1, "fun[S]I"},
    {"askl", nativeA, 0, 2, "fun[S I]S"},  // shares its function with ask
    {nullptr, nullptr, mkInt(2), NATIVE_TYPE, "Shape"},
    {"Circle", nullptr, mkInt(0), NATIVE_CONSTRUCTOR, "fun[I]Shape"},
    {"Empty", nullptr, mkInt(1), NATIVE_CONSTRUCTOR0, "Shape"},
    {nullptr, nullptr, mkInt(1), NATIVE_TYPE, "Box"},
    {"boxSize", nullptr, mkInt(0), NATIVE_FIELD, "fun[Box]I"},
    {"ASK_MAX", nullptr, mkInt(16), NATIVE_CONSTANT, "I"},
    {"ASK_NONE", nullptr, NIL, NATIVE_CONSTANT, "S"},
};
constexpr int COUNT = sizeof PACKAGE / sizeof PACKAGE[0];

using RegistryTest = VmTest;

TEST_F(RegistryTest, HostFunctionsAreFoundByExactName) {
  ASSERT_EQ(registerPackage(vm, PACKAGE, COUNT, &logger), OK);
  NativeEntry* a = nativeLookup("ask", vm->program);
  NativeEntry* b = nativeLookup("Ask", vm->program);
  NativeEntry* l = nativeLookup("askl", vm->program);
  ASSERT_TRUE(a && b && l);
  EXPECT_EQ(a->function, nativeA);
  EXPECT_EQ(b->function, nativeB) << "names differing in case are different natives";
  EXPECT_EQ(l->function, nativeA);
  EXPECT_EQ(l->argCount, 2);
  EXPECT_EQ(a->userData, &logger);
  EXPECT_EQ(nativeLookup("Circle", vm->program), nullptr) << "only host functions are linked";
  EXPECT_EQ(nativeLookup("as", vm->program), nullptr);

  const NativeDef later[] = {{"ask", nativeB, 0, 3, "fun[S S S]S"}};
  ASSERT_EQ(registerPackage(vm, later, 1, nullptr), OK);
  EXPECT_EQ(nativeLookup("ask", vm->program)->argCount, 3) << "the newest registration is found first";
}

TEST_F(RegistryTest, DumpListsEveryEntry) {
  vm->dump = 1;
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(registerPackage(vm, PACKAGE, 4, nullptr), OK);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "ask;1;fun[S]S\nAsk;1;fun[S]I\naskl;2;fun[S I]S\n;-1;Shape\n");
}

using RegistryCompilerTest = CompilingTest;

TEST_F(RegistryCompilerTest, EntriesBecomeTypedSymbols) {
  ASSERT_EQ(registerPackage(vm, PACKAGE, COUNT, nullptr), OK);
  struct Case {
    const char* name;
    int kind;
    int index;
  } cases[] = {{"ask", 1, -1}, {"askl", 2, -1}, {"Circle", -4, 0}, {"Empty", -5, 1}, {"boxSize", -3, 0}};
  for (const Case& c : cases) {
    compiler::GlobalSymbol* s = compiler::findSymbol(state, c.name);
    ASSERT_NE(s, nullptr) << c.name;
    EXPECT_EQ(s->kind, c.kind) << c.name;
    EXPECT_EQ(s->index, c.index) << c.name;
  }
  compiler::TypeNode* shape = compiler::findType(state, "Shape");
  ASSERT_NE(shape, nullptr);
  EXPECT_EQ(compiler::declInfo(shape).count, 2);
  EXPECT_EQ(compiler::findSymbol(state, "Circle")->auxType, shape);
  EXPECT_EQ(compiler::findSymbol(state, "Empty")->auxType, shape);
  EXPECT_EQ(compiler::findSymbol(state, "boxSize")->auxType, compiler::findType(state, "Box"));
  EXPECT_EQ(compiler::findSymbol(state, "ASK_MAX")->aux, mkInt(16));
  EXPECT_EQ(compiler::findSymbol(state, "ask")->native, nativeA);
}

TEST_F(RegistryCompilerTest, RefusedEntriesStopRegistration) {
  struct Case {
    NativeDef def;
    const char* message;
  } cases[] = {
      {{"bad", nativeA, 0, 1, "fun[Nope]S"},
       "Compiler : unknown type Nope\nCompiler : error in compiling type 'fun[Nope]S' of native 'bad'\n"},
      {{"BAD_CONST", nullptr, mkInt(3), NATIVE_CONSTANT, "S"},
       "Compiler : native constant BAD_CONST should not be of type 'S'\n"},
  };
  for (const Case& c : cases) {
    std::string before = errors.text();
    EXPECT_EQ(registerPackage(vm, &c.def, 1, nullptr), ERR_SYNTAX);
    EXPECT_EQ(errors.text().substr(before.size()), c.message);
    EXPECT_EQ(nativeLookup(c.def.name, vm->program), nullptr) << "nothing entered after a refusal";
  }
}

}  // namespace
}  // namespace velta::testing
