// The program's current directory, home folder and machine identifier, and the
// path operations every file-opening native uses. Paths use "/" separators.
#pragma once
#include <optional>
#include <string>

namespace velta {

struct PathContext {
  std::string currentDir;               // absolute, ends with "/"
  std::optional<std::string> homeDir;   // same form, absent when there is none
  std::string machineGuid;              // possibly empty
};

// True when the name ends with `extension` (given in lower case),
// ignoring case.
bool hasExtension(const std::string& name, const char* extension);
// Copy with every "\" turned into "/".
std::string toSlashes(std::string path);
// Directory holding the running executable, ending with "/"; none without a "/".
std::optional<std::string> exeDirectory();
// Absolute paths ("/..." or "X:/...") are copied; others are appended to
// currentDir and normalised. None when the result would climb above its root.
std::optional<std::string> resolvePath(const std::string& path, const PathContext& paths);
// Removes "/./" steps and folds "/../" steps; none when the path climbs above its root.
std::optional<std::string> normalizePath(std::string path);
// Creates every missing directory on the way to the file: 0, or -1 when one cannot be made.
int makeParentDirs(const PathContext& paths, const std::string& filePath);
// Accepts an empty path or one ending with "/", resolves it and makes it the
// current directory: 1 when changed, 0 when refused.
int setCurrentDir(const std::string& path, PathContext& paths);

}  // namespace velta
