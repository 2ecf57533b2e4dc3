// Windows on an X display: our own 32-bit window ids, X events turned into
// WinMessages for one window procedure, images, cursors, the clipboard, file
// drops (XDND), display modes (XRandR), touch (XInput2).
#pragma once
#include <cstdint>
#include <string>

#include "platform/winmsg.hpp"

namespace velta::platform {

struct XSession;

struct XSessionHooks {
  WindowProc proc;
  void* user;
  // Called when events wait in the connection's queue where the descriptor
  // will not show them (read during a round trip): the owner should pump soon.
  void (*wake)(void* user);
};

// Opens the display named by $DISPLAY; none with the reason in *why.
XSession* xOpen(const XSessionHooks& hooks, std::string* why);
// Restores a changed display mode, destroys every window and closes the display.
void xClose(XSession* s);
// The connection's descriptor, for the event loop.
int xFd(const XSession* s);
// Delivers every event that is waiting, then flushes.
void xPump(XSession* s);

enum class Frame : uint8_t { Caption, Resizable, Popup, PopupResizable, FullScreen, Child };

struct WindowSpec {
  int x = 0, y = 0;         // outer position; ignored with defaultPosition
  bool defaultPosition = false;
  int width = 1, height = 1;  // client size
  Frame frame = Frame::Caption;
  bool border = false;      // a child's one-pixel border
  bool maximize = false;
  uint32_t parent = 0;      // a child's parent
  uint32_t owner = 0;       // an owned top-level window's owner
  std::string title;
  // Another visual than the screen's default (an X Visual and its depth), as
  // OpenGL needs for its pixel format; the window then gets a colormap of it.
  void* visual = nullptr;
  int depth = 0;
};

// A new window, shown; 0 when the system refuses it.
uint32_t xCreateWindow(XSession* s, const WindowSpec& want);
// Destroys the window and its descendants. The descendants' Destroy messages
// come later, from xPump; the window's own only when `notify` is set (then at once).
void xDestroyWindow(XSession* s, uint32_t id, bool notify);
// The X display and a window's X id, for the OpenGL layer that draws into it
// (0 for a window that is gone).
void* xDisplay(XSession* s);
unsigned long xNativeWindow(XSession* s, uint32_t id);
// Frees memory that an X library gave (XFree).
void xFree(XSession* s, void* data);
// Whether the id names a window that still exists.
bool xWindowExists(const XSession* s, uint32_t id);

// The client area: origin in the parent's coordinates (the screen's for a
// top-level window) and size. False for a window that is gone.
bool xClientRect(XSession* s, uint32_t id, int* x, int* y, int* w, int* h);
void xShow(XSession* s, uint32_t id, bool show);
void xFocus(XSession* s, uint32_t id);
void xSetTitle(XSession* s, uint32_t id, const std::string& title);
void xMoveResize(XSession* s, uint32_t id, int x, int y, int w, int h);

// Pixels of 32 bits (blue, green, red, x) that X can read without a copy.
struct SharedPixels;
// Memory shared with the server (MIT-SHM) of `bytes` bytes, or none where
// the server cannot share (remote display, no extension, VELTA_NO_SHM set).
SharedPixels* xShareAlloc(XSession* s, size_t bytes);
uint8_t* xSharedBytes(SharedPixels* p);
void xShareFree(SharedPixels* p);
// Copies the w × h area at (sx, sy) of an image of `width` pixels per row to
// (dx, dy) of the window. `shared` is the image's shared memory, if any.
void xPutImage(XSession* s, uint32_t id, int dx, int dy, const uint8_t* pixels, int stride, int width, int height,
               int sx, int sy, int w, int h, SharedPixels* shared);

// Cursors: the size the server draws best near 32 × 32; a cursor from the
// planes of cursorPlanes (0 when refused); the cursor shared by every window
// (0: the arrow); the show counter (shown while it is at least 0).
void xCursorSize(XSession* s, int* w, int* h);
uintptr_t xCreateCursor(XSession* s, const uint8_t* shape, const uint8_t* white, int w, int h, int hotX, int hotY);
void xFreeCursor(XSession* s, uintptr_t cursor);
void xSetCursor(XSession* s, uintptr_t cursor);
int xShowCursor(XSession* s, bool show);

// The pointer in screen coordinates and the modifier bits (MK_SHIFT, MK_CONTROL, and 0x100 for Alt).
bool xPointer(XSession* s, int* x, int* y, uint32_t* modifiers);
void xScreenSize(XSession* s, int* w, int* h);
// Switches the screen to a mode of w × h (XRandR); true when it is in force.
// The first mode is restored by xRestoreMode and by xClose.
bool xSetMode(XSession* s, int w, int h);
void xRestoreMode(XSession* s);

// The text clipboard (CLIPBOARD, UTF8_STRING or STRING).
bool xClipboardSet(XSession* s, const std::string& text);
bool xClipboardGet(XSession* s, std::string* text);

}  // namespace velta::platform
