#pragma once
// One ordered record of the calls that the application makes into the SDK
// stand-ins (and the framework stand-ins started at launch), so a test can read
// the exact sequence. A test aid: nothing is kept until a test turns recording
// on, so the running host never grows with SDK calls; even then only the last
// kCapacity calls are kept. Safe from any thread. Secrets are never recorded.
#include <atomic>
#include <cstddef>
#include <deque>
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

  static constexpr std::size_t kCapacity = 10000;

  static CallLog& shared();

  // Off at start; stays as set across resetAllForNewProcess.
  void setRecording(bool on) { recording_ = on; }
  bool isRecording() const { return recording_; }

  void record(std::string name, foundation::Value arguments = foundation::Value::object());
  std::vector<Call> calls() const;
  std::vector<std::string> names() const;
  // The calls whose name starts with the prefix, e.g. "AdMediation.".
  std::vector<Call> callsWithPrefix(const std::string& prefix) const;
  void clear();

 private:
  std::atomic<bool> recording_{false};
  mutable std::mutex mutex_;
  std::deque<Call> calls_;
};

// Forgets every SDK's state and the call log, as a new process.
void resetAllForNewProcess();

}  // namespace sdk
