// Path normalisation, resolution, current directory and directory creation.
#include "runtime/paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace velta {
namespace {

// Only "/./" and "/../" steps are folded; a "/../" removes the segment before it, which may be a
// drive such as "C:", and fails when no segment is left above it, as in "/../x".
TEST(PathsTest, NormalizePath) {
  struct Case {
    const char* in;
    const char* out;  // null: fails
  } cases[] = {
      {"C:/a/./b", "C:/a/b"},
      {"C:/a/b/../c", "C:/a/c"},
      {"/../x", nullptr},
      {"/a/../../b", nullptr},
      {"C:/../x", "/x"},
      {"/a/./././b/", "/a/b/"},
      {"/a/b/c/../../d", "/a/d"},
      {"/a/b/..", "/a/b/.."},  // only a "/../" step is folded
      {"/a/.../b", "/a/.../b"},
      {"", ""},
      {"a/../b", "/b"},  // no "/" before the step: removal starts at the beginning
      {"/x/a/../b/./c", "/x/b/c"},
  };
  for (const Case& c : cases) {
    std::optional<std::string> r = normalizePath(c.in);
    if (!c.out)
      EXPECT_FALSE(r) << c.in << " gave " << *r;
    else
      EXPECT_EQ(r.value_or("<none>"), c.out) << c.in;
  }
}

// Absolute forms, starting with "/" or a drive, come back untouched; anything else is appended to
// currentDir and normalised, so "../../../../f" under a three-level directory climbs past the root
// and fails.
TEST(PathsTest, ResolvePathAgainstCurrentDirectory) {
  PathContext paths;
  paths.currentDir = "/home/u/work/";
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/etc/x", "/etc/x"},
      {"C:/y/../z", "C:/y/../z"},  // absolute forms are copied as they are
      {"f.vlt", "/home/u/work/f.vlt"},
      {"../f", "/home/u/f"},
      {"./d/./f", "/home/u/work/d/f"},
      {"../../../../f", nullptr},
      {"", "/home/u/work/"},
  };
  for (const Case& c : cases) {
    std::optional<std::string> r = resolvePath(c.in, paths);
    if (!c.out)
      EXPECT_FALSE(r) << c.in;
    else
      EXPECT_EQ(r.value_or("<none>"), c.out) << c.in;
  }
}

// A path is accepted only in directory form, ending in a separator; backslashes become "/",
// relative forms are resolved against the current directory, and a refusal returns 0 and leaves
// currentDir as it was.
TEST(PathsTest, SetCurrentDirAcceptsOnlyDirectoryForms) {
  PathContext paths;
  paths.currentDir = "/a/b/";
  EXPECT_EQ(setCurrentDir("c", paths), 0);
  EXPECT_EQ(paths.currentDir, "/a/b/");
  EXPECT_EQ(setCurrentDir("c\\d\\", paths), 1);
  EXPECT_EQ(paths.currentDir, "/a/b/c/d/");
  EXPECT_EQ(setCurrentDir("../../", paths), 1);
  EXPECT_EQ(paths.currentDir, "/a/b/");
  EXPECT_EQ(setCurrentDir("", paths), 1);
  EXPECT_EQ(paths.currentDir, "/a/b/");
  EXPECT_EQ(setCurrentDir("/x/", paths), 1);
  EXPECT_EQ(paths.currentDir, "/x/");
  EXPECT_EQ(setCurrentDir("../../", paths), 0) << "above the root";
  EXPECT_EQ(paths.currentDir, "/x/");
}

// mkdtemp replaces the trailing XXXXXX in place, giving each run its own root, which the shell
// command at the end removes.
TEST(PathsTest, MakeParentDirsCreatesTheWholeChain) {
  char tmpl[] = "/tmp/velta-paths-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string root = tmpl;
  PathContext paths;
  paths.currentDir = root + "/";
  struct stat st;
  EXPECT_EQ(makeParentDirs(paths, root + "/a/b/c/file.txt"), 0);
  EXPECT_EQ(stat((root + "/a/b/c").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(makeParentDirs(paths, root + "/a/b/c/other"), 0) << "existing directories are fine";
  EXPECT_EQ(makeParentDirs(paths, "file"), -1) << "no separator";
  // Only a missing parent is worth a retry; other failures are left to the open that follows.
  FILE* f = std::fopen((root + "/plain").c_str(), "w");
  std::fclose(f);
  // Here "plain" is a regular file, so "plain/x" cannot be created; the call still reports 0 and
  // creates nothing.
  EXPECT_EQ(makeParentDirs(paths, root + "/plain/x/y"), 0);
  EXPECT_NE(stat((root + "/plain/x").c_str(), &st), 0);
  std::string cmd = "rm -rf '" + root + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

// The returned directory is absolute and ends in a slash, ready for a file name to be appended.
TEST(PathsTest, ExeDirectoryEndsWithSlash) {
  std::optional<std::string> dir = exeDirectory();
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir->front(), '/');
  EXPECT_EQ(dir->back(), '/');
}

}  // namespace
}  // namespace velta
