/*
 * Tests the remote command centre, its command events, and the lock-screen command table. The
 * table ties together the now-playing info, the command centre and audio-session interruption
 * notifications. A fixture resets the two shared centres on each side of every test, so targets
 * and settings never carry over between tests. Every assertion goes through the shared singletons,
 * not through copies.
 */
#include <gtest/gtest.h>

#include "platform/avfoundation/AVAudioSession.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/mediaplayer/MPLockScreenCommands.h"
#include "platform/mediaplayer/MPNowPlayingInfoCenter.h"
#include "platform/mediaplayer/MPRemoteCommandCenter.h"
#include "platform/testing/TestEnvironment.h"

namespace {

using foundation::Value;
using namespace mediaplayer;

class MediaPlayerTest : public quorvi_testing::TestEnvironment {
 protected:
  // Resetting on construction as well as on destruction clears state left behind by code that ran
  // before this fixture.
  MediaPlayerTest() {
    MPRemoteCommandCenter::sharedCommandCenter().reset();
    MPNowPlayingInfoCenter::defaultCenter().reset();
  }
  ~MediaPlayerTest() override {
    MPRemoteCommandCenter::sharedCommandCenter().reset();
    MPNowPlayingInfoCenter::defaultCenter().reset();
  }
  // A reference to the process-wide singleton, so the commands configured here are the same ones
  // that sendCommand reaches.
  MPRemoteCommandCenter& center = MPRemoteCommandCenter::sharedCommandCenter();
};

// With two targets, both run in the order they were added, and the status returned is expected to
// be the second one's. Disabling the command makes sendCommand return nullopt without calling any
// target.
TEST_F(MediaPlayerTest, CommandsReachEveryTargetOnlyWhileEnabledAndUntilRemoved) {
  std::vector<std::string> calls;
  auto& play = center.playCommand;
  auto first = play->addTargetWithHandler([&](const MPRemoteCommandEvent& e) {
    calls.push_back("first:" + e.command->name());
    return MPRemoteCommandHandlerStatusSuccess;
  });
  play->addTargetWithHandler([&](const MPRemoteCommandEvent&) {
    calls.push_back("second");
    return MPRemoteCommandHandlerStatusNoSuchContent;
  });
  EXPECT_EQ(center.sendCommand("play"), MPRemoteCommandHandlerStatusNoSuchContent);
  EXPECT_EQ(calls, (std::vector<std::string>{"first:play", "second"}));

  play->setEnabled(false);
  EXPECT_EQ(center.sendCommand("play"), std::nullopt);
  play->setEnabled(true);
  // The handle returned by addTargetWithHandler identifies the target to remove, which leaves only
  // the second one.
  play->removeTarget(first);
  EXPECT_EQ(play->targetCount(), 1u);
  calls.clear();
  center.sendCommand("play");
  EXPECT_EQ(calls, std::vector<std::string>{"second"});

  // nullopt covers both cases: a known command with no targets and a name that is not a command at
  // all.
  EXPECT_EQ(center.sendCommand("nextTrack"), std::nullopt);  // no target
  EXPECT_EQ(center.sendCommand("rewind"), std::nullopt);     // no such command
}

// Each event is cast to its concrete kind; a wrong kind would throw std::bad_cast and fail the
// test.
TEST_F(MediaPlayerTest, PositionAndSkipCommandsCarryTheirEventKinds) {
  double position = -1, interval = -1;
  center.changePlaybackPositionCommand->addTargetWithHandler([&](const MPRemoteCommandEvent& e) {
    position = dynamic_cast<const MPChangePlaybackPositionCommandEvent&>(e).positionTime;
    return MPRemoteCommandHandlerStatusSuccess;
  });
  center.skipForwardCommand->addTargetWithHandler([&](const MPRemoteCommandEvent& e) {
    interval = dynamic_cast<const MPSkipIntervalCommandEvent&>(e).interval;
    return MPRemoteCommandHandlerStatusSuccess;
  });
  center.sendCommand("changePlaybackPosition", Value{{"positionTime", 12.5}});
  EXPECT_EQ(position, 12.5);
  // With no "interval" in the payload, the event is expected to carry the first preferred interval
  // (45). An explicit interval of 10 overrides it.
  center.skipForwardCommand->setPreferredIntervals({45});
  center.sendCommand("skipForward");
  EXPECT_EQ(interval, 45);
  center.sendCommand("skipForward", Value{{"interval", 10}});
  EXPECT_EQ(interval, 10);
}

// reset is expected to restore the enabled flag, the title, the intervals and the targets. It also
// keeps all 12 commands reachable by name as the same objects.
TEST_F(MediaPlayerTest, ResetReturnsEveryCommandToANewProcess) {
  center.likeCommand->setEnabled(false);
  center.likeCommand->setLocalizedTitle("Love");
  center.skipBackwardCommand->setPreferredIntervals({30});
  center.stopCommand->addTargetWithHandler([](const MPRemoteCommandEvent&) { return MPRemoteCommandHandlerStatusSuccess; });
  center.reset();
  EXPECT_TRUE(center.likeCommand->isEnabled());
  EXPECT_EQ(center.likeCommand->localizedTitle(), "");
  EXPECT_TRUE(center.skipBackwardCommand->preferredIntervals().empty());
  EXPECT_EQ(center.stopCommand->targetCount(), 0u);
  EXPECT_EQ(center.allCommands().size(), 12u);
  for (auto& command : center.allCommands()) EXPECT_EQ(center.commandNamed(command->name()), command);
}

TEST_F(MediaPlayerTest, LockScreenCommandsDriveTheCentreTheSessionAndReadTheInformation) {
  auto commands = lockScreenCommands();
  auto& info = MPNowPlayingInfoCenter::defaultCenter();
  // Before any info is set, the nowPlayingInfo command answers null.
  EXPECT_TRUE(commands.at("nowPlayingInfo")(Value::array()).is_null());
  auto artwork = std::make_shared<MPMediaItemArtwork>(coregraphics::CGSize{300, 200}, nullptr);
  info.setNowPlayingInfo(MPNowPlayingInfo{{MPMediaItemPropertyTitle, std::string("Song")},
                                          {MPNowPlayingInfoPropertyPlaybackRate, 1.0},
                                          {MPMediaItemPropertyArtwork, artwork}});
  // The artwork object is expected to come back as its bounds size, with width and height as
  // doubles.
  EXPECT_EQ(commands.at("nowPlayingInfo")(Value::array()),
            (Value{{MPMediaItemPropertyTitle, "Song"},
                   {MPNowPlayingInfoPropertyPlaybackRate, 1.0},
                   {MPMediaItemPropertyArtwork, {{"width", 300.0}, {"height", 200.0}}}}));

  double position = 0;
  center.changePlaybackPositionCommand->addTargetWithHandler([&](const MPRemoteCommandEvent& e) {
    position = dynamic_cast<const MPChangePlaybackPositionCommandEvent&>(e).positionTime;
    return MPRemoteCommandHandlerStatusCommandFailed;
  });
  // The reply 200 is expected even though the handler reports a failure status, and the position
  // reaches the handler as 9.
  EXPECT_EQ(commands.at("remoteCommand")(Value::array({"changePlaybackPosition", {{"positionTime", 9}}})), 200);
  EXPECT_EQ(position, 9);
  // A command with no targets ("pause") and a non-string name (7) both answer null.
  EXPECT_TRUE(commands.at("remoteCommand")(Value::array({"pause"})).is_null());
  EXPECT_TRUE(commands.at("remoteCommand")(Value::array({7})).is_null());

  std::vector<Value> posted;
  auto token = foundation::NSNotificationCenter::defaultCenter().addObserverForName(
      avfoundation::AVAudioSessionInterruptionNotification, nullptr, nullptr,
      [&](const foundation::NSNotification& n) { posted.push_back(n.userInfo); });
  auto& interruption = commands.at("audioInterruption");
  // Only the first three calls are accepted, and each posts one notification. The third one's user
  // info is expected to pass through exactly as given.
  EXPECT_EQ(interruption(Value::array({{{"type", "began"}, {"wasSuspended", true}}})), true);
  EXPECT_EQ(interruption(Value::array({{{"type", "ended"}, {"shouldResume", true}}})), true);
  EXPECT_EQ(interruption(Value::array({{{avfoundation::AVAudioSessionInterruptionTypeKey, 1}}})), true);
  // An unknown type or a payload that is not an object answers false and posts nothing, as the
  // count of 3 confirms.
  EXPECT_EQ(interruption(Value::array({{{"type", "sideways"}}})), false);
  EXPECT_EQ(interruption(Value::array({"began"})), false);
  foundation::NSNotificationCenter::defaultCenter().removeObserver(token);
  ASSERT_EQ(posted.size(), 3u);
  EXPECT_EQ(posted[0][avfoundation::AVAudioSessionInterruptionWasSuspendedKey], true);
  EXPECT_EQ(posted[1][avfoundation::AVAudioSessionInterruptionOptionKey], 1);
  EXPECT_EQ(posted[2], (Value{{avfoundation::AVAudioSessionInterruptionTypeKey, 1}}));
}

}  // namespace
