// Type terms: reading, printing, unification, generality, instantiation,
// declared types and the type stack.
#include "compiler/types.hpp"

#include <cassert>
#include <cstring>

#include "compiler/lexer.hpp"
#include "compiler/state.hpp"
#include "runtime/errors.hpp"
#include "runtime/logger.hpp"

namespace velta::compiler {

namespace {

Logger* logOf(CompilerState* state) { return state->vm->logger; }

bool isVariable(const TypeNode* t) { return t->kind == TyVar || t->kind == TyWeak; }

// `letter` followed by zero or more decimal digits: a variable's name.
bool isVariableName(const char* token, char letter) {
  if (token[0] != letter) return false;
  for (const char* p = token + 1; *p; p++)
    if (*p < '0' || *p > '9') return false;
  return true;
}

void bind(CompilerState* state, ScopeEntry** scope, const char* name, TypeNode* type) {
  auto* entry = state->arena.make<ScopeEntry>();
  entry->name = state->arena.copyText(name);
  entry->type = type;
  entry->next = *scope;
  *scope = entry;
}

// Moves the top `node->arity` stack entries into node's children, deepest first.
void popInto(CompilerState* state, TypeNode* node) {
  TypeStack& stack = state->typeStack;
  int n = node->arity;
  assert(n <= stack.top + 1);
  for (int i = 0; i < n; i++) node->children()[i] = stack.items[stack.top - n + 1 + i];
  stack.top -= n;
}

// Clears the marks left by a walk over the same graph. Marks are only ever set
// on representatives, and a walk reaches every marked node through marked ones.
void clearMarks(TypeNode* t) {
  t = typeRepr(t);
  if (!t->mark) return;
  t->mark = nullptr;
  for (int i = 0; i < t->arity; i++) clearMarks(t->children()[i]);
}

// "Compiler : " x middle y "\n", each type with its own variable names.
void logPair(CompilerState* state, TypeNode* x, const char* middle, TypeNode* y) {
  Logger* log = logOf(state);
  compilerPrint(log, "Compiler : ");
  typeLog(state, x);
  compilerPrint(log, "%s", middle);
  typeLog(state, y);
  compilerPrint(log, "\n");
}

// "Compiler :\n " first "\n" middle "\n " second "\n".
void logSummary(CompilerState* state, TypeNode* first, const char* middle, TypeNode* second) {
  Logger* log = logOf(state);
  compilerPrint(log, "Compiler :\n ");
  typeLog(state, first);
  compilerPrint(log, "\n%s\n ", middle);
  typeLog(state, second);
  compilerPrint(log, "\n");
}

// Two representatives, neither a variable, that can never be equal.
bool clash(const TypeNode* x, const TypeNode* y) {
  if (isVariable(x) || isVariable(y)) return false;
  if (x->kind != y->kind) return true;
  return (x->kind == TyNamed && declOf(x) != declOf(y)) || x->arity != y->arity;
}

// Links one of two distinct representatives to the other: a polymorphic
// variable gives way to anything, a weak one to anything but a polymorphic
// one, and whatever a weak variable becomes is weak too. Returns the node
// that got the link, so that a failure further down can undo it.
// Between two other nodes either may link to the other: a declaration stays
// the representative, otherwise the lower-ranked node links, so that types
// used at many places (natives, operators, functions called everywhere) do
// not gather ever longer chains.
TypeNode* linkPair(TypeNode* x, TypeNode* y) {
  if (x->kind == TyVar || (x->kind == TyWeak && y->kind != TyVar)) {
    x->link = y;
    if (x->kind == TyWeak) weaken(y);
    return x;
  }
  auto isDeclaration = [](const TypeNode* t) { return t->kind == TyNamed && declOf(t) == t; };
  if (y->kind != TyVar && y->kind != TyWeak && !isDeclaration(x) && (isDeclaration(y) || y->rank > x->rank)) {
    x->link = y;
    return x;
  }
  if (y->rank == x->rank) x->rank++;
  y->link = x;
  if (y->kind == TyWeak) weaken(x);
  return y;
}

// The representatives reachable from t that are polymorphic variables.
void collectVariables(TypeNode* t, std::vector<TypeNode*>& out) {
  t = typeRepr(t);
  if (t->mark) return;
  t->mark = t;
  if (t->kind == TyVar) out.push_back(t);
  for (int i = 0; i < t->arity; i++) collectVariables(t->children()[i], out);
}

// x walks the definition, y the prototype. protoVariables are the prototype's
// own polymorphic variables: a definition variable that already leads to one
// of them was bound earlier in this check, and binding it again to another
// part would make the definition less general than the prototype.
int general(CompilerState* state, const std::vector<TypeNode*>& protoVariables, TypeNode* x, TypeNode* y) {
  TypeNode* xr = typeRepr(x);
  TypeNode* yr = typeRepr(y);
  if (xr == yr) return OK;
  if (clash(xr, yr)) {
    logPair(state, xr, " cannot be unified with ", yr);
    return ERR_TYPE;
  }
  if (yr->kind == TyVar && xr->kind != TyVar) {
    logPair(state, xr, " is smaller than ", yr);
    return ERR_TYPE;
  }
  bool sameKind = xr->kind == yr->kind;
  TypeNode* linked;
  if (xr->kind == TyVar) {
    for (TypeNode* v : protoVariables) {
      if (v == xr) {
        compilerPrint(logOf(state), "Compiler : u* already unified\n");
        return ERR_TYPE;
      }
    }
    xr->link = yr;
    linked = xr;
  } else {
    linked = linkPair(xr, yr);
  }
  if (sameKind) {
    for (int i = 0; i < xr->arity; i++) {
      if (int err = general(state, protoVariables, xr->children()[i], yr->children()[i])) {
        linked->link = nullptr;
        return err;
      }
    }
  }
  return OK;
}

void weakenWalk(TypeNode* t) {
  t = typeRepr(t);
  if (t->kind == TyVar) {
    t->kind = TyWeak;
    return;
  }
  if (t->mark) return;
  t->mark = t;
  for (int i = 0; i < t->arity; i++) weakenWalk(t->children()[i]);
}

bool reachesVariable(TypeNode* t) {
  t = typeRepr(t);
  if (t->mark) return false;
  t->mark = t;
  if (t->kind == TyVar) return true;
  for (int i = 0; i < t->arity; i++)
    if (reachesVariable(t->children()[i])) return true;
  return false;
}

// Each representative is copied once, its copy remembered in its mark before
// the children are copied, so shared and cyclic structure comes out the same.
TypeNode* copyType(CompilerState* state, TypeNode* t) {
  t = typeRepr(t);
  if (t->mark) return t->mark;
  if (t->kind == TyWeak || (t->kind == TyNamed && t->arity == 0)) {
    t->mark = t;
    return t;
  }
  TypeNode* copy = newType(state, t->kind, t->arity);
  if (t->kind == TyNamed) declOf(copy) = declOf(t);
  t->mark = copy;
  for (int i = 0; i < t->arity; i++) copy->children()[i] = copyType(state, t->children()[i]);
  return copy;
}

}  // namespace

// ---- nodes, declarations and the type stack ---------------------------------

namespace {
// A node with its children after it (and room before it when `before`).
TypeNode* makeNode(CompilerState* state, int kind, int arity, size_t before) {
  static_assert(sizeof(TypeNode) % alignof(TypeNode*) == 0);
  static_assert(sizeof(TypeDeclInfo) % alignof(TypeNode) == 0);
  auto* space = static_cast<char*>(state->arena.alloc(before + sizeof(TypeNode) + sizeof(TypeNode*) * size_t(arity)));
  auto* node = new (space + before) TypeNode{};
  node->kind = uint8_t(kind);
  node->arity = arity;
  TypeNode** children = node->children();
  for (int i = 0; i < arity; i++) children[i] = nullptr;
  return node;
}
}  // namespace

TypeNode* newType(CompilerState* state, int kind, int arity) {
  if (kind != TyNamed) return makeNode(state, kind, arity, 0);
  TypeNode* t = makeNode(state, kind, arity, sizeof(TypeNode*));
  declOf(t) = nullptr;
  return t;
}

void typeStackPush(CompilerState* state, TypeNode* type) {
  TypeStack& stack = state->typeStack;
  if (!stack.items) {
    stack.capacity = 128;
    stack.items = static_cast<TypeNode**>(state->arena.alloc(sizeof(TypeNode*) * size_t(stack.capacity)));
  }
  stack.items[++stack.top] = type;
  if (stack.top + 1 >= stack.capacity) {
    auto* items = static_cast<TypeNode**>(state->arena.alloc(sizeof(TypeNode*) * size_t(stack.capacity) * 2));
    std::memcpy(items, stack.items, sizeof(TypeNode*) * size_t(stack.top + 1));
    stack.items = items;
    stack.capacity *= 2;
  }
}

TypeNode* typeStackPopTuple(CompilerState* state, int n) {
  TypeNode* tuple = newType(state, TyTuple, n);
  popInto(state, tuple);
  return tuple;
}

TypeNode* declareType(CompilerState* state, const char* name, int n) {
  TypeNode* decl = makeNode(state, TyNamed, n, sizeof(TypeDeclInfo) + sizeof(TypeNode*));
  popInto(state, decl);
  TypeDeclInfo& info = *new (&declInfo(decl)) TypeDeclInfo{};
  info.name = state->arena.copyText(name);
  declOf(decl) = decl;
  info.next = state->declaredTypes;
  state->declaredTypes = decl;
  return decl;
}

TypeNode* findType(CompilerState* state, const char* name) {
  for (TypeNode* t = state->declaredTypes; t; t = declInfo(t).next)
    if (std::strcmp(declInfo(t).name, name) == 0) return t;
  return nullptr;
}

// ---- reading ----------------------------------------------------------------

TypeNode* parseType(CompilerState* state, Lexer* lexer, int noPoly, ScopeEntry** scope, int inArgs) {
  Logger* log = logOf(state);
  Nesting nesting(state);
  if (!nesting.ok()) return nullptr;
  char* token = lexerNext(lexer);
  if (!token) {
    compilerPrint(log, "Compiler : uncomplete type reaches EOF\n");
    return nullptr;
  }
  for (ScopeEntry* e = *scope; e; e = e->next)
    if (std::strcmp(e->name, token) == 0) return e->type;

  if (isVariableName(token, 'w')) {
    TypeNode* weak = newType(state, TyWeak, 0);
    bind(state, scope, token, weak);
    return weak;
  }
  if (std::strcmp(token, "_") == 0) return newType(state, TyWeak, 0);
  if (isVariableName(token, 'u')) {
    if (noPoly) {
      compilerPrint(log, "Compiler : polymorphism (%s) not accepted here\n", token);
      return nullptr;
    }
    // A result may only name variables already introduced by an argument part.
    if (!inArgs) {
      compilerPrint(log, "Compiler : cannot accept linked variable %s here\n", token);
      return nullptr;
    }
    TypeNode* var = newType(state, TyVar, 0);
    bind(state, scope, token, var);
    return var;
  }

  bool isTab = std::strcmp(token, "tab") == 0;
  if (isTab || std::strcmp(token, "list") == 0) {
    TypeNode* element = parseType(state, lexer, noPoly, scope, inArgs);
    if (!element) return nullptr;
    TypeNode* t = newType(state, isTab ? TyTab : TyList, 1);
    t->children()[0] = element;
    return t;
  }

  if (std::strcmp(token, "fun") == 0) {
    // A function type outside an argument part scopes its own variables; one
    // nested in an argument part shares them with the enclosing function.
    ScopeEntry* outer = *scope;
    TypeNode* argument = parseType(state, lexer, noPoly, scope, 1);
    TypeNode* result = argument ? parseType(state, lexer, noPoly, scope, inArgs) : nullptr;
    if (!inArgs) *scope = outer;
    if (!result) return nullptr;
    TypeNode* t = newType(state, TyFun, 2);
    t->children()[0] = argument;
    t->children()[1] = result;
    return t;
  }

  if (std::strcmp(token, "[") == 0) {
    int base = state->typeStack.top;
    for (;;) {
      token = lexerNext(lexer);
      if (!token) {
        compilerPrint(log, "Compiler : uncomplete type reaches EOF\n");
        state->typeStack.top = base;
        return nullptr;
      }
      if (std::strcmp(token, "]") == 0) break;
      lexerUnread(lexer);
      TypeNode* element = parseType(state, lexer, noPoly, scope, inArgs);
      if (!element) {
        state->typeStack.top = base;
        return nullptr;
      }
      typeStackPush(state, element);
    }
    return typeStackPopTuple(state, state->typeStack.top - base);
  }

  if (isNameStart(token[0])) {
    TypeNode* decl = findType(state, token);
    if (!decl) {
      compilerPrint(log, "Compiler : unknown type %s\n", token);
      return nullptr;
    }
    if (decl->arity == 0) return decl;
    if (lexerExpect(lexer, "(") != OK) return nullptr;
    TypeNode* t = newType(state, TyNamed, decl->arity);
    declOf(t) = decl;
    for (int i = 0; i < decl->arity; i++) {
      t->children()[i] = parseType(state, lexer, noPoly, scope, inArgs);
      if (!t->children()[i]) return nullptr;
    }
    if (lexerExpect(lexer, ")") != OK) return nullptr;
    return t;
  }

  compilerPrint(log, "Compiler : unknown token %s\n", token);
  return nullptr;
}

TypeNode* typeFromString(CompilerState* state, const char* text) {
  Lexer* lexer = lexerOpenText(text, logOf(state));
  if (!lexer) return nullptr;
  ScopeEntry* scope = nullptr;
  TypeNode* t = parseType(state, lexer, 0, &scope, 0);
  lexerClose(lexer);
  return t;
}

// ---- printing ---------------------------------------------------------------

void typeToText(CompilerState* state, ByteVector* vec, TypeNode* type, int depth, TypeNames& names) {
  TypeNode* t = typeRepr(type);
  typeStackPush(state, t);
  TypeStack& stack = state->typeStack;  // items may move while children are printed
  // A node equal to one of its ancestors is a cycle: name the distance instead.
  for (int i = 0; i < depth; i++) {
    if (stack.items[stack.top - 1 - i] == t) {
      vecPrintf(vec, "r%d", i);
      stack.top--;
      return;
    }
  }
  switch (t->kind) {
    case TyVar:
    case TyWeak: {
      size_t number = 0;
      while (number < names.size() && names[number] != t) number++;
      if (number == names.size()) names.push_back(t);
      vecPrintf(vec, "%c%d", t->kind == TyVar ? 'u' : 'w', int(number));
      break;
    }
    case TyFun:
      vecAppend(vec, "fun ", 4);
      typeToText(state, vec, t->children()[0], depth + 1, names);
      vecAppend(vec, " ", 1);
      typeToText(state, vec, t->children()[1], depth + 1, names);
      break;
    case TyList:
    case TyTab:
      if (t->kind == TyList)
        vecAppend(vec, "list ", 5);
      else
        vecAppend(vec, "tab ", 4);
      typeToText(state, vec, t->children()[0], depth + 1, names);
      break;
    case TyTuple:
    case TyNamed: {
      bool tuple = t->kind == TyTuple;
      if (!tuple) {
        const char* name = typeName(t);
        vecAppend(vec, name, int(std::strlen(name)));
        if (t->arity == 0) break;
      }
      vecAppend(vec, tuple ? "[" : "(", 1);
      for (int i = 0; i < t->arity; i++) {
        if (i > 0) vecAppend(vec, " ", 1);
        typeToText(state, vec, t->children()[i], depth + 1, names);
      }
      vecAppend(vec, tuple ? "]" : ")", 1);
      break;
    }
  }
  stack.top--;
}

void typeLog(CompilerState* state, TypeNode* type) {
  Logger* log = logOf(state);
  if (!log->records(LOG_COMPILER)) return;  // nothing to render for
  ByteVector* vec = vecNew();
  TypeNames names;
  typeToText(state, vec, type, 0, names);
  vecPushByte(vec, 0);
  compilerPrint(log, "%s", reinterpret_cast<const char*>(vec->data));
  vecFree(vec);
}

// ---- unification ------------------------------------------------------------

int unify(CompilerState* state, TypeNode* x, TypeNode* y) {
  x = typeRepr(x);
  y = typeRepr(y);
  if (x == y) return OK;
  if (clash(x, y)) {
    logPair(state, x, " cannot be unified with ", y);
    return ERR_TYPE;
  }
  bool sameKind = x->kind == y->kind;
  // Linking before the children makes a revisit of this pair (cyclic terms)
  // find one representative and stop.
  TypeNode* linked = linkPair(x, y);
  if (sameKind) {
    for (int i = 0; i < x->arity; i++) {
      if (int err = unify(state, x->children()[i], y->children()[i])) {
        linked->link = nullptr;
        return err;
      }
    }
  }
  return OK;
}

int unifyReport(CompilerState* state, TypeNode* expected, TypeNode* found) {
  int err = unify(state, found, expected);
  if (err) logSummary(state, found, "does not match with", expected);
  return err;
}

TypeNode* unifyApply(CompilerState* state, TypeNode* arguments, TypeNode* functionType) {
  TypeNode* f = typeRepr(functionType);
  if (f->kind != TyFun) {
    // Not a function type yet: a variable becomes one with fresh parts,
    // anything else fails to unify with it.
    TypeNode* fresh = newType(state, TyFun, 2);
    fresh->children()[0] = newType(state, TyVar, 0);
    fresh->children()[1] = newType(state, TyVar, 0);
    if (unify(state, f, fresh) != OK) {
      logSummary(state, arguments, "does not match with", f);
      return nullptr;
    }
    f = typeRepr(f);
  }
  if (unify(state, arguments, f->children()[0]) != OK) {
    logSummary(state, arguments, "does not match with", f->children()[0]);
    return nullptr;
  }
  return f->children()[1];
}

int unifyGeneral(CompilerState* state, TypeNode* prototype, TypeNode* definition) {
  std::vector<TypeNode*> protoVariables;
  collectVariables(prototype, protoVariables);
  clearMarks(prototype);
  int err = general(state, protoVariables, definition, prototype);
  if (err) logSummary(state, definition, "does not match with or is smaller than", prototype);
  return err;
}

// ---- copies and weakening ---------------------------------------------------

TypeNode* instantiate(CompilerState* state, TypeNode* type) {
  bool polymorphic = reachesVariable(type);
  clearMarks(type);
  if (!polymorphic) return type;
  TypeNode* copy = copyType(state, type);
  clearMarks(type);
  return copy;
}

void weaken(TypeNode* type) {
  weakenWalk(type);
  clearMarks(type);
}

// ---- built-in types ---------------------------------------------------------

int initBuiltinTypes(CompilerState* state) {
  declareType(state, "I", 0);
  declareType(state, "S", 0);
  declareType(state, "F", 0);
  static constexpr struct {
    TypeNode* CompilerState::*field;
    const char* text;
  } builtins[] = {
      {&CompilerState::typeI, "I"},
      {&CompilerState::typeF, "F"},
      {&CompilerState::typeS, "S"},
      {&CompilerState::typeCons, "fun[u0 list u0]list u0"},
      {&CompilerState::typeIndex, "fun[tab u0 I]u0"},
      {&CompilerState::typeCall, "fun[fun u0 u1 u0]u1"},
      {&CompilerState::typeMain, "fun[list S]I"},
      {&CompilerState::typeMainNoArgs, "fun[]I"},
  };
  for (const auto& b : builtins) {
    TypeNode* t = typeFromString(state, b.text);
    if (!t) return ERR_TYPE;
    state->*b.field = t;
  }
  return OK;
}

}  // namespace velta::compiler
