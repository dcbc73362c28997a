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
  // Where a promise's one settlement goes; shared by the promise's copies. A runtime that
  // settles many promises derives its own, so that each promise is one allocation.
  class Target {
   public:
    virtual ~Target() = default;
    virtual void settle(Settlement settlement) = 0;
    // A second settlement, which is dropped; told so that it can be counted.
    virtual void settledAgain() {}
    bool isSettled() const { return settled_.load(); }

   private:
    friend class Promise;
    std::atomic<bool> settled_{false};
  };

  explicit Promise(Sink sink);
  explicit Promise(std::shared_ptr<Target> target) : target_(std::move(target)) {}
  Promise() : Promise(Sink()) {}

  void resolve(Value value) const;
  void reject(std::string code, std::string message,
              std::optional<foundation::NSError> error = std::nullopt) const;
  bool isSettled() const { return target_->isSettled(); }

 private:
  std::shared_ptr<Target> target_;
};

// A callback into the bundle: takes the argument list. Safe to call from any thread.
using Callback = std::function<void(const Value& arguments)>;

}  // namespace runtime
