// Pixels live outside the heap, where the collector's pacing cannot see them:
// a program that makes and drops large bitmaps allocates few blocks, and
// without a collection forced by the pixels' bytes the dropped ones would
// keep their memory until some unrelated cycle.
#include <algorithm>

#include "host/machine.hpp"
#include "native_fixture.hpp"

namespace velta::testing {
namespace {

constexpr Value I(int32_t n) { return mkInt(n); }

class BitmapMemoryTest : public NativeTest {
 protected:
  void SetUp() override {
    NativeTest::SetUp();
    ASSERT_EQ(registerPackages(vm, nativePackages()), OK);
  }
};

TEST_F(BitmapMemoryTest, DroppedBitmapsAreCollectedByTheirPixelBytes) {
  constexpr int64_t BITMAP_BYTES = 2048 * 2048 * 4;  // 16 MiB
  int64_t most = 0;
  for (int i = 0; i < 64; i++) {  // 1 GiB made in all
    StackGuard guard(ctx);
    ASSERT_TRUE(isRef(call("bitmapCreate", {I(2048), I(2048)})));
    most = std::max(most, vm->foreignBytesHeld);
  }
  EXPECT_LE(most, (int64_t(256) << 20) + 2 * BITMAP_BYTES);
  // Kept bitmaps (their values stay on the stack) raise the bar.
  for (int i = 0; i < 24; i++) ASSERT_TRUE(isRef(call("bitmapCreate", {I(2048), I(2048)})));
  EXPECT_GE(vm->foreignBytesHeld, 24 * BITMAP_BYTES);
}

}  // namespace
}  // namespace velta::testing
