// The vlt executable: host facts, then the driver.
#include <csignal>
#include <cstdio>

#include "host/driver.hpp"
#include "platform/signals.hpp"
#include "platform/system.hpp"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // Messages are many (a line per compiled function, per collector cycle):
  // they are written in blocks, and flushed before any program output and
  // before the machine waits (see Logger::outputStream).
  std::setvbuf(stderr, nullptr, _IOFBF, 1 << 16);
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
  velta::platform::endAsInterrupted();
  return reportedError ? 1 : 0;
}
