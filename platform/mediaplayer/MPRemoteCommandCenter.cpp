/*
 * Implements remote commands and the shared centre. Each command keeps its enabled flag and its
 * ordered, numbered handlers behind its own mutex, which subclasses reuse for their extra state.
 * The centre owns twelve fixed commands; sendCommand finds one by name and builds the event that
 * kind needs, and dispatchEvent runs the handlers outside the lock. reset walks every command
 * through its virtual reset.
 */
#include "platform/mediaplayer/MPRemoteCommandCenter.h"

#include <algorithm>

namespace mediaplayer {

bool MPRemoteCommand::isEnabled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return enabled_;
}

void MPRemoteCommand::setEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(mutex_);
  enabled_ = enabled;
}

// Tokens start at 1 and are not reused; reset clears targets but not the counter, so a token from
// before a reset removes nothing afterwards.
MPRemoteCommand::Target MPRemoteCommand::addTargetWithHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  Target target = nextTarget_++;
  targets_.emplace_back(target, std::move(handler));
  return target;
}

// Removes every entry carrying the token; an unknown token is a no-op.
void MPRemoteCommand::removeTarget(Target target) {
  std::lock_guard<std::mutex> lock(mutex_);
  targets_.erase(std::remove_if(targets_.begin(), targets_.end(), [&](auto& t) { return t.first == target; }),
                 targets_.end());
}

size_t MPRemoteCommand::targetCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return targets_.size();
}

std::optional<MPRemoteCommandHandlerStatus> MPRemoteCommand::dispatchEvent(const MPRemoteCommandEvent& event) {
  std::vector<Handler> handlers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!enabled_) return std::nullopt;
    // Handlers are copied so the list may change during dispatch; they run in the order they were
    // added.
    for (auto& target : targets_) handlers.push_back(target.second);
  }
  // Handlers run without the lock, so one may add or remove targets.
  std::optional<MPRemoteCommandHandlerStatus> status;
  // Only the last status is kept: Success then CommandFailed answers CommandFailed, and an empty
  // list leaves nullopt.
  for (auto& handler : handlers) status = handler(event);
  return status;
}

void MPRemoteCommand::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  enabled_ = true;
  targets_.clear();
}

std::vector<double> MPSkipIntervalCommand::preferredIntervals() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return preferredIntervals_;
}

void MPSkipIntervalCommand::setPreferredIntervals(std::vector<double> intervals) {
  std::lock_guard<std::mutex> lock(mutex_);
  preferredIntervals_ = std::move(intervals);
}

void MPSkipIntervalCommand::reset() {
  // The base reset takes and releases the same non-recursive mutex, so it must run before this
  // lock is taken; locking it twice on one thread is undefined.
  MPRemoteCommand::reset();
  std::lock_guard<std::mutex> lock(mutex_);
  preferredIntervals_.clear();
}

bool MPFeedbackCommand::isActive() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return active_;
}

void MPFeedbackCommand::setActive(bool active) {
  std::lock_guard<std::mutex> lock(mutex_);
  active_ = active;
}

std::string MPFeedbackCommand::localizedTitle() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return localizedTitle_;
}

void MPFeedbackCommand::setLocalizedTitle(std::string title) {
  std::lock_guard<std::mutex> lock(mutex_);
  localizedTitle_ = std::move(title);
}

std::string MPFeedbackCommand::localizedShortTitle() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return localizedShortTitle_;
}

void MPFeedbackCommand::setLocalizedShortTitle(std::string title) {
  std::lock_guard<std::mutex> lock(mutex_);
  localizedShortTitle_ = std::move(title);
}

void MPFeedbackCommand::reset() {
  // Same order as the skip command: base reset first, then this lock.
  MPRemoteCommand::reset();
  std::lock_guard<std::mutex> lock(mutex_);
  active_ = false;
  localizedTitle_.clear();
  localizedShortTitle_.clear();
}

MPRemoteCommandCenter& MPRemoteCommandCenter::sharedCommandCenter() {
  static MPRemoteCommandCenter center;
  return center;
}

// These names are what commandNamed and sendCommand match against; a changed string makes that
// command unreachable by name.
MPRemoteCommandCenter::MPRemoteCommandCenter()
    : pauseCommand(std::make_shared<MPRemoteCommand>("pause")),
      playCommand(std::make_shared<MPRemoteCommand>("play")),
      stopCommand(std::make_shared<MPRemoteCommand>("stop")),
      togglePlayPauseCommand(std::make_shared<MPRemoteCommand>("togglePlayPause")),
      nextTrackCommand(std::make_shared<MPRemoteCommand>("nextTrack")),
      previousTrackCommand(std::make_shared<MPRemoteCommand>("previousTrack")),
      changePlaybackPositionCommand(std::make_shared<MPChangePlaybackPositionCommand>("changePlaybackPosition")),
      skipForwardCommand(std::make_shared<MPSkipIntervalCommand>("skipForward")),
      skipBackwardCommand(std::make_shared<MPSkipIntervalCommand>("skipBackward")),
      likeCommand(std::make_shared<MPFeedbackCommand>("like")),
      dislikeCommand(std::make_shared<MPFeedbackCommand>("dislike")),
      bookmarkCommand(std::make_shared<MPFeedbackCommand>("bookmark")) {}

// A fresh vector on each call, in the fixed order that commandNamed searches and reset walks.
std::vector<std::shared_ptr<MPRemoteCommand>> MPRemoteCommandCenter::allCommands() const {
  return {pauseCommand,       playCommand,        stopCommand,       togglePlayPauseCommand,
          nextTrackCommand,   previousTrackCommand, changePlaybackPositionCommand, skipForwardCommand,
          skipBackwardCommand, likeCommand,       dislikeCommand,    bookmarkCommand};
}

// Linear search; an unknown name gives null.
std::shared_ptr<MPRemoteCommand> MPRemoteCommandCenter::commandNamed(const std::string& name) const {
  for (auto& command : allCommands())
    if (command->name() == name) return command;
  return nullptr;
}

std::optional<MPRemoteCommandHandlerStatus> MPRemoteCommandCenter::sendCommand(const std::string& name,
                                                                              const foundation::Value& payload) {
  auto command = commandNamed(name);
  if (!command) return std::nullopt;
  // A non-object payload, a missing key or a non-number all give nullopt, so the caller's default
  // applies.
  auto number = [&](const char* key) -> std::optional<double> {
    if (!payload.is_object()) return std::nullopt;
    auto it = payload.find(key);
    if (it == payload.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
  };
  // Matched by pointer identity; a missing positionTime becomes 0 seconds.
  if (command == changePlaybackPositionCommand)
    return command->dispatchEvent(MPChangePlaybackPositionCommandEvent(command, number("positionTime").value_or(0)));
  // With preferred intervals {15, 30} and an empty payload the interval is 15; with {"interval":
  // 10} it is 10; with no preferences and no interval it is 0.
  if (auto skip = std::dynamic_pointer_cast<MPSkipIntervalCommand>(command)) {
    auto intervals = skip->preferredIntervals();
    double fallback = intervals.empty() ? 0 : intervals.front();
    return command->dispatchEvent(MPSkipIntervalCommandEvent(command, number("interval").value_or(fallback)));
  }
  // Every other command gets a plain event with timestamp 0.
  return command->dispatchEvent(MPRemoteCommandEvent(command));
}

void MPRemoteCommandCenter::reset() {
  for (auto& command : allCommands()) command->reset();
}

}  // namespace mediaplayer
