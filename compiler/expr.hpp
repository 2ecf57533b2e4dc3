// The expression compiler: parses, types and emits code for expressions in one
// pass (expr.cpp: operators, terms, names; control.cpp: patterns, bindings and
// control forms).
#pragma once
#include <cstring>

#include "compiler/state.hpp"
#include "compiler/types.hpp"

namespace velta::compiler {

// Every compile function reads from state->lexer, emits into state->code and
// returns the type of what it compiled, or none after logging an error (the
// caller then stops). `depth` is the number of temporaries that the enclosing
// code has on the stack above the frame at that point; `break` and `return`
// use it to leave the stack balanced. Each construct leaves exactly one value.
//
// Before the first call for a function body the caller sets: code (codeBuffer),
// scope (the arguments in slots 0..n-1, newest first), currentFunction (its
// symbol, type a TyFun), loop (none) and maxLocals (the argument count). For a
// global initialiser: code = initCode, a scope of one unnamed entry for slot
// 0, no current function, no loop, maxLocals 1. maxLocals is raised to the
// largest number of local slots in use.

// e1 ; e2 ; ... : the type of the last expression. A `;` directly before `)`
// ends the sequence.
TypeNode* compileSequence(CompilerState* state, int depth);
// One expression at the conditional level (arguments, branches, bodies).
TypeNode* compileExpr(CompilerState* state, int depth);
TypeNode* compileTerm(CompilerState* state, int depth);

// ---- shared between expr.cpp and control.cpp ----------------------------------

// Compiles a pattern for the value on top of the stack, consuming it and
// binding locals in the scope; the pattern's type.
TypeNode* compilePattern(CompilerState* state);

// The keyword forms, called by compileTerm after their keyword.
TypeNode* compileIf(CompilerState* state, int depth);
TypeNode* compileLet(CompilerState* state, int depth);
TypeNode* compileWhile(CompilerState* state, int depth);
TypeNode* compileFor(CompilerState* state, int depth);
TypeNode* compileMatch(CompilerState* state, int depth);
TypeNode* compileBreak(CompilerState* state, int depth);
TypeNode* compileReturn(CompilerState* state, int depth);
TypeNode* compileSet(CompilerState* state, int depth);
TypeNode* compileUpdate(CompilerState* state, int depth);

// The branches of `if` and of `c ? e1 : e2`, after the condition (of type
// condType) is on the stack: `else` jumps over e1 to e2, or to nil when the
// word `elseWord` does not follow e1.
TypeNode* compileBranches(CompilerState* state, int depth, TypeNode* condType, const char* elseWord);

// The struct field whose symbol is named `name`, or none.
GlobalSymbol* findField(CompilerState* state, const char* name);
// The next token inside brackets; none, after reporting the missing ']', at the end of the text.
char* nextInBrackets(CompilerState* state);
// The innermost local named `name`, or none.
ScopeEntry* findLocal(CompilerState* state, const char* name);
// A new local named `name` (copied; none for a hidden slot) in the next slot,
// the current length of the scope list; raises maxLocals.
ScopeEntry* bindLocal(CompilerState* state, const char* name, TypeNode* type);

// Small helpers of the two files, out of the way of unqualified names elsewhere.
namespace detail {

// The first bytes decide most comparisons without a call.
inline bool tokenIs(const char* token, const char* text) {
  return token[0] == text[0] && std::strcmp(token, text) == 0;
}
inline TypeNode* newVar(CompilerState* state) { return newType(state, TyVar, 0); }

inline TypeNode* listOf(CompilerState* state, TypeNode* element) {
  TypeNode* list = newType(state, TyList, 1);
  list->children()[0] = element;
  return list;
}

// The tuple [a] or [a b], built on the type stack.
inline TypeNode* tupleOf(CompilerState* state, TypeNode* a) {
  typeStackPush(state, a);
  return typeStackPopTuple(state, 1);
}
inline TypeNode* tupleOf(CompilerState* state, TypeNode* a, TypeNode* b) {
  typeStackPush(state, a);
  typeStackPush(state, b);
  return typeStackPopTuple(state, 2);
}

}  // namespace detail

// Restores the scope when a construct's bindings end (also on failure).
class ScopeMark {
 public:
  explicit ScopeMark(CompilerState* state) : state_(state), saved_(state->scope) {}
  ~ScopeMark() { state_->scope = saved_; }
  ScopeMark(const ScopeMark&) = delete;
  ScopeMark& operator=(const ScopeMark&) = delete;

 private:
  CompilerState* state_;
  ScopeEntry* saved_;
};

}  // namespace velta::compiler
