// The vlt executable: host facts, then the driver.
#include <csignal>
#include <cstdio>

#include "host/driver.hpp"
#include "platform/system.hpp"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::string documents = velta::platform::documentsFolder();
  std::optional<std::string> home;
  if (!documents.empty()) home = documents + "/";
  std::string guid = velta::platform::machineId();
  std::printf("home=%s\n", home ? home->c_str() : "none");
  std::printf("guid=%s\n", guid.c_str());
  std::fflush(stdout);

  bool reportedError = false;
  velta::runProgram(std::vector<std::string>(argv + 1, argv + argc), home, guid, &reportedError);
  std::fflush(stdout);
  return reportedError ? 1 : 0;
}
