// Path resolution and directory creation.
#include "runtime/paths.hpp"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/system.hpp"

namespace velta {

// Compares the name's last strlen(extension) characters, each lowered, with the extension as
// given: "A.TXT" matches ".txt", but an extension holding an upper-case letter never matches.
bool hasExtension(const std::string& name, const char* extension) {
  size_t n = std::strlen(extension);
  if (name.size() < n) return false;
  for (size_t i = 0; i < n; i++)
    if (std::tolower(static_cast<unsigned char>(name[name.size() - n + i])) != extension[i]) return false;
  return true;
}

std::string toSlashes(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

std::optional<std::string> exeDirectory() {
  std::string exe = toSlashes(platform::executablePath());
  size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  // Keeps the slash: "/opt/bin/velta" gives "/opt/bin/".
  return exe.substr(0, slash + 1);
}

std::optional<std::string> normalizePath(std::string p) {
  // Each pass removes one step and rescans from the start; in "/a/b/../c" the "/../" found at
  // index 4 erases indices 2 to 6, from the slash before "b", leaving "/a/c".
  for (;;) {
    if (p.compare(0, 4, "/../") == 0) return std::nullopt;
    size_t lastSlash = 0;
    bool removed = false;
    for (size_t i = 0; i < p.size(); i++) {
      if (p.compare(i, 3, "/./") == 0) {
        p.erase(i, 2);
        removed = true;
        break;
      }
      if (p.compare(i, 4, "/../") == 0) {
        p.erase(lastSlash, i + 3 - lastSlash);
        removed = true;
        break;
      }
      if (p[i] == '/') lastSlash = i;
    }
    if (!removed) return p;
  }
}

std::optional<std::string> resolvePath(const std::string& path, const PathContext& paths) {
  // Absolute paths are returned as given, without normalising.
  if ((!path.empty() && path[0] == '/') || (path.size() >= 3 && path[1] == ':' && path[2] == '/')) return path;
  return normalizePath(paths.currentDir + path);
}

int makeParentDirs(const PathContext& paths, const std::string& filePath) {
  size_t sep = filePath.find_last_of("/\\");
  if (sep == std::string::npos) return -1;
  std::string dir = filePath.substr(0, sep);
  if (dir.empty()) return 0;  // the root exists
  // Any failure other than ENOENT, including an existing directory, counts as success; ENOENT
  // means a parent is missing, so the parents are made first and the mkdir is retried, and that
  // retry alone decides the result.
  if (mkdir(dir.c_str(), 0777) == 0 || errno != ENOENT) return 0;
  makeParentDirs(paths, dir);
  return mkdir(dir.c_str(), 0777) == 0 || errno == EEXIST ? 0 : -1;
}

int setCurrentDir(const std::string& path, PathContext& paths) {
  std::string p = toSlashes(path);
  // An empty path passes and resolves to the current directory itself.
  if (!p.empty() && p.back() != '/') return 0;
  std::optional<std::string> resolved = resolvePath(p, paths);
  if (!resolved) return 0;
  paths.currentDir = *resolved;
  return 1;
}

}  // namespace velta
