// The binding and control forms: patterns, let, if, while, the four for
// loops, match, break, return, set and update.
#include "compiler/codegen.hpp"
#include "compiler/expr.hpp"
#include "compiler/lexer.hpp"
#include "runtime/errors.hpp"
#include "runtime/logger.hpp"

namespace velta::compiler {

namespace {

using namespace detail;

// Hands back the VM's logger, which every error message of this file goes to.
inline Logger* logOf(CompilerState* state) { return state->vm->logger; }
inline bool is(const char* token, const char* text) { return tokenIs(token, text); }

// True when lexerExpect returns OK for the next token; each form turns a false result into
// nullptr, so one failed expectation abandons the whole form.
bool expect(CompilerState* state, const char* text) { return lexerExpect(state->lexer, text) == OK; }
// True when unifyReport returns OK for found against expected; as with expect, callers give up
// with nullptr on false.
bool unifies(CompilerState* state, TypeNode* expected, TypeNode* found) {
  return unifyReport(state, expected, found) == OK;
}

// The innermost loop while its body is compiled; the enclosing one is back
// afterwards, also when the body fails.
class LoopScope {
 public:
  // Links a fresh context in front of state->loop, so compileBreak sees this loop as the innermost
  // one. resultType starts as a fresh variable that the body value and every break value are
  // unified with.
  LoopScope(CompilerState* state, int depth, int exitPos) : state_(state) {
    context_.resultType = newVar(state);
    context_.depth = depth;
    context_.exitPos = exitPos;
    context_.outer = state->loop;
    state->loop = &context_;
  }
  // Restores the enclosing loop on every exit from compileLoopBody, including its early nullptr
  // returns, so state->loop never points at a destroyed context.
  ~LoopScope() { state_->loop = context_.outer; }
  LoopScope(const LoopScope&) = delete;
  LoopScope& operator=(const LoopScope&) = delete;
  TypeNode* resultType() const { return context_.resultType; }

 private:
  CompilerState* state_;
  LoopContext context_;
};

// A loop body at the loop's depth, with the loop context of the exit test at
// exitPos; the loop's type (unified with the body), or none.
TypeNode* compileLoopBody(CompilerState* state, int depth, int exitPos) {
  // The scope covers only the body: a break in a loop condition or in a for-step is checked
  // against the enclosing loop, not this one.
  LoopScope loop(state, depth, exitPos);
  TypeNode* body = compileExpr(state, depth);
  // Breaks inside the body were already unified with resultType, so after this step the returned
  // type covers every value the loop can leave.
  if (!body || !unifies(state, loop.resultType(), body)) return nullptr;
  return loop.resultType();
}

// ---- patterns ------------------------------------------------------------------

// [p0 p1 ...] after the `[`: each element that is not `_` is fetched from a copy.
TypeNode* compileTuplePattern(CompilerState* state) {
  Lexer* lexer = state->lexer;
  // Element types are pushed above base and popped together into the tuple type; on failure top
  // goes back to base so no half-built tuple stays on the type stack.
  int base = state->typeStack.top;
  // n counts every element, `_` included, so it is also the index fetched. For example, [a _ b]
  // emits dup, fetch.b 0, sloc a, then dup, fetch.b 2, sloc b, and a final drop.
  for (int n = 0;; n++) {
    char* token = nextInBrackets(state);
    if (!token) {
      state->typeStack.top = base;
      return nullptr;
    }
    if (is(token, "]")) {
      // Every element was taken from a dup, so the tuple itself is still on the stack and is
      // dropped here; the pattern as a whole consumes one value.
      emitOp(state, OP_DROP);
      return typeStackPopTuple(state, n);
    }
    if (is(token, "_")) {
      // A skipped element emits no code but still takes a type slot, so the tuple's arity matches
      // the number of elements written.
      typeStackPush(state, newVar(state));
      continue;
    }
    lexerUnread(lexer);
    // The copy is consumed by the element's pattern, which stores or drops it, so the tuple stays
    // below it for the next element.
    emitOp(state, OP_DUP);
    emitIndexed(state, OP_FETCH, uint32_t(n));
    TypeNode* element = compilePattern(state);
    if (!element) {
      state->typeStack.top = base;
      return nullptr;
    }
    typeStackPush(state, element);
  }
}

// (p1 :: p2 :: ... :: last) after the `(`: heads are taken with `first`, the
// walk moves to the tail with `fetch.b 1`; the last element (a name or `_`)
// gets what is left. A short list reads as nil, it is not checked.
TypeNode* compileListPattern(CompilerState* state) {
  Lexer* lexer = state->lexer;
  // All heads share one element type, so every head of a list pattern must unify with the others,
  // and the last element is typed as a list of that type.
  TypeNode* element = newVar(state);
  for (;;) {
    char* token = lexerNext(lexer);
    if (!token) {
      compilerPrint(logOf(state), "Compiler : term expected (found EOF)\n");
      return nullptr;
    }
    // A name (or `_`) is a head when `::` follows it, or else the last element that takes the rest
    // of the list; only the next token tells which.
    if (isNameStart(token[0])) {
      bool wild = is(token, "_");
      // Bound now, while the token is valid; head or last decides its type.
      ScopeEntry* local = wild ? nullptr : bindLocal(state, token, nullptr);
      char* next = lexerNext(lexer);
      // This is the last element, so it takes the whole remaining list. A named one is typed as a
      // list of element and stored; for example, (h :: t) stores in t the tail left by fetch.b 1.
      if (next && is(next, ")")) {
        if (wild) {
          emitOp(state, OP_DROP);
        } else {
          local->type = listOf(state, element);
          emitIndexed(state, OP_SLOC, uint32_t(local->index));
        }
        return listOf(state, element);
      }
      lexerUnread(lexer);
      if (!wild) {
        local->type = element;
        // first leaves the list in place and pushes its head, because the fetch.b 1 below still
        // needs the list. A `_` head emits nothing, and the list simply moves on.
        emitOp(state, OP_FIRST);
        emitIndexed(state, OP_SLOC, uint32_t(local->index));
      }
    } else {
      // A nested pattern as head, such as ([a b] :: rest): first pushes the head, the pattern
      // consumes it, and its type is unified with the shared element type.
      lexerUnread(lexer);
      emitOp(state, OP_FIRST);
      TypeNode* head = compilePattern(state);
      if (!head || !unifies(state, element, head)) return nullptr;
    }
    if (!expect(state, "::")) return nullptr;
    // Replaces the list on the stack by its tail (field 1 of the cell) before the next element.
    emitIndexed(state, OP_FETCH, 1);
  }
}

// ---- match --------------------------------------------------------------------

// The cases after `with`, the scrutinee (of type scrutinee) on the stack.
TypeNode* compileCases(CompilerState* state, int depth, TypeNode* scrutinee) {
  Lexer* lexer = state->lexer;
  // Every case body is unified with result, so all cases must yield one type.
  TypeNode* result = newVar(state);
  // ends chains the gotos of the matched cases to the common end. -1 means no case has been
  // compiled yet, and patchChain does nothing on it.
  int ends = -1;  // chain of the cases' jumps to the end
  for (;;) {
    if (!expect(state, "(")) return nullptr;
    char* token = lexerNext(lexer);
    if (!token) {
      compilerPrint(logOf(state), "Compiler : constructor expected (found EOF)\n");
      return nullptr;
    }
    // A `_` case must come last: it returns without looking for `|` after its `)`.
    if (is(token, "_")) {
      // Catches everything: the last case.
      emitOp(state, OP_DROP);
      if (!expect(state, "->")) return nullptr;
      TypeNode* value = compileSequence(state, depth);
      if (!value || !unifies(state, result, value) || !expect(state, ")")) return nullptr;
      // The goto of every earlier case now lands here, after the wildcard body.
      patchChain(state, ends);
      return result;
    }
    GlobalSymbol* ctor = findSymbol(state, token);
    // Only sum constructors can start a case; a symbol of any other kind is rejected.
    if (!ctor || (ctor->kind != SYM_CONSTRUCTOR && ctor->kind != SYM_CONSTRUCTOR0)) {
      compilerPrint(logOf(state), "Compiler : constructor expected (found '%s')\n", token);
      return nullptr;
    }
    {
      // This case's pattern bindings go out of scope at the closing brace, before the next case is
      // read, so names do not carry over between cases.
      ScopeMark bindings(state);
      // Tests the tag. first pushes field 0 of the scrutinee, which is compared with the
      // constructor's index, its position in the sum declaration. On a mismatch, else jumps to the
      // next case with the scrutinee still on the stack.
      emitOp(state, OP_FIRST);
      emitInt(state, ctor->index);
      emitOp(state, OP_EQ);
      int nextCase = emitJump(state, OP_ELSE);
      TypeNode* sum;
      // A constructor with an argument: fetch.b 1 replaces the scrutinee by its argument for the
      // pattern. Applying the constructor's argument-to-sum function type to the pattern's type
      // gives the sum type.
      if (ctor->kind == SYM_CONSTRUCTOR) {
        emitIndexed(state, OP_FETCH, 1);
        TypeNode* argument = compilePattern(state);
        if (!argument) return nullptr;
        sum = unifyApply(state, tupleOf(state, argument), instantiate(state, ctor->type));
        if (!sum) return nullptr;
      } else {
        // A constant constructor has nothing to bind, so the scrutinee is dropped; its type is the
        // sum type itself.
        emitOp(state, OP_DROP);
        sum = instantiate(state, ctor->type);
      }
      // Ties the scrutinee's type to the constructor's sum, so the cases of one match cannot come
      // from different sums.
      if (!unifies(state, scrutinee, sum) || !expect(state, "->")) return nullptr;
      // The scrutinee has been consumed.
      TypeNode* value = compileSequence(state, depth);
      if (!value || !unifies(state, result, value)) return nullptr;
      if (!expect(state, ")")) return nullptr;
      // A matched case skips the remaining tests. nextCase is patched after this goto, so a failed
      // test lands on the code of the next case.
      emitJumpChained(state, OP_GOTO, &ends);
      patchJump(state, nextCase);
    }
    token = lexerNext(lexer);
    if (token && is(token, "|")) continue;
    lexerUnread(lexer);
    // No case matched: the value is nil.
    emitOp(state, OP_DROP);
    emitOp(state, OP_NIL);
    patchChain(state, ends);
    return result;
  }
}

// ---- for ------------------------------------------------------------------------

// The loop over a list held in local `slot`: nil, then L0: rloc slot, nil, ne,
// E: else L1; "do"; drop; the body. *top is L0, *exit the else to patch at L1.
TypeNode* compileWhileNotNil(CompilerState* state, int depth, int slot, int* top, int* exit) {
  // The loop value starts as nil under the test, so a list that is empty from the start gives the
  // loop the value nil.
  emitOp(state, OP_NIL);
  *top = codePosition(state);
  emitIndexed(state, OP_RLOC, uint32_t(slot));
  emitOp(state, OP_NIL);
  emitOp(state, OP_NE);
  // exitPos is the else itself. compileBreak pushes 0 and jumps here, so the else leaves the
  // break's value in place of the loop value.
  int exitPos = codePosition(state);
  *exit = emitJump(state, OP_ELSE);
  if (!expect(state, "do")) return nullptr;
  // Drops the previous iteration's value (nil on the first pass) to make room for this body's
  // value.
  emitOp(state, OP_DROP);
  return compileLoopBody(state, depth, exitPos);
}

// for x in list do body
TypeNode* compileForIn(CompilerState* state, int depth, const char* label) {
  // Both locals bound below are released when the loop's scope ends.
  ScopeMark bindings(state);
  TypeNode* list = compileExpr(state, depth);
  if (!list) return nullptr;
  TypeNode* element = newVar(state);
  if (!unifies(state, listOf(state, element), list)) return nullptr;
  // rest holds the current cell and x its head. For example, on (1 :: 2 :: nil), rest is the whole
  // list and x is 1 before the first test.
  int rest = bindLocal(state, nullptr, list)->index;  // the hidden walk through the list
  int x = bindLocal(state, label, element)->index;
  // Prelude: the list is stored in rest and its head in x, before the first nil test.
  emitOp(state, OP_DUP);
  emitIndexed(state, OP_SLOC, uint32_t(rest));
  emitIndexed(state, OP_FETCH, 0);
  emitIndexed(state, OP_SLOC, uint32_t(x));
  int top, exit;
  TypeNode* type = compileWhileNotNil(state, depth, rest, &top, &exit);
  if (!type) return nullptr;
  // Advances: rest becomes its tail and x the head of that tail, then control goes back to the nil
  // test at top.
  emitIndexed(state, OP_RLOC, uint32_t(rest));
  emitIndexed(state, OP_FETCH, 1);
  emitOp(state, OP_DUP);
  emitIndexed(state, OP_SLOC, uint32_t(rest));
  emitIndexed(state, OP_FETCH, 0);
  emitIndexed(state, OP_SLOC, uint32_t(x));
  emitJumpTo(state, OP_GOTO, top);
  // The else of the nil test leaves the loop here, with the last body value or a break value on
  // the stack.
  patchJump(state, exit);
  return type;
}

// for x = start do body (the list and each non-empty tail), and
// for i = start ; cond [; step] do body.
TypeNode* compileForEquals(CompilerState* state, int depth, const char* label) {
  Lexer* lexer = state->lexer;
  ScopeMark bindings(state);
  // What follows start picks the form: a `;` selects the counting loop, and any other token the
  // loop over list tails.
  TypeNode* start = compileExpr(state, depth);
  if (!start) return nullptr;
  char* token = lexerNext(lexer);
  if (!token || !is(token, ";")) {
    lexerUnread(lexer);
    // The list form: x walks the tails. For x = (1 :: 2 :: nil) runs the body with x as the whole
    // list, then with (2 :: nil), and stops at nil.
    if (!unifies(state, listOf(state, newVar(state)), start)) return nullptr;
    int x = bindLocal(state, label, start)->index;
    emitIndexed(state, OP_SLOC, uint32_t(x));
    int top, exit;
    TypeNode* type = compileWhileNotNil(state, depth, x, &top, &exit);
    if (!type) return nullptr;
    emitIndexed(state, OP_RLOC, uint32_t(x));
    emitIndexed(state, OP_FETCH, 1);
    emitIndexed(state, OP_SLOC, uint32_t(x));
    emitJumpTo(state, OP_GOTO, top);
    patchJump(state, exit);
    return type;
  }

  // The counting form: i keeps start's type; only the loop without a step requires that type to be
  // an integer.
  int i = bindLocal(state, label, start)->index;
  emitIndexed(state, OP_SLOC, uint32_t(i));
  // The loop value sits under the condition, which is why the condition and the step are compiled
  // at depth + 1.
  emitOp(state, OP_NIL);
  int top = codePosition(state);
  TypeNode* condition = compileExpr(state, depth + 1);
  // The condition is an integer used as a truth value; else jumps out when it is false.
  if (!condition || !unifies(state, state->typeI, condition)) return nullptr;
  int exitPos = codePosition(state);
  int exit = emitJump(state, OP_ELSE);
  token = lexerNext(lexer);
  if (!token) {
    compilerPrint(logOf(state), "Compiler : 'do' or ';' expected (found EOF)\n");
    return nullptr;
  }
  TypeNode* type;
  if (is(token, ";")) {
    // The step sits between the test and the body; i may be of any type.
    int toBody = emitJump(state, OP_GOTO);
    int stepPos = codePosition(state);
    TypeNode* step = compileExpr(state, depth + 1);
    if (!step || !unifies(state, start, step)) return nullptr;
    emitIndexed(state, OP_SLOC, uint32_t(i));
    emitJumpTo(state, OP_GOTO, top);
    // EOF gets its own message here; any other token is left for expect to check.
    if (!lexerNext(lexer)) {
      compilerPrint(logOf(state), "Compiler : 'do' expected (found EOF)\n");
      return nullptr;
    }
    lexerUnread(lexer);
    if (!expect(state, "do")) return nullptr;
    patchJump(state, toBody);
    emitOp(state, OP_DROP);
    type = compileLoopBody(state, depth, exitPos);
    if (!type) return nullptr;
    // After each body the step runs, then the test at top.
    emitJumpTo(state, OP_GOTO, stepPos);
  } else {
    lexerUnread(lexer);
    // Without a step, i is incremented by 1, so start must be an integer.
    if (!expect(state, "do") || !unifies(state, state->typeI, start)) return nullptr;
    emitOp(state, OP_DROP);
    type = compileLoopBody(state, depth, exitPos);
    if (!type) return nullptr;
    // i = i + 1, then back to the test.
    emitIndexed(state, OP_RLOC, uint32_t(i));
    emitInt(state, 1);
    emitOp(state, OP_ADD);
    emitIndexed(state, OP_SLOC, uint32_t(i));
    emitJumpTo(state, OP_GOTO, top);
  }
  // Both counting forms leave through the else of the test, with the loop value on the stack.
  patchJump(state, exit);
  return type;
}

// ---- update -------------------------------------------------------------------

// The items after `[`, the tuple on the stack (tupleDepth counts it): `_`
// keeps an element, `[` updates the element in place, an expression replaces it.
TypeNode* compileUpdateItems(CompilerState* state, int tupleDepth) {
  // The Nesting guard comes first, because `[` items call this function again.
  Nesting nesting(state);
  if (!nesting.ok()) return nullptr;
  Lexer* lexer = state->lexer;
  int base = state->typeStack.top;
  for (int n = 0;; n++) {
    char* token = nextInBrackets(state);
    if (!token) {
      state->typeStack.top = base;
      return nullptr;
    }
    if (is(token, "]")) return typeStackPopTuple(state, n);
    TypeNode* item;
    if (is(token, "_")) {
      // A kept element emits nothing but still takes a type slot, so once unified the item count
      // must match the value's tuple arity.
      item = newVar(state);
    } else if (is(token, "[")) {
      // A nested update works on a copy of element n: the inner items change that element in
      // place, then the copy is dropped, leaving the outer tuple on top.
      emitOp(state, OP_DUP);
      emitIndexed(state, OP_FETCH, uint32_t(n));
      // tupleDepth + 1 counts the copied element lying above the tuple.
      item = compileUpdateItems(state, tupleDepth + 1);
      emitOp(state, OP_DROP);
    } else {
      lexerUnread(lexer);
      // The new value is computed with the tuple counted below it, then updt n writes it into
      // element n of that tuple.
      item = compileExpr(state, tupleDepth);
      emitIndexed(state, OP_UPDT, uint32_t(n));
    }
    if (!item) {
      state->typeStack.top = base;
      return nullptr;
    }
    typeStackPush(state, item);
  }
}

}  // namespace

// ---- patterns ---------------------------------------------------------------------

TypeNode* compilePattern(CompilerState* state) {
  // Every pattern consumes the value on top of the stack: it is stored into a local, dropped, or
  // taken apart by the tuple and list forms.
  Nesting nesting(state);
  if (!nesting.ok()) return nullptr;
  char* token = lexerNext(state->lexer);
  if (!token) {
    compilerPrint(logOf(state), "Compiler : term expected (found EOF)\n");
    return nullptr;
  }
  if (is(token, "_")) {
    emitOp(state, OP_DROP);
    return newVar(state);
  }
  if (is(token, "[")) return compileTuplePattern(state);
  if (is(token, "(")) return compileListPattern(state);
  if (isNameStart(token[0])) {
    TypeNode* type = newVar(state);
    // A plain name binds a fresh local whose type is settled by later unification with the matched
    // value.
    emitIndexed(state, OP_SLOC, uint32_t(bindLocal(state, token, type)->index));
    return type;
  }
  compilerPrint(logOf(state), "Compiler : unexpected term '%s'\n", token);
  return nullptr;
}

// ---- the keyword forms ----------------------------------------------------------------

TypeNode* compileBranches(CompilerState* state, int depth, TypeNode* condType, const char* elseWord) {
  // The condition must be an integer; else pops it and jumps to the other branch when it is false.
  if (!unifies(state, state->typeI, condType)) return nullptr;
  int toElse = emitJump(state, OP_ELSE);
  TypeNode* type = compileExpr(state, depth);
  if (!type) return nullptr;
  int toEnd = emitJump(state, OP_GOTO);
  patchJump(state, toElse);
  char* token = lexerNext(state->lexer);
  if (token && is(token, elseWord)) {
    TypeNode* other = compileExpr(state, depth);
    if (!other || !unifies(state, type, other)) return nullptr;
  } else {
    lexerUnread(state->lexer);
    // Without the else word, the false path pushes nil, so both paths leave one value on the
    // stack.
    emitOp(state, OP_NIL);
  }
  patchJump(state, toEnd);
  // The then-branch's type is the form's type; an else branch must unify with it.
  return type;
}

TypeNode* compileIf(CompilerState* state, int depth) {
  TypeNode* condition = compileExpr(state, depth);
  if (!condition || !expect(state, "then")) return nullptr;
  return compileBranches(state, depth, condition, "else");
}

TypeNode* compileLet(CompilerState* state, int depth) {
  TypeNode* value = compileExpr(state, depth);
  if (!value || !expect(state, "->")) return nullptr;
  // The scope mark is set after the value is compiled, so the pattern's names are visible only in
  // the body after `in`.
  ScopeMark bindings(state);
  TypeNode* pattern = compilePattern(state);
  if (!pattern || !unifies(state, value, pattern) || !expect(state, "in")) return nullptr;
  // The pattern has consumed the value, so the body runs at the same depth.
  return compileExpr(state, depth);
}

TypeNode* compileWhile(CompilerState* state, int depth) {
  // The loop's value (nil, then each body value) stays below the condition.
  emitOp(state, OP_NIL);
  int top = codePosition(state);
  // Compiled at depth + 1 because the loop value sits beneath the condition.
  TypeNode* condition = compileExpr(state, depth + 1);
  if (!condition || !unifies(state, state->typeI, condition) || !expect(state, "do")) return nullptr;
  int exitPos = codePosition(state);
  int exit = emitJump(state, OP_ELSE);
  // Drops the previous loop value before the body pushes the next one.
  emitOp(state, OP_DROP);
  TypeNode* type = compileLoopBody(state, depth, exitPos);
  if (!type) return nullptr;
  emitJumpTo(state, OP_GOTO, top);
  patchJump(state, exit);
  return type;
}

TypeNode* compileFor(CompilerState* state, int depth) {
  Lexer* lexer = state->lexer;
  char* token = lexerNext(lexer);
  if (!token) {
    compilerPrint(logOf(state), "Compiler : label expected (found EOF)\n");
    return nullptr;
  }
  if (!isNameStart(token[0])) {
    compilerPrint(logOf(state), "Compiler : label expected (found '%s')\n", token);
    return nullptr;
  }
  // The label is copied into the arena because the token buffer is reused by the next lexerNext.
  const char* label = state->arena.copyText(token);
  token = lexerNext(lexer);
  if (!token) {
    compilerPrint(logOf(state), "Compiler : 'in' or '=' expected (found EOF)\n");
    return nullptr;
  }
  // `in` selects the loop over list elements; otherwise the next token must be `=`.
  if (is(token, "in")) return compileForIn(state, depth, label);
  lexerUnread(lexer);
  if (!expect(state, "=")) return nullptr;
  return compileForEquals(state, depth, label);
}

TypeNode* compileMatch(CompilerState* state, int depth) {
  TypeNode* scrutinee = compileExpr(state, depth);
  if (!scrutinee || !expect(state, "with")) return nullptr;
  return compileCases(state, depth, scrutinee);
}

TypeNode* compileBreak(CompilerState* state, int depth) {
  LoopContext* loop = state->loop;
  if (!loop) {
    compilerPrint(logOf(state), "Compiler : 'break' unexpected (not in a loop)\n");
    return nullptr;
  }
  TypeNode* value = compileExpr(state, depth);
  if (!value || !unifies(state, loop->resultType, value)) return nullptr;
  // Down to the loop's depth, then a false test at the exit leaves the value
  // as the loop's.
  if (depth != loop->depth) emitIndexed(state, OP_SKIP, uint32_t(depth - loop->depth));
  emitInt(state, 0);
  emitJumpTo(state, OP_GOTO, loop->exitPos);
  // Control never continues past a break, so the form's own type is a fresh variable that fits any
  // context.
  return newVar(state);
}

TypeNode* compileReturn(CompilerState* state, int depth) {
  TypeNode* value = compileExpr(state, depth);
  if (!value) return nullptr;
  TypeNode* function = typeRepr(state->currentFunction->type);
  // The value must match the result half of the current function's type.
  if (!unifies(state, function->children()[1], value)) return nullptr;
  // ret needs exactly the result above the frame.
  if (depth > 0) emitIndexed(state, OP_SKIP, uint32_t(depth));
  emitOp(state, OP_RET);
  // As with break, control does not continue, so the type is left unconstrained.
  return newVar(state);
}

TypeNode* compileSet(CompilerState* state, int depth) {
  Lexer* lexer = state->lexer;
  char* token = lexerNext(lexer);
  if (!token) {
    compilerPrint(logOf(state), "Compiler : reference expected (found EOF)\n");
    return nullptr;
  }
  // Locals are searched first, so a local hides a global of the same name; among globals, only
  // variables that are not native can be assigned.
  ScopeEntry* local = isNameStart(token[0]) ? findLocal(state, token) : nullptr;
  GlobalSymbol* global = nullptr;
  if (!local) {
    global = isNameStart(token[0]) ? findSymbol(state, token) : nullptr;
    if (!global || global->kind != SYM_VARIABLE) {
      compilerPrint(logOf(state), "Compiler : reference expected (found '%s')\n", token);
      return nullptr;
    }
    if (global->state == STATE_NATIVE) {
      compilerPrint(logOf(state), "Compiler : native constant '%s' cannot be modified\n", token);
      return nullptr;
    }
  }
  int index = local ? local->index : global->index;
  TypeNode* type = local ? local->type : global->type;

  token = lexerNext(lexer);
  // Plain assignment: the slot index is pushed as an int before the value, which is why the value
  // is compiled at depth + 1; sloci or sglobi takes both from the stack.
  if (!token || !is(token, ".")) {
    lexerUnread(lexer);
    emitInt(state, index);
    if (!expect(state, "=")) return nullptr;
    TypeNode* value = compileExpr(state, depth + 1);
    if (!value || !unifies(state, type, value)) return nullptr;
    emitOp(state, local ? OP_SLOCI : OP_SGLOBI);
    return type;
  }

  // A path: each step but the last fetches; the last leaves the block and
  // the field or index below the value for `store`.
  emitIndexed(state, local ? OP_RLOC : OP_RGLOB, uint32_t(index));
  for (;;) {
    token = lexerNext(lexer);
    if (!token) {
      compilerPrint(logOf(state), "Compiler : expression or field name expected (found EOF)\n");
      return nullptr;
    }
    GlobalSymbol* field = findField(state, token);
    if (field) {
      // A field's type is a function from its struct to the field's type; applying it to the
      // current type checks the struct and gives the type of the next step.
      type = unifyApply(state, tupleOf(state, type), instantiate(state, field->type));
    } else {
      lexerUnread(lexer);
      // Not a field: a term computing an index, whose type, paired with the container's, is
      // applied to state->typeIndex.
      TypeNode* indexType = compileTerm(state, depth + 1);
      if (!indexType) return nullptr;
      type = unifyApply(state, tupleOf(state, type, indexType), instantiate(state, state->typeIndex));
    }
    if (!type) return nullptr;
    token = lexerNext(lexer);
    if (token && is(token, ".")) {
      // An inner step replaces the block by its element: a field through its constant index, an
      // index through the wide fetch, which takes the computed index from the stack.
      if (field)
        emitIndexed(state, OP_FETCH, uint32_t(field->index));
      else
        emitOp(state, OP_FETCH);
      continue;
    }
    lexerUnread(lexer);
    // The last step: a field pushes its index as an int, while an index term is already on the
    // stack. For example, set p.x = 3 with x as field 0 emits rloc.b p, int.b 0, the 3, store.
    if (field) emitInt(state, field->index);
    break;
  }
  if (!expect(state, "=")) return nullptr;
  // depth + 2 because the block and the field or index lie beneath the value.
  TypeNode* value = compileExpr(state, depth + 2);
  if (!value || !unifies(state, type, value)) return nullptr;
  emitOp(state, OP_STORE);
  return type;
}

TypeNode* compileUpdate(CompilerState* state, int depth) {
  TypeNode* value = compileExpr(state, depth);
  if (!value || !expect(state, "with") || !expect(state, "[")) return nullptr;
  // depth + 1 counts the value being updated, which stays on the stack as the form's result.
  TypeNode* items = compileUpdateItems(state, depth + 1);
  if (!items || !unifies(state, value, items)) return nullptr;
  return value;
}

}  // namespace velta::compiler
