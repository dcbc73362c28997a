/*
 * Implements the shared call log as a function-local static holding a mutex-guarded deque capped
 * at kCapacity, plus resetAllForNewProcess, which resets each SDK's state in turn and then empties
 * the log. Readers copy entries out under the lock, so what they get stays valid while later calls
 * are recorded.
 */
#include "platform/sdk/CallLog.h"

#include "platform/sdk/AccountSignIn.h"
#include "platform/sdk/AdCommands.h"
#include "platform/sdk/AdMediation.h"
#include "platform/sdk/AdQuality.h"
#include "platform/sdk/AppAnalytics.h"
#include "platform/sdk/AudienceNetwork.h"
#include "platform/sdk/Cast.h"
#include "platform/sdk/CrashReporting.h"
#include "platform/sdk/DynamicLinks.h"
#include "platform/sdk/Consent.h"
#include "platform/sdk/MobileAds.h"
#include "platform/sdk/SocialLogin.h"

namespace sdk {

CallLog& CallLog::shared() {
  static CallLog log;
  return log;
}

void CallLog::record(std::string name, foundation::Value arguments) {
  // The flag is checked before the lock is taken, so while recording is off a call costs no
  // locking and is dropped.
  if (!recording_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // At capacity the oldest call is dropped first; e.g. the 10001st record evicts the very first
  // one.
  if (calls_.size() == kCapacity) calls_.pop_front();
  calls_.push_back(Call{std::move(name), std::move(arguments)});
}

std::vector<CallLog::Call> CallLog::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {calls_.begin(), calls_.end()};
}

std::vector<std::string> CallLog::names() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (auto& call : calls_) out.push_back(call.name);
  return out;
}

std::vector<CallLog::Call> CallLog::callsWithPrefix(const std::string& prefix) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Call> out;
  for (auto& call : calls_)
    if (call.name.rfind(prefix, 0) == 0) out.push_back(call);
  return out;
}

void CallLog::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

void resetAllForNewProcess() {
  DynamicLinks::resetForNewProcess();
  SocialLogin::resetForNewProcess();
  AccountSignIn::resetForNewProcess();
  AudienceNetwork::resetForNewProcess();
  AdMediation::resetForNewProcess();
  AdQuality::resetForNewProcess();
  MobileAds::resetForNewProcess();
  ConsentInformation::resetForNewProcess();
  resetAdCommandsForNewProcess();
  Cast::resetForNewProcess();
  CrashReporting::resetForNewProcess();
  AppAnalytics::resetForNewProcess();
  // The log is cleared last, so anything recorded during the resets above is wiped too; the
  // recording flag is left as it was.
  CallLog::shared().clear();
}

}  // namespace sdk
