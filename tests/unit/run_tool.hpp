// Where the oracle scripts and fixtures beside the unit tests are, and the
// Python that runs the scripts.
#pragma once
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tool_oracle.hpp"

namespace velta::testing {

// Debian's Python ahead of any other on PATH.
inline std::string debianPython() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

inline std::string unitTestFile(const std::string& name) {
  return (std::filesystem::path(VELTA_UNIT_TEST_DIR) / name).string();
}

}  // namespace velta::testing
