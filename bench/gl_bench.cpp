// The C side of bench/gl_bench.py: the same loops as gl_bench.vlt, calling
// libGL directly (linked here only, never into vlt). Prints "calls NS_PER_CALL",
// "colour NS_PER_CALL" and "triangles PER_SECOND".
#include <GL/gl.h>
#include <GL/glx.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

double seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

template <class F>
double best(int runs, F f) {
  double b = 1e30;
  for (int r = 0; r < runs; r++) {
    double t0 = seconds();
    f();
    b = std::min(b, seconds() - t0);
  }
  return b;
}

}  // namespace

int main() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return std::fprintf(stderr, "no display\n"), 1;
  int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8,
                      GLX_DEPTH_SIZE, 24, None};
  XVisualInfo* vi = glXChooseVisual(dpy, DefaultScreen(dpy), attributes);
  if (!vi) return std::fprintf(stderr, "no visual\n"), 1;
  XSetWindowAttributes a{};
  a.colormap = XCreateColormap(dpy, RootWindow(dpy, vi->screen), vi->visual, AllocNone);
  Window w = XCreateWindow(dpy, RootWindow(dpy, vi->screen), 0, 0, 512, 512, 0, vi->depth, InputOutput, vi->visual,
                           CWColormap, &a);
  XMapWindow(dpy, w);
  GLXContext ctx = glXCreateContext(dpy, vi, nullptr, True);
  glXMakeCurrent(dpy, w, ctx);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(-256, 256, -256, 256, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();

  const int n = 1000000;
  volatile float zero = 0.0f;
  double call = best(5, [&] {
    glBegin(GL_POINTS);
    for (int i = 0; i < n; i++) glVertex3f(zero, zero, zero);
    glEnd();
  });
  std::printf("calls %.0f\n", call * 1e9 / n);
  double colour = best(5, [&] {
    glBegin(GL_POINTS);
    for (int i = 0; i < n; i++) glColor3f(zero, zero, zero);
    glEnd();
  });
  std::printf("colour %.1f\n", colour * 1e9 / n);

  const int triangles = 65536, frames = 20;
  std::vector<float> f(6 * triangles);
  for (int i = 0; i < triangles; i++) {
    float x = float(i % 256) * 2 - 256, y = float((i / 256) % 256) * 2 - 256;
    float t[6] = {x, y, x + 2, y, x, y + 2};
    std::copy(t, t + 6, f.begin() + 6 * i);
  }
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(2, GL_FLOAT, 0, f.data());
  unsigned char pixel[4];
  auto draw = [&](int k) {
    for (int j = 0; j < k; j++) {
      glDrawArrays(GL_TRIANGLES, 0, 3 * triangles);
      glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    }
  };
  draw(2);
  double t = best(3, [&] { draw(frames); });
  std::printf("triangles %.0f\n", triangles * frames / t);
  glXMakeCurrent(dpy, None, nullptr);
  glXDestroyContext(dpy, ctx);
  XDestroyWindow(dpy, w);
  XFree(vi);
  XCloseDisplay(dpy);
  return 0;
}
