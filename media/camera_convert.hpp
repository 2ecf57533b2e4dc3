// Camera frames into bitmap pixels: YUYV through the bitmap package's YUV
// tables, MJPEG through libjpeg-turbo, and 24-bit RGB, clipped to both sizes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/capture.hpp"
#include "ui/bitmap.hpp"

namespace velta::camera {

// Writes the frame over the top-left part of the bitmap that both share.
// False, with the bitmap untouched or partly written, when the frame is
// shorter than its rows need or cannot be decoded. `scratch` is working
// memory kept between frames.
bool convertFrame(const platform::CaptureFormat& format, const uint8_t* data, size_t length, Bitmap* bitmap,
                  const BlendTables& tables, std::vector<uint8_t>& scratch);

}  // namespace velta::camera
