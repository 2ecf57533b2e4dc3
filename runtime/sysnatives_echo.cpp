// Console output natives: integers, strings, floats, their lists and float
// tables, printed as program output through the logger.
#include <cstdio>
#include <string>

#include "runtime/native.hpp"
#include "runtime/sysnatives.hpp"

namespace velta {

namespace {

// Chooses the formatting in elem: integer, string or float.
enum class Elem { I, S, F };

// One native's text, written in one piece as program output (level 0x10).
class Echo {
 public:
  // The text is built in out_ and reaches the logger's output stream only through print.
  explicit Echo(VmInstance* vm) : log_(vm->logger) {}
  // Each native checks this first, so nothing is formatted while program output is hidden.
  bool shown() const { return log_->shows(LOG_OUTPUT); }

  Echo& text(const char* s) {
    out_ += s;
    return *this;
  }
  Echo& bytes(const char* s, size_t n) {
    out_.append(s, n);
    return *this;
  }
  // An element: "%d", "%s" (up to its first NUL) or "%g"; nil prints "nil".
  Echo& elem(const VmInstance* vm, Elem kind, Value v) {
    // Nil is tested before the kind, so a nil integer prints "nil" rather than 0.
    if (v == NIL) return text("nil");
    char buf[32];
    switch (kind) {
      case Elem::I:
        std::snprintf(buf, sizeof buf, "%d", intOf(v));
        return text(buf);
      case Elem::S:
        // A value that is not a string also prints "nil"; appending through text stops at the
        // string's first NUL.
        return isString(vm, v) ? text(stringBytes(vm, v)) : text("nil");
      case Elem::F:
        std::snprintf(buf, sizeof buf, "%g", static_cast<double>(floatOf(v)));
        return text(buf);
    }
    return *this;
  }
  // Elements as "x::" each, then "nil".
  Echo& list(const VmInstance* vm, Elem kind, Value l) {
    // The walk ends at the first tail that is not a reference. Example: cells 1 then 2 give
    // "1::2::nil", and nil alone gives "nil".
    for (; isRef(l); l = cellTail(vm, l)) elem(vm, kind, cellHead(vm, l)).text("::");
    return text("nil");
  }
  // Writes the text where the log printer sends program output.
  void print() { std::fwrite(out_.data(), 1, out_.size(), log_->outputStream()); }

 private:
  Logger* log_;
  std::string out_;
};

template <Elem Kind, bool Line>
int echo(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  Echo out(arg.vm());
  // The argument is returned unchanged whether or not anything was printed.
  if (out.shown()) out.elem(arg.vm(), Kind, arg[0]).text(Line ? "\n" : "").print();
  return arg.ret(arg[0]);
}

// Every byte of the string, NUL bytes included.
int Secho(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  Echo out(arg.vm());
  // Unlike echo<S, ...>, this path writes s.length bytes, so a string with an embedded NUL prints
  // whole.
  if (out.shown()) {
    StrArg s = arg.str(0);
    (s ? out.bytes(s.bytes, size_t(s.length)) : out.text("nil")).print();
  }
  return arg.ret(arg[0]);
}

template <Elem Kind, bool Line>
int listEcho(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  Echo out(arg.vm());
  // The newline is added after the closing "nil" of the list.
  if (out.shown()) out.list(arg.vm(), Kind, arg[0]).text(Line ? "\n" : "").print();
  return arg.ret(arg[0]);
}

template <Elem Kind>
int listlistEcho(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  Echo out(arg.vm());
  if (out.shown()) {
    VmInstance* vm = arg.vm();
    // Example: a list holding [1] and [2 3] prints "(1::nil)::", "(2::3::nil)::" and "nil", each
    // on its own line; an inner nil prints "(nil)::".
    for (Value l = arg[0]; isRef(l); l = cellTail(vm, l)) out.text("(").list(vm, Kind, cellHead(vm, l)).text(")::\n");
    out.text("nil\n").print();
  }
  return arg.ret(arg[0]);
}

// "[" then "%g " per element then "]"; a nil element prints "nil ".
template <bool Line>
int tabFecho(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  Echo out(arg.vm());
  if (out.shown()) {
    VmInstance* vm = arg.vm();
    // A value that is not a table reads as 0 here and prints "nil".
    if (Value tab = arg.array(0)) {
      out.text("[");
      for (uint32_t i = 0, n = blockLength(vm, tab); i < n; i++)
        out.elem(vm, Elem::F, arraySlots(vm, tab)[i]).text(" ");
      out.text("]");
    } else {
      out.text("nil");
    }
    out.text(Line ? "\n" : "").print();
  }
  return arg.ret(arg[0]);
}

using enum Elem;

// Secho has its own function, while Secholn reuses echo<S, true>, so only Secho prints bytes after
// a NUL.
const NativeRow ECHO_ROWS[] = {
    fn("Iecho", "fun[u0]u0", echo<I, false>, "prints the integer (or nil) to standard output; returns it"),
    fn("Secho", "fun[S]S", Secho, "prints the string's bytes (or nil); returns it"),
    fn("Fecho", "fun[F]F", echo<F, false>, "prints the float by %g (or nil); returns it"),
    fn("Iecholn", "fun[u0]u0", echo<I, true>, "as Iecho, then a newline"),
    fn("Secholn", "fun[S]S", echo<S, true>, "as Secho (up to a NUL), then a newline"),
    fn("Fecholn", "fun[F]F", echo<F, true>, "as Fecho, then a newline"),
    fn("listIecho", "fun[list I]list I", listEcho<I, false>, "prints a list of integers as 1::2::nil; returns it"),
    fn("listSecho", "fun[list S]list S", listEcho<S, false>, "prints a list of strings as a::b::nil; returns it"),
    fn("listFecho", "fun[list F]list F", listEcho<F, false>, "prints a list of floats as 1.5::2::nil; returns it"),
    fn("listIecholn", "fun[list I]list I", listEcho<I, true>, "as listIecho, then a newline"),
    fn("listSecholn", "fun[list S]list S", listEcho<S, true>, "as listSecho, then a newline"),
    fn("listFecholn", "fun[list F]list F", listEcho<F, true>, "as listFecho, then a newline"),
    fn("listlistIecho", "fun[list list I]list list I", listlistEcho<I>, "prints a list of lists of integers, one inner list a line; returns it"),
    fn("listlistSecho", "fun[list list S]list list S", listlistEcho<S>, "prints a list of lists of strings, one inner list a line; returns it"),
    fn("listlistFecho", "fun[list list F]list list F", listlistEcho<F>, "prints a list of lists of floats, one inner list a line; returns it"),
    fn("tabFecho", "fun[tab F]tab F", tabFecho<false>, "prints a table of floats as [1 2.5 ]; returns it"),
    fn("tabFecholn", "fun[tab F]tab F", tabFecho<true>, "as tabFecho, then a newline"),
};

}  // namespace

// Ties the console rows to the package declared in the header.
extern const NativePackage CONSOLE_PACKAGE{"console", ECHO_ROWS};

}  // namespace velta
