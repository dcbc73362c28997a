/*
 * Keeps an in-memory audio session in one process-wide instance: category, mode, route-sharing
 * policy, options, activity and route all sit behind one mutex. The setters record values and
 * count successful calls. Tests can queue one failure for the next category change or activation,
 * replace the route, and begin or end interruptions, each of which is posted through the default
 * notification center with this session as object. reset, which the constructor also calls,
 * returns every value, counter and queued failure to its default.
 */
#include "platform/avfoundation/AVAudioSession.h"

#include "platform/foundation/NSNotificationCenter.h"

namespace avfoundation {
namespace {
// The default route has a single built-in speaker output and no inputs.
AVAudioSessionRouteDescription speakerRoute() {
  AVAudioSessionRouteDescription route;
  route.outputs.push_back({AVAudioSessionPortBuiltInSpeaker, "Speaker", "Speaker"});
  return route;
}
}  // namespace

foundation::Value AVAudioSessionPortDescription::toValue() const {
  return {{"portType", portType}, {"portName", portName}, {"UID", UID}};
}

foundation::Value AVAudioSessionRouteDescription::toValue() const {
  foundation::Value in = foundation::Value::array(), out = foundation::Value::array();
  for (auto& port : inputs) in.push_back(port.toValue());
  for (auto& port : outputs) out.push_back(port.toValue());
  return {{"inputs", in}, {"outputs", out}};
}

AVAudioSession& AVAudioSession::sharedInstance() {
  // A function-local static is built on first use and shared by every caller, so its state carries
  // over until reset.
  static AVAudioSession session;
  return session;
}

AVAudioSession::AVAudioSession() { reset(); }

// Besides the settings, it drops queued failures and zeroes both counters.
void AVAudioSession::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  category_ = AVAudioSessionCategorySoloAmbient;
  mode_ = AVAudioSessionModeDefault;
  policy_ = AVAudioSessionRouteSharingPolicy::Default;
  options_ = 0;
  active_ = false;
  route_ = speakerRoute();
  categoryFailure_.reset();
  activationFailure_.reset();
  categoryChanges_ = 0;
  activations_ = 0;
}

namespace {
// A failure a test scripted for the next call is reported once.
bool takeScriptedFailure(std::optional<foundation::NSError>& failure, foundation::ErrorOut error) {
  // The failure is consumed here, so only the next call fails and the one after succeeds.
  if (!failure) return false;
  foundation::setError(error, *failure);
  failure.reset();
  return true;
}
}  // namespace

bool AVAudioSession::setCategory(const std::string& category, foundation::ErrorOut error) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A failed call changes nothing and is not counted.
  if (takeScriptedFailure(categoryFailure_, error)) return false;
  category_ = category;
  ++categoryChanges_;
  return true;
}

bool AVAudioSession::setCategoryModeRouteSharingPolicyOptions(const std::string& category, const std::string& mode,
                                                              AVAudioSessionRouteSharingPolicy policy,
                                                              unsigned long options, foundation::ErrorOut error) {
  std::lock_guard<std::mutex> lock(mutex_);
  // This shares categoryFailure_ with setCategory, so a queued failure hits whichever of the two
  // runs first.
  if (takeScriptedFailure(categoryFailure_, error)) return false;
  category_ = category;
  mode_ = mode;
  policy_ = policy;
  options_ = options;
  ++categoryChanges_;
  return true;
}

// The options argument is ignored, and deactivation also counts as an activation.
bool AVAudioSession::setActiveWithOptions(bool active, unsigned long, foundation::ErrorOut error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (takeScriptedFailure(activationFailure_, error)) return false;
  active_ = active;
  ++activations_;
  return true;
}

std::string AVAudioSession::category() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return category_;
}
std::string AVAudioSession::mode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mode_;
}
AVAudioSessionRouteSharingPolicy AVAudioSession::routeSharingPolicy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return policy_;
}
unsigned long AVAudioSession::categoryOptions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return options_;
}
bool AVAudioSession::isActive() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return active_;
}
AVAudioSessionRouteDescription AVAudioSession::currentRoute() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return route_;
}
int AVAudioSession::categoryChangeCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return categoryChanges_;
}
int AVAudioSession::activationCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return activations_;
}

void AVAudioSession::failNextCategoryChange(foundation::NSError error) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A second call before the first failure is consumed replaces it.
  categoryFailure_ = std::move(error);
}
void AVAudioSession::failNextActivation(foundation::NSError error) {
  std::lock_guard<std::mutex> lock(mutex_);
  activationFailure_ = std::move(error);
}

void AVAudioSession::changeRoute(AVAudioSessionRouteDescription route, unsigned long reason) {
  AVAudioSessionRouteDescription previous;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The new route is stored before the post, and the post runs outside the lock. Observers that
    // read currentRoute see the new route, while the previous one travels in the userInfo.
    previous = route_;
    route_ = std::move(route);
  }
  postRouteChange({{AVAudioSessionRouteChangeReasonKey, reason},
                   {AVAudioSessionRouteChangePreviousRouteKey, previous.toValue()}});
}

void AVAudioSession::postRouteChange(const foundation::Value& userInfo) {
  foundation::NSNotificationCenter::defaultCenter().postNotificationName(AVAudioSessionRouteChangeNotification, this,
                                                                         userInfo);
}

void AVAudioSession::beginInterruption(bool wasSuspended) {
  foundation::Value info{{AVAudioSessionInterruptionTypeKey, static_cast<unsigned long>(AVAudioSessionInterruptionTypeBegan)}};
  // The was-suspended key appears only when true, never as false.
  if (wasSuspended) info[AVAudioSessionInterruptionWasSuspendedKey] = true;
  postInterruption(info);
}

void AVAudioSession::endInterruption(bool shouldResume) {
  // Ended always carries the option key, set to 0 when playback should not resume.
  postInterruption({{AVAudioSessionInterruptionTypeKey, static_cast<unsigned long>(AVAudioSessionInterruptionTypeEnded)},
                    {AVAudioSessionInterruptionOptionKey, shouldResume ? AVAudioSessionInterruptionOptionShouldResume : 0ul}});
}

void AVAudioSession::postInterruption(const foundation::Value& userInfo) {
  foundation::NSNotificationCenter::defaultCenter().postNotificationName(AVAudioSessionInterruptionNotification, this,
                                                                         userInfo);
}

}  // namespace avfoundation
