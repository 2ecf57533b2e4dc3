// The socket package: TCP servers and connections, UDP endpoints and name
// look-ups, delivered to program callbacks through the event loop.
#pragma once
#include "runtime/registry.hpp"

namespace velta {

extern const NativePackage SOCKET_PACKAGE;

}  // namespace velta
