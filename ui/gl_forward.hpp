// Forwarders: one template makes the native of any OpenGL function from the
// function's own signature. Each OpenGL parameter takes one program argument
// (an integer, or a float widened for double parameters) except a float
// vector, which takes four floats; the type string follows from the same
// signature. A function that is not there (no OpenGL window yet, or an entry
// point the driver lacks) gives nil and is not called.
#pragma once
#include <array>
#include <type_traits>

#include "ui/gl_internal.hpp"

namespace velta::gl {

template <class T>
constexpr int programArgs = std::is_pointer_v<T> ? 4 : 1;
template <class T>
constexpr char letter = std::is_pointer_v<T> || std::is_floating_point_v<T> ? 'F' : 'I';

// One OpenGL parameter read from the program argument(s) at k.
template <class T>
struct In {
  static_assert(std::is_arithmetic_v<T>);
  T value;
  In(const NativeArgs& arg, int k) {
    if constexpr (std::is_floating_point_v<T>)
      value = T(arg.f(k));
    else
      value = T(arg.i(k));
  }
  T get() const { return value; }
};
template <>
struct In<const GLfloat*> {
  GLfloat v[4];
  In(const NativeArgs& arg, int k) {
    for (int j = 0; j < 4; j++) v[j] = arg.f(k + j);
  }
  const GLfloat* get() const { return v; }
};

template <class F>
struct Signature;
template <class R, class... A>
struct Signature<R (*)(A...)> {
  static constexpr int count = (0 + ... + programArgs<A>);
  // Where each parameter's program arguments start.
  static constexpr std::array<int, sizeof...(A) + 1> starts() {
    std::array<int, sizeof...(A) + 1> s{};
    [[maybe_unused]] int i = 0, k = 0;
    ((s[i++] = k, k += programArgs<A>), ...);
    return s;
  }
  // "fun[I F]I", or ...]S for a function that gives a string.
  static constexpr std::array<char, 2 * count + 8> type() {
    std::array<char, 2 * count + 8> t{};
    int n = 0;
    for (char c : {'f', 'u', 'n', '['}) t[n++] = c;
    ((add(t, n, letter<A>, programArgs<A>)), ...);
    if (count) n--;  // the last separator
    t[n++] = ']';
    t[n++] = std::is_pointer_v<R> ? 'S' : 'I';
    return t;
  }
  static constexpr void add(std::array<char, 2 * count + 8>& t, int& n, char c, int times) {
    for (int j = 0; j < times; j++) {
      t[n++] = c;
      t[n++] = ' ';
    }
  }
};

template <class C, class F>
constexpr C tableClass(F C::*);

// The table that holds a member's entry point, or none.
inline const platform::GlFunctions* tableOf(const State* st, const platform::GlFunctions*) { return core(st); }
inline const Extensions* tableOf(const State* st, const Extensions*) { return &st->ext; }

template <auto Member>
struct Forwarder {
  using Table = decltype(tableClass(Member));
  using Fn = std::remove_cvref_t<decltype(std::declval<Table>().*Member)>;
  using Sig = Signature<Fn>;
  static constexpr auto TYPE = Sig::type();

  static int native(ExecContext* ctx, void* ud) {
    NativeArgs arg(ctx, Sig::count);
    const Table* table = tableOf(stateOf(ud), static_cast<const Table*>(nullptr));
    Fn f = table ? table->*Member : nullptr;
    if (!f) return arg.retNil();
    return call(arg, f);
  }

  template <class R, class... A>
  static int call(NativeArgs& arg, R (*f)(A...)) {
    return callWith(arg, f, std::index_sequence_for<A...>{});
  }
  template <class R, class... A, size_t... I>
  static int callWith(NativeArgs& arg, R (*f)(A...), std::index_sequence<I...>) {
    constexpr auto starts = Sig::starts();
    if constexpr (std::is_void_v<R>) {
      f(In<A>(arg, starts[I]).get()...);
      return arg.retInt(0);
    } else if constexpr (std::is_pointer_v<R>) {
      auto text = reinterpret_cast<const char*>(f(In<A>(arg, starts[I]).get()...));
      return text ? arg.retCString(text) : arg.retNil();
    } else {
      return arg.retInt(int32_t(f(In<A>(arg, starts[I]).get()...)));
    }
  }
};

}  // namespace velta::gl

// A table row forwarding to the OpenGL 1.1 function of the same name, or to an entry point beyond it.
#define VELTA_GL_FORWARD(name, doc)                                                                       \
  ::velta::NativeRow {                                                                                    \
    #name, ::velta::gl::Forwarder<&::velta::platform::GlFunctions::name>::TYPE.data(),                    \
        ::velta::gl::Forwarder<&::velta::platform::GlFunctions::name>::native, ::velta::NATIVE_FUNCTION, 0, doc \
  }
#define VELTA_GL_FORWARD_EXT(name, doc)                                                                              \
  ::velta::NativeRow {                                                                                               \
    #name, ::velta::gl::Forwarder<&::velta::gl::Extensions::name>::TYPE.data(),                                      \
        ::velta::gl::Forwarder<&::velta::gl::Extensions::name>::native, ::velta::NATIVE_FUNCTION, 0, doc             \
  }
