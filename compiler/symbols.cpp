// The global symbol table.
#include <cstring>

#include "compiler/state.hpp"
#include "runtime/registry.hpp"

namespace velta::compiler {

GlobalSymbol* findSymbol(CompilerState* state, const char* name) {
  for (GlobalSymbol* s = state->hash[nativeHash(name)]; s; s = s->hashNext)
    if (std::strcmp(s->name, name) == 0) return s;
  return nullptr;
}

GlobalSymbol* addSymbol(CompilerState* state, const char* name, int kind, TypeNode* type) {
  GlobalSymbol* s = state->arena.make<GlobalSymbol>();
  s->name = state->arena.copyText(name);
  s->kind = kind;
  s->type = type;
  s->next = state->symbols;
  state->symbols = s;
  uint8_t h = nativeHash(name);
  s->hashNext = state->hash[h];
  state->hash[h] = s;
  return s;
}

}  // namespace velta::compiler
