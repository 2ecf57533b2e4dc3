// The host facts of the platform layer that do not depend on the machine.
#include "platform/system.hpp"

#include <gtest/gtest.h>

namespace velta::platform {
namespace {

// The expected value is Python's hmac over the same bytes (and what
// `systemd-id128 machine-id --app-specific=7bb7b84fcccb40d5b0e9e20d92618771`
// prints on a machine whose id is 0123456789abcdef0123456789abcdef).
TEST(MachineIdTest, IsDerivedForVeltaAndFormattedAsAGuid) {
  std::string id = appSpecificMachineId("0123456789abcdef0123456789abcdef");
  EXPECT_EQ(id, "4ae94ac0-ebcc-4040-8517-1ed60c655af6");
  EXPECT_EQ(appSpecificMachineId("0123456789ABCDEF0123456789ABCDEF"), id);
  EXPECT_NE(appSpecificMachineId("1123456789abcdef0123456789abcdef"), id);
}

TEST(MachineIdTest, MalformedIdGivesNone) {
  for (const char* text : {"", "0123", "0123456789abcdef0123456789abcdeg", "0123456789abcdef0123456789abcdef0"})
    EXPECT_EQ(appSpecificMachineId(text), "") << text;
}

}  // namespace
}  // namespace velta::platform
