// Reference tools as oracles: a command run with given bytes on its standard
// input, its standard output returned.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace velta::testing {

inline std::string pipeThrough(const std::string& command, const std::string& input) {
  char path[] = "/tmp/velta_oracle_XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, input.data(), input.size()), ssize_t(input.size()));
  close(fd);
  std::string cmd = command + " < " + path;
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[65536];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << "oracle failed: " << cmd;
  } else {
    ADD_FAILURE() << "cannot run " << cmd;
  }
  unlink(path);
  return out;
}

// The output lines of a Python oracle script beside the unit tests, run with
// `args` and `input`; Debian's python3 first, which has numpy.
inline std::vector<std::string> scriptLines(const char* script, const std::string& args, const std::string& input) {
  std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  std::filesystem::path path = std::filesystem::path(VELTA_UNIT_TEST_DIR) / script;
  std::istringstream out(pipeThrough(python + " " + path.string() + " " + args, input));
  std::vector<std::string> lines;
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  return lines;
}

inline std::string toHex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

inline std::string fromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

}  // namespace velta::testing
