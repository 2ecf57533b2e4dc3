// Window records and the window package's state: what the window natives,
// the bitmap natives that draw into windows or use the clipboard, and the
// OpenGL package share.
#pragma once
#include <cstdint>
#include <string>

#include "platform/joystick.hpp"
#include "platform/sleepbus.hpp"
#include "platform/xwindows.hpp"
#include "runtime/native.hpp"
#include "runtime/registry.hpp"

namespace velta {

struct Bitmap;
struct WindowState;

// The callback slots of a window, in order.
enum WindowCallback {
  CB_CLICK, CB_UNCLICK, CB_MOUSEMOVE, CB_PAINT, CB_MOVE, CB_SIZE, CB_DESTROY, CB_CLOSE, CB_KEYDOWN, CB_KEYUP,
  CB_MOUSEWHEEL, CB_MOUSEHWHEEL, CB_DCLICK, CB_DROP, CB_COUNT
};

// The host record behind a Window value.
struct WindowRecord {
  WindowState* state;
  uint32_t id;            // the platform's window id; 0 once the system window is gone
  int32_t style;          // the flags it was created with
  // The OpenGL package attaches a context to windows made with WINDOW_GL and
  // releases it through glRelease when the system window goes (at most once).
  void* glContext = nullptr;
  void (*glRelease)(WindowRecord*) = nullptr;
  uint32_t frameMarker = 0;
  Value glKept = NIL;     // the values the context's OpenGL state points into, marked with the window
  Value callbacks[CB_COUNT];
};

extern const ForeignType WINDOW_TYPE;

// A key and the last character it typed, so that its release reports it.
struct CharKeyTable {
  static constexpr int SIZE = 32;
  int character[SIZE];
  int key[SIZE];
  int count = 0;

  void remember(int key, int character);
  // The character of a released key (then forgotten), or -1.
  int release(int key);
  // Drops entry i; later entries move down.
  void forget(int i);
};

// Touch points as the mouse messages and touch messages leave them.
struct TouchState {
  bool active = false;
  int count = 0;
  int visible = 0;
  int x[16] = {}, y[16] = {};

  void onTouch(const platform::TouchPoint* points, int n);
  void onButtonDown(int mouseX, int mouseY);
  void onButtonUp();
  void onMouseMove(bool buttonDown);
};

// The OpenGL package's part in making a window with WINDOW_GL, installed when
// that package starts: `prepare` puts the OpenGL visual in the request before
// the system window exists, `attach` gives the new record (already a program
// value, kept on the stack) its context, made current. Either logs why and gives
// false when the window cannot have OpenGL; the window is then not made.
struct GlWindowHooks {
  void* user = nullptr;
  bool (*prepare)(void* user, platform::WindowSpec* want) = nullptr;
  bool (*attach)(void* user, WindowRecord* window) = nullptr;
};

// Releases the window's OpenGL context, if any: its system window is gone.
inline void windowReleaseGl(WindowRecord* rec) {
  if (auto release = rec->glRelease) {
    rec->glRelease = nullptr;
    release(rec);
  }
}

struct WindowState {
  VmInstance* vm;
  platform::XSession* session = nullptr;
  bool openFailed = false;       // the display could not be opened: not tried again
  std::string openError;         // why
  int eventKind = 0;
  int wakeMessage = 0;
  uint32_t modeWindow = 0;       // the full-screen window that changed the display mode
  CharKeyTable keys;
  TouchState touch;
  Value powerCallbacks = NIL;    // [suspend resume], a root
  platform::SleepBus* sleepBus = nullptr;  // opened when a program first sets a power callback
  bool sleepBusFailed = false;   // no bus, or it went away: not tried again
  int sleepMessage = 0;
  platform::Joystick joysticks[2];
  GlWindowHooks gl;
};

inline WindowState* windowState(VmInstance* vm) { return static_cast<WindowState*>(vm->windowPackage); }
// The display session, opened on first use; none (the reason logged at level 2) when unreachable.
platform::XSession* windowSession(WindowState* state);
// Copies the w × h area at (sx, sy) of the bitmap to (x, y) of the window,
// the area first clipped to the bitmap. The bitmap's pixels move into memory
// shared with the display the first time, where the display can share.
void windowShowBitmap(WindowRecord* window, Bitmap* b, int x, int y, int sx, int sy, int w, int h);

}  // namespace velta
