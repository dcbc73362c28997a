#pragma once
// One ordered record of the calls that the application makes into the SDK
// stand-ins (and the framework stand-ins started at launch), so a test can read
// the exact sequence. Safe from any thread. Secrets are never recorded.
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

namespace sdk {

class CallLog {
 public:
  struct Call {
    std::string name;  // "<SDK>.<operation>"
    foundation::Value arguments = foundation::Value::object();
  };

  static CallLog& shared();

  void record(std::string name, foundation::Value arguments = foundation::Value::object());
  std::vector<Call> calls() const;
  std::vector<std::string> names() const;
  // The calls whose name starts with the prefix, e.g. "AdMediation.".
  std::vector<Call> callsWithPrefix(const std::string& prefix) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

// Forgets every SDK's state and the call log, as a new process.
void resetAllForNewProcess();

}  // namespace sdk
