// The declaration grammar: functions, types (struct and sum), variables,
// prototypes and conditional compilation.
#include "compiler/declarations.hpp"

#include <cctype>
#include <cstring>

#include "compiler/codegen.hpp"
#include "compiler/expr.hpp"
#include "compiler/lexer.hpp"
#include "runtime/loader.hpp"
#include "runtime/opcodes.hpp"

namespace velta::compiler {

namespace {

// Tolerates a null token (EOF), which compares unequal to every text; the first character is
// compared before strcmp is called.
bool is(const char* token, const char* text) { return token && token[0] == text[0] && std::strcmp(token, text) == 0; }

Logger* logOf(CompilerState* state) { return state->vm->logger; }

// The loader refuses a function with more local slots than MAX_LOCALS, so the
// compiler does first, rather than write a file that cannot run.
int checkLocals(CompilerState* state, int locals) {
  if (locals <= MAX_LOCALS) return OK;
  compilerPrint(logOf(state), "Compiler : too many local variables (%d, at most %d)\n", locals, MAX_LOCALS);
  return ERR_SYNTAX;
}

// "Compiler : <what> expected (found '<token>')" or "(found EOF)"; always -5.
int expected(CompilerState* state, const char* what, const char* token) {
  if (token)
    compilerPrint(logOf(state), "Compiler : %s expected (found '%s')\n", what, token);
  else
    compilerPrint(logOf(state), "Compiler : %s expected (found EOF)\n", what);
  return ERR_SYNTAX;
}

// "Compiler : <prefix>" type "<suffix>".
void logWithType(CompilerState* state, const char* prefix, TypeNode* type, const char* suffix) {
  compilerPrint(logOf(state), "%s", prefix);
  typeLog(state, type);
  compilerPrint(logOf(state), "%s", suffix);
}

// Builds a one-argument function type, (argument) -> result. Fields get struct -> field type and
// constructors get argument -> sum; compileSet and compileCases apply these with unifyApply.
TypeNode* functionOf(CompilerState* state, TypeNode* argument, TypeNode* result) {
  TypeNode* tuple = newType(state, TyTuple, 1);
  tuple->children()[0] = argument;
  TypeNode* fun = newType(state, TyFun, 2);
  fun->children()[0] = tuple;
  fun->children()[1] = result;
  return fun;
}

// Pushes the entry in front of state->scope, with the name copied into the arena because lexer
// tokens are reused; index is the frame slot.
ScopeEntry* bindLocal(CompilerState* state, const char* name, int index, TypeNode* type) {
  ScopeEntry* e = state->arena.make<ScopeEntry>();
  e->name = state->arena.copyText(name);
  e->index = index;
  e->type = type;
  e->next = state->scope;
  state->scope = e;
  return e;
}

// ---- fun ------------------------------------------------------------------

int compileFun(CompilerState* state, const char* name) {
  Lexer* lx = state->lexer;
  ByteVector* code = state->codeBuffer;
  // start is the function's offset in the shared code buffer. Two header words are reserved there
  // and patched after the body with the argument count and the number of local slots.
  int start = code->length;
  vecPushWord(code, 0);
  vecPushWord(code, 0);
  state->scope = nullptr;
  int nargs = 0;
  // Each name before `=` becomes argument slot nargs, typed by a fresh variable that is also
  // pushed to build the argument tuple.
  for (;;) {
    char* token = lexerNext(lx);
    if (is(token, "=")) break;
    if (!isNameToken(token)) return expected(state, "argument or '='", token);
    TypeNode* v = newType(state, TyVar, 0);
    bindLocal(state, token, nargs++, v);
    typeStackPush(state, v);
  }
  TypeNode* result = newType(state, TyVar, 0);
  TypeNode* type = newType(state, TyFun, 2);
  type->children()[0] = typeStackPopTuple(state, nargs);
  type->children()[1] = result;

  GlobalSymbol* sym = findSymbol(state, name);
  TypeNode* protoType = nullptr;
  // A prototype (kind >= 0 with state STATE_PROTO) already owns an index and a zero word at aux in
  // the functions table; that word now gets the code start. Otherwise a new function index is
  // taken and the start is appended.
  if (sym && sym->kind >= 0 && sym->state == STATE_PROTO) {
    vecPutWord(state->functionsBuffer, int(sym->aux), start);
    protoType = sym->type;
  } else {
    sym = addSymbol(state, name, nargs, nullptr);
    sym->index = state->functionCount++;
    vecPushWord(state->functionsBuffer, start);
  }
  // Set before the body is compiled, so a call to this function from its own body is typed against
  // this type.
  sym->type = type;
  state->currentFunction = sym;
  // Per-function state: there is no enclosing loop, and the local count starts at the argument
  // count and grows as the body binds locals.
  state->loop = nullptr;
  state->maxLocals = nargs;
  state->code = code;

  TypeNode* body = compileSequence(state, 0);
  if (!body) return ERR_SYNTAX;
  if (int err = lexerExpect(lx, ";;")) return err;
  if (int err = unifyReport(state, result, body)) return err;
  if (int err = checkLocals(state, state->maxLocals)) return err;

  // From here on, state holds the frame size, which also clears the STATE_PROTO mark.
  sym->state = state->maxLocals;
  emitOp(code, OP_RET);
  // Patches the two header words reserved at start.
  vecPutWord(code, start, nargs);
  vecPutWord(code, start + 4, state->maxLocals);
  if (protoType) {
    // The prototype's type is checked only now, once the body's type is fully inferred; a mismatch
    // fails the declaration.
    if (int err = unifyGeneral(state, protoType, type)) {
      compilerPrint(logOf(state), "Compiler : cannot unify with prototype declaration\n");
      return err;
    }
  }
  compilerPrint(logOf(state), "Compiler (%x): %s : ", sym->index, name);
  typeLog(state, type);
  compilerPrint(logOf(state), "\n");
  return OK;
}

// ---- var ------------------------------------------------------------------

int compileVar(CompilerState* state, const char* name) {
  Lexer* lx = state->lexer;
  char* token = lexerNext(lx);
  if (!token) return expected(state, "';;'", nullptr);
  TypeNode* type;
  // The global slot is taken before the initializer is compiled, while the symbol is added only
  // after it.
  int index = state->globalCount++;
  if (is(token, "=")) {
    // The initializer goes into the boot code, not the function code buffer, compiled like a
    // function whose slot 0 holds the boot function's argument; hence maxLocals starts at 1.
    state->code = state->initCode;
    state->scope = nullptr;
    bindLocal(state, "", 0, newType(state, TyWeak, 0));  // the boot function's argument
    state->currentFunction = nullptr;
    state->loop = nullptr;
    state->maxLocals = 1;
    type = compileSequence(state, 0);
    // The function code buffer is restored before any error return.
    state->code = state->codeBuffer;
    if (!type) return ERR_SYNTAX;
    if (int err = checkLocals(state, state->maxLocals)) return err;
    // initMaxLocals keeps the largest frame over all initializers, since they all go into the one
    // boot code.
    if (state->maxLocals > state->initMaxLocals) state->initMaxLocals = state->maxLocals;
    // Stores the initializer's value into the global at the end of its boot code.
    emitIndexed(state->initCode, OP_SGLOB, uint32_t(index));
  } else {
    lexerUnread(lx);
    type = newType(state, TyWeak, 0);
  }
  if (int err = lexerExpect(lx, ";;")) return err;
  GlobalSymbol* sym = addSymbol(state, name, SYM_VARIABLE, type);
  sym->index = index;
  compilerPrint(logOf(state), "Compiler : var %s :", name);
  typeLog(state, type);
  compilerPrint(logOf(state), "\n");
  return OK;
}

// ---- proto ----------------------------------------------------------------

// A number of arguments: digits only, octal when it starts with 0; -1 otherwise.
int parseCount(const char* token) {
  // For example, "17" gives 17, "017" is octal and gives 15, and "08" gives -1 because 8 is not an
  // octal digit. Values past 1000000 give -1, so n never overflows.
  if (!token || !*token) return -1;
  int base = token[0] == '0' ? 8 : 10;
  long n = 0;
  for (const char* p = token; *p; p++) {
    if (!std::isdigit(static_cast<unsigned char>(*p)) || *p - '0' >= base) return -1;
    n = n * base + (*p - '0');
    if (n > 1000000) return -1;
  }
  return int(n);
}

int compileProto(CompilerState* state, const char* name) {
  Lexer* lx = state->lexer;
  state->scope = nullptr;
  char* token = lexerNext(lx);
  if (!token) return expected(state, "integer or '='", nullptr);
  TypeNode* type;
  int nargs;
  // The `= type` form: the declared type must be a function over a tuple, and that tuple's arity
  // is the argument count.
  if (is(token, "=")) {
    ScopeEntry* scope = nullptr;
    type = parseType(state, lx, 0, &scope, 0);
    if (!type) return ERR_SYNTAX;
    TypeNode* fun = typeRepr(type);
    if (fun->kind != TyFun || typeRepr(fun->children()[0])->kind != TyTuple) {
      compilerPrint(logOf(state), "Compiler : function type expected\n");
      return ERR_SYNTAX;
    }
    nargs = typeRepr(fun->children()[0])->arity;
  } else {
    nargs = parseCount(token);
    if (nargs < 0) return expected(state, "integer or '='", token);
    // The count form: every argument and the result are weak variables.
    for (int i = 0; i < nargs; i++) typeStackPush(state, newType(state, TyWeak, 0));
    type = newType(state, TyFun, 2);
    type->children()[0] = typeStackPopTuple(state, nargs);
    type->children()[1] = newType(state, TyWeak, 0);
  }
  if (int err = lexerExpect(lx, ";;")) return err;
  // A function symbol's kind is its argument count, as in compileFun.
  GlobalSymbol* sym = addSymbol(state, name, nargs, type);
  sym->state = STATE_PROTO;
  sym->index = state->functionCount++;
  // aux records where the placeholder word sits in the functions table, so compileFun can later
  // fill it with the code start.
  sym->aux = state->functionsBuffer->length;
  vecPushWord(state->functionsBuffer, 0);
  compilerPrint(logOf(state), "Compiler : proto %s :", name);
  typeLog(state, type);
  compilerPrint(logOf(state), "\n");
  return OK;
}

// ---- type -----------------------------------------------------------------

// Reads an optional ":" type of a field, or the argument type of a
// constructor; a field without one gets a weak variable.
TypeNode* memberType(CompilerState* state, ScopeEntry** params, bool field) {
  Lexer* lx = state->lexer;
  if (field) {
    char* token = lexerNext(lx);
    // Only a field's type is optional; a constructor argument always has a parsed type.
    if (!is(token, ":")) {
      lexerUnread(lx);
      return newType(state, TyWeak, 0);
    }
  }
  return parseType(state, lx, 1, params, 0);
}

int compileStruct(CompilerState* state, TypeNode* decl, ScopeEntry** params) {
  Lexer* lx = state->lexer;
  char* token;
  for (;;) {
    token = lexerNext(lx);
    // Fields are read until the first token that is not a name, and that token must be `]`.
    if (!isNameToken(token)) break;
    GlobalSymbol* sym = addSymbol(state, token, SYM_FIELD, nullptr);
    // Field indexes follow declaration order from 0, as compileType sets count to 0; compileSet
    // fetches and stores by this index.
    sym->index = declInfo(decl).count++;
    sym->auxType = decl;
    TypeNode* f = memberType(state, params, true);
    if (!f) return ERR_SYNTAX;
    sym->type = functionOf(state, decl, f);
    compilerPrint(logOf(state), "Compiler : %s : ", sym->name);
    typeLog(state, sym->type);
    compilerPrint(logOf(state), "\n");
  }
  if (!is(token, "]")) return expected(state, "field name or ']'", token);
  if (int err = lexerExpect(lx, ";;")) return err;
  compilerPrint(logOf(state), "Compiler : ");
  typeLog(state, decl);
  compilerPrint(logOf(state), " : struct (%d)\n", declInfo(decl).count);
  return OK;
}

int compileSum(CompilerState* state, TypeNode* decl, ScopeEntry** params) {
  Lexer* lx = state->lexer;
  for (;;) {
    char* token = lexerNext(lx);
    if (!isNameToken(token)) return expected(state, "constructor", token);
    GlobalSymbol* sym = addSymbol(state, token, SYM_CONSTRUCTOR0, decl);
    // The tag is the constructor's position in the sum, which compileCases compares with field 0
    // of the value.
    sym->index = declInfo(decl).count++;
    sym->auxType = decl;
    // Only peeked: a token other than `|` or `;;` starts the constructor's argument type.
    token = lexerNext(lx);
    lexerUnread(lx);
    if (!is(token, "|") && !is(token, ";;")) {
      TypeNode* a = memberType(state, params, false);
      if (!a) return ERR_SYNTAX;
      // With an argument, the kind changes and the type becomes argument -> sum; a constant
      // constructor keeps SYM_CONSTRUCTOR0 and the sum type itself.
      sym->kind = SYM_CONSTRUCTOR;
      sym->type = functionOf(state, a, decl);
    }
    compilerPrint(logOf(state), "Compiler : %s : ", sym->name);
    typeLog(state, sym->type);
    compilerPrint(logOf(state), "\n");
    token = lexerNext(lx);
    // The loop consumes the `;;` that ends the declaration.
    if (is(token, ";;")) break;
    if (!is(token, "|")) return expected(state, "'|' or ';;'", token);
  }
  compilerPrint(logOf(state), "Compiler : ");
  typeLog(state, decl);
  compilerPrint(logOf(state), " : constructor (%d)\n", declInfo(decl).count);
  return OK;
}

int compileType(CompilerState* state, const char* name) {
  Lexer* lx = state->lexer;
  state->scope = nullptr;
  TypeNode* previous = findType(state, name);
  // Only an uncompleted declaration (count -1) is continued; any other earlier type of that name
  // is ignored here.
  if (previous && declInfo(previous).count != -1) previous = nullptr;

  char* token = lexerNext(lx);
  if (!token) return expected(state, "'(' or '=' or ';;'", nullptr);
  ScopeEntry* params = nullptr;
  int nparams = 0;
  // Each parameter gets a fresh variable pushed to the type stack and an entry in params, against
  // which member types are parsed.
  if (is(token, "(")) {
    for (;;) {
      token = lexerNext(lx);
      if (is(token, ")")) break;
      if (!isNameToken(token)) return expected(state, "parameter or ')'", token);
      TypeNode* v = newType(state, TyVar, 0);
      typeStackPush(state, v);
      ScopeEntry* e = state->arena.make<ScopeEntry>();
      e->name = state->arena.copyText(token);
      e->index = nparams++;
      e->type = v;
      e->next = params;
      params = e;
    }
  } else {
    lexerUnread(lx);
  }
  TypeNode* decl = declareType(state, name, nparams);

  if (previous) {
    // The announced declaration is completed in place, so that earlier
    // references to it stay valid; the new node forwards to it.
    state->declaredTypes = declInfo(decl).next;
    declInfo(decl).next = nullptr;
    declOf(decl) = previous;
    // Unification ties the new parameter variables to the earlier declaration's, so member types
    // refer to the same variables.
    if (unifyReport(state, decl, previous)) {
      compilerPrint(logOf(state), "Compiler : cannot unify with previous declaration of type\n");
      return ERR_SYNTAX;
    }
    decl = previous;
  }

  token = lexerNext(lx);
  if (!token) return expected(state, "'=' or ';;'", nullptr);
  if (is(token, ";;")) {
    // `;;` right after the head only announces the type; count -1 lets a later declaration
    // complete it.
    declInfo(decl).count = -1;
    logWithType(state, "Compiler : uncompleted type : ", decl, "\n");
    return OK;
  }
  if (!is(token, "=")) return expected(state, "'=' or ';;'", token);
  token = lexerNext(lx);
  if (!token) {
    compilerPrint(logOf(state), "Compiler : uncomplete type definition (found EOF)\n");
    return ERR_SYNTAX;
  }
  // count now tallies fields or constructors as they are added.
  declInfo(decl).count = 0;
  if (is(token, "[")) return compileStruct(state, decl, &params);
  // The first constructor name is read again by compileSum.
  lexerUnread(lx);
  return compileSum(state, decl, &params);
}

// ---- ifdef / ifndef ----------------------------------------------------------

// Skips a block whose "{" has been read, by counting braces.
int skipBlock(CompilerState* state) {
  int depth = 1;
  while (depth > 0) {
    char* token = lexerNext(state->lexer);
    if (!token) return expected(state, "'}'", nullptr);
    if (is(token, "{")) depth++;
    // For example, after the opening brace of `{ a { b } c }`, depth reaches 0 only at the last
    // brace.
    if (is(token, "}")) depth--;
  }
  return OK;
}

int blockOrSkip(CompilerState* state, bool compile) {
  if (int err = lexerExpect(state->lexer, "{")) return err;
  if (!compile) return skipBlock(state);
  // inBlock 1 makes compileDeclarations stop at `}` and leave it for the lexerExpect below.
  if (int err = compileDeclarations(state, 1)) return err;
  return lexerExpect(state->lexer, "}");
}

int compileIfdef(CompilerState* state, bool negate) {
  Lexer* lx = state->lexer;
  char* label = lexerNext(lx);
  if (!isNameToken(label)) return expected(state, "label", label);
  // Only what has been declared up to this point, as a type or as a symbol, counts.
  bool holds = findType(state, label) || findSymbol(state, label);
  if (negate) holds = !holds;
  if (int err = blockOrSkip(state, holds)) return err;
  char* token = lexerNext(lx);
  if (!token) return OK;
  if (!is(token, "else")) {
    lexerUnread(lx);
    return OK;
  }
  // The else block gets the opposite choice.
  return blockOrSkip(state, !holds);
}

// One row per declaration keyword: the two texts fill its error messages, and compile receives the
// copied name.
struct Keyword {
  const char* word;
  const char* nameKind;   // "name of <kind> expected"
  const char* failure;    // "error compiling <failure> '%s'"
  int (*compile)(CompilerState*, const char*);
};

const Keyword KEYWORDS[] = {
    {"fun", "function", "function", compileFun},
    {"type", "type", "type", compileType},
    {"var", "reference", "var", compileVar},
    {"proto", "function", "proto", compileProto},
};

}  // namespace

int compileDeclarations(CompilerState* state, int inBlock) {
  Lexer* lx = state->lexer;
  for (;;) {
    logDropHeld(logOf(state));  // the declarations before compiled
    char* token = lexerNext(lx);
    // End of input ends the declarations with OK, also inside a block, where blockOrSkip's
    // lexerExpect then finds no `}`.
    if (!token) return OK;
    const Keyword* keyword = nullptr;
    // A linear search over the keyword table; without a match, the token may still be ifdef,
    // ifndef or a closing brace.
    for (const Keyword& k : KEYWORDS)
      if (is(token, k.word)) keyword = &k;
    if (keyword) {
      char* name = lexerNext(lx);
      if (!isNameToken(name)) {
        char what[64];
        std::snprintf(what, sizeof what, "name of %s", keyword->nameKind);
        return expected(state, what, name);
      }
      // The name token is overwritten by the next scan: keep a copy.
      const char* copy = state->arena.copyText(name);
      // The first failing declaration stops compilation, after naming its kind and its name.
      if (int err = keyword->compile(state, copy)) {
        compilerPrint(logOf(state), "Compiler : error compiling %s '%s'\n", keyword->failure, copy);
        return err;
      }
    } else if (is(token, "ifdef") || is(token, "ifndef")) {
      // token[2] is 'n' only for ifndef.
      if (int err = compileIfdef(state, token[2] == 'n')) return err;
    } else if (inBlock && is(token, "}")) {
      lexerUnread(lx);
      return OK;
    } else {
      compilerPrint(logOf(state), "Compiler : unknown token %s\n", token);
      return ERR_SYNTAX;
    }
  }
}

}  // namespace velta::compiler
