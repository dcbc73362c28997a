#pragma once
// Runs one of the project's programs from a test, as a shell command.
#include <string>

namespace quorvi_testing {

struct CommandRun {
  int exitStatus = -1;  // -1 when the program did not exit normally or could not start
  std::string out;      // what it wrote to standard output
};

CommandRun runCommand(const std::string& command);
// A path in the build tree ($QUORVI_BINARY_DIR, which the test targets set), or "" when unset.
std::string builtProgram(const std::string& relativePath);

}  // namespace quorvi_testing
