// Input latency of a window: moves the pointer with XTest inside the window
// named on the command line and waits for the program's answer, a change of
// the window's title made by its mouse-move callback. Prints the median and
// the 99th percentile of the round trip in microseconds.
//   velta_bench_window_latency TITLE COUNT
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

Window findWindow(Display* d, Window w, const char* title) {
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    bool same = !std::strcmp(name, title);
    XFree(name);
    if (same) return w;
  }
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  Window found = None;
  if (XQueryTree(d, w, &root, &parent, &children, &n))
    for (unsigned i = 0; i < n && !found; i++) found = findWindow(d, children[i], title);
  if (children) XFree(children);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  Display* d = XOpenDisplay(nullptr);
  if (!d || argc < 3) return 2;
  Window w = findWindow(d, DefaultRootWindow(d), argv[1]);
  if (!w) return 3;
  int count = std::atoi(argv[2]);
  XSelectInput(d, w, PropertyChangeMask);
  Atom wmName = XInternAtom(d, "WM_NAME", False);
  XWindowAttributes a;
  XGetWindowAttributes(d, w, &a);
  int originX, originY;
  Window child;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &originX, &originY, &child);
  std::vector<double> micros;
  for (int i = 0; i < count; i++) {
    auto start = std::chrono::steady_clock::now();
    XTestFakeMotionEvent(d, -1, originX + 10 + i % 50, originY + 10 + (i / 50) % 50, CurrentTime);
    XFlush(d);
    bool answered = false;
    while (!answered) {
      XEvent e;
      if (!XPending(d)) {
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) return 4;
      }
      XNextEvent(d, &e);
      answered = e.type == PropertyNotify && e.xproperty.atom == wmName;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  std::printf("%.0f %.0f\n", micros[micros.size() / 2], micros[micros.size() * 99 / 100]);
  return 0;
}
