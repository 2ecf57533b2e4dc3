// The ADPCM natives: ADPe encoders and ADP decoders of "ADPs" streams.
#pragma once
#include "runtime/registry.hpp"

namespace velta {

extern const NativePackage ADPCM_PACKAGE;

}  // namespace velta
