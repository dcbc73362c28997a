#pragma once
// The settlement of one exported asynchronous call. It settles at most once,
// from any thread; later resolve or reject calls are ignored.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/NSError.h"
#include "platform/foundation/Value.h"

namespace runtime {

using Value = foundation::Value;

struct Rejection {
  std::string code;
  std::string message;
  std::optional<foundation::NSError> error;
};

struct Settlement {
  bool fulfilled = false;
  Value value;           // when fulfilled
  Rejection rejection;   // when rejected
};

class Promise {
 public:
  using Sink = std::function<void(Settlement)>;
  explicit Promise(Sink sink);
  Promise() : Promise(nullptr) {}

  void resolve(Value value) const;
  void reject(std::string code, std::string message,
              std::optional<foundation::NSError> error = std::nullopt) const;
  bool isSettled() const { return state_->settled.load(); }

 private:
  struct State {
    Sink sink;
    std::atomic<bool> settled{false};
  };
  std::shared_ptr<State> state_;
};

// A callback into the bundle: takes the argument list. Safe to call from any thread.
using Callback = std::function<void(const Value& arguments)>;

}  // namespace runtime
