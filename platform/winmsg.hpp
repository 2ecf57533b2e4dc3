// The messages by which the window layer speaks to the window package, and
// the parts of their translation from X input that need no display.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velta::platform {

enum class WinMsg : uint8_t {
  Move,         // x, y: the client area's new origin in the parent's coordinates
  Size,         // x, y: the client area's new width and height
  Paint,
  Close,        // not handled: the layer destroys the window
  Destroy,
  KeyDown,      // virtualKey, key
  KeyUp,        // virtualKey, key
  Char,         // character (0..255), key
  MouseMove,    // x, y, keyFlags
  ButtonDown,   // x, y, button, keyFlags
  ButtonUp,
  DoubleClick,
  Wheel,        // delta, x, y (client), keyFlags
  HWheel,
  Drop,         // x, y, paths
  Touch,        // touches, touchCount
};

// Button and modifier bits of mouse messages.
constexpr uint32_t MK_LBUTTON = 1, MK_RBUTTON = 2, MK_SHIFT = 4, MK_CONTROL = 8, MK_MBUTTON = 0x10;
// One wheel step.
constexpr int WHEEL_DELTA = 120;

struct TouchPoint {
  int32_t x, y;  // client coordinates
};

struct WinMessage {
  WinMsg type;
  uint32_t window;  // our window id
  int32_t x = 0, y = 0;
  int button = 0;   // 0 left, 1 right
  uint32_t keyFlags = 0;
  int delta = 0;
  int virtualKey = 0;
  int key = 0;      // the physical key: the same for a press, its characters and its release
  int character = 0;
  const std::vector<std::string>* paths = nullptr;
  const TouchPoint* touches = nullptr;
  int touchCount = 0;
};

// The window procedure: true when the message was handled, false for the
// default action (a Close that is not handled destroys the window).
using WindowProc = bool (*)(void* user, const WinMessage& m);

// Virtual-key codes of the keys that reach programs as key codes.
enum VirtualKey : int {
  VK_PAUSE = 0x13, VK_CAPITAL = 0x14, VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24,
  VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28, VK_SNAPSHOT = 0x2C, VK_INSERT = 0x2D,
  VK_DELETE = 0x2E, VK_F1 = 0x70, VK_F12 = 0x7B, VK_NUMLOCK = 0x90, VK_SCROLL = 0x91,
  VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12, VK_OTHER = 0xFF,
};

// The virtual key of an X keysym: the keys above (keypad ones included), the
// modifiers, VK_OTHER for the rest.
int virtualKeyOf(uint32_t keysym);
// Whether a key of this virtual key produces characters (the keys above do not).
inline bool keyMakesCharacters(int vk) {
  return vk == VK_OTHER;
}

// Double clicks as the desktop makes them: a second press of the same button
// within 500 ms and within a 4 × 4 pixel square of the first.
class ClickTracker {
 public:
  static constexpr uint32_t TIME_MS = 500;
  static constexpr int SQUARE = 4;
  // A press at server time t; true when it completes a double click.
  bool press(int button, uint32_t t, int x, int y);

 private:
  bool armed_ = false;
  int button_ = 0;
  uint32_t time_ = 0;
  int x_ = 0, y_ = 0;
};

// The local paths of a text/uri-list: file URIs percent-decoded, comments and
// other schemes left out, host names other than empty and "localhost" refused.
std::vector<std::string> pathsFromUriList(std::string_view text, std::string_view hostName);

// The two planes of a monochrome cursor from 32-bit pixels (blue, green, red,
// alpha), rows of (width + 7) / 8 bytes, leftmost pixel in the lowest bit: `shape`
// has a 1 where a pixel is drawn (blue or red non-zero), `white` where it is
// white or inverting (red non-zero).
void cursorPlanes(const uint8_t* pixels, int stride, int width, int height, std::vector<uint8_t>* shape,
                  std::vector<uint8_t>* white);

}  // namespace velta::platform
