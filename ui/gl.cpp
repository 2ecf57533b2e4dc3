// The OpenGL package: contexts of OpenGL windows, the entry points beyond
// OpenGL 1.1, object records and their finalisers, the mgl natives and the table.
#include "ui/gl.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "runtime/collector.hpp"
#include "runtime/interpreter.hpp"
#include "ui/gl_forward.hpp"
#include "ui/gl_internal.hpp"

namespace velta::gl {

namespace {

// ---- contexts ---------------------------------------------------------------------

void unref(Context* c) {
  // A null context is ignored. The window holds one reference, dropped in releaseContext, and each
  // object from pushObject holds another, dropped in forgetObject, so the record outlives its
  // window until the last object is finalised.
  if (c && --c->refs == 0) delete c;
}

// A null context releases whatever is current. A context whose system context or window is already
// gone is refused without a call. st->current changes only on success, so after a failure it still
// names the context that was current before.
bool makeCurrent(State* st, Context* c) {
  bool ok = c ? c->glx && c->window && platform::glMakeCurrent(st->display, c->window->id, c->glx)
              : platform::glMakeCurrent(st->display, 0, nullptr);
  if (ok) st->current = c;
  return ok;
}

// The window's system window is gone, or the window itself: its context goes
// with every name in it.
void releaseContext(WindowRecord* rec) {
  // The record's fields are cleared first, so later natives find no context through this window
  // and keep() stops storing once glKept is NIL.
  auto* c = static_cast<Context*>(rec->glContext);
  rec->glContext = nullptr;
  rec->glKept = NIL;
  if (!c) return;
  State* st = c->state;
  // Releasing a context while it is current would leave st->current pointing at a context about to
  // be destroyed.
  if (st->current == c) makeCurrent(st, nullptr);
  // If the release failed, st->current is still cleared, so no later call goes on with a destroyed
  // context.
  if (st->current == c) st->current = nullptr;
  platform::glDestroyContext(st->display, c->glx);
  // A null glx tells inContext to skip the work, so finalisers of objects that outlive this
  // context do not delete names that went with it.
  c->glx = nullptr;
  // With no window, makeCurrent refuses this context and keep() stores nothing for it.
  c->window = nullptr;
  for (Staging& s : c->staging) std::free(s.data);
  // This drops only the window's reference; objects made in the context keep the record alive
  // until they are finalised.
  unref(c);
}

// Runs `work` with the object's context current, then makes the context that
// was current so again. Nothing when the context is gone.
template <class Work>
void inContext(Context* c, Work work) {
  // A context released by releaseContext has a null glx, so objects of a gone window are passed
  // over here.
  if (!c || !c->glx) return;
  State* st = c->state;
  Context* was = st->current;
  // No switch is made when the context is already current. If the switch fails, the work is
  // skipped and nothing needs restoring.
  if (was != c && !makeCurrent(st, c)) return;
  work(st);
  // If the earlier context cannot be made current again, for example because it was released
  // during the work, no context is left current rather than a wrong one.
  if (was != c && !makeCurrent(st, was)) makeCurrent(st, nullptr);
}

// Whether the current context's version or extensions promise the entry point.
struct Promise {
  // For example, 1.5 gives 15 and 2.0 gives 20.
  int version;            // major × 10 + minor
  // A null extension means only the version can grant the entry point; hasExtension returns false
  // for null.
  const char* extension;  // or this extension
};

// The tests run in order, so an ARB name is judged only by the extension even when it also
// contains "Buffer".
Promise promiseOf(std::string_view name) {
  // Version 99 would need a 9.9 version string, so in practice these entry points rest on
  // GL_ARB_multitexture being listed.
  if (name.ends_with("ARB")) return {99, "GL_ARB_multitexture"};
  if (name == "glActiveTexture") return {13, nullptr};
  // A name such as glBindBuffer or glBufferData needs version 1.5.
  if (name.find("Buffer") != std::string_view::npos) return {15, nullptr};
  // Every other name fetched here, such as the shader, program and uniform entry points, needs
  // version 2.0.
  return {20, nullptr};
}

// The name must match a whole space-separated word of the list.
bool hasExtension(const char* list, const char* name) {
  if (!list || !name) return false;
  size_t n = std::strlen(name);
  // When a hit is only part of a longer word, the search goes on past it. For example, in
  // "GL_X_ext GL_X" with the name "GL_X", the first hit fails because the next character is '_',
  // and the second hit ends the string, so it matches.
  for (const char* p = list; (p = std::strstr(p, name)); p += n)
    if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == 0)) return true;
  return false;
}

// Fills the entry points beyond OpenGL 1.1 for the context just made current.
void fetchExtensions(State* st) {
  // Both strings are read from the current context, so this must run after makeCurrent, as
  // attachWindow does. The pointers are kept in the State shared by every window, so each attach
  // fills them again.
  const platform::GlFunctions& gl = st->display->gl;
  auto version = reinterpret_cast<const char*>(gl.glGetString(GL_VERSION));
  auto extensions = reinterpret_cast<const char*>(gl.glGetString(GL_EXTENSIONS));
  int major = 0, minor = 0;
  // A version string such as "2.1 Mesa" gives major 2 and minor 1, so have is 21. With no version
  // string, have stays 0 and only extensions can promise an entry point.
  if (version) std::sscanf(version, "%d.%d", &major, &minor);
  int have = major * 10 + minor;
  auto usable = [&](const char* name) {
    Promise p = promiseOf(name);
    return have >= p.version || hasExtension(extensions, p.extension);
  };
// Each entry point is looked up only when usable and is null otherwise; callers such as
// forgetObject test the pointer before calling it.
#define VELTA_GL_FETCH(name)                                                                                   \
  st->ext.name = usable(#name) ? reinterpret_cast<decltype(st->ext.name)>(platform::glProcAddress(st->display, #name)) \
                               : nullptr;
  VELTA_GL_EXTENSIONS(VELTA_GL_FETCH)
#undef VELTA_GL_FETCH
  logPrint(st->vm, LOG_DEBUG, "activeTextureARBProc = %x\n", unsigned(ptrLow(reinterpret_cast<void*>(st->ext.glActiveTextureARB))));
  logPrint(st->vm, LOG_DEBUG, "multiTexCoord2fARBProc = %x\n",
           unsigned(ptrLow(reinterpret_cast<void*>(st->ext.glMultiTexCoord2fARB))));
}

// libGL on the windows' display, opened with the first OpenGL window.
bool openGl(State* st) {
  // Once the display is open it is reused for every later window.
  if (st->display) return true;
  // This is the reason logged when there is no window state, no session, or an earlier open has
  // already failed.
  std::string why = "no display";
  // After one failure no new open is tried; each later call takes the failure branch again and
  // logs "no display".
  if (WindowState* ws = windowState(st->vm); ws && !st->openFailed)
    if (platform::XSession* s = windowSession(ws)) st->display = platform::glOpen(s, &why);
  if (!st->display) {
    st->openFailed = true;
    logPrint(st->vm, LOG_RESOURCE, "no OpenGL: %s\n", why.c_str());
  }
  // The display pointer is returned as a boolean.
  return st->display;
}

// This hook is reached through ws->gl, set in makeState, before the window exists. It opens OpenGL
// if needed and lets the display adjust the spec of the window to be made. False means no OpenGL
// window can be made.
bool prepareWindow(void* user, platform::WindowSpec* want) {
  auto* st = stateOf(user);
  if (!openGl(st)) return false;
  platform::glPrepareWindow(st->display, want);
  return true;
}

// This runs after the system window exists. It relies on prepareWindow having opened st->display.
bool attachWindow(void* user, WindowRecord* rec) {
  auto* st = stateOf(user);
  VmInstance* vm = st->vm;
  GLXContext glx = platform::glCreateContext(st->display);
  if (!glx) {
    logPrint(vm, LOG_RESOURCE, "cannot create an OpenGL context\n");
    return false;
  }
  // On allocation failure the system context just made is destroyed, since nothing else owns it
  // yet.
  auto* c = new (std::nothrow) Context();
  if (!c) {
    platform::glDestroyContext(st->display, glx);
    return false;
  }
  c->state = st;
  c->glx = glx;
  c->window = rec;
  rec->glContext = c;
  // After this line, the early returns below do not free the context; the window's finaliser
  // reaches it through releaseContext.
  rec->glRelease = releaseContext;  // from here on the window's finaliser releases it
  // The kept array has KEPT_COUNT slots; keep() stores values into it by slot.
  Value kept = heapAlloc(KIND_ARRAY, KEPT_COUNT, vm);
  if (!kept) return false;
  rec->glKept = kept;
  writeBarrier(vm, kept);
  // The context must be current here because fetchExtensions queries the current context.
  if (!makeCurrent(st, c)) {
    logPrint(vm, LOG_RESOURCE, "cannot make the OpenGL context current\n");
    return false;
  }
  fetchExtensions(st);
  // The attribute count is asked for only when vertex attributes are available. It is clamped to 0
  // .. MAX_ATTRIBS: a negative report gives 0, and one above MAX_ATTRIBS gives MAX_ATTRIBS.
  if (st->ext.glVertexAttribPointer) {
    GLint n = 0;
    st->display->gl.glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &n);
    c->attribs = n < 0 ? 0 : n > MAX_ATTRIBS ? MAX_ATTRIBS : n;
  }
  return true;
}

// ---- objects ---------------------------------------------------------------------------

const char* const FORGET_LINES[OBJ_KINDS] = {"Forget Texture %d\n", "Forget openGL List %d\n",
                                             "Forget openGL Shader %d\n", "Forget openGL Program %d\n",
                                             "Forget openGL Buffer %d\n"};

// This is the finaliser of every object kind. K is fixed at compile time, so only one delete line
// is live in each instance. FORGET_LINES and OBJECT_TYPES are both indexed by the kind and must
// follow the same order.
template <ObjectKind K>
void forgetObject(VmInstance* vm, void* host) {
  logPrint(vm, LOG_DEBUG, FORGET_LINES[K], ptrLow(host));
  auto* o = static_cast<Object*>(host);
  // The name is deleted in the object's own context, not the current one. Nothing is deleted once
  // that context is gone.
  inContext(o->context, [o](State* st) {
    const platform::GlFunctions& gl = st->display->gl;
    const Extensions& ext = st->ext;
    if (K == OBJ_TEXTURE) gl.glDeleteTextures(1, &o->name);
    if (K == OBJ_LIST) gl.glDeleteLists(o->name, 1);
    // The shader, program and buffer kinds are deleted only when the entry point was fetched.
    if (K == OBJ_SHADER && ext.glDeleteShader) ext.glDeleteShader(o->name);
    if (K == OBJ_PROGRAM && ext.glDeleteProgram) ext.glDeleteProgram(o->name);
    if (K == OBJ_BUFFER && ext.glDeleteBuffers) ext.glDeleteBuffers(1, &o->name);
  });
  std::free(o->pixels);
  // Dropping the object's reference may delete the Context when its window was released earlier.
  unref(o->context);
  delete o;
}

// The floats are host memory, so this finaliser makes no OpenGL call and needs no context.
void forgetFeedback(VmInstance* vm, void* host) {
  logPrint(vm, LOG_DEBUG, "Forget feedbackBuffer %d\n", ptrLow(host));
  auto* f = static_cast<Feedback*>(host);
  std::free(f->floats);
  delete f;
}

// ---- the mgl natives -------------------------------------------------------------------

// The OpenGL context of a Window argument, or none.
Context* windowContext(const NativeArgs& arg, int i, WindowRecord** window = nullptr) {
  // The result is null when the argument is not a Window or when the window has no OpenGL context,
  // either because it never had one or because it was released. *window is set even then.
  auto* rec = arg.foreign<WindowRecord>(i, WINDOW_TYPE);
  if (window) *window = rec;
  return rec ? static_cast<Context*>(rec->glContext) : nullptr;
}

// A failed switch is ignored; the window argument is returned either way.
int mglMakeCurrent(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 1);
  if (Context* c = windowContext(arg, 0)) makeCurrent(stateOf(ud), c);
  return arg.ret(arg[0]);
}

// The swap uses the context's own window, the same record as the argument.
int mglSwapBuffers(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 1);
  if (Context* c = windowContext(arg, 0)) platform::glSwapBuffers(stateOf(ud)->display, c->window->id);
  return arg.ret(arg[0]);
}

// The result is nil without any call when there is no context, the callback is nil, or the client
// rectangle cannot be read.
int mglDrawFrame(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 2);
  State* st = stateOf(ud);
  WindowRecord* rec = nullptr;
  Context* c = windowContext(arg, 0, &rec);
  int x, y, w = 0, h = 0;
  if (!c || arg.isNil(1) || !platform::xClientRect(rec->state->session, rec->id, &x, &y, &w, &h))
    return arg.retNil();
  // first is 1 when the window's marker differs from the state's. The window then takes the
  // state's marker, so later calls give 0 until st->frameMarker changes.
  int first = rec->frameMarker != st->frameMarker ? 1 : 0;
  rec->frameMarker = st->frameMarker;
  // Width, height and the first-frame flag are pushed before the callback, and runInterpreter then
  // calls it with them.
  arg.keep(mkInt(w));
  arg.keep(mkInt(h));
  arg.keep(mkInt(first));
  arg.keep(arg[1]);
  // An error from the callback is passed on. Otherwise the callback's result is dropped and nil is
  // returned.
  if (int err = runInterpreter(ctx)) return err;
  return arg.retNil();
}

// The native reads no argument and always gives 0.
int mglPrecision(ExecContext* ctx, void*) { return NativeArgs(ctx, 0).retInt(0); }

// ---- the package -------------------------------------------------------------------------

int makeState(VmInstance* vm, void** userData) {
  // With window state present, windows asking for OpenGL reach prepareWindow and attachWindow
  // through these hooks. Without it, no hook is set and no OpenGL window can be made.
  auto* st = new (std::nothrow) State;
  if (!st) return ERR_MEMORY;
  st->vm = vm;
  if (WindowState* ws = windowState(vm)) ws->gl = {st, prepareWindow, attachWindow};
  *userData = st;
  return OK;
}

void freeState(VmInstance* vm, void* userData) {
  auto* st = stateOf(userData);
  // The hooks are unset before the state is deleted, so no later window reaches freed memory.
  if (WindowState* ws = windowState(vm)) ws->gl = {};
  platform::glClose(st->display);
  delete st;
}

// These are short names for the rows of the table below.
#define FWD VELTA_GL_FORWARD
#define EXT VELTA_GL_FORWARD_EXT
// Each constant row carries the name as text, its integer value and a description.
#define GLC(name, value, doc) intConst(#name, value, doc)

// The rows hold the types, the hand-written natives, the FWD rows and EXT rows, and the integer
// constants. By their descriptions, FWD rows are plain OpenGL calls and EXT rows go through the
// entry points fetched by fetchExtensions, giving nil when the driver lacks one.
const NativeRow GL_ROWS[] = {
    typeDecl("glTexture", 0, "an OpenGL texture of a context"),
    typeDecl("glList", 0, "an OpenGL display list"),
    typeDecl("glFeedbackBuffer", 0, "floats OpenGL writes in feedback mode"),
    fn("mglMakeCurrent", "fun[Window]Window", mglMakeCurrent, "makes the window's OpenGL context current"),
    fn("mglSwapBuffers", "fun[Window]Window", mglSwapBuffers, "shows the window's OpenGL back buffer"),
    fn("glGenTextures", "fun[]glTexture", glGenTextures_, "a new texture name in the current context"),
    fn("glBindTexture", "fun[I glTexture]I", glBindTexture_, "target, texture: binds it; -1 for nil"),
    fn("glTexImage2D", "fun[glTexture I I I I Bitmap]I", glTexImage2D_,
       "texture, target, level, internal format, border, bitmap: uploads the bitmap; -1 for nil"),
    fn("gluBuild2DMipmaps", "fun[glTexture I I Bitmap]I", gluBuild2DMipmaps_,
       "texture, target, components, bitmap: uploads the bitmap with its mipmaps; -1 for nil"),
    fn("glGenLists", "fun[]glList", glGenLists_, "a new display list name in the current context"),
    fn("glNewList", "fun[glList I]I", glNewList_, "list, mode: starts recording the list"),
    fn("glCallList", "fun[glList]I", glCallList_, "runs the display list"),
    fn("glDrawPixels", "fun[Bitmap I I I I]I", glDrawPixels_,
       "bitmap, x, y, w, h (nil: all): draws that part at the raster position; nil when nothing is left"),
    fn("glFeedbackBuffer", "fun[I I]glFeedbackBuffer", glFeedbackBuffer_,
       "type, size: a buffer of size floats for feedback mode; nil if size is not positive"),
    fn("glFeedbackBufferGet", "fun[glFeedbackBuffer I]F", glFeedbackBufferGet_, "element i of the buffer, or nil"),
    fn("glVertexPointer", "fun[I tab F]I", pointerTab<ARRAY_VERTEX>,
       "size, floats: copies them as the vertex array; the element count"),
    fn("glColorPointer", "fun[tab F]I", pointerTab<ARRAY_COLOR>, "copies four floats a colour as the colour array"),
    fn("glNormalPointer", "fun[tab F]I", pointerTab<ARRAY_NORMAL>, "copies the floats as the normal array"),
    fn("glTexCoordPointer", "fun[tab F]I", pointerTab<ARRAY_TEXCOORD>,
       "copies two floats a vertex as the texture coordinate array"),
    fn("glProject3d", "fun[F F F][F F F]", glProject3d_, "x, y, z through model-view and projection, in device coordinates"),
    fn("glMatrix", "fun[I]tab F", glMatrix_, "the 16 floats of a matrix (GL_MODELVIEW_MATRIX...); nil for other names"),
    fn("glReadPixels", "fun[Bitmap I I]Bitmap", glReadPixels_,
       "bitmap, x, y: reads the bitmap-sized rectangle with lower-left corner x, y into it"),
    fn("glReadPixel", "fun[I I][I I I I]", glReadPixel_, "x, y: the pixel as [red green blue alpha]"),
    fn("mglDrawFrame", "fun[Window fun[I I I]I]Window", mglDrawFrame,
       "calls the callback with the client width, height and 1 on the window's first frame"),
    fn("glVertexPointerFloats", "fun[I Floats]I", pointerFloats<ARRAY_VERTEX>,
       "size, floats: the vertex array in the Floats itself; the float count"),
    fn("glColorPointerFloats", "fun[Floats]I", pointerFloats<ARRAY_COLOR>, "the colour array in the Floats itself"),
    fn("glNormalPointerFloats", "fun[Floats]I", pointerFloats<ARRAY_NORMAL>, "the normal array in the Floats itself"),
    fn("glTexCoordPointerFloats", "fun[Floats]I", pointerFloats<ARRAY_TEXCOORD>,
       "the texture coordinate array in the Floats itself"),
    fn("glMultMatrixf", "fun[tab F]tab F", glMultMatrixf_, "multiplies by a 16-float column-major matrix; the argument"),
    fn("glVertexPointerFloatsEx", "fun[I Floats I I]I", pointerFloatsEx<ARRAY_VERTEX>,
       "size, floats, stride, offset (in floats): the vertex array in the Floats"),
    fn("glColorPointerFloatsEx", "fun[Floats I I]I", pointerFloatsEx<ARRAY_COLOR>,
       "floats, stride, offset: the colour array in the Floats"),
    fn("glNormalPointerFloatsEx", "fun[Floats I I]I", pointerFloatsEx<ARRAY_NORMAL>,
       "floats, stride, offset: the normal array in the Floats"),
    fn("glTexCoordPointerFloatsEx", "fun[Floats I I]I", pointerFloatsEx<ARRAY_TEXCOORD>,
       "floats, stride, offset: the texture coordinate array in the Floats"),
    typeDecl("glShader", 0, "an OpenGL shader"),
    typeDecl("glProgram", 0, "an OpenGL program"),
    fn("glCreateShader", "fun[I]glShader", glCreateShader_, "a new shader of the type (GL_VERTEX_SHADER...)"),
    fn("glCreateProgram", "fun[]glProgram", glCreateProgram_, "a new program"),
    fn("glCompileShader", "fun[glShader]I", glCompileShader_, "compiles; -1 (the log at level 1) when it fails"),
    fn("glAttachShader", "fun[glProgram glShader]I", glAttachShader_, "attaches the shader to the program"),
    fn("glShaderSource", "fun[glShader S]I", glShaderSource_, "sets the shader's source text"),
    fn("glBindAttribLocation", "fun[glProgram I S]I", glBindAttribLocation_, "program, index, name: binds the attribute"),
    fn("glVertexAttribPointer", "fun[I I I I Floats I]I", glVertexAttribPointer_,
       "index, size, normalized, stride, floats (nil: the bound buffer), offset: the attribute array"),
    typeDecl("glBuffer", 0, "an OpenGL buffer"),
    fn("glBindBuffer", "fun[I glBuffer]I", glBindBuffer_, "target, buffer (nil unbinds)"),
    fn("glGenBuffers", "fun[]glBuffer", glGenBuffers_, "a new buffer name"),
    fn("glBufferData", "fun[I Floats I]I", glBufferData_, "target, floats, usage: copies the floats into the buffer"),
    fn("mglPrecision", "fun[]I", mglPrecision, "0"),
    FWD(glEnd, "ends the primitive"),
    FWD(glPushMatrix, "pushes the current matrix"),
    FWD(glPopMatrix, "pops the current matrix"),
    FWD(glLoadIdentity, "loads the identity matrix"),
    FWD(glEndList, "ends the display list being recorded"),
    FWD(glFlush, "sends the commands to the renderer"),
    FWD(glPopAttrib, "restores the attributes pushed last"),
    FWD(glClear, "clears the buffers of the mask"),
    FWD(glBegin, "starts a primitive of the mode"),
    FWD(glEnable, "enables a capability"),
    FWD(glEnableClientState, "enables a client array"),
    FWD(glDisable, "disables a capability"),
    FWD(glDisableClientState, "disables a client array"),
    FWD(glMatrixMode, "chooses the matrix stack"),
    FWD(glShadeModel, "GL_FLAT or GL_SMOOTH"),
    FWD(glCullFace, "which faces are culled"),
    FWD(glDepthFunc, "the depth comparison"),
    FWD(glDepthMask, "whether depth is written"),
    FWD(glPushAttrib, "pushes the attribute groups of the mask"),
    EXT(glActiveTextureARB, "the active texture unit (nil when the driver lacks it)"),
    FWD(glRenderMode, "GL_RENDER or GL_FEEDBACK; OpenGL's result"),
    FWD(glBlendFunc, "source and destination blend factors"),
    FWD(glHint, "target, mode"),
    FWD(glPolygonMode, "face, mode"),
    FWD(glColorMaterial, "face, mode"),
    FWD(glTexEnvi, "target, name, value"),
    FWD(glTexParameteri, "target, name, value"),
    fn("glDrawArrays", "fun[I I I]I", glDrawArrays_,
       "mode, first, count: draws from the enabled arrays; nil when they hold fewer vertices"),
    FWD(glViewport, "x, y, width, height"),
    FWD(glScissor, "x, y, width, height"),
    FWD(glCopyTexImage2D, "target, level, format, x, y, width, height, border"),
    FWD(glCopyTexSubImage2D, "target, level, xoffset, yoffset, x, y, width, height"),
    FWD(glLineWidth, "the line width"),
    FWD(glPointSize, "the point size"),
    FWD(glPassThrough, "a marker in the feedback buffer"),
    FWD(glVertex2f, "a vertex x, y"),
    FWD(glTexCoord2f, "texture coordinates s, t"),
    FWD(glDepthRange, "near, far"),
    FWD(glRasterPos2f, "the raster position x, y"),
    FWD(glColor3f, "the colour red, green, blue"),
    FWD(glVertex3f, "a vertex x, y, z"),
    FWD(glTranslatef, "multiplies by a translation"),
    FWD(glScalef, "multiplies by a scaling"),
    FWD(glNormal3f, "the normal x, y, z"),
    FWD(glClearColor, "the clear colour red, green, blue, alpha"),
    FWD(glRotatef, "angle in degrees, axis x, y, z"),
    FWD(glColor4f, "the colour red, green, blue, alpha"),
    FWD(glOrtho, "left, right, bottom, top, near, far: an orthographic projection"),
    FWD(glFrustum, "left, right, bottom, top, near, far: a perspective projection"),
    FWD(glAlphaFunc, "comparison, reference"),
    FWD(glFogf, "name, value"),
    EXT(glMultiTexCoord2fARB, "unit, s, t (nil when the driver lacks it)"),
    FWD(glLightModelfv, "name and four floats"),
    FWD(glTexParameterf, "target, name, value"),
    FWD(glLightfv, "light, name and four floats"),
    FWD(glMaterialfv, "face, name and four floats"),
    GLC(GL_COLOR_BUFFER_BIT, 0x4000, "clear mask: colour"),
    GLC(GL_TRIANGLES, 0x0004, "primitive"),
    GLC(GL_LINE_LOOP, 0x0002, "primitive"),
    GLC(GL_SRC_ALPHA, 0x0302, "blend factor"),
    GLC(GL_ONE_MINUS_SRC_ALPHA, 0x0303, "blend factor"),
    GLC(GL_LINE_SMOOTH_HINT, 0x0C52, "hint target"),
    GLC(GL_DONT_CARE, 0x1100, "hint mode"),
    GLC(GL_LINE_SMOOTH, 0x0B20, "capability"),
    GLC(GL_BLEND, 0x0BE2, "capability"),
    GLC(GL_TEXTURE_2D, 0x0DE1, "texture target and capability"),
    GLC(GL_TEXTURE_MAG_FILTER, 0x2800, "texture parameter"),
    GLC(GL_LINEAR, 0x2601, "texture filter"),
    GLC(GL_TEXTURE_MIN_FILTER, 0x2801, "texture parameter"),
    GLC(GL_NEAREST, 0x2600, "texture filter"),
    GLC(GL_POLYGON, 0x0009, "primitive"),
    GLC(GL_FRONT_AND_BACK, 0x0408, "face"),
    GLC(GL_FILL, 0x1B02, "polygon mode"),
    GLC(GL_LINE, 0x1B01, "polygon mode"),
    GLC(GL_POINT, 0x1B00, "polygon mode"),
    GLC(GL_QUADS, 0x0007, "primitive"),
    GLC(GL_COMPILE, 0x1300, "display list mode"),
    GLC(GL_PROJECTION, 0x1701, "matrix stack"),
    GLC(GL_MODELVIEW, 0x1700, "matrix stack"),
    GLC(GL_POINTS, 0x0000, "primitive"),
    GLC(GL_LINES, 0x0001, "primitive"),
    GLC(GL_LINE_STRIP, 0x0003, "primitive"),
    GLC(GL_TRIANGLE_STRIP, 0x0005, "primitive"),
    GLC(GL_QUAD_STRIP, 0x0008, "primitive"),
    GLC(GL_TRIANGLE_FAN, 0x0006, "primitive"),
    GLC(GL_FRONT, 0x0404, "face"),
    GLC(GL_BACK, 0x0405, "face"),
    GLC(GL_FLAT, 0x1D00, "shade model"),
    GLC(GL_SMOOTH, 0x1D01, "shade model"),
    GLC(GL_RGB, 0x1907, "pixel format"),
    GLC(GL_RGBA, 0x1908, "pixel format"),
    GLC(GL_LUMINANCE, 0x1909, "pixel format"),
    GLC(GL_CULL_FACE, 0x0B44, "capability"),
    GLC(GL_DEPTH_TEST, 0x0B71, "capability"),
    GLC(GL_LESS, 0x0201, "comparison"),
    GLC(GL_GREATER, 0x0204, "comparison"),
    GLC(GL_LEQUAL, 0x0203, "comparison"),
    GLC(GL_GEQUAL, 0x0206, "comparison"),
    GLC(GL_NOTEQUAL, 0x0205, "comparison"),
    GLC(GL_EQUAL, 0x0202, "comparison"),
    GLC(GL_LIGHTING, 0x0B50, "capability"),
    GLC(GL_LIGHT0, 0x4000, "light"),
    GLC(GL_LIGHT1, 0x4001, "light"),
    GLC(GL_LIGHT2, 0x4002, "light"),
    GLC(GL_LIGHT3, 0x4003, "light"),
    GLC(GL_LIGHT4, 0x4004, "light"),
    GLC(GL_LIGHT5, 0x4005, "light"),
    GLC(GL_LIGHT6, 0x4006, "light"),
    GLC(GL_LIGHT7, 0x4007, "light"),
    GLC(GL_LIGHT_MODEL_AMBIENT, 0x0B53, "light model parameter"),
    GLC(GL_DIFFUSE, 0x1201, "light and material parameter"),
    GLC(GL_SPECULAR, 0x1202, "light and material parameter"),
    GLC(GL_POSITION, 0x1203, "light parameter"),
    GLC(GL_SHININESS, 0x1601, "material parameter"),
    GLC(GL_TEXTURE_WRAP_S, 0x2802, "texture parameter"),
    GLC(GL_TEXTURE_WRAP_T, 0x2803, "texture parameter"),
    GLC(GL_REPEAT, 0x2901, "texture wrap"),
    GLC(GL_CLAMP, 0x2900, "texture wrap"),
    GLC(GL_CLAMP_TO_EDGE, 0x812F, "texture wrap"),
    GLC(GL_NEAREST_MIPMAP_NEAREST, 0x2700, "texture filter"),
    GLC(GL_NEAREST_MIPMAP_LINEAR, 0x2702, "texture filter"),
    GLC(GL_LINEAR_MIPMAP_NEAREST, 0x2701, "texture filter"),
    GLC(GL_LINEAR_MIPMAP_LINEAR, 0x2703, "texture filter"),
    GLC(GL_TEXTURE_ENV, 0x2300, "texture environment target"),
    GLC(GL_TEXTURE_ENV_MODE, 0x2200, "texture environment parameter"),
    GLC(GL_DECAL, 0x2101, "texture environment mode"),
    GLC(GL_REPLACE, 0x1E01, "texture environment mode"),
    GLC(GL_MODULATE, 0x2100, "texture environment mode"),
    GLC(GL_ALPHA_TEST, 0x0BC0, "capability"),
    GLC(GL_ALWAYS, 0x0207, "comparison"),
    GLC(GL_DEPTH_BUFFER_BIT, 0x0100, "clear mask: depth"),
    GLC(GL_ENABLE_BIT, 0x2000, "attribute group"),
    GLC(GL_PERSPECTIVE_CORRECTION_HINT, 0x0C50, "hint target"),
    GLC(GL_NICEST, 0x1102, "hint mode"),
    GLC(GL_DITHER, 0x0BD0, "capability"),
    GLC(GL_FOG, 0x0B60, "capability"),
    GLC(GL_FOG_HINT, 0x0C54, "hint target"),
    GLC(GL_FOG_MODE, 0x0B65, "fog parameter"),
    GLC(GL_FOG_START, 0x0B63, "fog parameter"),
    GLC(GL_FOG_END, 0x0B64, "fog parameter"),
    GLC(GL_FOG_COLOR, 0x0B66, "fog parameter"),
    GLC(GL_FASTEST, 0x1101, "hint mode"),
    GLC(GL_ONE, 0x0001, "blend factor"),
    GLC(GL_ZERO, 0x0000, "blend factor"),
    GLC(GL_AMBIENT, 0x1200, "light and material parameter"),
    GLC(GL_NORMALIZE, 0x0BA1, "capability"),
    GLC(GL_DST_COLOR, 0x0306, "blend factor"),
    GLC(GL_ONE_MINUS_DST_COLOR, 0x0307, "blend factor"),
    GLC(GL_DST_ALPHA, 0x0304, "blend factor"),
    GLC(GL_ONE_MINUS_DST_ALPHA, 0x0305, "blend factor"),
    GLC(GL_SRC_ALPHA_SATURATE, 0x0308, "blend factor"),
    GLC(GL_SRC_COLOR, 0x0300, "blend factor"),
    GLC(GL_ONE_MINUS_SRC_COLOR, 0x0301, "blend factor"),
    GLC(GL_TEXTURE0_ARB, 0x84C0, "texture unit 0"),
    GLC(GL_TEXTURE1_ARB, 0x84C1, "texture unit 1"),
    GLC(GL_COLOR_MATERIAL, 0x0B57, "capability"),
    GLC(GL_AMBIENT_AND_DIFFUSE, 0x1602, "material parameter"),
    GLC(GL_FEEDBACK, 0x1C01, "render mode"),
    GLC(GL_RENDER, 0x1C00, "render mode"),
    GLC(GL_POLYGON_TOKEN, 0x0703, "feedback token"),
    GLC(GL_POINT_TOKEN, 0x0701, "feedback token"),
    GLC(GL_LINE_TOKEN, 0x0702, "feedback token"),
    GLC(GL_LINE_RESET_TOKEN, 0x0707, "feedback token"),
    GLC(GL_PASS_THROUGH_TOKEN, 0x0700, "feedback token"),
    GLC(GL_2D, 0x0600, "feedback type"),
    GLC(GL_3D, 0x0601, "feedback type"),
    GLC(GL_3D_COLOR, 0x0602, "feedback type"),
    GLC(GL_3D_COLOR_TEXTURE, 0x0603, "feedback type"),
    GLC(GL_4D_COLOR_TEXTURE, 0x0604, "feedback type"),
    GLC(GL_VERTEX_ARRAY, 0x8074, "client array"),
    GLC(GL_COLOR_ARRAY, 0x8076, "client array"),
    GLC(GL_TEXTURE_COORD_ARRAY, 0x8078, "client array"),
    GLC(GL_NORMAL_ARRAY, 0x8075, "client array"),
    GLC(GL_SCISSOR_TEST, 0x0C11, "capability"),
    GLC(GL_MODELVIEW_MATRIX, 0x0BA6, "matrix name for glMatrix"),
    GLC(GL_PROJECTION_MATRIX, 0x0BA7, "matrix name for glMatrix"),
    GLC(GL_COLOR_MATERIAL, 0x0B57, "capability"),
    GLC(GL_TRUE, 1, "true"),
    GLC(GL_FALSE, 0, "false"),
    GLC(GL_VERSION, 0x1F02, "string name"),
    GLC(GL_FRAGMENT_SHADER, 0x8B30, "shader type"),
    GLC(GL_VERTEX_SHADER, 0x8B31, "shader type"),
    GLC(GL_TEXTURE0, 0x84C0, "texture unit 0"),
    GLC(GL_ARRAY_BUFFER, 0x8892, "buffer target"),
    GLC(GL_STATIC_DRAW, 0x88E4, "buffer usage"),
    GLC(GL_VENDOR, 0x1F00, "string name"),
    GLC(GL_RENDERER, 0x1F01, "string name"),
    GLC(GL_SHADING_LANGUAGE_VERSION, 0x8B8C, "string name"),
    GLC(GL_EXTENSIONS, 0x1F03, "string name"),
    GLC(GL_CW, 0x0900, "front face winding"),
    GLC(GL_CCW, 0x0901, "front face winding"),
    EXT(glEnableVertexAttribArray, "enables a vertex attribute array"),
    EXT(glActiveTexture, "the active texture unit"),
    EXT(glDisableVertexAttribArray, "disables a vertex attribute array"),
    FWD(glFrontFace, "GL_CW or GL_CCW"),
    fn("glUseProgram", "fun[glProgram]I", glUseProgram_, "uses the program (nil: fixed-function drawing)"),
    fn("glLinkProgram", "fun[glProgram]I", glLinkProgram_, "links the program"),
    FWD(glGetString, "GL_VERSION, GL_VENDOR...: OpenGL's text, or nil"),
    fn("glGetUniformLocation", "fun[glProgram S]I", glGetUniformLocation_, "the uniform's location"),
    fn("glGetAttribLocation", "fun[glProgram S]I", glGetAttribLocation_, "the attribute's location"),
    EXT(glUniform1i, "location, value"),
    fn("glUniform1fv", "fun[I I Floats]I", uniformVector<1>, "location, count, floats"),
    fn("glUniform2fv", "fun[I I Floats]I", uniformVector<2>, "location, count, floats (2 a value)"),
    fn("glUniform3fv", "fun[I I Floats]I", uniformVector<3>, "location, count, floats (3 a value)"),
    fn("glUniform4fv", "fun[I I Floats]I", uniformVector<4>, "location, count, floats (4 a value)"),
    fn("glUniformMatrix2fv", "fun[I I I Floats]I", uniformMatrix<2>, "location, count, transpose, floats (4 a matrix)"),
    fn("glUniformMatrix3fv", "fun[I I I Floats]I", uniformMatrix<3>, "location, count, transpose, floats (9 a matrix)"),
    fn("glUniformMatrix4fv", "fun[I I I Floats]I", uniformMatrix<4>, "location, count, transpose, floats (16 a matrix)"),
};

}  // namespace

// The table is indexed by ObjectKind; pushObject takes the type of a kind from here, and each
// entry's finaliser is forgetObject of the same kind.
const ForeignType OBJECT_TYPES[OBJ_KINDS] = {
    {"glTexture", forgetObject<OBJ_TEXTURE>, nullptr}, {"glList", forgetObject<OBJ_LIST>, nullptr},
    {"glShader", forgetObject<OBJ_SHADER>, nullptr},   {"glProgram", forgetObject<OBJ_PROGRAM>, nullptr},
    {"glBuffer", forgetObject<OBJ_BUFFER>, nullptr},
};
// Feedback buffers are host memory only and have their own finaliser.
const ForeignType FEEDBACK_TYPE{"glFeedbackBuffer", forgetFeedback, nullptr};

// The value is stored in the current window's kept array, which keeps it reachable from the window
// while OpenGL may still read it. The extent is recorded in the context under the same slot.
// Nothing is stored when no context is current, its window is gone, or the kept array was never
// made.
void keep(State* st, int slot, Value v, int64_t extent) {
  Context* c = st->current;
  if (!c || !c->window || c->window->glKept == NIL) return;
  storeSlot(v, st->vm, slot, c->window->glKept);
  c->extent[slot] = extent;
}

// st->current must not be null, since its reference count is raised below.
Value pushObject(NativeArgs& arg, State* st, ObjectKind kind, GLuint name) {
  auto* o = new (std::nothrow) Object{st->current, name};
  // When the host record cannot be allocated, 0 is returned.
  if (!o) return 0;
  // Each object holds a reference, so its context outlives a released window until forgetObject
  // drops the reference.
  st->current->refs++;
  // When the block cannot be had, the finaliser runs at once and deletes the name.
  return vmPushForeign(arg.ctx(), o, &OBJECT_TYPES[kind]);
}

}  // namespace velta::gl

namespace velta {
// The package joins the OpenGL rows with the hooks that make and free the shared State.
extern const NativePackage GL_PACKAGE{"OpenGL", gl::GL_ROWS, gl::makeState, gl::freeState};
}  // namespace velta
