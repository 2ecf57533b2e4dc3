// GLX contexts on the windows' display, over libGL opened at run time.
#include "platform/gl.hpp"

namespace velta::platform {

GlDisplay* glOpen(XSession* session, std::string* why) {
  auto* d = new GlDisplay;
  d->session = session;
  d->dpy = static_cast<Display*>(xDisplay(session));
  if (!VELTA_OPEN_LIBRARY(d->gl, "libGL.so.1", VELTA_GL_FUNCTIONS, why) ||
      !VELTA_OPEN_LIBRARY(d->glu, "libGLU.so.1", VELTA_GLU_FUNCTIONS, why)) {
    delete d;
    return nullptr;
  }
  // GLX_RGBA and GLX_DOUBLEBUFFER take no value; each size pair is a minimum, and None ends the
  // list.
  int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8,
                      GLX_DEPTH_SIZE, 24, None};
  XVisualInfo* visual = d->gl.glXChooseVisual(d->dpy, DefaultScreen(d->dpy), attributes);
  if (!visual) {
    *why = "no double-buffered RGBA visual with a depth buffer on the display";
    delete d;
    return nullptr;
  }
  // Copied by value so Xlib's allocation can be freed at once; glPrepareWindow and glCreateContext
  // read this copy.
  d->visual = *visual;
  xFree(session, visual);
  return d;
}

void glClose(GlDisplay* d) { delete d; }

void glPrepareWindow(const GlDisplay* d, WindowSpec* want) {
  want->visual = d->visual.visual;
  want->depth = d->visual.depth;
}

// No context to share lists with; True asks for direct rendering.
GLXContext glCreateContext(GlDisplay* d) { return d->gl.glXCreateContext(d->dpy, &d->visual, nullptr, True); }

bool glMakeCurrent(GlDisplay* d, uint32_t window, GLXContext context) {
  // A null context makes None the drawable, releasing whatever is current; a window with no native
  // counterpart fails before GLX is called.
  GLXDrawable drawable = context ? xNativeWindow(d->session, window) : None;
  if (context && !drawable) return false;
  return d->gl.glXMakeCurrent(d->dpy, drawable, context);
}

void glSwapBuffers(GlDisplay* d, uint32_t window) {
  // A window with no native counterpart is skipped.
  if (GLXDrawable drawable = xNativeWindow(d->session, window)) d->gl.glXSwapBuffers(d->dpy, drawable);
}

void glDestroyContext(GlDisplay* d, GLXContext context) { d->gl.glXDestroyContext(d->dpy, context); }

void* glProcAddress(const GlDisplay* d, const char* name) {
  // GLX takes the name as unsigned bytes.
  return reinterpret_cast<void*>(d->gl.glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)));
}

}  // namespace velta::platform
