// The native package registry.
#include "runtime/registry.hpp"

#include <cstdio>

namespace velta {

// Each byte is shifted left by its position mod 8, and its bits above 8 are folded back in: "ab"
// gives 97, then (97 + 196) & 0xFF = 37, one of the 256 buckets.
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

namespace {

bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Skips one type term of a type string; none when the string ends inside it.
// Only the shape matters here: names are not looked up.
const char* skipType(const char* p) {
  while (*p == ' ') p++;
  // A bracketed list of terms closed by "]"; reaching the string's end inside it gives none, as
  // the empty word found there does.
  if (*p == '[') {
    for (p++;;) {
      while (*p == ' ') p++;
      if (*p == ']') return p + 1;
      if (!(p = skipType(p))) return nullptr;
    }
  }
  const char* word = p;
  while (isWordChar(*p)) p++;
  size_t n = size_t(p - word);
  if (n == 0) return nullptr;
  // "fun" is followed by two terms, "list" and "tab" by one.
  if (n == 3 && std::strncmp(word, "fun", 3) == 0) return (p = skipType(p)) ? skipType(p) : nullptr;
  if ((n == 4 && std::strncmp(word, "list", 4) == 0) || (n == 3 && std::strncmp(word, "tab", 3) == 0))
    return skipType(p);
  const char* after = p;
  while (*after == ' ') after++;
  if (*after != '(') return p;  // a name without type arguments
  for (p = after + 1;;) {
    while (*p == ' ') p++;
    if (*p == ')') return p + 1;
    if (!(p = skipType(p))) return nullptr;
  }
}

int registerRows(VmInstance* vm, std::span<const NativeRow> rows, void* userData) {
  // Every row is declared before any enters the table, so a declaration error leaves the table
  // unchanged.
  if (vm->declareNative) {
    for (const NativeRow& row : rows)
      if (int err = vm->declareNative(vm, row)) return err;
  }
  ProgramContext* program = vm->program;
  for (const NativeRow& row : rows) {
    if (row.kind != NATIVE_FUNCTION) continue;
    uint8_t h = nativeHash(row.name);
    // New entries go to the front of their bucket, so a name registered again shadows the earlier
    // entry in nativeLookup.
    auto* e = new NativeEntry{nativeArity(row.type), row.name, row.function, userData, program->buckets[h], row.inlined};
    program->buckets[h] = e;
    program->ownedEntries.push_back(e);
  }
  if (vm->dump) {
    for (const NativeRow& row : rows)
      printf("%s;%d;%s\n", row.name ? row.name : "", row.kind == NATIVE_FUNCTION ? nativeArity(row.type) : row.kind,
             row.type);
  }
  return OK;
}

}  // namespace

int nativeArity(const char* type) {
  const char* p = type;
  while (*p == ' ') p++;
  // "funny" is not "fun": a word character after it rejects the type, while "fun [int str] int"
  // counts two terms and gives 2.
  if (std::strncmp(p, "fun", 3) != 0 || isWordChar(p[3])) return -1;
  for (p += 3; *p == ' '; p++) {
  }
  if (*p != '[') return -1;
  int n = 0;
  for (p++;;) {
    while (*p == ' ') p++;
    if (*p == ']') return n;
    if (!(p = skipType(p))) return -1;
    n++;
  }
}

int registerPackage(VmInstance* vm, std::span<const NativeRow> rows, void* userData) {
  return registerRows(vm, rows, userData);
}

int registerPackages(VmInstance* vm, std::span<const NativePackage* const> packages) {
  for (const NativePackage* package : packages) {
    // Without makeUserData, a package's natives get the instance itself; the cleanup hook is added
    // before the rows, and packages already registered stay when a later one fails.
    void* userData = vm;
    if (package->makeUserData) {
      if (int err = package->makeUserData(vm, &userData)) return err;
    }
    if (package->cleanup) addCleanupHook(vm, package->cleanup, userData);
    if (int err = registerRows(vm, package->rows, userData)) return err;
  }
  return OK;
}

}  // namespace velta
