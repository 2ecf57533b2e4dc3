// The global symbol table.
#include <cstring>

#include "compiler/state.hpp"
#include "runtime/logger.hpp"

namespace velta::compiler {

namespace {
// FNV-1a: chains are long in big programs, and most of their names differ here.
uint32_t wideHash(const char* name) {
  uint32_t h = 2166136261u;
  for (const char* p = name; *p; p++) h = (h ^ uint8_t(*p)) * 16777619u;
  return h;
}

// The index slot of `name`: its symbol, or the empty slot where it would go.
GlobalSymbol** indexSlot(CompilerState* state, const char* name, uint32_t wide) {
  size_t mask = state->index.size() - 1;
  for (size_t i = wide & mask;; i = (i + 1) & mask) {
    GlobalSymbol*& s = state->index[i];
    if (!s || (s->nameHash == wide && std::strcmp(s->name, name) == 0)) return &s;
  }
}

void indexSymbol(CompilerState* state, GlobalSymbol* symbol) {
  if (2 * (state->indexCount + 1) > state->index.size()) {
    std::vector<GlobalSymbol*> old(state->index.size() ? 2 * state->index.size() : 1024, nullptr);
    old.swap(state->index);
    for (GlobalSymbol* s : old)
      if (s) *indexSlot(state, s->name, s->nameHash) = s;
  }
  GlobalSymbol** slot = indexSlot(state, symbol->name, symbol->nameHash);
  if (!*slot) state->indexCount++;
  *slot = symbol;  // the newest of a name is the one found
}
}  // namespace

Nesting::Nesting(CompilerState* state) : state_(state), ok_(++state->nesting <= MAX_NESTING) {
  // Only the innermost level reports: the levels around it fail silently.
  if (state->nesting == MAX_NESTING + 1)
    compilerPrint(state->vm->logger, "Compiler : too deeply nested (more than %d levels)\n", MAX_NESTING);
}

GlobalSymbol* findSymbol(CompilerState* state, const char* name) {
  if (state->index.empty()) return nullptr;
  return *indexSlot(state, name, wideHash(name));
}

GlobalSymbol* addSymbol(CompilerState* state, const char* name, int kind, TypeNode* type) {
  GlobalSymbol* s = state->arena.make<GlobalSymbol>();
  s->name = state->arena.copyText(name);
  s->kind = kind;
  s->type = type;
  s->nameHash = wideHash(name);
  s->next = state->symbols;
  state->symbols = s;
  indexSymbol(state, s);
  return s;
}

}  // namespace velta::compiler
