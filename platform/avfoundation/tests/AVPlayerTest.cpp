/*
 * Unit tests for the media layer: exact rational time values, then a player driven by a virtual
 * clock. The AVPlayerTest fixture turns off automatic asset loading, so an item's status,
 * buffering, duration and failure change only through its script calls. Time moves only through
 * advanceBy, and queued work runs only through runUntilIdle. This lets each test check exactly
 * when observations, notifications, periodic ticks and seek completions fire. The loading fixture
 * leaves automatic loading on and probes real files written to the test home.
 */
#include <gtest/gtest.h>

#include "platform/avfoundation/AVAudioTone.h"
#include "platform/avfoundation/AVPlayer.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/testing/TestEnvironment.h"

using namespace avfoundation;
using namespace std::chrono_literals;
using foundation::NSNotificationCenter;

namespace {

// Comparison returns the sign of a minus b, even across different timescales. Invalid sorts below
// zero, indefinite sorts above any finite value, and addition and subtraction give results that
// are exactly equal to the reduced fraction.
TEST(CMTimeTest, ExactRationalArithmeticAndOrdering) {
  // Each row gives the expected sign of CMTimeCompare(a, b), streamed on failure together with a's
  // value and timescale.
  struct Case {
    CMTime a, b;
    int compare;
  } cases[] = {
      {CMTimeMake(1, 3), CMTimeMake(333333, 1000000), 1},
      {CMTimeMake(250, 1000), CMTimeMake(250000000, 1000000000), 0},
      {kCMTimeInvalid, kCMTimeZero, -1},
      {kCMTimeIndefinite, CMTimeMake(1'000'000, 1), 1},
      {CMTimeMakeWithSeconds(-0.5, 1000), kCMTimeZero, -1},
  };
  for (auto& c : cases) EXPECT_EQ(CMTimeCompare(c.a, c.b), c.compare) << c.a.value << "/" << c.a.timescale;
  EXPECT_EQ(CMTimeAdd(CMTimeMake(1, 3), CMTimeMake(1, 6)), CMTimeMake(1, 2));
  EXPECT_EQ(CMTimeSubtract(CMTimeMake(1, 2), CMTimeMake(1, 3)), CMTimeMake(1, 6));
  // 1.2346 s at timescale 1000 is 1234.6 ticks, which rounds to 1235.
  EXPECT_EQ(CMTimeMakeWithSeconds(1.2346, 1000).value, 1235);
  // A NaN or infinite seconds value cannot become a numeric time, so the result is invalid.
  EXPECT_FALSE(CMTimeMakeWithSeconds(std::nan(""), 1000).isValid());
  EXPECT_FALSE(CMTimeMakeWithSeconds(INFINITY, 1000).isValid());
  EXPECT_TRUE(std::isnan(CMTimeGetSeconds(kCMTimeIndefinite)));
  EXPECT_DOUBLE_EQ(CMTimeGetSeconds(CMTimeMake(3, 4)), 0.75);
  // Large values keep their meaning across different timescales.
  CMTime big = CMTimeAdd(CMTimeMake(9'000'000'000'000'000'000LL, 1'000'000'000), CMTimeMake(1, 7));
  // 9e18 ticks at 1e9 per second is 9e9 seconds; the added 1/7 s is lost within the tolerance of
  // 1.
  EXPECT_TRUE(big.isNumeric());
  EXPECT_NEAR(CMTimeGetSeconds(big), 9e9, 1);
}

// Restores automatic loading and removes every observer it registered, so no state leaks into the
// next test.
class AVPlayerTest : public quorvi_testing::TestEnvironment {
 protected:
  // With loading off, a new item stays Unknown until a script call moves it, which makes each
  // timing step below deterministic.
  AVPlayerTest() { AVPlayerItem::setLoadsAutomatically(false); }
  ~AVPlayerTest() override {
    AVPlayerItem::setLoadsAutomatically(true);
    // The recorded blocks capture this, so they must be removed before the fixture dies.
    for (auto& token : tokens) NSNotificationCenter::defaultCenter().removeObserver(token);
  }
  // The path does not exist; these tests drive the item's state only through its script calls.
  AVPlayerItemPtr scriptedItem() {
    return AVPlayerItem::playerItemWithAsset(
        AVURLAsset::URLAssetWithURLOptions(foundation::NSURL::fileURLWithPath("/nowhere.wav")));
  }
  // Appends the notification name on each post of that name from any sender; the token is kept for
  // removal in the destructor.
  void recordNotice(const char* name) {
    tokens.push_back(NSNotificationCenter::defaultCenter().addObserverForName(
        name, nullptr, nullptr, [this](const foundation::NSNotification& n) { notices.push_back(n.name); }));
  }
  static double seconds(CMTime t) { return CMTimeGetSeconds(t); }
  std::vector<NSNotificationCenter::ObserverToken> tokens;
  std::vector<std::string> notices;
};

// Trace: play moves the rate, giving count 1; a second play changes nothing; setRate(0.5) gives 2.
// After invalidate, pause is not seen. An observation whose handle goes out of scope is removed,
// so the count stays 2 and none remain registered.
TEST_F(AVPlayerTest, ObservationsFireSynchronouslyOnlyOnChangeAndStopWhenInvalidated) {
  auto player = AVPlayer::player();
  int rateChanges = 0;
  auto observation = player->observe("rate", [&] { ++rateChanges; });
  EXPECT_EQ(rateChanges, 0);  // not at registration
  player->play();
  EXPECT_EQ(rateChanges, 1);  // synchronous
  player->play();
  EXPECT_EQ(rateChanges, 1);  // no change, no call
  player->setRate(0.5f);
  observation->invalidate();
  player->pause();
  EXPECT_EQ(rateChanges, 2);
  {
    auto released = player->observe("rate", [&] { ++rateChanges; });
  }
  player->play();
  EXPECT_EQ(rateChanges, 2);  // a released observation is gone
  EXPECT_EQ(player->observationCount("rate"), 0u);
}

// Trace: with duration 3 s, 500 ms at rate 1 gives 0.5 s. While paused the clock adds nothing, and
// 250 ms at rate 2 adds 0.5 s, reaching 1 s. A stall freezes time until keep-up returns. The 5 s
// of play then stops at the 3 s duration, and the stall notice is posted before the end notice.
TEST_F(AVPlayerTest, TimeAdvancesOnlyWhileReadyPlayingAndNotStalledOrAtEnd) {
  auto player = AVPlayer::player();
  auto item = scriptedItem();
  recordNotice(AVPlayerItemDidPlayToEndTimeNotification);
  recordNotice(AVPlayerItemPlaybackStalledNotification);
  player->replaceCurrentItemWithPlayerItem(item);
  player->play();
  advanceBy(1s);
  EXPECT_EQ(item->currentTime(), kCMTimeZero);  // not ready yet
  item->scriptReadyToPlay(CMTimeMake(3, 1));
  advanceBy(500ms);
  EXPECT_EQ(item->currentTime(), CMTimeMake(1, 2));
  player->pause();
  advanceBy(1s);
  EXPECT_EQ(item->currentTime(), CMTimeMake(1, 2));
  player->setRate(2.0f);
  advanceBy(250ms);
  EXPECT_EQ(item->currentTime(), CMTimeMake(1, 1));
  item->scriptStall();
  advanceBy(1s);
  EXPECT_EQ(item->currentTime(), CMTimeMake(1, 1));
  item->scriptPlaybackLikelyToKeepUp(true);  // recovers from the stall
  player->play();
  advanceBy(5s);
  EXPECT_EQ(item->currentTime(), CMTimeMake(3, 1));
  EXPECT_TRUE(item->hasReachedEnd());
  EXPECT_EQ(notices, (std::vector<std::string>{AVPlayerItemPlaybackStalledNotification,
                                               AVPlayerItemDidPlayToEndTimeNotification}));
}

// A nullptr queue delivers on the main queue. Ticks come at each 0.25 s multiple of item time
// while playing, so 1 s gives four ticks and the paused second gives none. After removal, further
// play adds nothing.
TEST_F(AVPlayerTest, PeriodicObserverReportsEachMultipleOfItsIntervalOnItsQueue) {
  auto player = AVPlayer::player();
  auto item = scriptedItem();
  player->replaceCurrentItemWithPlayerItem(item);
  std::vector<double> ticks;
  auto token = player->addPeriodicTimeObserverForIntervalQueueUsingBlock(
      CMTimeMakeWithSeconds(0.25, 1'000'000'000), nullptr, [&](CMTime t) {
        EXPECT_TRUE(dispatch::Queue::main()->isCurrent());
        ticks.push_back(seconds(t));
      });
  item->scriptReadyToPlay(CMTimeMake(10, 1));
  player->play();
  advanceBy(1s);
  player->pause();
  advanceBy(1s);
  EXPECT_EQ(ticks, (std::vector<double>{0.25, 0.5, 0.75, 1.0}));
  player->removeTimeObserver(token);
  player->play();
  advanceBy(1s);
  EXPECT_EQ(ticks.size(), 4u);
  EXPECT_EQ(player->timeObserverCount(), 0u);
}

// Seek completions are deferred to the queue. The second seek interrupts the first, so the first
// reports false and the second true. 4500/1000 equals 9/2, and a target past the 10 s duration
// lands on the duration.
TEST_F(AVPlayerTest, SeeksLandOnTheTargetAndALaterSeekInterruptsAnEarlierOne) {
  auto player = AVPlayer::player();
  auto item = scriptedItem();
  player->replaceCurrentItemWithPlayerItem(item);
  item->scriptReadyToPlay(CMTimeMake(10, 1));
  std::vector<std::pair<int, bool>> done;
  player->seekToTimeToleranceBeforeToleranceAfterCompletionHandler(CMTimeMake(2000, 1000), kCMTimeZero, kCMTimeZero,
                                                                   [&](bool f) { done.push_back({1, f}); });
  player->seekToTimeToleranceBeforeToleranceAfterCompletionHandler(CMTimeMake(4500, 1000), kCMTimeZero, kCMTimeZero,
                                                                   [&](bool f) { done.push_back({2, f}); });
  EXPECT_TRUE(done.empty());
  runUntilIdle();
  EXPECT_EQ(done, (std::vector<std::pair<int, bool>>{{1, false}, {2, true}}));
  EXPECT_EQ(item->currentTime(), CMTimeMake(9, 2));
  player->seekToTimeToleranceBeforeToleranceAfterCompletionHandler(CMTimeMake(99, 1), kCMTimeZero, kCMTimeZero, {});
  runUntilIdle();
  EXPECT_EQ(item->currentTime(), CMTimeMake(10, 1));  // clamped to the duration
}

// A repeated script with the same value reports once. Becoming ready reports
// playbackLikelyToKeepUp before status. Failing with no error still changes status to Failed but
// leaves error() empty.
TEST_F(AVPlayerTest, ItemScriptsReportOnlyChanges) {
  auto item = scriptedItem();
  std::vector<std::string> changes;
  std::vector<NSKeyValueObservationPtr> keep;
  for (auto key : {"status", "loadedTimeRanges", "playbackBufferEmpty", "playbackLikelyToKeepUp", "timedMetadata"})
    keep.push_back(item->observe(key, [&changes, key] { changes.push_back(key); }));
  item->scriptPlaybackBufferEmpty(true);
  item->scriptPlaybackBufferEmpty(true);
  item->scriptLoadedTimeRanges({CMTimeRangeMake(kCMTimeZero, CMTimeMake(5, 1))});
  item->scriptReadyToPlay(CMTimeMake(5, 1));
  item->scriptTimedMetadata(foundation::Value::array({"title"}));
  item->scriptFailed(std::nullopt);
  EXPECT_EQ(changes, (std::vector<std::string>{"playbackBufferEmpty", "loadedTimeRanges", "playbackLikelyToKeepUp",
                                               "status", "timedMetadata", "status"}));
  EXPECT_EQ(item->status(), AVPlayerItemStatus::Failed);
  EXPECT_FALSE(item->error());
}

// Unlike AVPlayerTest, automatic loading stays on, so attaching an item starts a real probe of its
// file.
class AVURLAssetLoadingTest : public quorvi_testing::TestEnvironment {};

// Each case attaches a fresh item. Status is Unknown right after attaching and changes exactly
// once, on the main queue, once queued work runs. A readable tone becomes ready with its duration
// and one audio track. A file of 4096 bytes of 0x01 and a path that does not exist both fail, with
// the error code listed in the case.
TEST_F(AVURLAssetLoadingTest, FilesAreProbedForDurationAndBrokenOrMissingOnesFail) {
  std::string tone = home.file("tone.wav");
  ASSERT_TRUE(writeToneWAV(tone, 1.5, 440, 8000));
  quorvi_testing::writeFile(home.file("noise.mp3"), std::string(4096, '\x01'));
  struct Case {
    std::string path;
    AVPlayerItemStatus status;
    double duration;
    long long errorCode;
  } cases[] = {
      {tone, AVPlayerItemStatus::ReadyToPlay, 1.5, 0},
      {home.file("noise.mp3"), AVPlayerItemStatus::Failed, 0, AVErrorFileFormatNotRecognized},
      {home.file("missing.wav"), AVPlayerItemStatus::Failed, 0, -1100},
  };
  for (auto& c : cases) {
    auto player = AVPlayer::player();
    auto item = AVPlayerItem::playerItemWithAsset(
        AVURLAsset::URLAssetWithURLOptions(foundation::NSURL::fileURLWithPath(c.path)));
    int statusChanges = 0;
    auto observation = item->observe("status", [&] {
      EXPECT_TRUE(dispatch::Queue::main()->isCurrent());
      ++statusChanges;
    });
    player->replaceCurrentItemWithPlayerItem(item);
    EXPECT_EQ(item->status(), AVPlayerItemStatus::Unknown);
    runUntilIdle();
    EXPECT_EQ(statusChanges, 1) << c.path;
    EXPECT_EQ(item->status(), c.status) << c.path;
    if (c.status == AVPlayerItemStatus::ReadyToPlay) {
      // 1.5 s of audio at 8000 samples per second is 12000 samples, so the duration carries the
      // sample rate as its timescale.
      EXPECT_EQ(item->duration(), CMTimeMake(12000, 8000));
      ASSERT_EQ(item->tracks().size(), 1u);
      EXPECT_EQ(item->tracks()[0].assetTrack->mediaType(), AVMediaTypeAudio);
      ASSERT_EQ(item->loadedTimeRanges().size(), 1u);
      EXPECT_TRUE(item->isPlaybackLikelyToKeepUp());
    } else {
      ASSERT_TRUE(item->error()) << c.path;
      EXPECT_EQ(item->error()->code, c.errorCode);
    }
  }
}

}  // namespace
