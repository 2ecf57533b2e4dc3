// The OpenGL package: OpenGL 1.1, GLU mipmaps and the OpenGL 2.0 shader,
// attribute, uniform and buffer calls for windows made with WINDOW_GL.
#pragma once
#include "runtime/registry.hpp"

namespace velta {

extern const NativePackage GL_PACKAGE;

}  // namespace velta
