// Shared by the JSON and XML fuzz targets: one instance with the string
// package, a native called on it, and the shape checks of the trees.
#pragma once
#include <cstdint>
#include <cstdlib>

#include "lib/strings.hpp"
#include "runtime/native.hpp"
#include "runtime/paths.hpp"
#include "runtime/registry.hpp"

namespace velta::fuzz {

class MarkupVm {
 public:
  MarkupVm() {
    quiet_.enabled = 0;
    paths_.currentDir = "/";
    vm = vmCreate(&paths_, &quiet_);
    if (!vm || registerPackages(vm, {&STRING_PACKAGE}) != 0) std::abort();
    ctx = vm->mainContext;
  }
  ~MarkupVm() { vmFree(vm); }

  // Calls a one-argument native on v as the interpreter does; the result
  // stays on the stack. Any other stack effect is a fault.
  Value call(const char* name, Value v) {
    NativeEntry* e = nativeLookup(name, vm->program);
    if (!e) std::abort();
    vmPush(ctx, v);
    int before = ctx->sp;
    if (e->function(ctx, e->userData) != OK || ctx->sp != before) std::abort();
    return vmTop(ctx);
  }
  Value callOnBytes(const char* name, const uint8_t* data, size_t size) {
    Value s = vmPushString(int64_t(size), ctx, data);
    if (!s) std::abort();
    Value r = call(name, s);
    return r;
  }

  Value slot(Value block, uint32_t i, uint32_t length) const {
    if (!isBlockOf(vm, block, KIND_ARRAY) || blockLength(vm, block) != length) std::abort();
    return arraySlots(vm, block)[i];
  }
  void checkString(Value s) const {
    if (!isBlockOf(vm, s, KIND_STRING)) std::abort();
  }
  // Walks a list, checking each element.
  template <class F>
  void checkList(Value l, F each) const {
    for (; l != NIL; l = slot(l, 1, 2)) each(slot(l, 0, 2));
  }

  VmInstance* vm;
  ExecContext* ctx;

 private:
  Logger quiet_;
  PathContext paths_;
};

}  // namespace velta::fuzz
