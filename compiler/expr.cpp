// The expression compiler: the operator grammar, terms, literals, names and
// calls, access suffixes, constructors, tuples, tabs and structs, function
// references and `call`.
#include "compiler/expr.hpp"

#include <cassert>
#include <cstring>

#include "compiler/codegen.hpp"
#include "compiler/lexer.hpp"
#include "runtime/decimal.hpp"
#include "runtime/errors.hpp"
#include "runtime/logger.hpp"

namespace velta::compiler {

namespace {

using namespace detail;

inline Logger* logOf(CompilerState* state) { return state->vm->logger; }
inline bool is(const char* token, const char* text) { return tokenIs(token, text); }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Failure paths leave the type stack as it was before the construct.
struct TypeStackMark {
  CompilerState* state;
  int top;
  explicit TypeStackMark(CompilerState* s) : state(s), top(s->typeStack.top) {}
  TypeNode* fail() {
    state->typeStack.top = top;
    return nullptr;
  }
};

// ---- literals -------------------------------------------------------------------

// An integer literal: decimal; octal when it starts with 0 (stopping at the
// first 8 or 9, the rest ignored); `0x` and hexadecimal digits. Arithmetic
// wraps at 32 bits. False for any other word.
bool integerLiteral(const char* token, int32_t* value) {
  uint32_t v = 0;
  if (token[0] == '0' && token[1] == 'x') {
    for (const char* p = token + 2; *p; p++) {
      if (!isHexDigit(*p)) return false;
      v = v * 16 + uint32_t(isDigit(*p) ? *p - '0' : (*p | 0x20) - 'a' + 10);
    }
    *value = static_cast<int32_t>(v);
    return true;
  }
  for (const char* p = token; *p; p++)
    if (!isDigit(*p)) return false;
  if (token[0] == '0') {
    for (const char* p = token; *p && *p < '8'; p++) v = v * 8 + uint32_t(*p - '0');
  } else {
    for (const char* p = token; *p; p++) v = v * 10 + uint32_t(*p - '0');
  }
  *value = static_cast<int32_t>(v);
  return true;
}

bool isAllDigits(const char* token) {
  for (const char* p = token; *p; p++)
    if (!isDigit(*p)) return false;
  return *token != 0;
}

// The lexer keeps a '.' in a word only after digits and takes only digits
// after it, so a word that starts with a digit and holds a '.' is a float.
bool isFloatLiteral(const char* token) { return isDigit(token[0]) && std::strchr(token, '.') != nullptr; }

// A native function gets its link index at its first use; its name joins the
// link table in that order.
int linkIndex(CompilerState* state, GlobalSymbol* native) {
  if (native->index < 0) {
    native->index = state->linkCount++;
    vecAppend(state->linksBuffer, native->name, int(std::strlen(native->name)) + 1);
  }
  return native->index;
}

// Appends the current token, a string literal, to the string table as a length
// word and its bytes, and returns its string index. Decoding never produces
// more bytes than the token has, so after reserving that much the bytes are
// decoded in place through a view of the table's free space, which never has
// to grow (and therefore never frees or moves the table's data).
int addStringConstant(CompilerState* state) {
  ByteVector* strings = state->stringsBuffer;
  Lexer* lexer = state->lexer;
  int lengthAt = strings->length;
  vecPushWord(strings, 0);
  int room = int(std::strlen(lexer->token));
  vecAppend(strings, lexer->token, room);  // grows the capacity past length + room
  strings->length -= room;
  ByteVector view;
  view.data = strings->data + strings->length;
  view.capacity = strings->capacity - strings->length;
  view.length = 0;
  lexerDecodeString(lexer, &view);
  assert(view.data == strings->data + strings->length);
  strings->length += view.length;
  vecPutWord(strings, lengthAt, view.length);
  return state->stringCount++;
}

// A string literal is created once, by the boot code: in a global initialiser
// the boot code is the current code and the string stays on the stack; in a
// function it goes to a hidden global that the function reads.
TypeNode* compileString(CompilerState* state) {
  int s = addStringConstant(state);
  emitIndexed(state->initCode, OP_STRING, uint32_t(s));
  if (state->code != state->initCode) {
    int g = state->globalCount++;
    emitIndexed(state->initCode, OP_SGLOB, uint32_t(g));
    emitIndexed(state, OP_RGLOB, uint32_t(g));
  }
  return state->typeS;
}

// ---- access suffixes ------------------------------------------------------------

// `.field` and `.index` after a variable or native constant whose value is on
// the stack; depth counts that value.
TypeNode* compileSuffixes(CompilerState* state, int depth, TypeNode* type) {
  Lexer* lexer = state->lexer;
  for (;;) {
    char* token = lexerNext(lexer);
    if (!token) return nullptr;  // end of text after a complete operand
    if (!is(token, ".")) {
      lexerUnread(lexer);
      return type;
    }
    token = lexerNext(lexer);
    if (!token) {
      compilerPrint(logOf(state), "Compiler : expression or field name expected (found EOF)\n");
      return nullptr;
    }
    if (GlobalSymbol* field = findField(state, token)) {
      emitIndexed(state, OP_FETCH, uint32_t(field->index));
      type = unifyApply(state, tupleOf(state, type), instantiate(state, field->type));
    } else {
      lexerUnread(lexer);
      TypeNode* index = compileTerm(state, depth);
      if (!index) return nullptr;
      emitOp(state, OP_FETCH);
      type = unifyApply(state, tupleOf(state, type, index), instantiate(state, state->typeIndex));
    }
    if (!type) return nullptr;
  }
}

// ---- names ------------------------------------------------------------------------

// The arguments of a function of n arguments, each a full expression, argument
// i at depth + i; the tuple of their types.
TypeNode* compileArguments(CompilerState* state, int depth, int n) {
  TypeStackMark mark(state);
  for (int i = 0; i < n; i++) {
    TypeNode* argument = compileExpr(state, depth + i);
    if (!argument) {
      compilerPrint(logOf(state), "Compiler : function requires %d arguments\n", n);
      return mark.fail();
    }
    typeStackPush(state, argument);
  }
  return typeStackPopTuple(state, n);
}

// The type of a global function at a use: instantiated, except inside its own
// body (recursion is monomorphic).
TypeNode* functionTypeAtUse(CompilerState* state, GlobalSymbol* function) {
  return function == state->currentFunction ? function->type : instantiate(state, function->type);
}

// A name in term position; `token` is still the current token.
TypeNode* compileName(CompilerState* state, const char* token, int depth) {
  if (ScopeEntry* local = findLocal(state, token)) {
    emitIndexed(state, OP_RLOC, uint32_t(local->index));
    return compileSuffixes(state, depth + 1, local->type);
  }
  GlobalSymbol* sym = findSymbol(state, token);
  if (!sym) {
    compilerPrint(logOf(state), "Compiler : unknown label '%s'\n", token);
    return nullptr;
  }
  switch (sym->kind) {
    case SYM_VARIABLE:
      if (sym->state == STATE_NATIVE) {
        Value word = static_cast<Value>(sym->aux);
        if (word == NIL)
          emitOp(state, OP_NIL);
        else
          emitInt(state, intOf(word));
      } else {
        emitIndexed(state, OP_RGLOB, uint32_t(sym->index));
      }
      return compileSuffixes(state, depth + 1, sym->type);
    case SYM_CONSTRUCTOR0:
      emitInt(state, sym->index);
      emitIndexed(state, OP_DFTAB, 1);
      return instantiate(state, sym->type);
    case SYM_CONSTRUCTOR: {
      emitInt(state, sym->index);
      TypeNode* argument = compileExpr(state, depth + 1);
      if (!argument) return nullptr;
      emitIndexed(state, OP_DFTAB, 2);
      return unifyApply(state, tupleOf(state, argument), instantiate(state, sym->type));
    }
    default:
      break;
  }
  if (sym->kind < 0) {
    compilerPrint(logOf(state), "Compiler : impossible ref '%s'\n", token);
    return nullptr;
  }
  TypeNode* arguments = compileArguments(state, depth, sym->kind);
  if (!arguments) return nullptr;
  if (sym->state == STATE_NATIVE) {
    emitExecn(state, linkIndex(state, sym));
  } else {
    emitInt(state, sym->index);
    emitOp(state, OP_EXEC);
  }
  return unifyApply(state, arguments, functionTypeAtUse(state, sym));
}

// ---- brackets -----------------------------------------------------------------------

// [f1 : e1 f2 : e2 ...] after the `[`; `first` is the first field's symbol.
TypeNode* compileStruct(CompilerState* state, int depth, GlobalSymbol* first) {
  Lexer* lexer = state->lexer;
  // A field's auxType is the declaration of its struct, which counts the fields.
  TypeNode* owner = first->auxType;
  assert(owner);
  emitIndexed(state, OP_MKTAB, uint32_t(declInfo(owner).count));
  TypeNode* structType = instantiate(state, owner);
  for (;;) {
    char* token = lexerNext(lexer);  // a field name: checked before the call or below
    GlobalSymbol* field = findField(state, token);
    TypeNode* fieldType = unifyApply(state, tupleOf(state, structType), instantiate(state, field->type));
    if (!fieldType) return nullptr;
    if (lexerExpect(lexer, ":") != OK) return nullptr;
    TypeNode* value = compileExpr(state, depth + 1);
    if (!value || unifyReport(state, fieldType, value) != OK) return nullptr;
    emitIndexed(state, OP_UPDT, uint32_t(field->index));
    token = nextInBrackets(state);
    if (!token) return nullptr;
    if (is(token, "]")) return structType;
    if (!findField(state, token)) {
      compilerPrint(logOf(state), "Compiler : ']' expected (found '%s')\n", token);
      return nullptr;
    }
    lexerUnread(lexer);
  }
}

// The elements up to `close`, element i at depth + i; each is unified with
// `common` when one is given, else pushed on the type stack. Their count, or
// -1 after an error.
int compileElements(CompilerState* state, int depth, const char* close, const char* eofMessage,
                    TypeNode* common = nullptr) {
  Lexer* lexer = state->lexer;
  for (int n = 0;; n++) {
    char* token = lexerNext(lexer);
    if (!token) {
      compilerPrint(logOf(state), "%s", eofMessage);
      return -1;
    }
    if (is(token, close)) return n;
    lexerUnread(lexer);
    TypeNode* element = compileExpr(state, depth + n);
    if (!element) return -1;
    if (!common)
      typeStackPush(state, element);
    else if (unifyReport(state, common, element) != OK)
      return -1;
  }
}

// After `[`: a struct when a field name follows, else a tuple.
TypeNode* compileBracket(CompilerState* state, int depth) {
  Lexer* lexer = state->lexer;
  char* token = nextInBrackets(state);
  if (!token) return nullptr;
  GlobalSymbol* field = findField(state, token);
  lexerUnread(lexer);
  if (field) return compileStruct(state, depth, field);
  TypeStackMark mark(state);
  int n = compileElements(state, depth, "]", "Compiler : ']' expected (found EOF)\n");
  if (n < 0) return mark.fail();
  emitIndexed(state, OP_DFTAB, uint32_t(n));
  return typeStackPopTuple(state, n);
}

// After `{`: a tab whose elements all have one type.
TypeNode* compileTab(CompilerState* state, int depth) {
  TypeNode* element = newVar(state);
  int n = compileElements(state, depth, "}", "Compiler : '}' expected (found EOF)\n", element);
  if (n < 0) return nullptr;
  emitIndexed(state, OP_DFTAB, uint32_t(n));
  TypeNode* tab = newType(state, TyTab, 1);
  tab->children()[0] = element;
  return tab;
}

// ---- call and function references ---------------------------------------------------

// call f [a1 ... an] | call f t: f applied to a whole argument tuple.
TypeNode* compileCall(CompilerState* state, int depth) {
  Lexer* lexer = state->lexer;
  TypeNode* function = compileExpr(state, depth);
  if (!function) return nullptr;
  TypeNode* arguments;
  char* token = lexerNext(lexer);
  if (token && is(token, "[")) {
    TypeStackMark mark(state);
    int n = compileElements(state, depth + 1, "]", "Compiler : ']' expected (found EOF)\n");
    if (n < 0) return mark.fail();
    emitIndexed(state, OP_CALLR, uint32_t(n));
    emitOp(state, OP_EXEC);
    arguments = typeStackPopTuple(state, n);
  } else {
    lexerUnread(lexer);
    arguments = compileExpr(state, depth + 1);
    if (!arguments) return nullptr;
    emitOp(state, OP_CALL);
    emitOp(state, OP_EXEC);
  }
  return unifyApply(state, tupleOf(state, function, arguments), instantiate(state, state->typeCall));
}

// #name: a global function as a value (a native's is the complement of its
// link index, a negative number).
TypeNode* compileFunctionRef(CompilerState* state) {
  char* token = lexerNext(state->lexer);
  if (!token) {
    compilerPrint(logOf(state), "Compiler : function name expected (found EOF)\n");
    return nullptr;
  }
  GlobalSymbol* sym = findSymbol(state, token);
  if (!sym || sym->kind < 0) {
    compilerPrint(logOf(state), "Compiler : function name expected (found '%s')\n", token);
    return nullptr;
  }
  if (sym->state == STATE_NATIVE)
    emitInt(state, ~linkIndex(state, sym));
  else
    emitInt(state, sym->index);
  return functionTypeAtUse(state, sym);
}

// ---- operator levels ------------------------------------------------------------------

enum OperandType { ANY, INT, FLOAT };

struct BinaryOp {
  const char* token;
  Opcode op;
  OperandType operand;
};

constexpr BinaryOp COMPARISONS[] = {
    {"==", OP_EQ, ANY},    {"!=", OP_NE, ANY},     {"<", OP_LT, INT},     {">", OP_GT, INT},
    {"<=", OP_LE, INT},    {">=", OP_GE, INT},     {"=.", OP_EQ, FLOAT},  {"!=.", OP_NE, FLOAT},
    {"<.", OP_LTF, FLOAT}, {">.", OP_GTF, FLOAT}, {"<=.", OP_LEF, FLOAT}, {">=.", OP_GEF, FLOAT},
};
constexpr BinaryOp ADDITIVE[] = {
    {"+", OP_ADD, INT}, {"-", OP_SUB, INT}, {"+.", OP_ADDF, FLOAT}, {"-.", OP_SUBF, FLOAT}};
constexpr BinaryOp MULTIPLICATIVE[] = {
    {"*", OP_MUL, INT}, {"/", OP_DIV, INT}, {"%", OP_MOD, INT}, {"*.", OP_MULF, FLOAT}, {"/.", OP_DIVF, FLOAT}};
constexpr BinaryOp BITWISE[] = {
    {"&", OP_AND, INT}, {"|", OP_OR, INT}, {"^", OP_EOR, INT}, {"<<", OP_SHL, INT}, {">>", OP_SHR, INT}};

template <size_t N>
const BinaryOp* findOp(const BinaryOp (&ops)[N], const char* token) {
  for (const BinaryOp& op : ops)
    if (op.token[0] == token[0] && is(op.token, token)) return &op;
  return nullptr;
}

using Level = TypeNode* (*)(CompilerState*, int);

// One left-grouping binary level over operands of the next level. Each
// operator unifies its left operand with I or F (not == and !=), compiles the
// right operand above it and unifies it with the left.
template <size_t N>
TypeNode* binaryLevel(CompilerState* state, int depth, const BinaryOp (&ops)[N], Level operand, bool comparison) {
  TypeNode* left = operand(state, depth);
  if (!left) return nullptr;
  for (;;) {
    char* token = lexerNext(state->lexer);
    if (!token) return nullptr;  // end of text after a complete operand
    const BinaryOp* op = findOp(ops, token);
    if (!op) {
      lexerUnread(state->lexer);
      return left;
    }
    int opLine = state->lexer->tokLine + 1;  // where a division by zero is reported
    TypeNode* basic = op->operand == INT ? state->typeI : op->operand == FLOAT ? state->typeF : nullptr;
    if (basic && unifyReport(state, basic, left) != OK) return nullptr;
    TypeNode* right = operand(state, depth + 1);
    if (!right || unifyReport(state, left, right) != OK) return nullptr;
    noteLine(state, opLine);
    emitOp(state, op->op);
    left = comparison ? state->typeI : basic;
  }
}

TypeNode* unaryLevel(CompilerState* state, int depth);

// An operand of `-`, `~` or `-.`, unified with `basic`, then `op`.
TypeNode* unaryOperand(CompilerState* state, int depth, TypeNode* basic, Opcode op) {
  Nesting nesting(state);
  if (!nesting.ok()) return nullptr;
  TypeNode* operand = unaryLevel(state, depth);
  if (!operand || unifyReport(state, basic, operand) != OK) return nullptr;
  emitOp(state, op);
  return basic;
}

TypeNode* unaryLevel(CompilerState* state, int depth) {
  Lexer* lexer = state->lexer;
  char* token = lexerNext(lexer);
  if (token && is(token, "-")) {
    // A literal after `-` is negated at compile time.
    char* next = lexerNext(lexer);
    if (next && isFloatLiteral(next)) {
      emitFloat(state, -readDecimalFloat(next, nullptr));
      return state->typeF;
    }
    int32_t value;
    if (next && isAllDigits(next) && integerLiteral(next, &value)) {
      emitIntWord(state, static_cast<int32_t>(0u - static_cast<uint32_t>(value)));
      return state->typeI;
    }
    lexerUnread(lexer);
    return unaryOperand(state, depth, state->typeI, OP_NEG);
  }
  if (token && is(token, "~")) return unaryOperand(state, depth, state->typeI, OP_NOT);
  if (token && is(token, "-.")) return unaryOperand(state, depth, state->typeF, OP_NEGF);
  lexerUnread(lexer);
  return compileTerm(state, depth);
}

TypeNode* bitwiseLevel(CompilerState* state, int depth) { return binaryLevel(state, depth, BITWISE, unaryLevel, false); }
TypeNode* multiplicativeLevel(CompilerState* state, int depth) {
  return binaryLevel(state, depth, MULTIPLICATIVE, bitwiseLevel, false);
}
TypeNode* additiveLevel(CompilerState* state, int depth) {
  return binaryLevel(state, depth, ADDITIVE, multiplicativeLevel, false);
}
TypeNode* comparisonLevel(CompilerState* state, int depth) {
  return binaryLevel(state, depth, COMPARISONS, additiveLevel, true);
}

// ! a: looser than the comparisons, so `!a == b` is `!(a == b)`.
TypeNode* notLevel(CompilerState* state, int depth) {
  char* token = lexerNext(state->lexer);
  if (token && is(token, "!")) {
    Nesting nesting(state);
    if (!nesting.ok()) return nullptr;
    TypeNode* operand = notLevel(state, depth);
    if (!operand || unifyReport(state, state->typeI, operand) != OK) return nullptr;
    emitOp(state, OP_NON);
    return state->typeI;
  }
  lexerUnread(state->lexer);
  return comparisonLevel(state, depth);
}

// a && b, a || b: the left value decides when it can (it stays as the
// result), else it is dropped and the right value is the result.
TypeNode* logicLevel(CompilerState* state, int depth) {
  TypeNode* left = notLevel(state, depth);
  if (!left) return nullptr;
  for (;;) {
    char* token = lexerNext(state->lexer);
    if (!token) return nullptr;  // end of text after a complete operand
    bool isOr = is(token, "||");
    if (!isOr && !is(token, "&&")) {
      lexerUnread(state->lexer);
      return left;
    }
    if (unifyReport(state, state->typeI, left) != OK) return nullptr;
    emitOp(state, OP_DUP);
    if (isOr) emitOp(state, OP_NON);
    int decided = emitJump(state, OP_ELSE);
    emitOp(state, OP_DROP);
    TypeNode* right = notLevel(state, depth);
    if (!right || unifyReport(state, state->typeI, right) != OK) return nullptr;
    patchJump(state, decided);
    left = state->typeI;
  }
}

// h :: t, grouping to the right. A chain h1 :: h2 :: ... :: t is read in a
// loop, so that a long list literal is no deeper than a short one: the heads
// wait on the type stack (and their values on the machine's) until the tail,
// a full expression, is read; then the pairs are made from the innermost out.
TypeNode* consLevel(CompilerState* state, int depth) {
  TypeStackMark mark(state);
  int heads = 0;
  for (;;) {
    TypeNode* head = logicLevel(state, depth + heads);
    if (!head) return mark.fail();
    char* token = lexerNext(state->lexer);
    if (!token) return mark.fail();  // end of text after a complete operand
    if (!is(token, "::")) {
      if (heads == 0) {
        lexerUnread(state->lexer);
        return head;
      }
      // The last operand is the tail, which may still be a conditional.
      TypeNode* tail = head;
      if (is(token, "?"))
        tail = compileBranches(state, depth + heads, tail, ":");
      else
        lexerUnread(state->lexer);
      for (; tail && heads > 0; heads--) {
        emitIndexed(state, OP_DFTAB, 2);
        head = state->typeStack.items[state->typeStack.top];
        state->typeStack.top--;
        tail = unifyApply(state, tupleOf(state, head, tail), instantiate(state, state->typeCons));
      }
      return tail ? tail : mark.fail();
    }
    typeStackPush(state, head);
    heads++;
  }
}

}  // namespace

// ---- shared helpers ---------------------------------------------------------------------

char* nextInBrackets(CompilerState* state) {
  char* token = lexerNext(state->lexer);
  if (!token) compilerPrint(logOf(state), "Compiler : ']' expected (found EOF)\n");
  return token;
}

GlobalSymbol* findField(CompilerState* state, const char* name) {
  GlobalSymbol* sym = findSymbol(state, name);
  return sym && sym->kind == SYM_FIELD ? sym : nullptr;
}

ScopeEntry* findLocal(CompilerState* state, const char* name) {
  for (ScopeEntry* e = state->scope; e; e = e->next)
    if (e->name && is(e->name, name)) return e;
  return nullptr;
}

ScopeEntry* bindLocal(CompilerState* state, const char* name, TypeNode* type) {
  int slot = 0;
  for (ScopeEntry* e = state->scope; e; e = e->next) slot++;
  auto* entry = state->arena.make<ScopeEntry>();
  entry->name = name ? state->arena.copyText(name) : nullptr;
  entry->index = slot;
  entry->type = type;
  entry->next = state->scope;
  state->scope = entry;
  if (slot + 1 > state->maxLocals) state->maxLocals = slot + 1;
  return entry;
}

// ---- entry points -----------------------------------------------------------------------

TypeNode* compileSequence(CompilerState* state, int depth) {
  Lexer* lexer = state->lexer;
  for (;;) {
    TypeNode* type = compileExpr(state, depth);
    if (!type) return nullptr;
    char* token = lexerNext(lexer);
    if (!token) return nullptr;  // end of text after a complete operand
    if (!is(token, ";")) {
      lexerUnread(lexer);
      return type;
    }
    // A trailing `;` is allowed before a closing parenthesis.
    token = lexerNext(lexer);
    lexerUnread(lexer);
    if (token && is(token, ")")) return type;
    emitOp(state, OP_DROP);
  }
}

TypeNode* compileExpr(CompilerState* state, int depth) {
  Nesting nesting(state);
  if (!nesting.ok()) return nullptr;
  TypeNode* condition = consLevel(state, depth);
  if (!condition) return nullptr;
  char* token = lexerNext(state->lexer);
  if (!token) return nullptr;  // end of text after a complete operand
  if (!is(token, "?")) {
    lexerUnread(state->lexer);
    return condition;
  }
  return compileBranches(state, depth, condition, ":");
}

TypeNode* compileTerm(CompilerState* state, int depth) {
  Lexer* lexer = state->lexer;
  char* token = lexerNext(lexer);
  if (!token) {
    compilerPrint(logOf(state), "Compiler : term expected (found EOF)\n");
    return nullptr;
  }
  noteLine(state, lexer->tokLine + 1);
  char c = token[0];
  if (isNameStart(c)) {
    // Keywords are tested before names.
    switch (c) {
      case 'b':
        if (is(token, "break")) return compileBreak(state, depth);
        break;
      case 'c':
        if (is(token, "call")) return compileCall(state, depth);
        break;
      case 'f':
        if (is(token, "for")) return compileFor(state, depth);
        break;
      case 'i':
        if (is(token, "if")) return compileIf(state, depth);
        break;
      case 'l':
        if (is(token, "let")) return compileLet(state, depth);
        break;
      case 'm':
        if (is(token, "match")) return compileMatch(state, depth);
        break;
      case 'n':
        if (is(token, "nil")) {
          emitOp(state, OP_NIL);
          return newVar(state);
        }
        break;
      case 'r':
        // Only a keyword inside a function; a global initialiser looks it up.
        if (state->currentFunction && is(token, "return")) return compileReturn(state, depth);
        break;
      case 's':
        if (is(token, "set")) return compileSet(state, depth);
        break;
      case 'u':
        if (is(token, "update")) return compileUpdate(state, depth);
        break;
      case 'w':
        if (is(token, "while")) return compileWhile(state, depth);
        break;
      default:
        break;
    }
    return compileName(state, token, depth);
  }
  if (isDigit(c)) {
    if (isFloatLiteral(token)) {
      emitFloat(state, readDecimalFloat(token, nullptr));
      return state->typeF;
    }
    int32_t value;
    if (integerLiteral(token, &value)) {
      emitInt(state, value);
      return state->typeI;
    }
  } else if (c == '"') {
    return compileString(state);
  } else if (token[1] == 0) {
    switch (c) {
      case '(': {
        TypeNode* type = compileSequence(state, depth);
        if (!type || lexerExpect(lexer, ")") != OK) return nullptr;
        return type;
      }
      case '[':
        return compileBracket(state, depth);
      case '{':
        return compileTab(state, depth);
      case '#':
        return compileFunctionRef(state);
      case '\'': {
        char* x = lexerNext(lexer);
        if (!x) {
          compilerPrint(logOf(state), "Compiler : 'char expected (found EOF)\n");
          return nullptr;
        }
        emitInt(state, static_cast<uint8_t>(x[0]));
        if (lexerExpect(lexer, "'") != OK) return nullptr;
        return state->typeI;
      }
      default:
        break;
    }
  }
  compilerPrint(logOf(state), "Compiler : unexpected term '%s'\n", token);
  return nullptr;
}

}  // namespace velta::compiler
