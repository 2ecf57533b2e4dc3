// The OpenGL package's state, contexts and object records, shared by its
// files: gl.cpp (contexts, windows, objects, the table), gl_natives.cpp
// (arrays, pixels, textures, shaders, buffers) and gl_forward.hpp (forwarders).
#pragma once
#include <algorithm>
#include <cstdint>
#include <iterator>

#include "platform/gl.hpp"
#include "runtime/native.hpp"
#include "ui/window.hpp"

namespace velta::gl {

// Entry points beyond OpenGL 1.1, looked up once a context is current and kept
// only when its version or extensions have them; none otherwise.
#define VELTA_GL_EXTENSIONS(X)                                                                                      \
  X(glActiveTextureARB) X(glMultiTexCoord2fARB) X(glCreateShader) X(glCreateProgram) X(glDeleteShader)             \
  X(glUseProgram) X(glLinkProgram) X(glDeleteProgram) X(glCompileShader) X(glAttachShader) X(glShaderSource)       \
  X(glEnableVertexAttribArray) X(glBindAttribLocation) X(glVertexAttribPointer) X(glGetShaderiv)                   \
  X(glGetShaderInfoLog) X(glGetProgramiv) X(glGetProgramInfoLog) X(glGetUniformLocation) X(glGetAttribLocation)    \
  X(glDisableVertexAttribArray) X(glActiveTexture) X(glUniform1i) X(glUniform1fv) X(glUniform2fv) X(glUniform3fv)  \
  X(glUniform4fv) X(glUniformMatrix4fv) X(glUniformMatrix3fv) X(glUniformMatrix2fv) X(glBindBuffer)                \
  X(glGenBuffers) X(glBufferData) X(glDeleteBuffers) X(glGetVertexAttribiv)

struct Extensions {
  VELTA_GL_EXTENSIONS(VELTA_LIBRARY_MEMBER)
};

// What the program handed OpenGL pointers into, per context: kept reachable
// while OpenGL may read (arrays) or write (feedback) through them. Slots of
// the context's kept array.
enum KeptSlot : int {
  KEEP_VERTEX, KEEP_COLOR, KEEP_NORMAL, KEEP_TEXCOORD,  // the four client arrays
  KEEP_FEEDBACK,                                        // the feedback buffer object
  KEEP_ATTRIB,                                          // then one per vertex attribute
};
constexpr int MAX_ATTRIBS = 32;
constexpr int KEPT_COUNT = KEEP_ATTRIB + MAX_ATTRIBS;

// The four client arrays, in the order of their kept slots.
enum ArrayKind : int { ARRAY_VERTEX, ARRAY_COLOR, ARRAY_NORMAL, ARRAY_TEXCOORD, ARRAY_KINDS };

// Memory the tab natives copy a program's floats into, so that the pointer
// OpenGL keeps stays valid after the program drops its array.
struct Staging {
  float* data = nullptr;
  int64_t capacity = 32;
};

struct State;

// A GLX context and what hangs off it. The window holds one reference and
// each object made in the context one: objects delete their names in it, and
// once its window is gone (glx none) the names went with the context.
struct Context {
  State* state = nullptr;
  GLXContext glx = nullptr;
  WindowRecord* window = nullptr;  // none once released
  int refs = 1;
  int attribs = 16;       // vertex attributes the context has (at most MAX_ATTRIBS)
  Staging staging[ARRAY_KINDS];
  // The vertices each client array we pointed OpenGL at holds, by kept slot;
  // -1 where OpenGL reads no memory of ours (not set, or a bound buffer).
  int64_t extent[KEPT_COUNT];
  Context() { std::fill(std::begin(extent), std::end(extent), int64_t(-1)); }
};

struct State {
  VmInstance* vm = nullptr;
  platform::GlDisplay* display = nullptr;  // none until the first OpenGL window
  bool openFailed = false;
  Extensions ext;
  Context* current = nullptr;    // the context our last make-current left current
  uint32_t frameMarker = 1;
};

inline State* stateOf(void* userData) { return static_cast<State*>(userData); }
// The OpenGL 1.1 functions, or none before the first OpenGL window.
inline const platform::GlFunctions* core(const State* st) { return st->display ? &st->display->gl : nullptr; }

// Keeps v reachable while the current context's OpenGL state points into it
// (nil forgets), and records how many vertices the memory there holds (-1:
// none of ours); nothing without a current context.
void keep(State* st, int slot, Value v, int64_t extent = -1);
// The vertices an array holds: `available` floats read `components` at a
// time, `stride` floats apart (0: packed).
inline int64_t vertexExtent(int64_t available, int components, int stride) {
  int step = stride ? stride : components;
  return available < components ? 0 : (available - components) / step + 1;
}

// An OpenGL object of a context: its name, and for textures the last pixels uploaded.
struct Object {
  Context* context;
  GLuint name;
  uint8_t* pixels = nullptr;
};

// Object records with their finaliser lines (the kinds below).
enum ObjectKind : int { OBJ_TEXTURE, OBJ_LIST, OBJ_SHADER, OBJ_PROGRAM, OBJ_BUFFER, OBJ_KINDS };
extern const ForeignType OBJECT_TYPES[OBJ_KINDS];
// A new object of the current context pushed as a program value; nil (with
// the name deleted) when there is no memory.
Value pushObject(NativeArgs& arg, State* st, ObjectKind kind, GLuint name);
// The name of a live object argument of `kind`, or none.
inline Object* objectArg(const NativeArgs& arg, int i, ObjectKind kind) {
  return arg.foreign<Object>(i, OBJECT_TYPES[kind]);
}

// The feedback buffer: its float count and the floats OpenGL writes.
struct Feedback {
  int32_t size;
  GLfloat* floats;
};
extern const ForeignType FEEDBACK_TYPE;

// The natives of gl_natives.cpp, as the table names them.
#define VELTA_GL_NATIVES(X)                                                                                          \
  X(glGenTextures) X(glBindTexture) X(glTexImage2D) X(gluBuild2DMipmaps) X(glGenLists) X(glNewList) X(glCallList)    \
  X(glDrawPixels) X(glFeedbackBuffer) X(glFeedbackBufferGet) X(glProject3d) X(glMatrix) X(glReadPixels)              \
  X(glReadPixel) X(glMultMatrixf) X(glCreateShader) X(glCreateProgram) X(glCompileShader) X(glAttachShader)          \
  X(glShaderSource) X(glBindAttribLocation) X(glVertexAttribPointer) X(glBindBuffer) X(glGenBuffers) X(glBufferData) \
  X(glLinkProgram) X(glUseProgram) X(glGetUniformLocation) X(glGetAttribLocation) X(glDrawArrays)
#define VELTA_GL_DECLARE(name) int name##_(ExecContext* ctx, void* ud);
VELTA_GL_NATIVES(VELTA_GL_DECLARE)

// The client array natives: copying a tab, pointing at a Floats, and at a
// Floats with stride and offset.
template <ArrayKind K>
int pointerTab(ExecContext* ctx, void* ud);
template <ArrayKind K>
int pointerFloats(ExecContext* ctx, void* ud);
template <ArrayKind K>
int pointerFloatsEx(ExecContext* ctx, void* ud);
// glUniformNfv (N components) and glUniformMatrixNfv (N × N).
template <int N>
int uniformVector(ExecContext* ctx, void* ud);
template <int N>
int uniformMatrix(ExecContext* ctx, void* ud);

}  // namespace velta::gl
