// The start-up driver: logger, paths and instance, the command line, and the run.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace velta {

// Walks `args` (the command line without the command name), compiles or loads,
// runs main and the event loop. Returns 2 after -dump, else the stop code.
// `reportedError` is set when start-up ended with an error code.
int runProgram(const std::vector<std::string>& args, const std::optional<std::string>& home,
               const std::string& machineGuid, bool* reportedError);

}  // namespace velta
