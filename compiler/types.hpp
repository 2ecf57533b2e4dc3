// Type terms: the type syntax reader and printer, unification, the generality
// check against prototypes, instantiation, declared types and the type stack.
#pragma once
#include <cstdint>
#include <vector>

#include "runtime/bytevector.hpp"

namespace velta::compiler {

struct CompilerState;
struct Lexer;

enum TypeKind : int {
  TyVar = 0,    // polymorphic variable, copied afresh by instantiate
  TyFun = 1,    // children: argument (normally a TyTuple), result
  TyList = 2,   // child: element
  TyTuple = 3,  // children: the elements
  TyTab = 4,    // child: element
  TyWeak = 5,   // weak variable, never copied, fixed by its first binding
  TyNamed = 6,  // children: the type arguments
};

// A node of a type graph. Nodes live in the compile arena and are shared:
// unification never copies, it sets `link`, and a node with a link stands for
// the node at the end of its link chain (its representative, typeRepr).
//
// A big program makes hundreds of thousands of nodes, so a node is small: its
// children follow it in the same allocation, and what only a named type has
// lies just before it (declOf, then TypeDeclInfo for a declaration).
struct TypeNode {
  uint8_t kind = TyVar;
  // Bounds the height of the link chains that end here (union by rank).
  uint8_t rank = 0;
  int32_t arity = 0;
  TypeNode* link = nullptr;
  // Scratch for traversals: the node itself once visited, or its copy. Every
  // operation that sets marks clears them before it returns.
  TypeNode* mark = nullptr;

  // The arity entries.
  TypeNode** children() { return reinterpret_cast<TypeNode**>(this + 1); }
  TypeNode* const* children() const { return reinterpret_cast<TypeNode* const*>(this + 1); }
};

// The rest of a declaration (a node made by declareType).
struct TypeDeclInfo {
  const char* name = nullptr;
  TypeNode* next = nullptr;  // next entry of declaredTypes
  // Fields or constructors so far (-1 while only announced); native type: the
  // number from its package table.
  int count = 0;
};

// A TyNamed node's declaration (a declaration points to itself).
inline TypeNode*& declOf(TypeNode* t) { return reinterpret_cast<TypeNode**>(t)[-1]; }
inline TypeNode* declOf(const TypeNode* t) { return reinterpret_cast<TypeNode* const*>(t)[-1]; }
inline TypeDeclInfo& declInfo(TypeNode* decl) {
  return reinterpret_cast<TypeDeclInfo*>(&declOf(decl))[-1];
}
// The name of a TyNamed node, kept by its declaration.
inline const char* typeName(const TypeNode* t) { return declInfo(declOf(t)).name; }

// One name bound while reading a type (or a declaration's parameter, or a
// local variable of the expression compiler); lists are newest first.
struct ScopeEntry {
  const char* name = nullptr;  // arena copy
  int index = -1;              // local slot; -1 for a type variable
  TypeNode* type = nullptr;
  ScopeEntry* next = nullptr;
};

// The compiler's stack of type pointers. Items live in the arena; the capacity
// doubles when a push makes top + 1 reach it.
struct TypeStack {
  TypeNode** items = nullptr;
  int top = -1;  // -1 when empty
  int capacity = 0;
};

// Variables named by one rendering, in order of first appearance: the i-th is
// printed with the number i.
using TypeNames = std::vector<const TypeNode*>;

// No path compression: the undo rule of unify resets links one by one and
// relies on every chain being exactly as unification made it.
inline TypeNode* typeRepr(TypeNode* t) {
  while (t->link) t = t->link;
  return t;
}

// A fresh node of `kind` with `arity` children (all none), in the arena.
TypeNode* newType(CompilerState* state, int kind, int arity);

// Reads one type. noPoly = 1 refuses new polymorphic variables (type
// definitions); inArgs = 1 inside a function type's argument part. Names are
// bound in *scope (newest first). Returns none after logging an error.
TypeNode* parseType(CompilerState* state, Lexer* lexer, int noPoly, ScopeEntry** scope, int inArgs);
// parseType over `text` with polymorphism allowed, an empty scope, not in arguments.
TypeNode* typeFromString(CompilerState* state, const char* text);

// Appends the rendering of `type`; depth is the number of its ancestors in this
// rendering (on the type stack), names the variables named so far.
void typeToText(CompilerState* state, ByteVector* vec, TypeNode* type, int depth, TypeNames& names);
// Prints the rendering at compiler log level, with fresh variable names.
void typeLog(CompilerState* state, TypeNode* type);

// Unifies destructively; 0 or -6 after logging the mismatch. No occurs check.
[[nodiscard]] int unify(CompilerState* state, TypeNode* x, TypeNode* y);
// unify(found, expected), with the summary message on failure.
[[nodiscard]] int unifyReport(CompilerState* state, TypeNode* expected, TypeNode* found);
// Unifies the argument tuple with the function type's argument part; the
// function type's result, or none after logging the summary.
TypeNode* unifyApply(CompilerState* state, TypeNode* arguments, TypeNode* functionType);
// 0 when the definition is at least as general as the prototype, else -6.
[[nodiscard]] int unifyGeneral(CompilerState* state, TypeNode* prototype, TypeNode* definition);

// A copy with fresh polymorphic variables (shared and cyclic structure kept,
// weak variables and types without arguments shared), or the type itself
// when no polymorphic variable is reachable.
TypeNode* instantiate(CompilerState* state, TypeNode* type);
// Turns every reachable polymorphic variable into a weak one.
void weaken(TypeNode* type);

// A declaration named `name` (copied) at the head of declaredTypes; its n
// parameters are popped from the type stack (child 0 the deepest).
TypeNode* declareType(CompilerState* state, const char* name, int n);
// The newest declaration of `name`, or none.
TypeNode* findType(CompilerState* state, const char* name);

void typeStackPush(CompilerState* state, TypeNode* type);
// The top n entries become a new TyTuple whose child 0 is the deepest of them.
TypeNode* typeStackPopTuple(CompilerState* state, int n);

// Declares I, S, F and builds typeI ... typeMainNoArgs. 0, or -6 when a built-in
// type string is refused.
[[nodiscard]] int initBuiltinTypes(CompilerState* state);

}  // namespace velta::compiler
