// Calling natives the way the interpreter does, and building their arguments.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "compiler/driver.hpp"
#include "compiler/state.hpp"
#include "runtime/native.hpp"
#include "runtime/registry.hpp"
#include "vm_fixture.hpp"

namespace velta::testing {

class NativeTest : public VmTest {
 protected:
  // Calls a native whose n arguments are already pushed, as the interpreter
  // does, and checks the contract: one result in the first argument's slot,
  // every vacated slot nil. The result stays on the stack, reachable for the
  // rest of the test.
  Value callPushed(const char* name, int n, ExecContext* on = nullptr) {
    on = on ? on : ctx;
    NativeEntry* e = nativeLookup(name, vm->program);
    if (!e) {
      ADD_FAILURE() << name << " is not registered";
      return 0;
    }
    EXPECT_EQ(e->argCount, n) << name;
    int before = on->sp - n;
    EXPECT_EQ(e->function(on, e->userData), OK) << name;
    EXPECT_EQ(on->sp, before + 1) << name;
    int length = int(blockLength(vm, on->stack));
    for (int i = on->sp + 1; i < std::min(length, on->sp + 16); i++)
      EXPECT_EQ(vmSlot(on, i), NIL) << name << ": slot " << i << " left behind";
    return vmTop(on);
  }
  Value call(const char* name, const std::vector<Value>& args, ExecContext* on = nullptr) {
    for (Value v : args) vmPush(on ? on : ctx, v);
    return callPushed(name, int(args.size()), on);
  }

  // Builders: each result stays on the stack.
  Value str(std::string_view s) { return vmPushString(int64_t(s.size()), ctx, s.data()); }
  Value list(std::initializer_list<Value> items) {
    ListBuilder b(ctx);
    for (Value v : items) b.append(v);
    return b.list();
  }
  Value tuple(std::initializer_list<Value> items) {
    for (Value v : items) vmPush(ctx, v);
    return vmMakeTuple(ctx, int(items.size()));
  }

  // Readers.
  std::string text(Value s) {
    return isRef(s) ? std::string(stringBytes(vm, s), size_t(stringLength(vm, s))) : "<nil>";
  }
  std::vector<Value> items(Value l) {
    std::vector<Value> out;
    for (; isRef(l); l = cellTail(vm, l)) out.push_back(cellHead(vm, l));
    return out;
  }
  std::vector<Value> slots(Value tab) {
    if (!isRef(tab)) return {};
    Value* s = arraySlots(vm, tab);
    return {s, s + blockLength(vm, tab)};
  }
};

// An instance whose compiler has started, as when sources are compiled, so
// that registered natives are declared to it.
class CompilingTest : public VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    state = compiler::compilerCreate(vm);
    vm->compiler = state;
    vm->freeCompiler = compiler::compilerFree;
    ASSERT_EQ(compiler::compilerStart(state), OK);
  }
  compiler::CompilerState* state = nullptr;
};

}  // namespace velta::testing
