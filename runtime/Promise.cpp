#include "runtime/Promise.h"

namespace runtime {

Promise::Promise(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void Promise::resolve(Value value) const {
  if (state_->settled.exchange(true)) return;
  Settlement settlement;
  settlement.fulfilled = true;
  settlement.value = std::move(value);
  if (state_->sink) state_->sink(std::move(settlement));
}

void Promise::reject(std::string code, std::string message, std::optional<foundation::NSError> error) const {
  if (state_->settled.exchange(true)) return;
  Settlement settlement;
  settlement.rejection = Rejection{std::move(code), std::move(message), std::move(error)};
  if (state_->sink) state_->sink(std::move(settlement));
}

}  // namespace runtime
