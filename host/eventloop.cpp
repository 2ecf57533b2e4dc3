// The event loop.
#include "host/eventloop.hpp"

namespace velta {

void runMessageLoop(VmInstance* vm) {
  // No package of this build creates an event source, so the live list is
  // empty from the start and the loop ends at once.
  if (vm->stopCode == 0) vm->stopCode = 1;
}

}  // namespace velta
