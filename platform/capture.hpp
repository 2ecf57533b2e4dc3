// Video capture over V4L2: the capture devices of /dev/video*, streaming with
// mmap buffers on a thread of the device's own, and a test-pattern source
// selected by VELTA_FAKE_CAMERA=WxH (listed first) for machines without one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velta::platform {

enum class PixelFormat { YUYV, MJPEG, BGR24, RGB24 };

struct CaptureFormat {
  PixelFormat pixels;
  int width, height;
  int stride;  // bytes per row (none for MJPEG)
};

struct CaptureDriver {
  std::string name;     // the device's card name
  std::string version;  // its driver and version, "uvcvideo 6.1.0"
};

// The capture devices in index order.
std::vector<CaptureDriver> captureList();

// Called on the capture thread with each frame; the bytes are valid during the call.
using CaptureFrame = void (*)(void* user, const uint8_t* data, size_t length);

struct CaptureDevice;

// Codes of the steps that can fail.
enum CaptureError {
  CAPTURE_NO_DEVICE = -2,   // no device of that index, or it cannot be opened
  CAPTURE_NO_CAPS = -3,     // it does not stream video capture
  CAPTURE_NO_BUFFERS = -4,  // its buffers cannot be had
  CAPTURE_NO_THREAD = -5,
  CAPTURE_NO_FORMAT = -7,   // none of our pixel formats
  CAPTURE_NO_STREAM = -9,
};

// Opens device `index` asking for frames of width × height every period ms
// (the device may choose another size); none with *error set on failure.
CaptureDevice* captureOpen(int index, int width, int height, int periodMs, CaptureFrame frame, void* user,
                           int* error);
const CaptureFormat& captureFormat(const CaptureDevice* device);
// Starts streaming: 0 or an error code.
int captureStart(CaptureDevice* device);
// Stops the thread (no frame callback runs after it returns) and closes the device.
void captureClose(CaptureDevice* device);

// Frame n of the test pattern: YUYV rows of width × 2 bytes, the luma moving
// three steps a frame along a diagonal ramp, the chroma along the axes.
void testPattern(uint8_t* out, int width, int height, uint32_t n);

}  // namespace velta::platform
