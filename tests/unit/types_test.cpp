// Type terms: reading and printing, unification, the generality check,
// instantiation, weakening and the type stack.
#include "compiler/types.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "compiler/lexer.hpp"
#include "compiler/state.hpp"
#include "vm_fixture.hpp"

namespace velta::compiler {
namespace {

// The type code needs no heap: a bare instance carries the logger.
class TypesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logger.mask = -1;
    logger.errorFile = errors.file();
    vm.logger = &logger;
    state.vm = &vm;
    ASSERT_EQ(initBuiltinTypes(&state), OK);
    // A declared type with two parameters, as a type declaration makes it.
    typeStackPush(&state, newType(&state, TyVar, 0));
    typeStackPush(&state, newType(&state, TyVar, 0));
    pair = declareType(&state, "pair", 2);
    ASSERT_EQ(takeLog(), "");
  }

  // The compiler's messages since the previous call.
  std::string takeLog() {
    std::string all = errors.text();
    std::string fresh = all.substr(seen);
    seen = all.size();
    return fresh;
  }

  TypeNode* read(const char* text) { return typeFromString(&state, text); }

  // parseType with explicit flags and scope.
  TypeNode* readWith(const char* text, int noPoly, int inArgs, ScopeEntry** scope) {
    Lexer* lexer = lexerOpenText(text, &logger);
    TypeNode* t = parseType(&state, lexer, noPoly, scope, inArgs);
    lexerClose(lexer);
    return t;
  }

  std::string show(TypeNode* t) {
    ByteVector* vec = vecNew();
    TypeNames names;
    int top = state.typeStack.top;
    typeToText(&state, vec, t, 0, names);
    EXPECT_EQ(state.typeStack.top, top) << "the printer pops what it pushes";
    std::string s(reinterpret_cast<char*>(vec->data), size_t(vec->length));
    vecFree(vec);
    return s;
  }

  // Every node reachable from t (through links and children) has no mark.
  static bool marksClear(TypeNode* t) {
    std::set<TypeNode*> seen;
    std::vector<TypeNode*> todo{t};
    while (!todo.empty()) {
      TypeNode* n = todo.back();
      todo.pop_back();
      if (!seen.insert(n).second) continue;
      if (n->mark) return false;
      if (n->link) todo.push_back(n->link);
      for (int i = 0; i < n->arity; i++) todo.push_back(n->children()[i]);
    }
    return true;
  }

  // The two argument types of a `fun[A B]I`, so that both sides of a case can
  // share variables.
  static TypeNode* arg(TypeNode* fun, int i) { return typeRepr(typeRepr(fun)->children()[0])->children()[i]; }

  velta::testing::CapturedFile errors;
  Logger logger;
  VmInstance vm;
  CompilerState state;
  TypeNode* pair = nullptr;
  size_t seen = 0;
};

TEST_F(TypesTest, ReadAndPrintBack) {
  struct Case {
    const char* text;
    const char* printed;  // empty when refused
    const char* message;
  };
  const Case cases[] = {
      {"I", "I", ""},
      {"fun[S I I]S", "fun [S I I] S", ""},
      {"fun [S I] S", "fun [S I] S", ""},
      {"fun[ S I ]S", "fun [S I] S", ""},
      {"fun[]I", "fun [] I", ""},
      {"fun[list[u0 u1]u0]u1", "fun [list [u0 u1] u0] u1", ""},
      {"fun[Json]list[S S]", "", "Compiler : unknown type Json\n"},
      {"fun[tab F]list[S S]", "fun [tab F] list [S S]", ""},
      {"fun[u1 w0]u1", "fun [u0 w1] u0", ""},
      {"fun[w0]w0", "fun [w0] w0", ""},
      {"fun[_]_", "fun [w0] w1", ""},
      {"fun[u]u", "fun [u0] u0", ""},
      {"w", "w0", ""},
      {"fun[u100 u7]u100", "fun [u0 u1] u0", ""},
      // A function type nested in an argument part shares its variables with
      // the enclosing one; a top-level or result one scopes its own.
      {"fun[fun[u0]u100 u0]fun[]u100", "fun [fun [u0] u1 u0] fun [] u1", ""},
      {"fun[fun[u0]I]u0", "fun [fun [u0] I] u0", ""},
      {"[fun[u0]u0 fun[u0]u0]", "[fun [u0] u0 fun [u1] u1]", ""},
      {"[fun[u0]I u0]", "", "Compiler : cannot accept linked variable u0 here\n"},
      {"fun[I]fun[u0]u0", "fun [I] fun [u0] u0", ""},
      {"fun[fun u0 u1 u0]u1", "fun [fun u0 u1 u0] u1", ""},
      {"pair(I list S)", "pair(I list S)", ""},
      {"fun[pair(u0 u1)]pair(u1 u0)", "fun [pair(u0 u1)] pair(u1 u0)", ""},
      // Refused.
      {"fun[u0]u1", "", "Compiler : cannot accept linked variable u1 here\n"},
      {"[u0]", "", "Compiler : cannot accept linked variable u0 here\n"},
      {"u3", "", "Compiler : cannot accept linked variable u3 here\n"},
      {"listu0", "", "Compiler : unknown type listu0\n"},
      {"fun[S", "", "Compiler : uncomplete type reaches EOF\n"},
      {"fun[I]", "", "Compiler : uncomplete type reaches EOF\n"},
      {"", "", "Compiler : uncomplete type reaches EOF\n"},
      {"list", "", "Compiler : uncomplete type reaches EOF\n"},
      {"]", "", "Compiler : unknown token ]\n"},
      {"fun(I)I", "", "Compiler : unknown token (\n"},
      {"3abc", "", "Compiler : unknown token 3abc\n"},
      {"pair", "", "Parser : '(' expected (found EOF)\n"},
      {"pair I S", "", "Parser : '(' expected (found 'I')\n"},
      {"pair(I S", "", "Parser : ')' expected (found EOF)\n"},
      {"pair(I)", "", "Compiler : unknown token )\n"},
      {"pair(I S I)", "", "Parser : ')' expected (found 'I')\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int top = state.typeStack.top;
    TypeNode* t = read(c.text);
    EXPECT_EQ(t ? show(t) : "", c.printed);
    EXPECT_EQ(takeLog(), c.message);
    EXPECT_EQ(state.typeStack.top, top);
  }
}

TEST_F(TypesTest, ReadingSharesNodes) {
  // The list constructor's variable is one node in the argument and the result.
  TypeNode* cons = read("fun[u0 list u0]list u0");
  ASSERT_EQ(cons->kind, TyFun);
  TypeNode* args = cons->children()[0];
  ASSERT_EQ(args->kind, TyTuple);
  ASSERT_EQ(args->arity, 2);
  EXPECT_EQ(args->children()[0]->kind, TyVar);
  EXPECT_EQ(args->children()[1]->kind, TyList);
  EXPECT_EQ(args->children()[1]->children()[0], args->children()[0]);
  EXPECT_EQ(cons->children()[1]->children()[0], args->children()[0]);
  // Declarations without parameters are used themselves; instances with
  // parameters are new nodes tied to their declaration.
  EXPECT_EQ(read("I"), state.typeI);
  TypeNode* p = read("pair(I S)");
  ASSERT_NE(p, pair);
  EXPECT_EQ(declOf(p), pair);
  EXPECT_EQ(p->children()[0], state.typeI);
  EXPECT_EQ(p->children()[1], state.typeS);
}

TEST_F(TypesTest, FlagsAndScope) {
  ScopeEntry* scope = nullptr;
  // Polymorphism forbidden: reported before the argument-part rule.
  EXPECT_EQ(readWith("u0", 1, 1, &scope), nullptr);
  EXPECT_EQ(readWith("u0", 1, 0, &scope), nullptr);
  EXPECT_EQ(takeLog(),
            "Compiler : polymorphism (u0) not accepted here\n"
            "Compiler : polymorphism (u0) not accepted here\n");
  EXPECT_EQ(scope, nullptr);
  // Weak variables are accepted anywhere and bound; `_` is never bound.
  TypeNode* w = readWith("list w2", 1, 0, &scope);
  ASSERT_NE(w, nullptr);
  ASSERT_NE(scope, nullptr);
  EXPECT_STREQ(scope->name, "w2");
  EXPECT_EQ(readWith("w2", 1, 0, &scope), w->children()[0]);
  EXPECT_NE(readWith("_", 1, 0, &scope), nullptr);
  EXPECT_STREQ(scope->name, "w2");
  // A name in scope (a declaration's parameter) wins over everything, even a
  // declared type of the same name.
  TypeNode* param = newType(&state, TyVar, 0);
  ScopeEntry entry{"I", -1, param, scope};
  ScopeEntry* params = &entry;
  TypeNode* t = readWith("fun[I]I", 1, 0, &params);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->children()[1], param);
  // In an argument part, new polymorphic variables stay in the caller's scope.
  ScopeEntry* args = nullptr;
  TypeNode* a = readWith("u5", 0, 1, &args);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(readWith("u5", 0, 0, &args), a);
  EXPECT_EQ(takeLog(), "");
}

TEST_F(TypesTest, DeclaredTypes) {
  // declareType takes its parameters from the type stack, deepest first.
  TypeNode* a = newType(&state, TyVar, 0);
  TypeNode* b = newType(&state, TyVar, 0);
  typeStackPush(&state, a);
  typeStackPush(&state, b);
  TypeNode* d = declareType(&state, "two", 2);
  EXPECT_EQ(state.typeStack.top, -1);
  ASSERT_EQ(d->arity, 2);
  EXPECT_EQ(d->children()[0], a);
  EXPECT_EQ(d->children()[1], b);
  EXPECT_EQ(declOf(d), d);
  EXPECT_EQ(findType(&state, "two"), d);
  EXPECT_EQ(findType(&state, "three"), nullptr);
  // The name is copied: the caller's text may be a token that goes away.
  char name[] = "T";
  TypeNode* first = declareType(&state, name, 0);
  name[0] = 'X';
  EXPECT_EQ(findType(&state, "T"), first);
  // The newest declaration of a name wins; two declarations of the same name
  // are different types.
  TypeNode* second = declareType(&state, "T", 0);
  EXPECT_EQ(findType(&state, "T"), second);
  EXPECT_EQ(read("T"), second);
  EXPECT_EQ(unify(&state, first, second), ERR_TYPE);
  EXPECT_EQ(takeLog(), "Compiler : T cannot be unified with T\n");
}

TEST_F(TypesTest, Unify) {
  // Each case unifies the two argument types of a function type (so that
  // they can share variables), then prints the argument tuple.
  struct Case {
    const char* text;
    int result;
    const char* after;
    const char* message;
  };
  const Case cases[] = {
      {"fun[I I]I", OK, "[I I]", ""},
      {"fun[u0 I]I", OK, "[I I]", ""},
      {"fun[I u0]I", OK, "[I I]", ""},
      {"fun[list u0 list S]I", OK, "[list S list S]", ""},
      {"fun[u0 u1]I", OK, "[u0 u0]", ""},
      // No occurs check: a variable unified with a structure holding it.
      {"fun[u0 list u0]I", OK, "[list r0 list r0]", ""},
      {"fun[u0 list [u0 I]]I", OK, "[list [r1 I] list [r1 I]]", ""},
      {"fun[list I list S]I", ERR_TYPE, "[list I list S]", "Compiler : I cannot be unified with S\n"},
      {"fun[tab I list I]I", ERR_TYPE, "[tab I list I]", "Compiler : tab I cannot be unified with list I\n"},
      {"fun[[I S] [I S I]]I", ERR_TYPE, "[[I S] [I S I]]", "Compiler : [I S] cannot be unified with [I S I]\n"},
      {"fun[pair(I S) pair(I I)]I", ERR_TYPE, "[pair(I S) pair(I I)]", "Compiler : S cannot be unified with I\n"},
      // A failing child undoes this level's link but keeps what earlier
      // children bound (here u0 := I).
      {"fun[fun[I]S fun[u0]u0]I", ERR_TYPE, "[fun [I] S fun [I] I]", "Compiler : S cannot be unified with I\n"},
      // Messages show representatives.
      {"fun[[u0 u0] [F I]]I", ERR_TYPE, "[[F F] [F I]]", "Compiler : F cannot be unified with I\n"},
      // Weak variables: whatever a weak variable is bound to becomes weak; a
      // polymorphic variable gives way to a weak one.
      {"fun[w0 list u0]I", OK, "[list w0 list w0]", ""},
      {"fun[list u0 w0]I", OK, "[list w0 list w0]", ""},
      {"fun[u0 w0]I", OK, "[w0 w0]", ""},
      {"fun[w0 u0]I", OK, "[w0 w0]", ""},
      {"fun[w0 fun[u0]u0]I", OK, "[fun [w0] w0 fun [w0] w0]", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TypeNode* f = read(c.text);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(unify(&state, arg(f, 0), arg(f, 1)), c.result);
    EXPECT_EQ(takeLog(), c.message);
    EXPECT_EQ(show(f->children()[0]), c.after);
    EXPECT_TRUE(marksClear(f));
  }
}

TEST_F(TypesTest, UnifyWeakensAndLinksTheRightWay) {
  // The polymorphic variable is the one that takes the link, so the weak one
  // stays the representative.
  TypeNode* f = read("fun[u0 w0]I");
  TypeNode* u = arg(f, 0);
  TypeNode* w = arg(f, 1);
  ASSERT_EQ(unify(&state, w, u), OK);
  EXPECT_EQ(typeRepr(u), w);
  EXPECT_EQ(w->link, nullptr);
  // Weakening reaches through links and into cycles, and terminates.
  TypeNode* g = read("fun[u0 list [u0 u1] w0]I");
  ASSERT_EQ(unify(&state, arg(g, 0), arg(g, 1)), OK);
  ASSERT_EQ(unify(&state, arg(g, 2), arg(g, 0)), OK);
  EXPECT_EQ(show(g->children()[0]), "[list [r1 w0] list [r1 w0] list [r1 w0]]");
  EXPECT_TRUE(marksClear(g));
  EXPECT_EQ(takeLog(), "");
}

TEST_F(TypesTest, CyclicTermsUnifyAndFail) {
  // Two cyclic terms of the same shape unify without looping.
  TypeNode* f = read("fun[u0 list u0 u1 list u1]I");
  ASSERT_EQ(unify(&state, arg(f, 0), arg(f, 1)), OK);
  ASSERT_EQ(unify(&state, arg(f, 2), arg(f, 3)), OK);
  EXPECT_EQ(unify(&state, arg(f, 0), arg(f, 2)), OK);
  EXPECT_EQ(typeRepr(arg(f, 0)), typeRepr(arg(f, 2)));
  EXPECT_EQ(show(arg(f, 0)), "list r0");
  // A cyclic term against a finite one fails at the bottom of the finite one.
  TypeNode* g = read("fun[u0 list u0 list list I]I");
  ASSERT_EQ(unify(&state, arg(g, 0), arg(g, 1)), OK);
  EXPECT_EQ(unify(&state, arg(g, 0), arg(g, 2)), ERR_TYPE);
  EXPECT_EQ(takeLog(), "Compiler : list r0 cannot be unified with I\n");
  EXPECT_EQ(show(arg(g, 2)), "list list I");
}

TEST_F(TypesTest, ReportAndApply) {
  EXPECT_EQ(unifyReport(&state, state.typeI, state.typeS), ERR_TYPE);
  EXPECT_EQ(takeLog(),
            "Compiler : S cannot be unified with I\n"
            "Compiler :\n S\ndoes not match with\n I\n");

  // `::` applied to [I list I] gives list I; to [I list S] it fails, leaving
  // the binding made before the failure.
  TypeNode* ok = read("fun[I list I]I")->children()[0];
  TypeNode* result = unifyApply(&state, ok, instantiate(&state, state.typeCons));
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(show(result), "list I");
  TypeNode* bad = read("fun[I list S]I")->children()[0];
  EXPECT_EQ(unifyApply(&state, bad, instantiate(&state, state.typeCons)), nullptr);
  EXPECT_EQ(takeLog(),
            "Compiler : S cannot be unified with I\n"
            "Compiler :\n [I list S]\ndoes not match with\n [I list I]\n");

  // `call`: a variable in argument place stands for a tuple of any arity.
  TypeNode* call = read("fun[fun[I S]F [I S]]I")->children()[0];
  result = unifyApply(&state, call, instantiate(&state, state.typeCall));
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(show(result), "F");

  // A function type still unknown becomes one; anything else is refused.
  TypeNode* unknown = newType(&state, TyVar, 0);
  result = unifyApply(&state, read("fun[I]I")->children()[0], unknown);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(show(unknown), "fun [I] u0");
  EXPECT_EQ(takeLog(), "");
  EXPECT_EQ(unifyApply(&state, read("fun[I]I")->children()[0], state.typeI), nullptr);
  EXPECT_EQ(takeLog(),
            "Compiler : I cannot be unified with fun u0 u1\n"
            "Compiler :\n [I]\ndoes not match with\n I\n");
}

TEST_F(TypesTest, GeneralityAgainstPrototype) {
  struct Case {
    const char* prototype;
    const char* definition;
    int result;
    const char* message;
  };
  const Case cases[] = {
      {"fun[I I]I", "fun[u0 u0]u0", OK, ""},
      {"fun[u1 u1]u1", "fun[u0 u0]u0", OK, ""},
      {"fun[list u0]I", "fun[u0]I", OK, ""},
      {"fun[u0 u1]u0", "fun[u0 u1]u0", OK, ""},
      {"fun[u1 u2]u1", "fun[u0 u0]u0", ERR_TYPE,
       "Compiler : u* already unified\n"
       "Compiler :\n fun [u0 u0] u0\ndoes not match with or is smaller than\n fun [u0 u1] u0\n"},
      {"fun[I u1]I", "fun[u0 u0]u0", ERR_TYPE,
       "Compiler : I is smaller than u0\n"
       "Compiler :\n fun [I I] I\ndoes not match with or is smaller than\n fun [I u0] I\n"},
      {"fun[u0]u0", "fun[I]I", ERR_TYPE,
       "Compiler : I is smaller than u0\n"
       "Compiler :\n fun [I] I\ndoes not match with or is smaller than\n fun [u0] u0\n"},
      {"fun[u0]I", "fun[w0]I", ERR_TYPE,
       "Compiler : w0 is smaller than u0\n"
       "Compiler :\n fun [w0] I\ndoes not match with or is smaller than\n fun [u0] I\n"},
      {"fun[I]I", "fun[S]I", ERR_TYPE,
       "Compiler : S cannot be unified with I\n"
       "Compiler :\n fun [S] I\ndoes not match with or is smaller than\n fun [I] I\n"},
      {"fun[I]I", "fun[I I]I", ERR_TYPE,
       "Compiler : [I I] cannot be unified with [I]\n"
       "Compiler :\n fun [I I] I\ndoes not match with or is smaller than\n fun [I] I\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.prototype) + " / " + c.definition);
    TypeNode* proto = read(c.prototype);
    TypeNode* def = read(c.definition);
    EXPECT_EQ(unifyGeneral(&state, proto, def), c.result);
    EXPECT_EQ(takeLog(), c.message);
    EXPECT_TRUE(marksClear(proto));
  }
}

TEST_F(TypesTest, GeneralityWithVariablesJoinedByInference) {
  // A definition `f a b` whose body joined a and b has the type fun[u0 u0]u0
  // whichever of the two took the link; it satisfies fun[u1 u1]u1 and not
  // fun[u1 u2]u1 in both cases.
  for (int direction = 0; direction < 2; direction++) {
    SCOPED_TRACE(direction);
    for (const char* proto : {"fun[u1 u1]u1", "fun[u1 u2]u1"}) {
      TypeNode* def = read("fun[u0 u1]u0");
      TypeNode* a = arg(def, 0);
      TypeNode* b = arg(def, 1);
      ASSERT_EQ(direction ? unify(&state, a, b) : unify(&state, b, a), OK);
      bool same = std::string(proto) == "fun[u1 u1]u1";
      EXPECT_EQ(unifyGeneral(&state, read(proto), def), same ? OK : ERR_TYPE) << proto;
      takeLog();
    }
  }
}

TEST_F(TypesTest, Instantiate) {
  // Nothing polymorphic: the type itself.
  EXPECT_EQ(instantiate(&state, state.typeMain), state.typeMain);
  TypeNode* weakOnly = read("fun[w0]w0");
  EXPECT_EQ(instantiate(&state, weakOnly), weakOnly);
  EXPECT_TRUE(marksClear(weakOnly));

  // A copy with a fresh variable, shared where the original shares it.
  TypeNode* copy = instantiate(&state, state.typeCons);
  ASSERT_NE(copy, state.typeCons);
  EXPECT_TRUE(marksClear(state.typeCons));
  EXPECT_EQ(show(copy), "fun [u0 list u0] list u0");
  TypeNode* v = copy->children()[0]->children()[0];
  EXPECT_NE(v, state.typeCons->children()[0]->children()[0]);
  EXPECT_EQ(copy->children()[1]->children()[0], v);
  ASSERT_EQ(unify(&state, v, state.typeI), OK);
  EXPECT_EQ(show(copy), "fun [I list I] list I");
  EXPECT_EQ(show(state.typeCons), "fun [u0 list u0] list u0");

  // Weak variables are shared by every copy: binding one use fixes all.
  TypeNode* t = read("fun[u0 w0]w0");
  TypeNode* use1 = instantiate(&state, t);
  TypeNode* use2 = instantiate(&state, t);
  ASSERT_NE(use1, use2);
  ASSERT_EQ(unify(&state, use1->children()[1], state.typeS), OK);
  EXPECT_EQ(show(use2), "fun [u0 S] S");
  EXPECT_EQ(show(t), "fun [u0 S] S");

  // Cycles are copied as cycles (u1 keeps the type polymorphic: u0 is bound).
  TypeNode* c = read("fun[u0 list u0 u1]u1");
  ASSERT_EQ(unify(&state, arg(c, 0), arg(c, 1)), OK);
  TypeNode* cc = instantiate(&state, c);
  EXPECT_TRUE(marksClear(c));
  EXPECT_EQ(show(cc), "fun [list r0 list r0 u0] u0");
  TypeNode* list = typeRepr(arg(cc, 0));
  EXPECT_NE(list, typeRepr(arg(c, 0)));
  EXPECT_EQ(typeRepr(list->children()[0]), list);

  // A declaration with parameters is copied as an instance of itself.
  TypeNode* inst = instantiate(&state, pair);
  ASSERT_NE(inst, pair);
  EXPECT_EQ(declOf(inst), pair);
  EXPECT_EQ(unify(&state, inst, read("pair(I S)")), OK);
  EXPECT_EQ(show(inst), "pair(I S)");
  EXPECT_EQ(show(pair), "pair(u0 u1)");
  EXPECT_EQ(takeLog(), "");
}

TEST_F(TypesTest, Weaken) {
  TypeNode* t = read("fun[u0 list u1]u0");
  weaken(t);
  EXPECT_EQ(show(t), "fun [w0 list w1] w0");
  EXPECT_TRUE(marksClear(t));
  TypeNode* c = read("fun[u0 list [u0 u1]]I");
  ASSERT_EQ(unify(&state, arg(c, 0), arg(c, 1)), OK);
  weaken(c);
  EXPECT_EQ(show(c), "fun [list [r1 w0] list [r1 w0]] I");
  EXPECT_TRUE(marksClear(c));
}

TEST_F(TypesTest, TypeStackGrowsAndPopsInOrder) {
  std::vector<TypeNode*> pushed;
  for (int i = 0; i < 300; i++) {
    pushed.push_back(newType(&state, TyWeak, 0));
    typeStackPush(&state, pushed.back());
  }
  EXPECT_EQ(state.typeStack.top, 299);
  EXPECT_GT(state.typeStack.capacity, 300);
  TypeNode* tuple = typeStackPopTuple(&state, 300);
  EXPECT_EQ(state.typeStack.top, -1);
  ASSERT_EQ(tuple->arity, 300);
  for (int i = 0; i < 300; i++) ASSERT_EQ(tuple->children()[i], pushed[i]) << i;
  EXPECT_EQ(typeStackPopTuple(&state, 0)->arity, 0);
}

TEST_F(TypesTest, BuiltinTypes) {
  EXPECT_EQ(state.typeI, findType(&state, "I"));
  EXPECT_EQ(state.typeS, findType(&state, "S"));
  EXPECT_EQ(state.typeF, findType(&state, "F"));
  EXPECT_EQ(show(state.typeCons), "fun [u0 list u0] list u0");
  EXPECT_EQ(show(state.typeIndex), "fun [tab u0 I] u0");
  EXPECT_EQ(show(state.typeCall), "fun [fun u0 u1 u0] u1");
  EXPECT_EQ(show(state.typeMain), "fun [list S] I");
  EXPECT_EQ(show(state.typeMainNoArgs), "fun [] I");
}

TEST_F(TypesTest, TypeLogPrintsAtCompilerLevelOnly) {
  TypeNode* t = read("fun[u1 w0]u1");
  typeLog(&state, t);
  EXPECT_EQ(takeLog(), "fun [u0 w1] u0");
  logger.mask = ~LOG_COMPILER;
  typeLog(&state, t);
  EXPECT_EQ(unify(&state, state.typeI, state.typeS), ERR_TYPE);
  EXPECT_EQ(takeLog(), "");
}

}  // namespace
}  // namespace velta::compiler
