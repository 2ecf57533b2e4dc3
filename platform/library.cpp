/*
 * Opens a shared library and fills each listed slot through dlsym, all or nothing; closeLibrary
 * releases the handle and nulls it, so closing twice does nothing.
 */
#include "platform/library.hpp"

#include <dlfcn.h>

namespace velta::platform {

bool openLibrary(void** handle, const char* file, std::initializer_list<LibrarySymbol> symbols, std::string* why) {
  void* h = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* e = dlerror();
    *why = e ? e : file;
    return false;
  }
  for (const LibrarySymbol& s : symbols) {
    *s.slot = dlsym(h, s.name);
    if (!*s.slot) {
      *why = std::string(file) + ": no " + s.name;
      // Every slot is cleared, so none points into the closed library.
      for (const LibrarySymbol& t : symbols) *t.slot = nullptr;
      dlclose(h);
      return false;
    }
  }
  *handle = h;
  return true;
}

void closeLibrary(void** handle) {
  if (*handle) dlclose(*handle);
  *handle = nullptr;
}

}  // namespace velta::platform
