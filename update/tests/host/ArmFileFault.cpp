// Linked only into the test copy of the Quorvi program: arms the file fault
// point from QUORVI_FILE_FAULT before main runs, so that a test can end the
// real program at a file operation or make one fail.
//
//   kill:<k>                           operation k ends the process
//   fail:<k>:<errno>[:<count>]         operations k.. fail (count 0: all from k)
//   fail-matching:<op>:<errno>:<path suffix>   the first such operation fails
//   kill-matching:<op>:<path suffix>   the first such operation ends the process
// <op> is one of write, rename, remove, create-directory, atomic-write.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/FileFaultPoint.h"

namespace {

using foundation::FileFaultPoint;
using foundation::FileOperation;

std::vector<std::string> split(const std::string& text, size_t maxParts) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (parts.size() + 1 < maxParts) {
    size_t colon = text.find(':', start);
    if (colon == std::string::npos) break;
    parts.push_back(text.substr(start, colon - start));
    start = colon + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

std::optional<FileOperation> operationNamed(const std::string& name) {
  for (FileOperation op : {FileOperation::Write, FileOperation::Rename, FileOperation::Remove,
                           FileOperation::CreateDirectory, FileOperation::AtomicWrite})
    if (name == foundation::fileOperationName(op)) return op;
  return std::nullopt;
}

bool arm(const std::string& spec) {
  auto head = split(spec, 2);
  try {
    if (head[0] == "kill" && head.size() == 2) {
      FileFaultPoint::killAt(std::stoull(head[1]));
      return true;
    }
    if (head[0] == "fail") {
      auto parts = split(spec, 4);
      if (parts.size() < 3) return false;
      FileFaultPoint::failAt(std::stoull(parts[1]), std::stoi(parts[2]), parts.size() > 3 ? std::stoull(parts[3]) : 1);
      return true;
    }
    if (head[0] == "fail-matching") {
      auto parts = split(spec, 4);
      auto op = parts.size() == 4 ? operationNamed(parts[1]) : std::nullopt;
      if (!op) return false;
      FileFaultPoint::failMatching(*op, parts[3], std::stoi(parts[2]));
      return true;
    }
    if (head[0] == "kill-matching") {
      auto parts = split(spec, 3);
      auto op = parts.size() == 3 ? operationNamed(parts[1]) : std::nullopt;
      if (!op) return false;
      FileFaultPoint::killMatching(*op, parts[2]);
      return true;
    }
  } catch (...) {
  }
  return false;
}

const bool armed = [] {
  const char* spec = std::getenv("QUORVI_FILE_FAULT");
  if (!spec || !*spec) return false;
  if (arm(spec)) return true;
  std::fprintf(stderr, "QUORVI_FILE_FAULT: cannot read \"%s\"\n", spec);
  std::exit(2);
}();

}  // namespace
