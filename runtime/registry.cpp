// The native package registry.
#include "runtime/registry.hpp"

#include <cstdio>

namespace velta {

uint8_t nativeHash(const char* name) {
  unsigned h = 0;
  for (unsigned k = 0; name[k]; k++) {
    unsigned d = unsigned(static_cast<uint8_t>(name[k])) << (k & 7);
    h = (h + d + (d >> 8)) & 0xFF;
  }
  return static_cast<uint8_t>(h);
}

NativeEntry* nativeLookup(const char* name, const ProgramContext* program) {
  for (NativeEntry* e = program->buckets[nativeHash(name)]; e; e = e->next)
    if (std::strcmp(e->name, name) == 0) return e;
  return nullptr;
}

int registerPackage(VmInstance* vm, const NativeDef* defs, int n, void* userData) {
  if (vm->declareNative) {
    for (int i = 0; i < n; i++)
      if (int err = vm->declareNative(vm, defs[i])) return err;
  }
  ProgramContext* program = vm->program;
  for (int i = 0; i < n; i++) {
    const NativeDef& d = defs[i];
    if (d.value < 0) continue;
    uint8_t h = nativeHash(d.name);
    auto* e = new NativeEntry{d.value, d.name, d.function, userData, program->buckets[h]};
    program->buckets[h] = e;
    program->ownedEntries.push_back(e);
  }
  if (vm->dump) {
    for (int i = 0; i < n; i++) printf("%s;%d;%s\n", defs[i].name ? defs[i].name : "", defs[i].value, defs[i].type);
  }
  return OK;
}

}  // namespace velta
