// The native registry: run-time lookup, -dump lines, and declaration to the compiler.
#include "runtime/registry.hpp"

#include "compiler/driver.hpp"
#include "compiler/state.hpp"
#include "compiler/types.hpp"
#include "host/machine.hpp"
#include "native_fixture.hpp"

namespace velta::testing {
namespace {

// Two distinct functions, so that a looked-up entry can be told apart by its pointer.
int nativeA(ExecContext*, void*) { return 0; }
int nativeB(ExecContext*, void*) { return 0; }

// Rows give name, type string and function, and for other kinds a kind and a value; type rows have
// no name, and a constructor or field row's value is its index, as the symbol test below shows.
const NativeRow PACKAGE[] = {
    {"ask", "fun[S]S", nativeA},
    {"Ask", "fun[S]I", nativeB},
    {"askl", "fun[S I]S", nativeA},  // shares its function with ask
    {nullptr, "Shape", nullptr, NATIVE_TYPE, mkInt(2)},
    {"Circle", "fun[I]Shape", nullptr, NATIVE_CONSTRUCTOR, mkInt(0)},
    {"Empty", "Shape", nullptr, NATIVE_CONSTRUCTOR0, mkInt(1)},
    {nullptr, "Box", nullptr, NATIVE_TYPE, mkInt(1)},
    {"boxSize", "fun[Box]I", nullptr, NATIVE_FIELD, mkInt(0)},
    {"ASK_MAX", "I", nullptr, NATIVE_CONSTANT, mkInt(16)},
    {"ASK_NONE", "S", nullptr, NATIVE_CONSTANT, NIL},
};
using RegistryTest = VmTest;

TEST_F(RegistryTest, HostFunctionsAreFoundByExactName) {
  // The last argument becomes each entry's userData.
  ASSERT_EQ(registerPackage(vm, PACKAGE, &logger), OK);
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

  // Registering "ask" again, with three arguments, adds a second entry rather than failing.
  const NativeRow later[] = {{"ask", "fun[S S S]S", nativeB}};
  ASSERT_EQ(registerPackage(vm, later, nullptr), OK);
  EXPECT_EQ(nativeLookup("ask", vm->program)->argCount, 3) << "the newest registration is found first";
}

TEST_F(RegistryTest, DumpListsEveryEntry) {
  vm->dump = 1;
  ::testing::internal::CaptureStdout();
  // Each row prints as name;argument count;type, and the type row has an empty name and -1.
  ASSERT_EQ(registerPackage(vm, std::span(PACKAGE).first(4), nullptr), OK);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "ask;1;fun[S]S\nAsk;1;fun[S]I\naskl;2;fun[S I]S\n;-1;Shape\n");
}

using RegistryCompilerTest = CompilingTest;

// A host function's symbol kind is its argument count (ask 1, askl 2) with index -1; constructors
// and fields get negative kinds and take their index from the row's value.
TEST_F(RegistryCompilerTest, EntriesBecomeTypedSymbols) {
  ASSERT_EQ(registerPackage(vm, PACKAGE, nullptr), OK);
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

// ASK_NONE, a nil constant of type S, is accepted above, while an integer under S is refused;
// either refusal returns ERR_SYNTAX and leaves no entry.
TEST_F(RegistryCompilerTest, RefusedEntriesStopRegistration) {
  struct Case {
    NativeRow def;
    const char* message;
  } cases[] = {
      {{"bad", "fun[Nope]S", nativeA},
       "Compiler : unknown type Nope\nCompiler : error in compiling type 'fun[Nope]S' of native 'bad'\n"},
      {{"BAD_CONST", "S", nullptr, NATIVE_CONSTANT, mkInt(3)},
       "Compiler : native constant BAD_CONST should not be of type 'S'\n"},
  };
  for (const Case& c : cases) {
    // Error text piles up across cases, so only what this registration added is compared.
    std::string before = errors.text();
    EXPECT_EQ(registerPackage(vm, std::span(&c.def, 1), nullptr), ERR_SYNTAX);
    EXPECT_EQ(errors.text().substr(before.size()), c.message);
    EXPECT_EQ(nativeLookup(c.def.name, vm->program), nullptr) << "nothing entered after a refusal";
  }
}

// Every row of every package is well formed: a host function's argument count,
// taken from its type string, is the one the compiler reads in that type.
TEST_F(RegistryCompilerTest, EveryPackageRowIsConsistent) {
  // All packages are registered first, so that every function row can be looked up afterwards.
  ASSERT_EQ(registerPackages(vm, nativePackages()), OK);
  for (const NativePackage* package : nativePackages()) {
    for (const NativeRow& row : package->rows) {
      std::string where = std::string(package->name) + ": " + (row.name ? row.name : row.type);
      ASSERT_NE(row.type, nullptr) << where;
      // Rows of other kinds carry no function and no inline form, and only type rows go without a
      // name.
      if (row.kind != NATIVE_FUNCTION) {
        EXPECT_EQ(row.function, nullptr) << where;
        EXPECT_EQ(row.inlined, InlineNative::None) << where;
        EXPECT_EQ(row.name == nullptr, row.kind == NATIVE_TYPE) << where;
        continue;
      }
      ASSERT_NE(row.name, nullptr) << where;
      EXPECT_NE(row.function, nullptr) << where;
      // The type string must parse to a function whose argument side is a tuple; its arity is the
      // count both nativeArity and the registry must give.
      compiler::TypeNode* type = compiler::typeRepr(compiler::typeFromString(state, row.type));
      ASSERT_TRUE(type && type->kind == compiler::TyFun) << where;
      compiler::TypeNode* args = compiler::typeRepr(type->children()[0]);
      ASSERT_EQ(args->kind, compiler::TyTuple) << where;
      EXPECT_EQ(nativeArity(row.type), args->arity) << where;
      EXPECT_EQ(nativeLookup(row.name, vm->program)->argCount, nativeArity(row.type)) << where;
    }
  }
}

// Arguments are counted at the top level of fun[...]: a bracketed or parenthesised group counts
// once, and a type applied to others by juxtaposition, as list tab u0, is one argument; anything
// not a closed fun[...] gives -1, even funny.
TEST(NativeArity, CountsTopLevelArgumentTypes) {
  struct Case {
    const char* type;
    int arity;
  } cases[] = {
      {"fun[]I", 0},
      {"fun[S I]S", 2},
      {"fun [ S I ] S", 2},
      {"fun[list tab u0]tab u0", 1},
      {"fun[fun[u1 u0]u100 u0]fun[u1]u100", 2},
      {"fun[list [S Json] I]Json", 2},
      {"fun[Map(S I) I]I", 2},
      {"I", -1},
      {"funny", -1},
      {"fun[S I", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(nativeArity(c.type), c.arity) << c.type;
}

}  // namespace
}  // namespace velta::testing
