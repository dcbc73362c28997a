#include "media/tests/PlaybackFixture.h"

using namespace std::chrono_literals;
using media_testing::PlaybackFixture;
using foundation::Value;

namespace {

class PlayerFadeTest : public PlaybackFixture {
 protected:
  // A loaded, playing player at `volume`.
  void prepare(double volume) {
    loadScripted("p", {{"autoplay", true}})->scriptReadyToPlay(avfoundation::CMTimeMake(600, 1));
    call("setVolume", Value::array({"p", volume}));
  }
  float volume() { return avPlayer("p")->volume(); }
  // Runs until `at` after the fade started, sampling at each tick.
  void advanceTo(std::chrono::milliseconds at) {
    advanceBy(at - elapsed);
    elapsed = at;
  }
  void fade(double target, double duration) {
    call("fadeVolume", Value::array({"p", target, duration}));
    elapsed = 0ms;
  }
  std::chrono::milliseconds elapsed{0};
};

TEST_F(PlayerFadeTest, CurvesFollowTheirFormulaAndEndOnTheTickAfterTheTarget) {
  struct Sample {
    std::chrono::milliseconds at;
    float volume;
  };
  struct Case {
    double from, target, duration;
    std::vector<Sample> samples;
    std::chrono::milliseconds reached;  // first tick at the target
  } cases[] = {
      // Up: t² × target, starting again from silence.
      {0.5, 1.0, 2.0, {{100ms, 0.0025f}, {1000ms, 0.25f}, {1500ms, 0.5625f}, {1900ms, 0.9025f}}, 2000ms},
      // Down: initial − t².
      {1.0, 0.0, 4.0, {{400ms, 0.99f}, {2000ms, 0.75f}, {3600ms, 0.19f}}, 4000ms},
      // Down, not scaled by the distance: reaches 0.2 when t² = 0.2, near 1.8 s.
      {0.4, 0.2, 4.0, {{800ms, 0.36f}, {1700ms, 0.219375f}}, 1800ms},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.target);
    prepare(c.from);
    fade(c.target, c.duration);
    EXPECT_FLOAT_EQ(volume(), static_cast<float>(c.from));
    for (auto& s : c.samples) {
      advanceTo(s.at);
      EXPECT_NEAR(volume(), s.volume, 1e-5) << s.at.count();
    }
    advanceTo(c.reached - 100ms);
    EXPECT_NE(volume(), static_cast<float>(c.target));
    advanceTo(c.reached);
    EXPECT_FLOAT_EQ(volume(), static_cast<float>(c.target));
    EXPECT_TRUE(player("p")->hasFadeTimer());
    EXPECT_EQ(player("p")->volume(), c.from);  // not yet stored
    advanceTo(c.reached + 100ms);
    EXPECT_FALSE(player("p")->hasFadeTimer());
    EXPECT_FALSE(player("p")->isFading());
    EXPECT_NEAR(*player("p")->volume(), c.target, 1e-6);
    call("disposePlayer", Value::array({"p"}));
  }
}

TEST_F(PlayerFadeTest, OddArgumentsDoNothingAndTargetsAreClampedAndReached) {
  prepare(0.5);
  for (Value duration : {Value(0), Value(-1), Value("2"), Value(std::nan("")), Value(INFINITY)}) {
    EXPECT_TRUE(call("fadeVolume", Value::array({"p", 1, duration})).fulfilled);
    EXPECT_FALSE(player("p")->isFading()) << duration.dump();
  }
  fade(5.0, 1.0);  // clamped to 1
  advanceTo(1100ms);
  EXPECT_FLOAT_EQ(volume(), 1.0f);
  EXPECT_FALSE(player("p")->isFading());
  // From above full volume, the curve alone would not get there in time: time up ends at the target.
  call("setVolume", Value::array({"p", 3.0}));
  fade(-2.0, 1.0);  // clamped to 0
  advanceTo(900ms);
  EXPECT_GT(volume(), 1.5f);
  advanceTo(1000ms);
  EXPECT_FLOAT_EQ(volume(), 0.0f);
  advanceTo(1100ms);
  EXPECT_FALSE(player("p")->isFading());
  EXPECT_EQ(player("p")->volume(), 0.0);
}

TEST_F(PlayerFadeTest, AFadeReplacedBeforeItsTimerExistsNeverStartsOne) {
  prepare(1.0);
  std::weak_ptr<media::Player> weak = player("p");
  int volumeChanges = 0;
  auto observation = avPlayer("p")->observe("volume", [&] { ++volumeChanges; });
  // Both starts run on the module queue before either timer hop reaches the main queue.
  harness->call("Playback", "fadeVolume", Value::array({"p", 0.0, 1.0}));
  harness->call("Playback", "fadeVolume", Value::array({"p", 0.0, 1.0}));
  runUntilIdle();
  advanceBy(1100ms);
  // One timer: ten steps down, then the stored end; a second timer would double the ticks.
  EXPECT_EQ(volumeChanges, 10);
  EXPECT_FALSE(player("p")->isFading());
  advanceBy(1s);
  EXPECT_EQ(volumeChanges, 10);
  // No timer is left holding the player.
  call("disposePlayer", Value::array({"p"}));
  EXPECT_TRUE(weak.expired());
}

TEST_F(PlayerFadeTest, SetVolumeCancelsWithoutRestoreAndSeekCancelsWithRestore) {
  prepare(0.0);
  fade(1.0, 2.0);
  advanceTo(1000ms);
  EXPECT_NEAR(volume(), 0.25f, 1e-6);
  call("seek", Value::array({"p", {{"time", 30}, {"tolerance", 0}}}));
  EXPECT_FALSE(player("p")->isFading());
  EXPECT_FLOAT_EQ(volume(), 0.0f);  // snapped back to the stored volume

  fade(1.0, 2.0);
  advanceTo(1000ms);
  call("setVolume", Value::array({"p", 0.7}));
  EXPECT_FALSE(player("p")->isFading());
  advanceTo(3000ms);
  EXPECT_FLOAT_EQ(volume(), 0.7f);

  // A new fade over a running one restores first, then starts from there.
  fade(0.0, 4.0);
  advanceTo(1000ms);
  fade(0.0, 1.0);
  EXPECT_FLOAT_EQ(volume(), 0.7f);
  advanceTo(500ms);
  EXPECT_NEAR(volume(), 0.7f - 0.25f, 1e-6);
}

TEST_F(PlayerFadeTest, ANewSourceCancelsTheFadeWithoutRestore) {
  prepare(0.2);
  fade(1.0, 2.0);
  advanceTo(1000ms);
  call("setSource", Value::array({"p", {{"url", "/other.wav"}}}));
  EXPECT_FALSE(player("p")->isFading());
  EXPECT_NEAR(volume(), 0.25f, 1e-6);
}

}  // namespace

namespace {

TEST_F(PlayerFadeTest, AWallClockJumpDoesNotMoveTheFade) {
  prepare(1.0);
  fade(0.0, 4.0);
  advanceTo(1000ms);
  executor->setWallTime(std::chrono::system_clock::now() + std::chrono::hours(24 * 365));
  advanceTo(2000ms);
  EXPECT_NEAR(volume(), 0.75f, 1e-6);
  EXPECT_TRUE(player("p")->isFading());
}

}  // namespace
