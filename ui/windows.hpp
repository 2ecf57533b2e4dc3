// The window package: windows, input, cursors, screen, joystick, touch.
#pragma once
#include "platform/winmsg.hpp"
#include "runtime/registry.hpp"

namespace velta {

extern const NativePackage WINDOW_PACKAGE;

// Key codes: X keysym numbers.
enum KeyCode : int {
  XK_PAUSE = 0xFF13, XK_SCROLL_LOCK = 0xFF14, XK_SYS_REQ = 0xFF15, XK_HOME = 0xFF50, XK_LEFT = 0xFF51,
  XK_UP = 0xFF52, XK_RIGHT = 0xFF53, XK_DOWN = 0xFF54, XK_PAGE_UP = 0xFF55, XK_PAGE_DOWN = 0xFF56, XK_END = 0xFF57,
  XK_INSERT = 0xFF63, XK_NUM_LOCK = 0xFF7F, XK_F1 = 0xFFBE, XK_CAPS_LOCK = 0xFFE5, XK_DELETE = 0xFFFF,
};

// The key code a virtual key reaches programs as, or 0 when it reaches them as characters.
int keyCodeOfVirtualKey(int vk);
// The window procedure of every program window (user data: the WindowState).
bool windowProc(void* user, const platform::WinMessage& m);

}  // namespace velta
