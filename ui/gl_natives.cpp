// The OpenGL natives that do more than forward: client arrays, pixels and
// textures, matrices, feedback, shaders, programs, uniforms and buffers.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "lib/floats.hpp"
#include "runtime/collector.hpp"
#include "ui/bitmap.hpp"
#include "ui/gl_internal.hpp"

namespace velta::gl {

namespace {

// The OpenGL 1.1 functions and the current context, both needed by natives that
// leave state behind in a context; nil is their result without them.
struct Current {
  // Null until the first OpenGL window opens the display, as core gives; context is the state's
  // current one, null while no context is current.
  const platform::GlFunctions* gl;
  Context* context;
  // True only when both are present, so `if (!now)` turns away natives run before any OpenGL
  // window or with no context current.
  explicit operator bool() const { return gl && context; }
};
// Both are read from the package state on each call, so a make-current between two natives is seen
// by the next one.
Current current(void* ud) {
  State* st = stateOf(ud);
  return {core(st), st->current};
}

// A bitmap pixel (blue, green, red, alpha in memory) and OpenGL's (red, green, blue, alpha).
inline uint32_t swapRedBlue(uint32_t p) { return (p & 0xFF00FF00u) | ((p >> 16) & 0xFF) | ((p & 0xFF) << 16); }

// The bitmap's rows from y0 (h rows, w pixels from x0) into OpenGL's order,
// red first; top down when `flip` is false, bottom up otherwise.
void toGlPixels(const Bitmap* b, int x0, int y0, int w, int h, bool flip, uint32_t* out) {
  // Output row r comes from bitmap row y0 + r, or with flip from y0 + h - 1 - r: for y0 = 10 and h
  // = 3, output rows 0, 1, 2 read bitmap rows 12, 11, 10.
  for (int r = 0; r < h; r++) {
    const uint32_t* row = b->row(flip ? y0 + h - 1 - r : y0 + r) + x0;
    // The int64_t product keeps r * w from overflowing int on large rectangles; the caller sizes
    // `out` at w * h words.
    for (int i = 0; i < w; i++) out[int64_t(r) * w + i] = swapRedBlue(row[i]);
  }
}

// ---- textures ----

int upload(ExecContext* ctx, void* ud, bool mipmaps) {
  // glTexImage2D takes texture, target, level, internal format, border and bitmap (six arguments);
  // gluBuild2DMipmaps takes texture, target, components and bitmap (four), so the bitmap sits at 5
  // or 3.
  NativeArgs arg(ctx, mipmaps ? 4 : 6);
  State* st = stateOf(ud);
  Object* t = objectArg(arg, 0, OBJ_TEXTURE);
  auto* b = arg.foreign<Bitmap>(mipmaps ? 3 : 5, BITMAP_TYPE);
  const platform::GlFunctions* gl = core(st);
  // -1 tells the program nothing was uploaded: no live texture, no bitmap, or no OpenGL window
  // yet.
  if (!t || !b || !gl) return arg.retInt(-1);
  // Four bytes a pixel; a 0 × 0 bitmap still gets a 4-byte block, so a null result from malloc
  // only ever means no memory.
  size_t bytes = size_t(b->width) * size_t(b->height) * 4;
  auto* pixels = static_cast<uint8_t*>(std::malloc(std::max<size_t>(bytes, 4)));
  if (!pixels) return arg.retInt(-1);
  toGlPixels(b, 0, 0, b->width, b->height, false, reinterpret_cast<uint32_t*>(pixels));
  // The texture record owns its last upload; the old block is freed only once the new one exists,
  // so a failed malloc leaves the previous pixels in place.
  std::free(t->pixels);
  t->pixels = pixels;
  GLenum target = GLenum(arg.i(1));
  // The bind comes first because both upload calls act on whatever texture the target has bound.
  gl->glBindTexture(target, t->name);
  if (mipmaps)
    st->display->glu.gluBuild2DMipmaps(target, arg.i(2), b->width, b->height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  else
    gl->glTexImage2D(target, arg.i(2), arg.i(3), b->width, b->height, arg.i(4), GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  return arg.retInt(0);
}

// A new object of `kind` named by make() in the current context, or nil.
template <class Make>
int newObject(NativeArgs& arg, void* ud, ObjectKind kind, bool available, Make make) {
  // `available` is what make() will call through; it is checked before make() runs, so the lambda
  // never calls a missing entry point.
  State* st = stateOf(ud);
  // A current context is required because pushObject records the new object against it.
  if (!available || !st->current) return arg.retNil();
  GLuint name = make();
  // A 0 name means nothing was made: glGenLists, glCreateShader and glCreateProgram return 0 on
  // failure, and the gen lambdas start their name at 0.
  if (!name) return arg.retNil();
  Value v = pushObject(arg, st, kind, name);
  // pushObject gives a null value when memory runs out, having deleted the name itself, so the
  // program only sees nil.
  return arg.ret(v ? v : NIL);
}

// The 16-float matrices OpenGL can give by name.
bool isMatrixName(int32_t name) {
  // Only these names reach glGetFloatv through glMatrix_, so a smaller answer, such as a
  // viewport's four values, is never read as 16 floats.
  switch (name) {
    case GL_MODELVIEW_MATRIX: case GL_PROJECTION_MATRIX: case GL_TEXTURE_MATRIX: case GL_COLOR_MATRIX:
    case GL_TRANSPOSE_MODELVIEW_MATRIX: case GL_TRANSPOSE_PROJECTION_MATRIX: case GL_TRANSPOSE_TEXTURE_MATRIX:
    case GL_TRANSPOSE_COLOR_MATRIX:
      return true;
    default:
      return false;
  }
}

// Reads a 16-float matrix into m; the buffer is larger than any answer OpenGL gives.
void readMatrix(const platform::GlFunctions* gl, GLenum name, GLfloat* m) {
  // Zero-filled so that a name for which glGetFloatv writes nothing yields a zero matrix rather
  // than stack contents.
  GLfloat buffer[64] = {};
  gl->glGetFloatv(name, buffer);
  std::memcpy(m, buffer, 16 * sizeof(GLfloat));
}

}  // namespace

// The OpenGL 1.1 table itself serves as `available`: it is null before the first OpenGL window, so
// the lambda never dereferences it.
int glGenTextures_(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 0);
  const platform::GlFunctions* gl = core(stateOf(ud));
  return newObject(arg, ud, OBJ_TEXTURE, gl, [gl] {
    GLuint name = 0;
    gl->glGenTextures(1, &name);
    return name;
  });
}

// Arguments are target, then texture; a dead or wrong-kind texture gives -1 without binding.
int glBindTexture_(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 2);
  Object* t = objectArg(arg, 1, OBJ_TEXTURE);
  const platform::GlFunctions* gl = core(stateOf(ud));
  if (!t || !gl) return arg.retInt(-1);
  gl->glBindTexture(GLenum(arg.i(0)), t->name);
  return arg.retInt(0);
}

// Both natives share upload, which differs only in argument count and the call made.
int glTexImage2D_(ExecContext* ctx, void* ud) { return upload(ctx, ud, false); }
int gluBuild2DMipmaps_(ExecContext* ctx, void* ud) { return upload(ctx, ud, true); }

// ---- display lists ----

int glGenLists_(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 0);
  const platform::GlFunctions* gl = core(stateOf(ud));
  return newObject(arg, ud, OBJ_LIST, gl, [gl] { return gl->glGenLists(1); });
}

// Argument 1 is the list mode, such as GL_COMPILE; a missing list or display gives nil here rather
// than -1.
int glNewList_(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 2);
  Object* l = objectArg(arg, 0, OBJ_LIST);
  const platform::GlFunctions* gl = core(stateOf(ud));
  if (!l || !gl) return arg.retNil();
  gl->glNewList(l->name, GLenum(arg.i(1)));
  return arg.retInt(0);
}

int glCallList_(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 1);
  Object* l = objectArg(arg, 0, OBJ_LIST);
  const platform::GlFunctions* gl = core(stateOf(ud));
  if (!l || !gl) return arg.retNil();
  gl->glCallList(l->name);
  return arg.retInt(0);
}

// ---- pixels ----

int glDrawPixels_(ExecContext* ctx, void* ud) {
  // Arguments are bitmap, x, y and an optional width and height, where nil means the bitmap's full
  // size.
  NativeArgs arg(ctx, 5);
  auto* b = arg.foreign<Bitmap>(0, BITMAP_TYPE);
  const platform::GlFunctions* gl = core(stateOf(ud));
  if (!b || !gl) return arg.retNil();
  int64_t x = arg.i(1), y = arg.i(2);
  int64_t w = arg.isNil(3) ? b->width : arg.i(3), h = arg.isNil(4) ? b->height : arg.i(4);
  // The rectangle is clipped to the bitmap: for a 100-wide bitmap, x = -10 with width nil gives x
  // = 0, w = 90, and x = 80 gives w = 20.
  if (x < 0) w += x, x = 0;
  if (y < 0) h += y, y = 0;
  w = std::min(w, int64_t(b->width) - x);
  h = std::min(h, int64_t(b->height) - y);
  // Nothing left to draw, as with x or y past the bitmap's edge, gives nil without calling OpenGL.
  if (w <= 0 || h <= 0) return arg.retNil();
  auto* buffer = static_cast<uint32_t*>(std::malloc(size_t(w) * size_t(h) * 4));
  if (!buffer) return arg.retNil();
  // Flipped because OpenGL's pixel rectangles run bottom up, so the bitmap's last row must come
  // first.
  toGlPixels(b, int(x), int(y), int(w), int(h), true, buffer);
  gl->glDrawPixels(GLsizei(w), GLsizei(h), GL_RGBA, GL_UNSIGNED_BYTE, buffer);
  std::free(buffer);
  return arg.retInt(0);
}

// Reads a rectangle the size of the bitmap from window position (x, y) into the bitmap, which is
// also the result.
int glReadPixels_(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 3);
  auto* b = arg.foreign<Bitmap>(0, BITMAP_TYPE);
  const platform::GlFunctions* gl = core(stateOf(ud));
  if (!b || !gl) return arg.retNil();
  int w = b->width, h = b->height;
  // calloc zero-fills the buffer, so any pixel OpenGL does not write comes back as zero; at least
  // one element, so a 0 × 0 bitmap still allocates.
  auto* buffer = static_cast<uint32_t*>(std::calloc(std::max<size_t>(size_t(w) * size_t(h), 1), 4));
  if (!buffer) return arg.retNil();
  // With 4-byte pixels every row is already a multiple of four bytes, so alignment 4 packs rows
  // tightly, matching the r * w indexing below.
  gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
  gl->glReadPixels(arg.i(1), arg.i(2), w, h, GL_RGBA, GL_UNSIGNED_BYTE, buffer);
  // OpenGL returns rows bottom up, so buffer row r fills bitmap row h - 1 - r, and red and blue
  // swap back into the bitmap's order.
  for (int r = 0; r < h; r++) {
    uint32_t* row = b->row(h - 1 - r);
    for (int i = 0; i < w; i++) row[i] = swapRedBlue(buffer[int64_t(r) * w + i]);
  }
  std::free(buffer);
  return arg.ret(arg[0]);
}

int glReadPixel_(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 2);
  const platform::GlFunctions* gl = core(stateOf(ud));
  if (!gl) return arg.retNil();
  uint8_t p[4] = {};
  // One pixel at (x, y), returned as a tuple of red, green, blue and alpha from 0 to 255; the
  // zero-fill stands wherever OpenGL writes nothing.
  gl->glReadPixels(arg.i(0), arg.i(1), 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
  for (uint8_t c : p) arg.keep(mkInt(c));
  return arg.retTuple(4);
}

// ---- matrices ----

int glProject3d_(ExecContext* ctx, void* ud) {
  // Projects the point (x, y, z) through the current modelview, then projection, matrix and
  // returns normalised device coordinates, from -1 to 1 inside the view volume.
  NativeArgs arg(ctx, 3);
  const platform::GlFunctions* gl = core(stateOf(ud));
  if (!gl) return arg.retNil();
  GLfloat mv[16], pr[16];
  readMatrix(gl, GL_MODELVIEW_MATRIX, mv);
  readMatrix(gl, GL_PROJECTION_MATRIX, pr);
  // OpenGL matrices are column-major: row i, column j sits at m[i + 4 * j], so out[i] is row i
  // dotted with v.
  auto times = [](const GLfloat* m, const float* v, float* out) {
    for (int i = 0; i < 4; i++) out[i] = m[i] * v[0] + m[i + 4] * v[1] + m[i + 8] * v[2] + m[i + 12] * v[3];
  };
  // w = 1 treats the input as a point, so the modelview's translation applies.
  float v[4] = {arg.f(0), arg.f(1), arg.f(2), 1.0f}, eye[4], clip[4];
  times(mv, v, eye);
  times(pr, eye, clip);
  // The perspective divide, skipped when w is 0; for example clip = (2, 4, 1, 2) gives (1, 2,
  // 0.5).
  if (clip[3] != 0.0f)
    for (int i = 0; i < 3; i++) clip[i] /= clip[3];
  for (int i = 0; i < 3; i++) arg.keep(mkFloat(clip[i]));
  return arg.retTuple(3);
}

int glMatrix_(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 1);
  const platform::GlFunctions* gl = core(stateOf(ud));
  // Names outside isMatrixName give nil, since readMatrix copies 16 floats whatever the name's
  // answer holds.
  if (!gl || !isMatrixName(arg.i(0))) return arg.retNil();
  GLfloat m[16];
  readMatrix(gl, GLenum(arg.i(0)), m);
  // A null array means no memory and gives nil; otherwise the 16 floats follow in OpenGL's
  // column-major order.
  Value t = arg.newArray(16);
  if (!t) return arg.retNil();
  for (int i = 0; i < 16; i++) storeSlot(mkFloat(m[i]), arg.vm(), i, t);
  return arg.ret(t);
}

int glMultMatrixf_(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 1);
  const platform::GlFunctions* gl = core(stateOf(ud));
  Value t = arg.array(0);
  // Anything but a 16-slot array is skipped silently; either way the argument comes back
  // unchanged.
  if (gl && t && blockLength(arg.vm(), t) == 16) {
    GLfloat m[16];
    for (int i = 0; i < 16; i++) m[i] = floatOf(arraySlots(arg.vm(), t)[i]);
    gl->glMultMatrixf(m);
  }
  return arg.ret(arg[0]);
}

// ---- feedback ----

int glFeedbackBuffer_(ExecContext* ctx, void* ud) {
  // Arguments are type, then size in floats; the result is a value owning the floats OpenGL writes
  // in feedback mode, read with glFeedbackBufferGet.
  NativeArgs arg(ctx, 2);
  State* st = stateOf(ud);
  Current now = current(ud);
  int32_t size = arg.i(1);
  // Capping size at 2^28 floats keeps the calloc within 1 GiB and the count within GLsizei.
  if (!now || size <= 0 || size > (1 << 28)) return arg.retNil();
  // While feedback runs OpenGL refuses a new buffer and keeps writing the old one.
  GLint mode = 0;
  now.gl->glGetIntegerv(GL_RENDER_MODE, &mode);
  if (mode == GL_FEEDBACK) return arg.retNil();
  auto* f = new (std::nothrow) Feedback{size, static_cast<GLfloat*>(std::calloc(size_t(size), sizeof(GLfloat)))};
  // A record whose floats could not be allocated is deleted, so nil means no buffer was made.
  if (f && !f->floats) {
    delete f;
    f = nullptr;
  }
  if (!f) return arg.retNil();
  // The value is made before OpenGL gets the floats, so if it cannot be made OpenGL still points
  // at the previous buffer, which the feedback slot still holds.
  Value v = vmPushForeign(arg.ctx(), f, &FEEDBACK_TYPE);
  if (!v) return arg.retNil();
  now.gl->glFeedbackBuffer(size, GLenum(arg.i(0)), f->floats);
  // The feedback slot now holds this value, keeping the floats reachable while OpenGL may write
  // into them.
  keep(st, KEEP_FEEDBACK, v);
  return arg.ret(v);
}

// Reads float i of our own memory, so it needs no context; nil when i lies outside 0 to size - 1.
int glFeedbackBufferGet_(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  auto* f = arg.foreign<Feedback>(0, FEEDBACK_TYPE);
  int32_t i = arg.i(1);
  if (!f || i < 0 || i >= f->size) return arg.retNil();
  return arg.ret(mkFloat(f->floats[i]));
}

// ---- client arrays ----

namespace {

// Maps each ArrayKind to its kept slot; both enums list the four arrays in the same order.
constexpr KeptSlot ARRAY_SLOT[ARRAY_KINDS] = {KEEP_VERTEX, KEEP_COLOR, KEEP_NORMAL, KEEP_TEXCOORD};

// Points OpenGL's array of kind K at `data` (size components a vertex where the kind has a size).
template <ArrayKind K>
void pointArray(const platform::GlFunctions* gl, GLint size, GLsizei strideBytes, const GLfloat* data) {
  // Colors are always 4 floats and texture coordinates 2, matching arrayComponents; normals take
  // no size, OpenGL fixing them at 3.
  if constexpr (K == ARRAY_VERTEX) gl->glVertexPointer(size, GL_FLOAT, strideBytes, data);
  if constexpr (K == ARRAY_COLOR) gl->glColorPointer(4, GL_FLOAT, strideBytes, data);
  if constexpr (K == ARRAY_NORMAL) gl->glNormalPointer(GL_FLOAT, strideBytes, data);
  if constexpr (K == ARRAY_TEXCOORD) gl->glTexCoordPointer(2, GL_FLOAT, strideBytes, data);
}

// Floats a vertex of kind K: the vertex natives take a size (2 to 4), the
// others have theirs. 0 for a size OpenGL refuses, as it would keep its
// previous pointer then, and we the array that one points into.
template <ArrayKind K>
int arrayComponents(int32_t size) {
  // Only the vertex kind reads its size argument; for the others arg.i(0) is passed but unused.
  if constexpr (K == ARRAY_VERTEX) return size >= 2 && size <= 4 ? size : 0;
  return K == ARRAY_COLOR ? 4 : K == ARRAY_NORMAL ? 3 : 2;
}

// The vertex natives take the size first; the others have none.
template <ArrayKind K>
constexpr int FIRST = K == ARRAY_VERTEX ? 1 : 0;

}  // namespace

template <ArrayKind K>
int pointerTab(ExecContext* ctx, void* ud) {
  // Copies a tab's floats into the context's staging memory for kind K, points OpenGL there and
  // returns the float count.
  NativeArgs arg(ctx, FIRST<K> + 1);
  Current now = current(ud);
  Value t = arg.array(FIRST<K>);
  if (!t || !now) return arg.retNil();
  int64_t n = blockLength(arg.vm(), t);
  Staging& s = now.context->staging[K];
  // Staging grows by doubling from its capacity, 32 at first: 100 floats take 32 → 64 → 128. It
  // never shrinks, and a failed malloc leaves the old block and OpenGL's pointer into it intact.
  if (!s.data || n > s.capacity) {
    int64_t capacity = s.capacity;
    while (n > capacity) capacity *= 2;
    auto* data = static_cast<float*>(std::malloc(size_t(capacity) * sizeof(float)));
    if (!data) return arg.retNil();
    std::free(s.data);
    s.data = data;
    s.capacity = capacity;
  }
  int components = arrayComponents<K>(arg.i(0));
  // A refused size returns before OpenGL's pointer or the kept extent change.
  if (!components) return arg.retNil();
  const Value* slots = arraySlots(arg.vm(), t);
  for (int64_t i = 0; i < n; i++) s.data[i] = floatOf(slots[i]);
  pointArray<K>(now.gl, components, 0, s.data);
  // NIL because staging memory belongs to the context, not to a program value; the extent still
  // bounds glDrawArrays, e.g. 10 floats at 3 components give (10 - 3) / 3 + 1 = 3 vertices.
  keep(stateOf(ud), ARRAY_SLOT[K], NIL, vertexExtent(n, components, 0));
  return arg.retInt(int32_t(n));
}

template <ArrayKind K>
int pointerFloats(ExecContext* ctx, void* ud) {
  // Points OpenGL straight into a Floats' memory without copying; the Floats value is kept so its
  // memory stays reachable while OpenGL may read it.
  NativeArgs arg(ctx, FIRST<K> + 1);
  Current now = current(ud);
  FloatsRef floats = floatsArg(arg, FIRST<K>);
  int components = arrayComponents<K>(arg.i(0));
  if (!floats || !now || !components) return arg.retNil();
  pointArray<K>(now.gl, components, 0, floats.data);
  keep(stateOf(ud), ARRAY_SLOT[K], arg[FIRST<K>], vertexExtent(floats.count, components, 0));
  return arg.retInt(floats.count);
}

template <ArrayKind K>
int pointerFloatsEx(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, FIRST<K> + 3);
  Current now = current(ud);
  FloatsRef floats = floatsArg(arg, FIRST<K>);
  int32_t stride = arg.i(FIRST<K> + 1), offset = arg.i(FIRST<K> + 2);
  int components = arrayComponents<K>(arg.i(0));
  // A start outside the floats would have OpenGL read another block's memory.
  if (!floats || !now || !components || offset < 0 || offset > floats.count || stride < 0 || stride > (1 << 20))
    return arg.retNil();
  // Stride and offset count floats: stride 8 becomes 32 bytes, and offset 3 starts at the fourth
  // float.
  pointArray<K>(now.gl, components, 4 * stride, floats.data + offset);
  // Only floats from the offset on count: 20 floats, offset 2, 3 components and stride 6 give (18
  // - 3) / 6 + 1 = 3 vertices.
  keep(stateOf(ud), ARRAY_SLOT[K], arg[FIRST<K>], vertexExtent(floats.count - offset, components, stride));
  return arg.retInt(floats.count);
}

// The templates are defined only in this file, so each kind is instantiated explicitly for other
// files that name them.
#define VELTA_GL_ARRAY_NATIVES(K) \
  template int pointerTab<K>(ExecContext*, void*);   \
  template int pointerFloats<K>(ExecContext*, void*); \
  template int pointerFloatsEx<K>(ExecContext*, void*);
VELTA_GL_ARRAY_NATIVES(ARRAY_VERTEX)
VELTA_GL_ARRAY_NATIVES(ARRAY_COLOR)
VELTA_GL_ARRAY_NATIVES(ARRAY_NORMAL)
VELTA_GL_ARRAY_NATIVES(ARRAY_TEXCOORD)

// ---- shaders and programs ----

int glCreateShader_(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 1);
  const Extensions& ext = stateOf(ud)->ext;
  GLenum type = GLenum(arg.i(0));
  return newObject(arg, ud, OBJ_SHADER, ext.glCreateShader, [&] { return ext.glCreateShader(type); });
}

int glCreateProgram_(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 0);
  const Extensions& ext = stateOf(ud)->ext;
  return newObject(arg, ud, OBJ_PROGRAM, ext.glCreateProgram, [&] { return ext.glCreateProgram(); });
}

int glShaderSource_(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 2);
  const Extensions& ext = stateOf(ud)->ext;
  Object* s = objectArg(arg, 0, OBJ_SHADER);
  StrArg text = arg.str(1);
  if (!s || !text || !ext.glShaderSource) return arg.retNil();
  const GLchar* source = text.bytes;
  // One string with a null length array, which tells OpenGL to read up to the string's terminating
  // zero.
  ext.glShaderSource(s->name, 1, &source, nullptr);
  return arg.retInt(0);
}

int glCompileShader_(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 1);
  State* st = stateOf(ud);
  const Extensions& ext = st->ext;
  Object* s = objectArg(arg, 0, OBJ_SHADER);
  // All three entry points are required, as the status and log are read right after compiling.
  if (!s || !ext.glCompileShader || !ext.glGetShaderiv || !ext.glGetShaderInfoLog) return arg.retNil();
  ext.glCompileShader(s->name);
  GLint ok = GL_FALSE;
  ext.glGetShaderiv(s->name, GL_COMPILE_STATUS, &ok);
  if (ok) return arg.retInt(0);
  GLint length = 0;
  ext.glGetShaderiv(s->name, GL_INFO_LOG_LENGTH, &length);
  // The log length counts the terminating zero, so 1 means an empty log; the extra zeroed byte
  // keeps the text terminated.
  if (length > 1) {
    auto* log = static_cast<GLchar*>(std::calloc(size_t(length) + 1, 1));
    if (log) {
      ext.glGetShaderInfoLog(s->name, length, nullptr, log);
      logPrint(st->vm, LOG_MACHINE, "Error compiling shader:\n%s\n", log);
      std::free(log);
    }
  }
  // -1 reports a failed compile, after any log has gone to the machine log.
  return arg.retInt(-1);
}

int glAttachShader_(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 2);
  const Extensions& ext = stateOf(ud)->ext;
  Object* p = objectArg(arg, 0, OBJ_PROGRAM);
  Object* s = objectArg(arg, 1, OBJ_SHADER);
  if (!p || !s || !ext.glAttachShader) return arg.retNil();
  ext.glAttachShader(p->name, s->name);
  return arg.retInt(0);
}

int glBindAttribLocation_(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 3);
  const Extensions& ext = stateOf(ud)->ext;
  Object* p = objectArg(arg, 0, OBJ_PROGRAM);
  StrArg name = arg.str(2);
  if (!p || !name || !ext.glBindAttribLocation) return arg.retNil();
  // Arguments are program, attribute index, then name.
  ext.glBindAttribLocation(p->name, GLuint(arg.i(1)), name.bytes);
  return arg.retInt(0);
}

namespace {

// glLinkProgram and glUseProgram: a nil or dead program passes 0.
template <auto Member>
int programCall(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 1);
  auto f = stateOf(ud)->ext.*Member;
  // A missing entry point calls nothing and gives nil; otherwise the result is 0 whatever OpenGL
  // makes of the name.
  if (!f) return arg.retNil();
  Object* p = objectArg(arg, 0, OBJ_PROGRAM);
  f(p ? p->name : 0);
  return arg.retInt(0);
}

template <auto Member>
int location(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 2);
  auto f = stateOf(ud)->ext.*Member;
  Object* p = objectArg(arg, 0, OBJ_PROGRAM);
  StrArg name = arg.str(1);
  if (!f || !p || !name) return arg.retNil();
  // The location as OpenGL gives it, -1 when the name is no active uniform or attribute of the
  // program.
  return arg.retInt(f(p->name, name.bytes));
}

}  // namespace

int glLinkProgram_(ExecContext* ctx, void* ud) { return programCall<&Extensions::glLinkProgram>(ctx, ud); }
int glUseProgram_(ExecContext* ctx, void* ud) { return programCall<&Extensions::glUseProgram>(ctx, ud); }
int glGetUniformLocation_(ExecContext* ctx, void* ud) { return location<&Extensions::glGetUniformLocation>(ctx, ud); }
int glGetAttribLocation_(ExecContext* ctx, void* ud) { return location<&Extensions::glGetAttribLocation>(ctx, ud); }

// ---- uniforms ----

namespace {

// The floats of argument i when they hold `count` values of `per` floats;
// OpenGL would otherwise read past them.
FloatsRef uniformFloats(const NativeArgs& arg, int i, int32_t count, int per, bool* fits) {
  FloatsRef floats = floatsArg(arg, i);
  *fits = count >= 0 && int64_t(count) * per <= floats.count;
  return floats;
}

}  // namespace

template <int N>
int uniformVector(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 3);
  const Extensions& ext = stateOf(ud)->ext;
  // Only N from 1 to 4 is instantiated; any N other than 1, 2 or 3 takes glUniform4fv.
  auto f = N == 1 ? ext.glUniform1fv : N == 2 ? ext.glUniform2fv : N == 3 ? ext.glUniform3fv : ext.glUniform4fv;
  if (!f) return arg.retNil();
  bool fits;
  FloatsRef floats = uniformFloats(arg, 2, arg.i(1), N, &fits);
  // An argument that is no Floats returns 0 without calling OpenGL, while a Floats too short for
  // the count gives nil.
  if (!floats) return arg.retInt(0);
  if (!fits) return arg.retNil();
  // Arguments are location, count, then the Floats.
  f(arg.i(0), arg.i(1), floats.data);
  return arg.retInt(0);
}

template <int N>
int uniformMatrix(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 4);
  const Extensions& ext = stateOf(ud)->ext;
  auto f = N == 2 ? ext.glUniformMatrix2fv : N == 3 ? ext.glUniformMatrix3fv : ext.glUniformMatrix4fv;
  if (!f) return arg.retNil();
  bool fits;
  FloatsRef floats = uniformFloats(arg, 3, arg.i(1), N * N, &fits);
  if (!floats) return arg.retInt(0);
  if (!fits) return arg.retNil();
  // Argument 2 is the transpose flag, any nonzero integer meaning true.
  f(arg.i(0), arg.i(1), GLboolean(arg.i(2) != 0), floats.data);
  return arg.retInt(0);
}

template int uniformVector<1>(ExecContext*, void*);
template int uniformVector<2>(ExecContext*, void*);
template int uniformVector<3>(ExecContext*, void*);
template int uniformVector<4>(ExecContext*, void*);
template int uniformMatrix<2>(ExecContext*, void*);
template int uniformMatrix<3>(ExecContext*, void*);
template int uniformMatrix<4>(ExecContext*, void*);

// ---- attributes and buffers ----

int glVertexAttribPointer_(ExecContext* ctx, void* ud) {
  // Arguments are index, size, normalised, stride, a Floats or nil, and offset, with stride and
  // offset counted in floats.
  NativeArgs arg(ctx, 6);
  State* st = stateOf(ud);
  Current now = current(ud);
  auto f = st->ext.glVertexAttribPointer;
  int32_t index = arg.i(0), size = arg.i(1), stride = arg.i(3), offset = arg.i(5);
  // Arguments OpenGL refuses would leave its previous pointer, and we would forget what it points into.
  if (!f || !now || index < 0 || index >= now.context->attribs || size < 1 || size > 4 || offset < 0 || stride < 0 ||
      stride > (1 << 20))
    return arg.retNil();
  FloatsRef floats = floatsArg(arg, 4);
  const char* pointer;
  // With a Floats the pointer is into its memory at offset floats; otherwise offset is read as a
  // position in the bound array buffer.
  if (floats) {
    if (offset > floats.count) return arg.retNil();
    pointer = reinterpret_cast<const char*>(floats.data + offset);
  } else {
    // An offset into the bound buffer; with none bound it would be read as an address.
    GLint bound = 0;
    now.gl->glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    if (!bound) return arg.retNil();
    // Offset 5 floats becomes byte offset 20, passed as a pointer value as OpenGL takes buffer
    // offsets.
    pointer = reinterpret_cast<const char*>(uintptr_t(offset) * 4);
  }
  f(GLuint(index), size, GL_FLOAT, GLboolean(arg.i(2) != 0), 4 * stride, pointer);
  // A buffer source records -1 and keeps nothing, so glDrawArrays does not bound it and any Floats
  // kept earlier for this index is released.
  keep(st, KEEP_ATTRIB + index, floats ? arg[4] : NIL, floats ? vertexExtent(floats.count - offset, size, stride) : -1);
  return arg.retInt(0);
}

// Client arrays are read from memory of ours (Floats, staging): a draw that
// would read past the vertices an enabled one holds is refused, as OpenGL
// would read past the block. Buffers are OpenGL's own and bounded by it.
int glDrawArrays_(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 3);
  State* st = stateOf(ud);
  Current now = current(ud);
  if (!now.gl) return arg.retNil();
  int32_t first = arg.i(1), count = arg.i(2);
  // Without a current context, or with a negative first or a count of 0 or less, no bound is
  // checked and OpenGL gets the call as given.
  if (now.context && first >= 0 && count > 0) {
    // end is one past the last vertex read: first 2 and count 5 read vertices 2 to 6, so end 7
    // must not exceed the extent.
    int64_t end = int64_t(first) + count;
    constexpr GLenum CAPABILITY[ARRAY_KINDS] = {GL_VERTEX_ARRAY, GL_COLOR_ARRAY, GL_NORMAL_ARRAY,
                                                GL_TEXTURE_COORD_ARRAY};
    const int64_t* extent = now.context->extent;
    // A client array refuses the draw only when it is ours (extent 0 or more), too short and
    // enabled; glIsEnabled is asked only about arrays that would be read past their end.
    for (int k = 0; k < ARRAY_KINDS; k++)
      if (extent[ARRAY_SLOT[k]] >= 0 && end > extent[ARRAY_SLOT[k]] && now.gl->glIsEnabled(CAPABILITY[k]))
        return arg.retNil();
    // Attributes are checked the same way; without glGetVertexAttribiv a short attribute counts as
    // enabled, so the draw is refused.
    for (int i = 0; i < now.context->attribs; i++) {
      if (extent[KEEP_ATTRIB + i] < 0 || end <= extent[KEEP_ATTRIB + i]) continue;
      GLint enabled = 1;
      if (st->ext.glGetVertexAttribiv) st->ext.glGetVertexAttribiv(GLuint(i), GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
      if (enabled) return arg.retNil();
    }
  }
  now.gl->glDrawArrays(GLenum(arg.i(0)), first, count);
  return arg.retInt(0);
}

int glGenBuffers_(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 0);
  const Extensions& ext = stateOf(ud)->ext;
  // glDeleteBuffers is required as well, since buffer objects delete their names in their context.
  return newObject(arg, ud, OBJ_BUFFER, ext.glGenBuffers && ext.glDeleteBuffers, [&] {
    GLuint name = 0;
    ext.glGenBuffers(1, &name);
    return name;
  });
}

int glBindBuffer_(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 2);
  const Extensions& ext = stateOf(ud)->ext;
  if (!ext.glBindBuffer) return arg.retNil();
  Object* b = objectArg(arg, 1, OBJ_BUFFER);
  // A nil or dead buffer binds 0, unbinding the target.
  ext.glBindBuffer(GLenum(arg.i(0)), b ? b->name : 0);
  return arg.retInt(0);
}

int glBufferData_(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 3);
  const Extensions& ext = stateOf(ud)->ext;
  FloatsRef floats = floatsArg(arg, 1);
  if (!floats || !ext.glBufferData) return arg.retNil();
  // Arguments are target, Floats, usage; the size OpenGL takes is in bytes, four per float.
  ext.glBufferData(GLenum(arg.i(0)), GLsizeiptr(floats.count) * 4, floats.data, GLenum(arg.i(2)));
  return arg.retInt(0);
}

}  // namespace velta::gl
