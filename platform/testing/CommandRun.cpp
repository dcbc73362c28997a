/*
 * Runs a shell command through popen, collects its standard output and turns the wait status into
 * an exit code; it also builds paths in the build tree from an environment variable.
 */
#include "platform/testing/CommandRun.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

namespace quorvi_testing {

CommandRun runCommand(const std::string& command) {
  CommandRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  int status = ::pclose(pipe);
  // A failed pclose or a death by signal becomes -1; otherwise this is the program's exit code.
  run.exitStatus = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string builtProgram(const std::string& relativePath) {
  const char* binaryDir = std::getenv("QUORVI_BINARY_DIR");
  return binaryDir && *binaryDir ? std::string(binaryDir) + "/" + relativePath : std::string();
}

}  // namespace quorvi_testing
