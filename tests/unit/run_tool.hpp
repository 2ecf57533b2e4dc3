// Runs a reference tool or oracle script over bytes: the input goes through a
// temporary file, the output comes back whole.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace velta::testing {

// Debian's Python ahead of any other on PATH.
inline std::string debianPython() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

inline std::string unitTestFile(const std::string& name) {
  return (std::filesystem::path(VELTA_UNIT_TEST_DIR) / name).string();
}

// The standard output of `command` given `input` on its standard input; a
// failure of the command fails the test.
inline std::string runTool(const std::string& command, const std::string& input = "") {
  char inputPath[] = "/tmp/velta_tool_in_XXXXXX";
  int fd = mkstemp(inputPath);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, input.data(), input.size()), ssize_t(input.size()));
  close(fd);
  std::string cmd = command + " < " + inputPath;
  std::string all;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[65536];
    while (size_t n = fread(buf, 1, sizeof buf, p)) all.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << "failed: " << cmd;
  } else {
    ADD_FAILURE() << "cannot run " << cmd;
  }
  unlink(inputPath);
  return all;
}

}  // namespace velta::testing
