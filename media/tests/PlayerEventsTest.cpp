/*
 * Checks the "playerEvent" bodies that players send: their order, types and payloads for loading,
 * progress, buffering, stalls, errors, route changes, a source replacing an item, and seeks. Each
 * test loads scripted items through the fixture and scripts their state. It then advances the test
 * clock or runs the queue, and compares the events received with bodies built by the event helper.
 * Progress ticks come every 250 ms of media time, which the timing cases rely on.
 */
#include "media/tests/PlaybackFixture.h"
#include "platform/mediaplayer/MPRouteCommands.h"

#include <cmath>

#include "platform/foundation/NSNotificationCenter.h"

using namespace std::chrono_literals;
using media_testing::PlaybackFixture;
using foundation::Value;
using avfoundation::AVAssetTrack;
using avfoundation::CMTimeMake;

namespace {

class PlayerEventsTest : public PlaybackFixture {
 protected:
  // Builds the expected body: playerId and eventType first, then each payload key merged in, with
  // a payload key replacing one of the same name.
  static Value event(const std::string& id, const std::string& type, Value payload = Value::object()) {
    Value body{{"playerId", id}, {"eventType", type}};
    for (auto& [key, value] : payload.items()) body[key] = value;
    return body;
  }
};

TEST_F(PlayerEventsTest, ALoadSendsBufferingThenLoadWithItsTenKeysThenPlayAndProgress) {
  auto it = loadScripted("p", {{"autoplay", true}});
  // With autoplay, ON_PLAY is sent as soon as the source is set, before the item is ready.
  EXPECT_EQ(events("p"), (std::vector<Value>{event("p", "ON_PLAY")}));
  it->scriptReadyToPlay(CMTimeMake(12, 1));
  runUntilIdle();
  advanceBy(1s);
  // After readiness come buffering with a 12-second progress, equal to the duration, then plain
  // buffering and ON_LOAD with its ten payload keys. One second of clock then gives four progress
  // ticks at 0.25 s steps.
  EXPECT_EQ(events("p"), (std::vector<Value>{
                             event("p", "ON_PLAY"),
                             event("p", "ON_BUFFERING", {{"progress", 12.0}}),
                             event("p", "ON_BUFFERING"),
                             event("p", "ON_LOAD",
                                   {{"duration", 12.0},
                                    {"currentTime", 0.0},
                                    {"canPlayReverse", true},
                                    {"canPlayFastForward", true},
                                    {"canPlaySlowForward", true},
                                    {"canPlaySlowReverse", true},
                                    {"canStepBackward", true},
                                    {"externalPlayback", false},
                                    {"videoWidth", 0.0},
                                    {"videoHeight", 0.0}}),
                             event("p", "ON_PROGRESS", {{"currentTime", 0.25}, {"duration", 12.0}}),
                             event("p", "ON_PROGRESS", {{"currentTime", 0.5}, {"duration", 12.0}}),
                             event("p", "ON_PROGRESS", {{"currentTime", 0.75}, {"duration", 12.0}}),
                             event("p", "ON_PROGRESS", {{"currentTime", 1.0}, {"duration", 12.0}}),
                         }));
}

TEST_F(PlayerEventsTest, VideoSizeComesFromTheFirstVisualTrack) {
  auto audio = std::make_shared<AVAssetTrack>(avfoundation::AVMediaTypeAudio, coregraphics::CGSize{0, 0});
  auto video = std::make_shared<AVAssetTrack>(avfoundation::AVMediaTypeVideo, coregraphics::CGSize{1280, 720});
  auto small = std::make_shared<AVAssetTrack>(avfoundation::AVMediaTypeVideo, coregraphics::CGSize{320, 240});
  struct Case {
    std::vector<avfoundation::AVAssetTrackPtr> tracks;
    double width, height;
  } cases[] = {
      {{}, 0, 0}, {{audio}, 0, 0}, {{audio, video, small}, 1280, 720}, {{nullptr, small}, 320, 240}};
  int n = 0;
  for (auto& c : cases) {
    // Each case gets a new player, so each sees exactly one ON_LOAD.
    std::string id = "v" + std::to_string(n++);
    loadScripted(id)->scriptReadyToPlay(CMTimeMake(1, 1), c.tracks);
    auto loads = eventsOfType(id, "ON_LOAD");
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0]["videoWidth"], c.width) << id;
    EXPECT_EQ(loads[0]["videoHeight"], c.height) << id;
  }
}

TEST_F(PlayerEventsTest, ProgressFollowsMediaTimeAndOnlyRatesOneAndZeroAreReported) {
  auto it = loadScripted("p");
  it->scriptReadyToPlay(CMTimeMake(10, 1));
  call("play", Value::array({"p"}));
  advanceBy(500ms);
  call("pause", Value::array({"p"}));
  advanceBy(2s);
  // Progress follows media time: 500 ms of play gives 0.25 and 0.5, and the 2 s pause gives
  // nothing. 250 ms at rate 2 is 0.5 s of media, giving 0.75 and 1.0. 500 ms at rate 0.5 is 0.25
  // s, giving 1.25.
  avPlayer("p")->setRate(2.0f);  // twice as fast: two progress events per 250 ms of clock
  advanceBy(250ms);
  avPlayer("p")->setRate(0.5f);
  advanceBy(500ms);
  std::vector<std::string> types = eventTypes("p");
  std::vector<double> times;
  for (auto& body : eventsOfType("p", "ON_PROGRESS")) times.push_back(body["currentTime"].get<double>());
  EXPECT_EQ(times, (std::vector<double>{0.25, 0.5, 0.75, 1.0, 1.25}));
  // The changes to rates 2 and 0.5 produce neither ON_PLAY nor ON_PAUSE.
  EXPECT_EQ(eventsOfType("p", "ON_PLAY").size(), 1u);
  EXPECT_EQ(eventsOfType("p", "ON_PAUSE").size(), 1u);
}

TEST_F(PlayerEventsTest, ProgressWithoutACurrentItemHasDurationZero) {
  auto it = loadScripted("p", {{"autoplay", true}});
  it->scriptReadyToPlay(CMTimeMake(10, 1));
  auto p = player("p");
  // A tick of 1/4 s reports the item's 10-second duration.
  p->timeTick(CMTimeMake(1, 4));
  avPlayer("p")->replaceCurrentItemWithPlayerItem(nullptr);
  p->timeTick(CMTimeMake(1, 2));
  auto progress = eventsOfType("p", "ON_PROGRESS");
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[0]["duration"], 10.0);
  // With the item removed the duration is 0, and the tick's 1/2 becomes currentTime 0.5.
  EXPECT_EQ(progress[1], event("p", "ON_PROGRESS", {{"currentTime", 0.5}, {"duration", 0}}));
}

TEST_F(PlayerEventsTest, BufferingStallErrorMetadataAndExternalPlayback) {
  auto it = loadScripted("p", {{"autoplay", true}});
  it->scriptReadyToPlay(CMTimeMake(10, 1));
  runUntilIdle();
  size_t from = eventCount("p");
  it->scriptPlaybackBufferEmpty(true);
  // A loaded range starting at 2 s with a length of 1.5 s reports progress 3.5, its end.
  it->scriptLoadedTimeRanges({avfoundation::CMTimeRangeMake(CMTimeMake(2, 1), CMTimeMake(3, 2))});
  // An empty range list gives buffering without a progress key.
  it->scriptLoadedTimeRanges({});
  it->scriptPlaybackLikelyToKeepUp(false);
  it->scriptTimedMetadata(Value::array({"x"}));
  it->scriptStall();
  avPlayer("p")->setExternalPlaybackActive(true);
  it->scriptFailToPlayToEnd(foundation::NSError::make("NSURLErrorDomain", -1005, "The network connection was lost."));
  auto all = events("p");
  std::vector<Value> tail(all.begin() + from, all.end());
  // The error event carries the NSError's code and description.
  EXPECT_EQ(tail, (std::vector<Value>{
                      event("p", "ON_BUFFERING"),
                      event("p", "ON_BUFFERING", {{"progress", 3.5}}),
                      event("p", "ON_BUFFERING"),
                      event("p", "ON_TIMED_METADATA"),
                      event("p", "ON_STALLED"),
                      event("p", "ON_EXTERNAL_PLAYER", {{"connected", true}}),
                      event("p", "ON_ERROR",
                            {{"errorCode", -1005}, {"errorMessage", "The network connection was lost."}}),
                  }));
}

TEST_F(PlayerEventsTest, FailedItemsReportTheirErrorOrAFixedOne) {
  loadScripted("a")->scriptFailed(foundation::NSError::make("AVFoundationErrorDomain", -11828, "Cannot Open"));
  // An item that fails without an error reports the fixed code -11800 and message.
  loadScripted("b")->scriptFailed(std::nullopt);
  EXPECT_EQ(events("a"), (std::vector<Value>{event("a", "ON_ERROR", {{"errorCode", -11828},
                                                                     {"errorMessage", "Cannot Open"}})}));
  EXPECT_EQ(events("b"), (std::vector<Value>{event("b", "ON_ERROR", {{"errorCode", -11800},
                                                                     {"errorMessage", "The item failed without an error."}})}));
}

TEST_F(PlayerEventsTest, AStallCountsOnlyForTheStalledItemsOwnPlayer) {
  auto a = loadScripted("a", {{"autoplay", true}});
  auto b = loadScripted("b", {{"autoplay", true}});
  a->scriptReadyToPlay(CMTimeMake(10, 1));
  b->scriptReadyToPlay(CMTimeMake(10, 1));
  runUntilIdle();
  // A stall reaches only the player whose item stalled.
  a->scriptStall();
  EXPECT_EQ(eventsOfType("a", "ON_STALLED").size(), 1u);
  EXPECT_EQ(eventsOfType("b", "ON_STALLED").size(), 0u);
}

// A route change posted through the session reaches every player whose item has loaded. Only the
// unsigned reasons 2 and 4 count; 1, the string "2", -2 and a missing reason send nothing.
TEST_F(PlayerEventsTest, RouteChangesReachEveryLoadedPlayerForReasonsTwoAndFour) {
  loadScripted("a")->scriptReadyToPlay(CMTimeMake(10, 1));
  loadScripted("b")->scriptReadyToPlay(CMTimeMake(10, 1));
  loadScripted("notLoaded");
  runUntilIdle();
  auto& session = avfoundation::AVAudioSession::sharedInstance();
  struct Case {
    Value userInfo;
    bool noisy;
  } cases[] = {
      {{{avfoundation::AVAudioSessionRouteChangeReasonKey, 2u}}, true},
      {{{avfoundation::AVAudioSessionRouteChangeReasonKey, 4u}}, true},
      {{{avfoundation::AVAudioSessionRouteChangeReasonKey, 1u}}, false},
      {{{avfoundation::AVAudioSessionRouteChangeReasonKey, "2"}}, false},
      {{{avfoundation::AVAudioSessionRouteChangeReasonKey, -2}}, false},
      {Value::object(), false},
  };
  for (auto& c : cases) {
    size_t a = eventsOfType("a", "ON_BECOME_NOISY").size(), b = eventsOfType("b", "ON_BECOME_NOISY").size();
    session.postRouteChange(c.userInfo);
    EXPECT_EQ(eventsOfType("a", "ON_BECOME_NOISY").size(), a + (c.noisy ? 1 : 0)) << c.userInfo.dump();
    EXPECT_EQ(eventsOfType("b", "ON_BECOME_NOISY").size(), b + (c.noisy ? 1 : 0)) << c.userInfo.dump();
  }
  // The player whose item never became ready gets no ON_BECOME_NOISY.
  EXPECT_TRUE(eventsOfType("notLoaded", "ON_BECOME_NOISY").empty());
}

// As the simulator's script changes the route: its numbers arrive signed, or as doubles.
TEST_F(PlayerEventsTest, AScriptedRouteChangeReasonReachesEveryLoadedPlayer) {
  loadScripted("a")->scriptReadyToPlay(CMTimeMake(10, 1));
  loadScripted("b")->scriptReadyToPlay(CMTimeMake(10, 1));
  loadScripted("notLoaded");
  runUntilIdle();
  // The route command takes the new outputs and an optional reason. Here the whole numbers 2 and 4
  // count, including 2.0 as a double, while 0, 1 and a missing reason do not.
  auto audioRoute = mediaplayer::routeCommands().at("audioRoute");
  const Value speaker = Value::array({{{"portType", "Speaker"}}});
  struct Case {
    Value args;
    bool noisy;
  } cases[] = {
      {Value::array({speaker, 2}), true},
      {Value::array({speaker, 4}), true},
      {Value::array({speaker, 2.0}), true},
      {Value::array({speaker, 0}), false},
      {Value::array({speaker, 1}), false},
      {Value::array({speaker}), false},
  };
  for (auto& c : cases) {
    size_t a = eventsOfType("a", "ON_BECOME_NOISY").size(), b = eventsOfType("b", "ON_BECOME_NOISY").size();
    audioRoute(c.args);
    EXPECT_EQ(eventsOfType("a", "ON_BECOME_NOISY").size(), a + (c.noisy ? 1 : 0)) << c.args.dump();
    EXPECT_EQ(eventsOfType("b", "ON_BECOME_NOISY").size(), b + (c.noisy ? 1 : 0)) << c.args.dump();
  }
  EXPECT_TRUE(eventsOfType("notLoaded", "ON_BECOME_NOISY").empty());
  // Anything but a whole number from 0 is a usage error, and changes nothing.
  for (const Value& reason : {Value(-1), Value(1.5), Value("2"), Value(true)}) {
    size_t a = eventsOfType("a", "ON_BECOME_NOISY").size();
    EXPECT_THROW(audioRoute(Value::array({speaker, reason})), std::invalid_argument) << reason.dump();
    EXPECT_EQ(eventsOfType("a", "ON_BECOME_NOISY").size(), a);
  }
}

TEST_F(PlayerEventsTest, ANewSourceSilencesTheOldItem) {
  auto old = loadScripted("p", {{"autoplay", true}});
  old->scriptReadyToPlay(CMTimeMake(10, 1));
  advanceBy(300ms);
  // The new source replaces the item that has played for 300 ms.
  call("setSource", Value::array({"p", {{"url", "/next.wav"}, {"autoplay", true}}}));
  size_t before = eventCount("p");
  old->scriptPlaybackBufferEmpty(true);
  old->scriptStall();
  item("p")->scriptReadyToPlay(CMTimeMake(4, 1));
  advanceBy(250ms);
  auto all = events("p");
  std::vector<std::string> after;
  for (size_t i = before; i < all.size(); ++i) after.push_back(all[i]["eventType"].get<std::string>());
  // After the replacement the old item's buffer-empty and stall events are silenced. What follows
  // comes from the new item: its load and a first tick, with duration 4 and a time of 0.25 counted
  // from the new item's start.
  EXPECT_EQ(after, (std::vector<std::string>{"ON_BUFFERING", "ON_BUFFERING", "ON_LOAD", "ON_PROGRESS"}));
  EXPECT_EQ(all.back()["duration"], 4.0);
  EXPECT_EQ(all.back()["currentTime"], 0.25);
}

TEST_F(PlayerEventsTest, SeekAnswersAndReportsCompletionWithSecondsOfTheTarget) {
  auto it = loadScripted("p");
  // An item not yet ready answers seeked false and sends no ON_SEEK.
  EXPECT_EQ(call("seek", Value::array({"p", {{"time", 2}, {"tolerance", 0}}})).value,
            (Value{{"seeked", false}}));  // not ready
  it->scriptReadyToPlay(CMTimeMake(30, 1));
  struct Case {
    Value seek;
    bool seeked;
  } cases[] = {
      {{{"time", 0}, {"tolerance", 0}}, false},  // already there
      {{{"time", "2"}, {"tolerance", 0}}, false},
      {{{"time", 2}}, false},
      {{{"time", std::nan("")}, {"tolerance", 0}}, false},
      {{{"time", INFINITY}, {"tolerance", 0}}, false},
      {{{"time", 1e300}, {"tolerance", 0}}, false},
      {Value::array({1, 2}), false},
      {{{"time", 12.3456}, {"tolerance", -3}}, true},
  };
  for (auto& c : cases)
    EXPECT_EQ(call("seek", Value::array({"p", c.seek})).value, (Value{{"seeked", c.seeked}})) << c.seek.dump();
  auto seeks = eventsOfType("p", "ON_SEEK");
  ASSERT_EQ(seeks.size(), 1u);
  // The target 12.3456 is reported rounded to three decimals, as 12.346.
  EXPECT_EQ(seeks[0], event("p", "ON_SEEK", {{"currentTime", 12.346}, {"seekTime", 12.346}}));
  auto [before, after] = avPlayer("p")->lastSeekTolerances();
  // A tolerance of -3 results in zero tolerances before and after the target.
  EXPECT_EQ(before, avfoundation::kCMTimeZero);  // a negative tolerance counts as none
  EXPECT_EQ(after, avfoundation::kCMTimeZero);
  // Seeking to the position already reached answers false.
  EXPECT_EQ(call("seek", Value::array({"p", {{"time", 12.346}, {"tolerance", 0}}})).value,
            (Value{{"seeked", false}}));

  // Two seeks in a row: the first is interrupted, both report.
  harness->call("Playback", "seek", Value::array({"p", {{"time", 3}, {"tolerance", 0.5}}}));
  harness->call("Playback", "seek", Value::array({"p", {{"time", 4}, {"tolerance", 0.5}}}));
  runUntilIdle();
  seeks = eventsOfType("p", "ON_SEEK");
  // The first of the two queued seeks is interrupted by the second, yet both send ON_SEEK with
  // their own targets, and the player ends at 4.
  ASSERT_EQ(seeks.size(), 3u);
  EXPECT_EQ(seeks[1]["seekTime"], 3.0);
  EXPECT_EQ(seeks[2]["seekTime"], 4.0);
  EXPECT_EQ(seeks[2]["currentTime"], 4.0);
}

}  // namespace
