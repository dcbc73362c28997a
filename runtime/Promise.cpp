/*
 * A promise settles through a shared target whose atomic flag lets only the first resolve or
 * reject through.
 */
#include "runtime/Promise.h"

namespace runtime {
namespace {
class SinkTarget : public Promise::Target {
 public:
  explicit SinkTarget(Promise::Sink sink) : sink_(std::move(sink)) {}
  void settle(Settlement settlement) override {
    // An empty sink, as the default constructor makes, drops the settlement.
    if (sink_) sink_(std::move(settlement));
  }

 private:
  Promise::Sink sink_;
};
}  // namespace

Promise::Promise(Sink sink) : target_(std::make_shared<SinkTarget>(std::move(sink))) {}

void Promise::resolve(Value value) const {
  // exchange returns the old flag, so among racing calls exactly one sees false and settles; every
  // later call goes to settledAgain.
  if (target_->settled_.exchange(true)) return target_->settledAgain();
  Settlement settlement;
  settlement.fulfilled = true;
  settlement.value = std::move(value);
  target_->settle(std::move(settlement));
}

void Promise::reject(std::string code, std::string message, std::optional<foundation::NSError> error) const {
  if (target_->settled_.exchange(true)) return target_->settledAgain();
  Settlement settlement;
  settlement.rejection = Rejection{std::move(code), std::move(message), std::move(error)};
  target_->settle(std::move(settlement));
}

}  // namespace runtime
