#pragma once
// The shared remote command centre: one command object per kind of lock-screen,
// headset or car control, each with its enabled flag and the handlers added to it.
// The device side delivers a command to its handlers only while it is enabled.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Value.h"

namespace mediaplayer {

enum MPRemoteCommandHandlerStatus : long {
  MPRemoteCommandHandlerStatusSuccess = 0,
  MPRemoteCommandHandlerStatusNoSuchContent = 100,
  MPRemoteCommandHandlerStatusNoActionableNowPlayingItem = 110,
  MPRemoteCommandHandlerStatusDeviceNotFound = 120,
  MPRemoteCommandHandlerStatusCommandFailed = 200,
};

class MPRemoteCommand;

class MPRemoteCommandEvent {
 public:
  explicit MPRemoteCommandEvent(std::shared_ptr<MPRemoteCommand> command, double timestamp = 0)
      : command(std::move(command)), timestamp(timestamp) {}
  virtual ~MPRemoteCommandEvent() = default;
  std::shared_ptr<MPRemoteCommand> command;
  double timestamp;
};

class MPChangePlaybackPositionCommandEvent : public MPRemoteCommandEvent {
 public:
  MPChangePlaybackPositionCommandEvent(std::shared_ptr<MPRemoteCommand> command, double positionTime)
      : MPRemoteCommandEvent(std::move(command)), positionTime(positionTime) {}
  double positionTime;  // seconds
};

class MPSkipIntervalCommandEvent : public MPRemoteCommandEvent {
 public:
  MPSkipIntervalCommandEvent(std::shared_ptr<MPRemoteCommand> command, double interval)
      : MPRemoteCommandEvent(std::move(command)), interval(interval) {}
  double interval;  // seconds
};

class MPRemoteCommand : public std::enable_shared_from_this<MPRemoteCommand> {
 public:
  using Handler = std::function<MPRemoteCommandHandlerStatus(const MPRemoteCommandEvent&)>;
  using Target = std::uint64_t;

  explicit MPRemoteCommand(std::string name) : name_(std::move(name)) {}
  virtual ~MPRemoteCommand() = default;

  const std::string& name() const { return name_; }
  bool isEnabled() const;
  void setEnabled(bool enabled);

  Target addTargetWithHandler(Handler handler);
  void removeTarget(Target target);
  size_t targetCount() const;

  // Device side: runs every handler with the event while the command is enabled.
  // Nullopt when nothing received it (disabled, or no handler); otherwise the
  // last handler's status.
  std::optional<MPRemoteCommandHandlerStatus> dispatchEvent(const MPRemoteCommandEvent& event);

  // Back to a new process: enabled, no handlers.
  virtual void reset();

 protected:
  mutable std::mutex mutex_;

 private:
  std::string name_;
  bool enabled_ = true;
  Target nextTarget_ = 1;
  std::vector<std::pair<Target, Handler>> targets_;
};

class MPSkipIntervalCommand : public MPRemoteCommand {
 public:
  using MPRemoteCommand::MPRemoteCommand;
  std::vector<double> preferredIntervals() const;
  void setPreferredIntervals(std::vector<double> intervals);
  void reset() override;

 private:
  std::vector<double> preferredIntervals_;
};

class MPFeedbackCommand : public MPRemoteCommand {
 public:
  using MPRemoteCommand::MPRemoteCommand;
  bool isActive() const;
  void setActive(bool active);
  std::string localizedTitle() const;
  void setLocalizedTitle(std::string title);
  std::string localizedShortTitle() const;
  void setLocalizedShortTitle(std::string title);
  void reset() override;

 private:
  bool active_ = false;
  std::string localizedTitle_, localizedShortTitle_;
};

class MPChangePlaybackPositionCommand : public MPRemoteCommand {
 public:
  using MPRemoteCommand::MPRemoteCommand;
};

class MPRemoteCommandCenter {
 public:
  static MPRemoteCommandCenter& sharedCommandCenter();

  const std::shared_ptr<MPRemoteCommand> pauseCommand;
  const std::shared_ptr<MPRemoteCommand> playCommand;
  const std::shared_ptr<MPRemoteCommand> stopCommand;
  const std::shared_ptr<MPRemoteCommand> togglePlayPauseCommand;
  const std::shared_ptr<MPRemoteCommand> nextTrackCommand;
  const std::shared_ptr<MPRemoteCommand> previousTrackCommand;
  const std::shared_ptr<MPChangePlaybackPositionCommand> changePlaybackPositionCommand;
  const std::shared_ptr<MPSkipIntervalCommand> skipForwardCommand;
  const std::shared_ptr<MPSkipIntervalCommand> skipBackwardCommand;
  const std::shared_ptr<MPFeedbackCommand> likeCommand;
  const std::shared_ptr<MPFeedbackCommand> dislikeCommand;
  const std::shared_ptr<MPFeedbackCommand> bookmarkCommand;

  // Device side. Commands are named as their members without "Command":
  // "play", "pause", "stop", "togglePlayPause", "nextTrack", "previousTrack",
  // "changePlaybackPosition", "skipForward", "skipBackward", "like", "dislike", "bookmark".
  std::shared_ptr<MPRemoteCommand> commandNamed(const std::string& name) const;
  std::vector<std::shared_ptr<MPRemoteCommand>> allCommands() const;
  // Sends a command as the system does. The payload gives "positionTime" for a
  // position change and "interval" for a skip (the first preferred interval,
  // else 0, when absent). Nullopt for an unknown name, a disabled command, or
  // one without handlers.
  std::optional<MPRemoteCommandHandlerStatus> sendCommand(const std::string& name,
                                                          const foundation::Value& payload = foundation::Value::object());
  // Back to the state of a new process: every command enabled, no handlers.
  void reset();

 private:
  MPRemoteCommandCenter();
};

}  // namespace mediaplayer
