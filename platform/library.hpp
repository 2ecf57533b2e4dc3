// Shared libraries opened on first use. Linking a large library maps and
// relocates it at every start of the machine, which costs more than most
// programs take to run; a package that needs one opens it when a program first
// calls on it. A library's functions are listed once, as an X-macro, and
// become members of a table of the same names:
//
//   #define FOO_FUNCTIONS(X) X(foo_open) X(foo_close)
//   struct FooLibrary { VELTA_LIBRARY_MEMBERS(FOO_FUNCTIONS) };
//   VELTA_OPEN_LIBRARY(lib, "libfoo.so.1", FOO_FUNCTIONS, &why)
#pragma once
#include <initializer_list>
#include <string>

namespace velta::platform {

struct LibrarySymbol {
  const char* name;
  void** slot;
};

#define VELTA_LIBRARY_MEMBER(name) decltype(&::name) name = nullptr;
#define VELTA_LIBRARY_MEMBERS(LIST) \
  void* handle = nullptr;           \
  LIST(VELTA_LIBRARY_MEMBER)
#define VELTA_LIBRARY_SYMBOL(name) {#name, reinterpret_cast<void**>(&library_.name)},
#define VELTA_OPEN_LIBRARY(lib, file, LIST, why)                                                      \
  [&](auto& library_) {                                                                               \
    return ::velta::platform::openLibrary(&library_.handle, file, {LIST(VELTA_LIBRARY_SYMBOL)}, why); \
  }(lib)

// Opens the library and fills the slots of its symbols, setting *handle;
// false with the reason in *why when it cannot be opened or lacks a symbol
// (the slots are then left null).
bool openLibrary(void** handle, const char* file, std::initializer_list<LibrarySymbol> symbols, std::string* why);
void closeLibrary(void** handle);

}  // namespace velta::platform
