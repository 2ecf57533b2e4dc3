// The float package's natives that live beside their group (Floats arrays, the
// Fourier transforms), named here for the package table.
#pragma once
#include "runtime/heap.hpp"

namespace velta::floats {

// Floats arrays.
int floatsNew(ExecContext* ctx, void*);
int floatsLen(ExecContext* ctx, void*);
int tabToFloats(ExecContext* ctx, void*);
int floatsToTab(ExecContext* ctx, void*);
int floatscatlist(ExecContext* ctx, void*);
int floatsSub(ExecContext* ctx, void*);
int floatsCopy(ExecContext* ctx, void*);
int floatsToS(ExecContext* ctx, void*);
int floatsProduct4(ExecContext* ctx, void*);

// Fourier transforms; their user data is the package's FftTables.
int fft(ExecContext* ctx, void* tables);
int fftintk(ExecContext* ctx, void*);

// The angle tables that fft keeps between calls.
struct FftTables;
FftTables* fftTablesCreate();
void fftTablesFree(VmInstance*, void* tables);

}  // namespace velta::floats
