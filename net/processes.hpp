// The package of child processes (Exec) and serial ports (Rs): both polled by
// programs, with writes that report how far they got and reads that return
// what is there.
#pragma once
#include "runtime/registry.hpp"

namespace velta {

extern const NativePackage PROCESS_PACKAGE;

// The serial port natives (net/serial.cpp), rows of the same package.
int rsOpen(ExecContext* ctx, void* userData);
int rsClose(ExecContext* ctx, void* userData);
int rsSend(ExecContext* ctx, void* userData);
int rsRead(ExecContext* ctx, void* userData);

}  // namespace velta
