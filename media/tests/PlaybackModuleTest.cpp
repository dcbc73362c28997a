/*
 * Exercises the "Playback" module from the bundle's side. That covers creating players and the
 * audio session set-up, rejection of unknown identifiers, re-creation and disposal, source loading
 * with its autoplay and volume options, and survival across a bridge reload. Each test drives
 * calls through the fixture's harness. It then runs or advances the queues, and inspects the
 * AVPlayer, the registry and the events the bundle received. Scripted items do not load by
 * themselves, so tests call scriptReadyToPlay and similar methods to move them along.
 */
#include "media/tests/PlaybackFixture.h"

#include "platform/foundation/NSNotificationCenter.h"

using namespace std::chrono_literals;
using media_testing::PlaybackFixture;
using foundation::Value;
using avfoundation::AVAudioSession;

namespace {

class PlaybackModuleTest : public PlaybackFixture {};

TEST_F(PlaybackModuleTest, CreatePlayerPreparesTheAVPlayerAndTheAudioSession) {
  // Creating a player resolves with null and leaves it without an item. It also configures the
  // shared audio session for long-form playback and activates it.
  auto created = call("createPlayer", Value::array({"a"}));
  ASSERT_TRUE(created.fulfilled);
  EXPECT_TRUE(created.value.is_null());
  auto av = avPlayer("a");
  ASSERT_TRUE(av);
  EXPECT_TRUE(av->allowsExternalPlayback());
  EXPECT_EQ(av->actionAtItemEnd(), avfoundation::AVPlayerActionAtItemEnd::None);
  EXPECT_FALSE(av->currentItem());
  auto& session = AVAudioSession::sharedInstance();
  EXPECT_EQ(session.category(), avfoundation::AVAudioSessionCategoryPlayback);
  EXPECT_EQ(session.mode(), avfoundation::AVAudioSessionModeDefault);
  EXPECT_EQ(session.routeSharingPolicy(), avfoundation::AVAudioSessionRouteSharingPolicy::LongFormAudio);
  EXPECT_TRUE(session.isActive());
}

TEST_F(PlaybackModuleTest, EveryMethodButCreateRejectsAnUnknownIdentifier) {
  struct Case {
    const char* method;
    Value args;
  } cases[] = {
      {"disposePlayer", Value::array({"x"})},
      {"setSource", Value::array({"x", {{"url", "/a.wav"}}})},
      {"play", Value::array({"x"})},
      {"pause", Value::array({"x"})},
      {"setVolume", Value::array({"x", 0.5})},
      {"setLoop", Value::array({"x", true})},
      {"seek", Value::array({"x", {{"time", 1}, {"tolerance", 0}}})},
      {"fadeVolume", Value::array({"x", 1, 2})},
      {"play", Value::array({42})},
  };
  // The same calls run twice: once with an empty registry, and once with another player present.
  // Both must give the same rejection.
  for (bool withOtherPlayer : {false, true}) {
    // The last case passes a number as the identifier, which is rejected like an unknown string.
    if (withOtherPlayer) createPlayer("other");  // an empty registry and a missing entry alike
    for (auto& c : cases) {
      auto result = call(c.method, c.args);
      EXPECT_FALSE(result.fulfilled) << c.method;
      EXPECT_EQ(result.rejection.code, "E_PLAYER_NOT_FOUND") << c.method;
      EXPECT_EQ(result.rejection.message, "playerId is invalid") << c.method;
      EXPECT_FALSE(result.rejection.error) << c.method;
    }
  }
  EXPECT_FALSE(player("x"));
}

TEST_F(PlaybackModuleTest, SecondCreateWithOneIdentifierTearsTheFirstDownAndItsFadeSendsNothingMore) {
  // The first player is playing a 60-second item and has a 4-second fade under way; after 300 ms
  // its fade timer exists.
  auto firstItem = loadScripted("same", {{"autoplay", true}});
  firstItem->scriptReadyToPlay(avfoundation::CMTimeMake(60, 1));
  auto first = player("same");
  auto firstAV = first->player();
  call("fadeVolume", Value::array({"same", 0, 4}));
  advanceBy(300ms);
  ASSERT_TRUE(first->hasFadeTimer());
  size_t before = eventCount("same");
  // Creating under an existing identifier replaces the registry entry. The fade stops at once, and
  // the rest of the teardown happens once the queue runs.
  createPlayer("same");
  auto second = player("same");
  ASSERT_NE(first, second);
  EXPECT_FALSE(first->isFading());
  runUntilIdle();
  EXPECT_TRUE(first->disposed());
  EXPECT_FALSE(first->player());
  EXPECT_EQ(firstAV->rate(), 0.0f);
  EXPECT_FALSE(firstAV->currentItem());
  // All periodic time observers are removed from the old AVPlayer, so it can tick no more
  // progress.
  EXPECT_EQ(firstAV->timeObserverCount(), 0u);
  advanceBy(5s);
  // Five seconds cover the rest of the fade, yet the old player sends nothing under the shared
  // identifier.
  EXPECT_EQ(eventCount("same"), before);  // no progress or pause of the first under the new player's name
  std::weak_ptr<media::Player> released = first;
  first.reset();
  EXPECT_TRUE(released.expired());  // no timer keeps it alive
  call("play", Value::array({"same"}));
  // A play call now reaches only the new player's AVPlayer.
  EXPECT_EQ(second->player()->rate(), 1.0f);
  EXPECT_EQ(firstAV->rate(), 0.0f);
}

TEST_F(PlaybackModuleTest, SetSourceResolvesBeforeTheSourceIsInPlaceAndHonoursAutoplayAndVolume) {
  createPlayer("p");
  auto pending = std::make_shared<std::optional<bool>>();
  auto av = avPlayer("p");
  // The call is made directly on the bridge, so the promise callback can inspect the AVPlayer at
  // the moment of settlement.
  harness->bridge->callMethod("Playback", "setSource", Value::array({"p", {{"url", "/a.wav"}}}), {},
                              runtime::Promise([pending, av](runtime::Settlement s) {
                                // At settlement the item is not there yet.
                                *pending = s.fulfilled && s.value.is_null() && !av->currentItem();
                              }));
  runUntilIdle();
  ASSERT_TRUE(pending->has_value());
  EXPECT_TRUE(**pending);
  ASSERT_TRUE(av->currentItem());
  EXPECT_TRUE(player("p")->paused());  // "autoplay" missing
  EXPECT_EQ(av->rate(), 0.0f);

  struct Case {
    Value source;
    float rate;
    bool paused;
    float volume;
  } cases[] = {
      {{{"url", "/b.wav"}, {"autoplay", true}, {"volume", 0.25}}, 1.0f, false, 0.25f},
      {{{"url", "/c.wav"}, {"autoplay", "yes"}}, 0.0f, true, 0.25f},
      {{{"url", "/d.wav"}, {"autoplay", false}, {"volume", "loud"}}, 0.0f, true, 0.25f},
  };
  for (auto& c : cases) {
    auto before = av->currentItem();
    call("setSource", Value::array({"p", c.source}));
    // Every valid source replaces the item.
    EXPECT_NE(av->currentItem(), before);
    EXPECT_EQ(av->rate(), c.rate) << c.source.dump();
    EXPECT_EQ(player("p")->paused(), c.paused) << c.source.dump();
    EXPECT_FLOAT_EQ(av->volume(), c.volume) << c.source.dump();
  }
  EXPECT_EQ(player("p")->volume(), 0.25);
}

TEST_F(PlaybackModuleTest, PlayRightAfterSetSourceReachesTheAVPlayerFirstThenAutoplayDecides) {
  createPlayer("p");
  // Both calls are queued before anything runs, so play is handled while setSource's item is still
  // pending.
  harness->call("Playback", "setSource", Value::array({"p", {{"url", "/a.wav"}}}));
  harness->call("Playback", "play", Value::array({"p"}));
  auto av = avPlayer("p");
  std::vector<std::pair<bool, float>> seen;  // (has item, rate) at each rate change
  auto observation = av->observe("rate", [&] { seen.push_back({av->currentItem() != nullptr, av->rate()}); });
  runUntilIdle();
  // Play sets rate 1 with no item yet. Putting the item in place then applies the missing autoplay
  // and sets rate 0, leaving the player paused.
  EXPECT_EQ(seen, (std::vector<std::pair<bool, float>>{{false, 1.0f}, {true, 0.0f}}));
  EXPECT_TRUE(player("p")->paused());
}

TEST_F(PlaybackModuleTest, SourceWithoutAStringURLChangesNothing) {
  auto old = loadScripted("p", {{"autoplay", true}});
  old->scriptReadyToPlay(avfoundation::CMTimeMake(60, 1));
  call("fadeVolume", Value::array({"p", 0, 30}));
  // The three bodies are a non-string url, no url at all, and a body that is not an object. Each
  // must leave the item, the playback and the running fade as they were.
  for (Value body : {Value{{"url", 7}}, Value{{"autoplay", false}, {"volume", 0.1}}, Value("/a.wav")}) {
    SCOPED_TRACE(body.dump());
    size_t progress = eventsOfType("p", "ON_PROGRESS").size();
    call("setSource", Value::array({"p", body}));
    EXPECT_EQ(item("p"), old);
    EXPECT_EQ(avPlayer("p")->rate(), 1.0f);
    EXPECT_TRUE(player("p")->isFading());
    advanceBy(500ms);
    // 500 ms at rate 1 yields two progress ticks, one per 250 ms, which shows the time observer is
    // still attached.
    EXPECT_EQ(eventsOfType("p", "ON_PROGRESS").size(), progress + 2);  // still observed
  }
  old->scriptPlaybackBufferEmpty(true);
  EXPECT_EQ(eventTypes("p").back(), "ON_BUFFERING");
}

TEST_F(PlaybackModuleTest, AnUnparsableWebAddressLeavesTheItemAndReportsAnError) {
  auto old = loadScripted("p");
  // The space in the host makes the address unparsable, so the old item stays and a single
  // ON_ERROR with code -1000 is sent.
  call("setSource", Value::array({"p", {{"url", "https://bad host/x.mp3"}}}));
  EXPECT_EQ(item("p"), old);
  auto errors = eventsOfType("p", "ON_ERROR");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], (Value{{"playerId", "p"}, {"eventType", "ON_ERROR"}, {"errorCode", -1000},
                              {"errorMessage", "The source URL is not valid."}}));
}

TEST_F(PlaybackModuleTest, OnlyTheLatestOfQuickSetSourceCallsIsApplied) {
  createPlayer("p");
  auto av = avPlayer("p");
  int replacements = 0;
  auto observation = av->observe("currentItem", [&] { ++replacements; });
  // Both calls are queued before the queue runs, so only the later one is applied. There is one
  // item replacement, with "/second.wav" and no autoplay, so the rate stays 0.
  harness->call("Playback", "setSource", Value::array({"p", {{"url", "/first.wav"}, {"autoplay", true}}}));
  harness->call("Playback", "setSource", Value::array({"p", {{"url", "/second.wav"}}}));
  runUntilIdle();
  EXPECT_EQ(replacements, 1);
  auto asset = std::dynamic_pointer_cast<avfoundation::AVURLAsset>(av->currentItem()->asset());
  EXPECT_EQ(asset->URL().path(), "/second.wav");
  EXPECT_EQ(av->rate(), 0.0f);
}

TEST_F(PlaybackModuleTest, PlayPauseLoopAndVolumeAreRecorded) {
  loadScripted("p");
  call("play", Value::array({"p"}));
  EXPECT_FALSE(player("p")->paused());
  EXPECT_EQ(avPlayer("p")->rate(), 1.0f);
  call("pause", Value::array({"p"}));
  EXPECT_TRUE(player("p")->paused());
  call("setLoop", Value::array({"p", true}));
  EXPECT_TRUE(player("p")->loop());
  auto setVolume = call("setVolume", Value::array({"p", 0.3}));
  EXPECT_TRUE(setVolume.fulfilled);
  EXPECT_FLOAT_EQ(avPlayer("p")->volume(), 0.3f);
  // A non-number volume still resolves but changes nothing.
  EXPECT_TRUE(call("setVolume", Value::array({"p", "x"})).fulfilled);  // ignored
  EXPECT_FLOAT_EQ(avPlayer("p")->volume(), 0.3f);
}

TEST_F(PlaybackModuleTest, DisposeTearsDownOnTheMainQueueAndNothingIsSentAfterwards) {
  // The player is loaded and playing for 600 ms before disposal, so it has progress, rate, status
  // and stall observers to remove.
  auto it = loadScripted("p", {{"autoplay", true}});
  it->scriptReadyToPlay(avfoundation::CMTimeMake(60, 1));
  runUntilIdle();  // the notification registrations after the load
  advanceBy(600ms);
  auto av = avPlayer("p");
  std::weak_ptr<media::Player> weak = player("p");
  auto& center = foundation::NSNotificationCenter::defaultCenter();
  size_t stallRegistrations = center.observerCount(avfoundation::AVPlayerItemPlaybackStalledNotification);

  auto pending = harness->call("Playback", "disposePlayer", Value::array({"p"}));
  // Resolved and removed before the teardown; the teardown runs although nothing else holds the player.
  executor->runUntilIdle();
  ASSERT_TRUE(pending->has_value());
  EXPECT_TRUE((*pending)->fulfilled);
  EXPECT_FALSE(player("p"));
  EXPECT_EQ(av->rate(), 0.0f);
  EXPECT_FALSE(av->currentItem());
  EXPECT_EQ(av->timeObserverCount(), 0u);
  EXPECT_EQ(av->observationCount("rate"), 0u);
  EXPECT_EQ(it->observationCount("status"), 0u);
  // Exactly one stall registration, this player's, is removed from the notification center.
  EXPECT_EQ(center.observerCount(avfoundation::AVPlayerItemPlaybackStalledNotification), stallRegistrations - 1);
  EXPECT_TRUE(weak.expired());  // nothing the platform holds refers to it

  size_t before = eventCount("p");
  // Disposal sets the rate to 0, yet no ON_PAUSE is sent for it.
  EXPECT_EQ(eventsOfType("p", "ON_PAUSE").size(), 0u);  // the teardown's pause is not reported
  // A route change, a stall and two seconds of clock after disposal must all produce no events.
  AVAudioSession::sharedInstance().changeRoute({}, avfoundation::AVAudioSessionRouteChangeReasonOldDeviceUnavailable);
  it->scriptStall();
  advanceBy(2s);
  EXPECT_EQ(eventCount("p"), before);
  EXPECT_EQ(call("play", Value::array({"p"})).rejection.code, "E_PLAYER_NOT_FOUND");
}

TEST_F(PlaybackModuleTest, LateCallbacksOfADisposedPlayerSendNothing) {
  auto it = loadScripted("p", {{"autoplay", true}});
  it->scriptReadyToPlay(avfoundation::CMTimeMake(60, 1));
  runUntilIdle();
  // The extra reference keeps the disposed player alive, so its callbacks can be called directly
  // afterwards.
  auto held = player("p");  // as a callback already under way would hold it
  call("disposePlayer", Value::array({"p"}));
  ASSERT_TRUE(held->disposed());
  size_t before = eventCount("p");
  // A time tick, a direct event and a stall notification on a disposed player all send nothing.
  held->timeTick(avfoundation::CMTimeMake(1, 1));
  held->sendPlayerEvent("ON_PLAY");
  foundation::NSNotification stalled{avfoundation::AVPlayerItemPlaybackStalledNotification, it.get()};
  held->handlePlaybackStalledWithNotification(stalled);
  EXPECT_EQ(eventCount("p"), before);
  // A second teardown request does nothing.
  held->dispose();
  runUntilIdle();
  EXPECT_FALSE(held->player());
}

TEST_F(PlaybackModuleTest, PlayersOutliveAReloadAndSendThroughTheNewInstance) {
  auto it = loadScripted("p");
  // After a reload the module instance is new, while the registry and its players stay.
  auto oldModule = harness->bridge->moduleForName("Playback");
  harness->bridge->reload();
  runUntilIdle();
  ASSERT_NE(harness->bridge->moduleForName("Playback"), oldModule);
  // The listener is registered again because the reload replaced the bundle side that had been
  // listening.
  harness->listen("Playback", "playerEvent");
  runUntilIdle();
  it->scriptReadyToPlay(avfoundation::CMTimeMake(3, 1));
  runUntilIdle();
  auto& engine = harness->engine();  // the engine of the new set-up
  ASSERT_FALSE(engine.events.empty());
  // The load of an item created before the reload reaches the new engine under the same
  // identifier.
  EXPECT_EQ(engine.events.back().body["eventType"], "ON_LOAD");
  EXPECT_EQ(engine.events.back().body["playerId"], "p");
  EXPECT_TRUE(call("play", Value::array({"p"})).fulfilled);
}

}  // namespace
