// OpenGL through GLX on the windows' X display: Mesa's libGL and libGLU,
// opened when the first OpenGL window is made (linked in, libGL costs every
// start of the machine several milliseconds of relocations). They stay for the
// life of the process, as linked libraries would: libGL's drivers run threads
// of their own and cannot be unloaded under them.
#pragma once
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glu.h>
#include <GL/glx.h>

#include <string>

#include "platform/library.hpp"
#include "platform/xwindows.hpp"

namespace velta::platform {

// The OpenGL 1.1 functions and GLX calls we make; libGL exports them all.
#define VELTA_GL_FUNCTIONS(X)                                                                                       \
  X(glAlphaFunc) X(glBegin) X(glBindTexture) X(glBlendFunc) X(glCallList) X(glClear) X(glClearColor) X(glColor3f)    \
  X(glColor4f) X(glColorMaterial) X(glColorPointer) X(glCopyTexImage2D) X(glCopyTexSubImage2D) X(glCullFace)         \
  X(glDeleteLists) X(glDeleteTextures) X(glDepthFunc) X(glDepthMask) X(glDepthRange) X(glDisable)                    \
  X(glDisableClientState) X(glDrawArrays) X(glDrawPixels) X(glEnable) X(glEnableClientState) X(glEnd) X(glEndList)   \
  X(glFeedbackBuffer) X(glFlush) X(glFogf) X(glFrontFace) X(glFrustum) X(glGenLists) X(glGenTextures) X(glGetFloatv)  \
  X(glGetIntegerv) X(glGetString) X(glHint) X(glIsEnabled) X(glLightModelfv) X(glLightfv) X(glLineWidth) X(glLoadIdentity)          \
  X(glMaterialfv) X(glMatrixMode) X(glMultMatrixf) X(glNewList) X(glNormal3f) X(glNormalPointer) X(glOrtho)          \
  X(glPassThrough) X(glPixelStorei) X(glPointSize) X(glPolygonMode) X(glPopAttrib) X(glPopMatrix) X(glPushAttrib)    \
  X(glPushMatrix) X(glRasterPos2f) X(glReadPixels) X(glRenderMode) X(glRotatef) X(glScalef) X(glScissor)            \
  X(glShadeModel) X(glTexCoord2f) X(glTexCoordPointer) X(glTexEnvi) X(glTexImage2D) X(glTexParameterf)              \
  X(glTexParameteri) X(glTranslatef) X(glVertex2f) X(glVertex3f) X(glVertexPointer) X(glViewport)                    \
  X(glXChooseVisual) X(glXCreateContext) X(glXDestroyContext) X(glXMakeCurrent) X(glXSwapBuffers)                    \
  X(glXGetProcAddressARB)
#define VELTA_GLU_FUNCTIONS(X) X(gluBuild2DMipmaps)

struct GlFunctions {
  VELTA_LIBRARY_MEMBERS(VELTA_GL_FUNCTIONS)
};
struct GluFunctions {
  VELTA_LIBRARY_MEMBERS(VELTA_GLU_FUNCTIONS)
};

// libGL and libGLU on one display, with the visual every OpenGL window gets:
// double-buffered RGBA with a depth buffer.
struct GlDisplay {
  GlFunctions gl;
  GluFunctions glu;
  XSession* session = nullptr;
  Display* dpy = nullptr;
  XVisualInfo visual{};
};

// Opens both libraries and picks the visual; none with the reason in *why
// (no libGL, no GLX on the display, no such visual).
GlDisplay* glOpen(XSession* session, std::string* why);
// Frees the record; the libraries stay loaded.
void glClose(GlDisplay* d);
// Asks for the OpenGL visual in a window request.
void glPrepareWindow(const GlDisplay* d, WindowSpec* want);
// A new context for windows of the OpenGL visual, or none.
GLXContext glCreateContext(GlDisplay* d);
// Makes the context current on the window (0, none: no context current).
bool glMakeCurrent(GlDisplay* d, uint32_t window, GLXContext context);
void glSwapBuffers(GlDisplay* d, uint32_t window);
void glDestroyContext(GlDisplay* d, GLXContext context);
// An entry point by name (libGL gives one for any name; the caller checks the
// context's version and extensions before trusting it).
void* glProcAddress(const GlDisplay* d, const char* name);

}  // namespace velta::platform
