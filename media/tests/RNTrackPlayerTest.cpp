/*
 * Drives the track-player module through a runtime harness: each call is queued on the bridge and
 * the executor's queues are run until it settles, then the test reads the published now-playing
 * dictionary, the remote commands' state and the events sent to the listener. The fixture resets
 * the shared now-playing center, command center and audio session before the harness is built and
 * resets the centers again after it is gone. Tests cover how options enable commands, how track
 * properties are published and reset, artwork from files and from a loopback server with its
 * placeholder, interruptions, and a bridge reload. Network tests add a server and let real
 * transfers post back before checking.
 */
#include <gtest/gtest.h>

#include <memory>

#include "media/RNTrackPlayer.h"
#include "platform/avfoundation/AVAudioSession.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/mediaplayer/MPNowPlayingInfoCenter.h"
#include "platform/mediaplayer/MPRemoteCommandCenter.h"
#include "platform/testing/LoopbackServer.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/uikit/UIImage.h"
#include "runtime/testing/RuntimeHarness.h"

namespace {

using namespace std::chrono_literals;
using foundation::Value;
using mediaplayer::MPNowPlayingInfoCenter;
using mediaplayer::MPRemoteCommandCenter;
using media::RNTrackPlayer;

// The module name every harness call and listener uses.
constexpr const char* kModule = "TrackPlayerModule";

// PNG bytes of a width × height picture.
std::string pngBytes(size_t width, size_t height) {
  // Every byte is 0x80, four per pixel in RGBA: 2 × 3 gives 24 bytes before PNG encoding; only the
  // picture's size matters to the tests.
  auto pixels = std::make_shared<coregraphics::CGDataProvider::Bytes>(width * height * 4, 0x80);
  auto cgImage = coregraphics::CGImage::create(width, height, width * 4, coregraphics::CGImagePixelFormat::RGBA, pixels);
  auto png = uikit::UIImagePNGRepresentation(uikit::UIImage::imageWithCGImage(cgImage));
  return std::string(png->begin(), png->end());
}

// The form in which infoEntry reports the published artwork, its width and height.
Value size(double width, double height) { return Value{{"width", width}, {"height", height}}; }

class TrackPlayerTest : public quorvi_testing::TestEnvironment {
 protected:
  // The first runUntilIdle lets the harness finish starting; listening for remote-play gives the
  // module a listener before any test sends a command.
  TrackPlayerTest() {
    MPNowPlayingInfoCenter::defaultCenter().reset();
    MPRemoteCommandCenter::sharedCommandCenter().reset();
    avfoundation::AVAudioSession::sharedInstance().reset();
    harness = std::make_unique<runtime_testing::RuntimeHarness>(home.path());
    runUntilIdle();
    harness->listen(kModule, "remote-play");
    runUntilIdle();
  }
  // The bridge is invalidated and settled before the harness goes, and the centers are reset so no
  // command or dictionary leaks into the next test.
  ~TrackPlayerTest() override {
    harness->bridge->invalidate();
    runUntilSettled();
    harness.reset();
    MPNowPlayingInfoCenter::defaultCenter().reset();
    MPRemoteCommandCenter::sharedCommandCenter().reset();
  }

  // Runs every queue, waiting for transfers on real threads to post back.
  void runUntilSettled() {
    // Loops while the executor reports work on real threads, waiting up to 10 s at a time and
    // running the queues after each wait.
    runUntilIdle();
    while (executor->hasExternalWork()) {
      executor->waitForExternalWork(10s);
      runUntilIdle();
    }
  }

  runtime::Settlement call(const std::string& method, const Value& argument = Value::object()) {
    // reset is called with no arguments, every other method with its one argument.
    auto pending = harness->call(kModule, method, method == "reset" ? Value::array() : Value::array({argument}));
    runUntilSettled();
    // A call that never settles records a failure and yields a default Settlement.
    EXPECT_TRUE(pending->has_value()) << method << " did not settle";
    return pending->value_or(runtime::Settlement{});
  }

  // The bridge's live instance, which is a different object after a reload.
  std::shared_ptr<RNTrackPlayer> module() { return harness->bridge->moduleForClass<RNTrackPlayer>(); }
  Value info() { return MPNowPlayingInfoCenter::defaultCenter().nowPlayingInfoAsValue(); }
  Value infoEntry(const char* key) {
    Value published = info();
    // A null Value when nothing is published or the key is absent, so comparisons fail rather than
    // throw.
    return published.is_object() && published.contains(key) ? published[key] : Value();
  }
  std::vector<Value> bodiesOf(const std::string& event) {
    std::vector<Value> bodies;
    // Bodies of every event of that name received so far, oldest first.
    for (auto& e : harness->eventsNamed(event)) bodies.push_back(e.body);
    return bodies;
  }
  std::string writeImage(const std::string& name, size_t width, size_t height) {
    std::string path = home.file(name);
    quorvi_testing::writeFile(path, pngBytes(width, height));
    return path;
  }

  std::unique_ptr<runtime_testing::RuntimeHarness> harness;
  // Bound to the shared command center, which the constructor resets before any test uses it.
  MPRemoteCommandCenter& commands = MPRemoteCommandCenter::sharedCommandCenter();
};

// Eleven names; per the expectations below, like, dislike and bookmark here enable none of the
// feedback commands.
const Value kAllCapabilities = Value::array({"play", "pause", "stop", "next", "previous", "jumpForward",
                                             "jumpBackward", "seek", "like", "dislike", "bookmark"});

// The cases run in order on one module, and each updateOptions sets every command again: the third
// case follows one that enabled play and toggle, yet expects both off and the interval back at 15.
TEST_F(TrackPlayerTest, OptionsEnableTheNamedCommandsAndFeedbackCommandsFromTheirOwnOptions) {
  struct Expect {
    bool seek, toggle, play, pause, next, previous, back, forward, stop, like, dislike, bookmark;
    double interval;
    std::string likeTitle;
  };
  struct Case {
    const char* name;
    Value options;
    Expect want;
  } cases[] = {
      {"no capabilities", Value::object(),
       {false, false, false, false, false, false, false, false, false, false, false, false, 15, "Like"}},
      {"exact raw texts only", {{"capabilities", {"play", "NOOP", "Play"}}},
       {false, true, true, false, false, false, false, false, false, false, false, false, 15, "Like"}},
      {"capabilities that are not a list", {{"capabilities", "play"}, {"jumpInterval", "30"}},
       {false, false, false, false, false, false, false, false, false, false, false, false, 15, "Like"}},
      {"a list with one element that is not text", {{"capabilities", {"play", 5, "pause"}}},
       {false, false, false, false, false, false, false, false, false, false, false, false, 15, "Like"}},
      {"every capability, like capability alone enables nothing",
       {{"capabilities", kAllCapabilities}, {"jumpInterval", 30}},
       {true, true, true, true, true, true, true, true, true, false, false, false, 30, "Like"}},
      {"feedback options",
       {{"likeOptions", {{"isActive", true}, {"title", "Love"}}},
        {"dislikeOptions", {{"isActive", true}}},
        {"bookmarkOptions", {{"isActive", "yes"}, {"title", 4}}}},
       {false, false, false, false, false, false, false, false, false, true, true, false, 15, "Love"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // updateOptions fulfils with null whatever the options hold.
    auto settled = call("updateOptions", c.options);
    EXPECT_TRUE(settled.fulfilled);
    EXPECT_TRUE(settled.value.is_null());
    const Expect& w = c.want;
    EXPECT_EQ(commands.changePlaybackPositionCommand->isEnabled(), w.seek);
    EXPECT_EQ(commands.togglePlayPauseCommand->isEnabled(), w.toggle);
    EXPECT_EQ(commands.playCommand->isEnabled(), w.play);
    EXPECT_EQ(commands.pauseCommand->isEnabled(), w.pause);
    EXPECT_EQ(commands.nextTrackCommand->isEnabled(), w.next);
    EXPECT_EQ(commands.previousTrackCommand->isEnabled(), w.previous);
    EXPECT_EQ(commands.skipBackwardCommand->isEnabled(), w.back);
    EXPECT_EQ(commands.skipForwardCommand->isEnabled(), w.forward);
    EXPECT_EQ(commands.stopCommand->isEnabled(), w.stop);
    EXPECT_EQ(commands.likeCommand->isEnabled(), w.like);
    EXPECT_EQ(commands.dislikeCommand->isEnabled(), w.dislike);
    EXPECT_EQ(commands.bookmarkCommand->isEnabled(), w.bookmark);
    // Both skip commands carry one interval, the same value.
    EXPECT_EQ(commands.skipBackwardCommand->preferredIntervals(), std::vector<double>{w.interval});
    EXPECT_EQ(commands.skipForwardCommand->preferredIntervals(), std::vector<double>{w.interval});
    EXPECT_EQ(commands.likeCommand->localizedTitle(), w.likeTitle);
    EXPECT_EQ(commands.likeCommand->localizedShortTitle(), w.likeTitle);
    EXPECT_EQ(commands.dislikeCommand->localizedTitle(), "Dislike");
    EXPECT_EQ(commands.bookmarkCommand->localizedTitle(), "Bookmark");
  }
}

// After a track installs the handlers, every enabled command gives Success and exactly one event
// with its body; once updateOptions with no capabilities disables them, sending yields nothing and
// no further event appears.
TEST_F(TrackPlayerTest, EachEnabledCommandSendsItsEventAndPayloadAndADisabledOneSendsNothing) {
  // Handlers are installed by the first track, not before.
  EXPECT_EQ(commands.playCommand->targetCount(), 0u);
  call("updateOptions", Value{{"capabilities", kAllCapabilities},
                              {"jumpInterval", 30},
                              {"likeOptions", {{"isActive", true}}},
                              {"dislikeOptions", {{"isActive", true}}},
                              {"bookmarkOptions", {{"isActive", true}}}});
  // The first track installs the handlers; before it the play command had none.
  call("setNowPlaying", Value{{"title", "Song"}});
  struct Case {
    const char* command;
    Value payload;
    const char* event;
    Value body;
  } cases[] = {
      {"play", Value::object(), "remote-play", nullptr},
      {"pause", Value::object(), "remote-pause", nullptr},
      {"stop", Value::object(), "remote-stop", nullptr},
      {"togglePlayPause", Value::object(), "remote-play-pause", nullptr},
      {"nextTrack", Value::object(), "remote-next", nullptr},
      {"previousTrack", Value::object(), "remote-previous", nullptr},
      {"changePlaybackPosition", {{"positionTime", 61.5}}, "remote-seek", {{"position", 61.5}}},
      // The configured interval, whatever the event says.
      {"skipForward", {{"interval", 5}}, "remote-jump-forward", {{"interval", 30}}},
      {"skipBackward", Value::object(), "remote-jump-backward", {{"interval", 30}}},
      {"like", Value::object(), "remote-like", nullptr},
      {"dislike", Value::object(), "remote-dislike", nullptr},
      {"bookmark", Value::object(), "remote-bookmark", nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.command);
    // One handler each, so each send makes one event.
    EXPECT_EQ(commands.commandNamed(c.command)->targetCount(), 1u);
    EXPECT_EQ(commands.sendCommand(c.command, c.payload), mediaplayer::MPRemoteCommandHandlerStatusSuccess);
    runUntilIdle();
    EXPECT_EQ(bodiesOf(c.event), std::vector<Value>{c.body});
  }

  call("updateOptions", Value::object());
  for (auto& c : cases) {
    SCOPED_TRACE(std::string("disabled ") + c.command);
    // No result for a disabled command; the count stays at the one event from the first loop.
    EXPECT_EQ(commands.sendCommand(c.command, c.payload), std::nullopt);
    runUntilIdle();
    EXPECT_EQ(bodiesOf(c.event).size(), 1u);
  }
}

// A skip with an empty interval list fails, and so does the position command given a plain event
// rather than one carrying a position; neither sends an event.
TEST_F(TrackPlayerTest, SkipWithoutIntervalsAndPositionWithAnotherEventFail) {
  call("updateOptions", Value{{"capabilities", kAllCapabilities}});
  call("setNowPlaying", Value::object());
  commands.skipForwardCommand->setPreferredIntervals({});
  EXPECT_EQ(commands.sendCommand("skipForward"), mediaplayer::MPRemoteCommandHandlerStatusCommandFailed);
  auto& position = commands.changePlaybackPositionCommand;
  EXPECT_EQ(position->dispatchEvent(mediaplayer::MPRemoteCommandEvent(position)),
            mediaplayer::MPRemoteCommandHandlerStatusCommandFailed);
  runUntilIdle();
  EXPECT_TRUE(bodiesOf("remote-jump-forward").empty());
  EXPECT_TRUE(bodiesOf("remote-seek").empty());
}

// An empty track publishes the defaults shown; a full track publishes every field. Playback
// updates then change rate and elapsed time by state, while the published album and duration
// outlive the track's own; reset clears what is published but not the track's title and artist.
TEST_F(TrackPlayerTest, PublishedInformationAfterSetUpdateAndReset) {
  auto settled = call("setNowPlaying", Value::object());
  EXPECT_TRUE(settled.fulfilled);
  EXPECT_EQ(info(), (Value{{mediaplayer::MPMediaItemPropertyTitle, "Quorvi"},
                           {mediaplayer::MPMediaItemPropertyArtist, "Quorvi"},
                           {mediaplayer::MPMediaItemPropertyAlbumTitle, ""},
                           {mediaplayer::MPMediaItemPropertyPlaybackDuration, 0.0},
                           {mediaplayer::MPNowPlayingInfoPropertyElapsedPlaybackTime, 0.0},
                           {mediaplayer::MPNowPlayingInfoPropertyPlaybackRate, 1.0}}));

  call("setNowPlaying", Value{{"title", "Song"}, {"artist", "Band"}, {"album", "LP"}, {"duration", 200},
                              {"elapsedTime", 3}, {"state", "playing"}});
  EXPECT_EQ(info(), (Value{{mediaplayer::MPMediaItemPropertyTitle, "Song"},
                           {mediaplayer::MPMediaItemPropertyArtist, "Band"},
                           {mediaplayer::MPMediaItemPropertyAlbumTitle, "LP"},
                           {mediaplayer::MPMediaItemPropertyPlaybackDuration, 200.0},
                           {mediaplayer::MPNowPlayingInfoPropertyElapsedPlaybackTime, 3.0},
                           {mediaplayer::MPNowPlayingInfoPropertyPlaybackRate, 1.0}}));

  // A new empty track keeps what the earlier one published beyond title and artist.
  call("setNowPlaying", Value{{"title", "Song"}, {"artist", "Band"}});
  EXPECT_EQ(infoEntry(mediaplayer::MPMediaItemPropertyAlbumTitle), "LP");

  struct Step {
    const char* name;
    Value properties;
    double rate, elapsed;
    bool stopEnabled;
  } steps[] = {
      {"paused", {{"state", "paused"}}, 0, 3, true},
      {"elapsed only: the state counts as none", {{"elapsedTime", 42.5}}, 1, 42.5, true},
      {"unknown state", {{"state", "buffering"}, {"elapsedTime", "7"}}, 1, 42.5, true},
      {"stopped", {{"state", "stopped"}}, 1, 42.5, false},
  };
  // Stop is enabled so that the last step can show "stopped" turning it off.
  call("updateOptions", Value{{"capabilities", {"stop"}}});
  for (auto& s : steps) {
    SCOPED_TRACE(s.name);
    call("updatePlayback", s.properties);
    EXPECT_EQ(infoEntry(mediaplayer::MPNowPlayingInfoPropertyPlaybackRate), s.rate);
    EXPECT_EQ(infoEntry(mediaplayer::MPNowPlayingInfoPropertyElapsedPlaybackTime), s.elapsed);
    EXPECT_EQ(infoEntry(mediaplayer::MPMediaItemPropertyTitle), "Song");
    EXPECT_EQ(infoEntry(mediaplayer::MPMediaItemPropertyArtist), "Band");
    // The track forgets album and duration; the published ones stay.
    EXPECT_EQ(infoEntry(mediaplayer::MPMediaItemPropertyAlbumTitle), "LP");
    EXPECT_EQ(infoEntry(mediaplayer::MPMediaItemPropertyPlaybackDuration), 200.0);
    // The track's own album is gone, though "LP" is still published.
    EXPECT_FALSE(module()->currentTrack()->album);
    EXPECT_EQ(commands.stopCommand->isEnabled(), s.stopEnabled);
  }

  testing::internal::CaptureStdout();
  settled = call("reset");
  // reset prints this line to standard output.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Resetting player.\n");
  EXPECT_TRUE(settled.fulfilled);
  EXPECT_TRUE(info().is_null());
  EXPECT_FALSE(commands.stopCommand->isEnabled());  // reset leaves the commands alone

  // After a reset, an empty update publishes the kept title and artist with the other fields at
  // their defaults.
  call("updatePlayback", Value::object());
  EXPECT_EQ(info(), (Value{{mediaplayer::MPMediaItemPropertyTitle, "Song"},
                           {mediaplayer::MPMediaItemPropertyArtist, "Band"},
                           {mediaplayer::MPMediaItemPropertyAlbumTitle, ""},
                           {mediaplayer::MPMediaItemPropertyPlaybackDuration, 0.0},
                           {mediaplayer::MPNowPlayingInfoPropertyElapsedPlaybackTime, 0.0},
                           {mediaplayer::MPNowPlayingInfoPropertyPlaybackRate, 1.0}}));
}

// The request to receive remote-control events comes 500 ms after a track, not at once, and a
// reset gives it up; a reset within those 500 ms does not cancel it. The last reset leaves it off
// for later tests.
TEST_F(TrackPlayerTest, RemoteControlEventsAreAskedForAfterEachTrackAndGivenUpAtReset) {
  call("setNowPlaying", Value::object());
  EXPECT_FALSE(RNTrackPlayer::isReceivingRemoteControlEvents());
  advanceBy(500ms);
  EXPECT_TRUE(RNTrackPlayer::isReceivingRemoteControlEvents());
  call("reset");
  EXPECT_FALSE(RNTrackPlayer::isReceivingRemoteControlEvents());
  // A reset sooner than the delayed request is followed by it.
  call("setNowPlaying", Value::object());
  call("reset");
  advanceBy(500ms);
  EXPECT_TRUE(RNTrackPlayer::isReceivingRemoteControlEvents());
  call("reset");
}

// The first placeholder, 2 × 3, stays when a second is given as a dictionary; it is published for
// a missing file or an empty artwork text, and the empty text also forgets the last address, so
// the same cover loads again.
TEST_F(TrackPlayerTest, PlaceholderIsSetOnceAndShownWhileAFileArtworkIsMissing) {
  std::string first = writeImage("placeholder.png", 2, 3);
  std::string second = writeImage("other.png", 5, 5);
  call("updateOptions", Value{{"placeholderImage", first}});
  call("updateOptions", Value{{"placeholderImage", Value{{"uri", second}}}});
  ASSERT_TRUE(module()->placeHolderImageArtwork());
  EXPECT_EQ(module()->placeHolderImageArtwork()->bounds().size, (coregraphics::CGSize{2, 3}));

  call("setNowPlaying", Value{{"artwork", home.file("missing.png")}});
  EXPECT_EQ(infoEntry(mediaplayer::MPMediaItemPropertyArtwork), size(2, 3));

  // An empty text shows the placeholder too, and loads nothing.
  std::string cover = writeImage("cover.png", 4, 4);
  call("updatePlayback", Value{{"artwork", cover}});
  EXPECT_EQ(infoEntry(mediaplayer::MPMediaItemPropertyArtwork), size(4, 4));
  call("updatePlayback", Value{{"artwork", ""}});
  EXPECT_EQ(infoEntry(mediaplayer::MPMediaItemPropertyArtwork), size(2, 3));
  EXPECT_FALSE(module()->previousArtworkUrl());
  // The empty text forgot the earlier one, so it loads again.
  call("updatePlayback", Value{{"artwork", cover}});
  EXPECT_EQ(infoEntry(mediaplayer::MPMediaItemPropertyArtwork), size(4, 4));
}

// A file that is not an image, a number, a web address and a dictionary with a null uri each give
// no placeholder, yet the call fulfils; a missing artwork file then publishes no artwork at all.
TEST_F(TrackPlayerTest, PlaceholdersThatGiveNoImageAreAbsent) {
  quorvi_testing::writeFile(home.file("not-an-image.png"), "text");
  for (Value source : {Value(home.file("not-an-image.png")), Value(42), Value("https://cdn.example/p.png"),
                       Value{{"uri", nullptr}}}) {
    SCOPED_TRACE(source.dump());
    auto settled = call("updateOptions", Value{{"placeholderImage", source}});
    EXPECT_TRUE(settled.fulfilled);
    EXPECT_FALSE(module()->placeHolderImageArtwork());
  }
  call("setNowPlaying", Value{{"artwork", home.file("missing.png")}});
  EXPECT_FALSE(info().contains(mediaplayer::MPMediaItemPropertyArtwork));
}

TEST_F(TrackPlayerTest, ArtworkFromAFileReplacesThePlaceholderAndFollowsTheTrack) {
  call("updateOptions", Value{{"placeholderImage", writeImage("placeholder.png", 2, 2)}});
  std::string a = writeImage("a.png", 10, 20);
  call("setNowPlaying", Value{{"title", "A"}, {"artwork", "file://" + a}});
  EXPECT_EQ(infoEntry(mediaplayer::MPMediaItemPropertyArtwork), size(10, 20));
  EXPECT_EQ(module()->artworkUrl()->value.path(), a);
  EXPECT_TRUE(module()->artworkUrl()->isLocal);
  // No artwork text: the published artwork stays.
  call("updatePlayback", Value{{"elapsedTime", 1}});
  EXPECT_EQ(infoEntry(mediaplayer::MPMediaItemPropertyArtwork), size(10, 20));
  EXPECT_FALSE(module()->artworkUrl());
  // Artwork given as a dictionary is recorded on the track but not published.
  call("updatePlayback", Value{{"artwork", Value{{"uri", writeImage("b.png", 3, 3)}}}});
  EXPECT_EQ(infoEntry(mediaplayer::MPMediaItemPropertyArtwork), size(10, 20));
  EXPECT_TRUE(module()->currentTrack()->artworkURL);
  // A file that is no image leaves the placeholder.
  quorvi_testing::writeFile(home.file("broken.png"), "not a picture");
  call("setNowPlaying", Value{{"title", "B"}, {"artwork", home.file("broken.png")}});
  EXPECT_EQ(infoEntry(mediaplayer::MPMediaItemPropertyArtwork), size(2, 2));
}

// Only http, https and files are loaded; the ftp address is logged by its scheme.
TEST_F(TrackPlayerTest, ArtworkUrlsOtherThanHttpHttpsAndFilesAreNotLoaded) {
  for (const char* text : {"ftp://127.0.0.1/a.png", "data:image/png;base64,AAAA", "javascript:alert(1)"}) {
    SCOPED_TRACE(text);
    call("setNowPlaying", Value{{"artwork", text}});
    EXPECT_FALSE(info().contains(mediaplayer::MPMediaItemPropertyArtwork));
  }
  EXPECT_TRUE(logs->contains("unsupported scheme \"ftp\""));
}

// Adds a loopback server for the tests that load artwork over the network.
class TrackPlayerNetworkTest : public TrackPlayerTest {
 protected:
  quorvi_testing::LoopbackServer server;
};

// setNowPlaying settles before the transfer ends, so the placeholder is published first and the 8
// × 6 cover after runUntilSettled. The same address while shown makes no second request; after a
// reset it is requested again.
TEST_F(TrackPlayerNetworkTest, ArtworkFromTheServerIsLoadedOncePerText) {
  call("updateOptions", Value{{"placeholderImage", writeImage("placeholder.png", 2, 2)}});
  server.serve("/cover.png", pngBytes(8, 6), "image/png");
  Value track = {{"title", "A"}, {"artwork", server.url("/cover.png?size=large")}};
  auto pending = harness->call(kModule, "setNowPlaying", Value::array({track}));
  runUntilIdle();
  ASSERT_TRUE(pending->has_value());
  EXPECT_EQ(infoEntry(mediaplayer::MPMediaItemPropertyArtwork), size(2, 2));  // while the image loads
  runUntilSettled();
  EXPECT_EQ(infoEntry(mediaplayer::MPMediaItemPropertyArtwork), size(8, 6));
  EXPECT_FALSE(module()->artworkUrl()->isLocal);

  // Publishing the same text again, while it is shown, loads nothing.
  call("updatePlayback", Value{{"artwork", server.url("/cover.png?size=large")}, {"elapsedTime", 2}});
  EXPECT_EQ(server.requestsFor("/cover.png").size(), 1u);
  EXPECT_EQ(infoEntry(mediaplayer::MPMediaItemPropertyArtwork), size(8, 6));
  // After a reset nothing is shown, so the same text loads again.
  call("reset");
  call("updatePlayback", Value{{"artwork", server.url("/cover.png?size=large")}});
  EXPECT_EQ(server.requestsFor("/cover.png").size(), 2u);
  EXPECT_EQ(infoEntry(mediaplayer::MPMediaItemPropertyArtwork), size(8, 6));
}

// A 404 and a text answer each make one request over three updates and publish no artwork;
// changing to another address and back requests the failed one a second time.
TEST_F(TrackPlayerNetworkTest, AFailedTextIsNotFetchedAgainUntilTheTextChanges) {
  server.respondWithStatus("/missing.png", 404, "<html>not found</html>");
  server.serve("/text.png", "plain text", "text/plain");
  server.serve("/good.png", pngBytes(4, 4), "image/png");
  for (const char* path : {"/missing.png", "/text.png"}) {
    SCOPED_TRACE(path);
    for (int i = 0; i < 3; ++i) call("updatePlayback", Value{{"artwork", server.url(path)}, {"elapsedTime", i}});
    EXPECT_EQ(server.requestsFor(path).size(), 1u);
    EXPECT_FALSE(info().contains(mediaplayer::MPMediaItemPropertyArtwork));
  }
  call("updatePlayback", Value{{"artwork", server.url("/good.png")}});
  call("updatePlayback", Value{{"artwork", server.url("/missing.png")}});
  EXPECT_EQ(server.requestsFor("/missing.png").size(), 2u);
}

// With the answer held back 200 ms, three updates repeating the address make one request; the
// reset queued behind them drops the image once it arrives, so the next update requests it again
// and publishes 8 × 8.
TEST_F(TrackPlayerNetworkTest, AnImageOnItsWayIsNotFetchedTwiceAndIsDroppedAfterAReset) {
  quorvi_testing::LoopbackResponse slow;
  slow.body = pngBytes(8, 8);
  slow.contentType = "image/png";
  slow.delayBeforeHeaders = 200ms;
  server.respond("/cover.png", slow);
  Value properties = {{"artwork", server.url("/cover.png")}};
  // Progress updates repeat the text while the image loads (no placeholder is shown meanwhile).
  for (int i = 0; i < 3; ++i) harness->call(kModule, "updatePlayback", Value::array({properties}));
  harness->call(kModule, "reset", Value::array());
  runUntilSettled();
  EXPECT_EQ(server.requestsFor("/cover.png").size(), 1u);
  EXPECT_TRUE(info().is_null());  // the reset came in between
  call("updatePlayback", properties);
  EXPECT_EQ(server.requestsFor("/cover.png").size(), 2u);
  EXPECT_EQ(infoEntry(mediaplayer::MPMediaItemPropertyArtwork), size(8, 8));
}

// Both tracks are queued before anything settles; the old cover is requested once, but it is the
// new track's title and 16 × 16 picture that stay published.
TEST_F(TrackPlayerNetworkTest, AnImageThatArrivesAfterTheTrackChangedIsDiscarded) {
  call("updateOptions", Value{{"placeholderImage", writeImage("placeholder.png", 2, 2)}});
  quorvi_testing::LoopbackResponse slow;
  slow.body = pngBytes(8, 8);
  slow.contentType = "image/png";
  slow.delayBeforeHeaders = 300ms;
  server.respond("/old.png", slow);
  server.serve("/new.png", pngBytes(16, 16), "image/png");
  harness->call(kModule, "setNowPlaying", Value::array({Value{{"title", "Old"}, {"artwork", server.url("/old.png")}}}));
  harness->call(kModule, "setNowPlaying", Value::array({Value{{"title", "New"}, {"artwork", server.url("/new.png")}}}));
  runUntilSettled();
  EXPECT_EQ(server.requestsFor("/old.png").size(), 1u);
  EXPECT_EQ(infoEntry(mediaplayer::MPMediaItemPropertyTitle), "New");
  EXPECT_EQ(infoEntry(mediaplayer::MPMediaItemPropertyArtwork), size(16, 16));
}

// The first runUntilIdle starts the transfer; three updates to elapsed 10, 20, 30 and an
// interruption queue behind it. The late image must not undo them: the picture, elapsed 30 and the
// interruption's rate 0 all show, from one request.
TEST_F(TrackPlayerNetworkTest, ArtworkLandingWhileTheBundlePublishesLosesNothing) {
  server.serve("/cover.png", pngBytes(8, 8), "image/png");
  call("updateOptions", Value::object());
  harness->call(kModule, "setNowPlaying", Value::array({Value{{"title", "A"}, {"artwork", server.url("/cover.png")}}}));
  runUntilIdle();
  // Publishes and an interruption queue up while the image is on its way.
  for (int i = 1; i <= 3; ++i)
    harness->call(kModule, "updatePlayback", Value::array({Value{{"elapsedTime", i * 10}, {"state", "playing"}}}));
  avfoundation::AVAudioSession::sharedInstance().beginInterruption();
  runUntilSettled();
  EXPECT_EQ(infoEntry(mediaplayer::MPMediaItemPropertyArtwork), size(8, 8));
  EXPECT_EQ(infoEntry(mediaplayer::MPNowPlayingInfoPropertyElapsedPlaybackTime), 30.0);
  EXPECT_EQ(infoEntry(mediaplayer::MPNowPlayingInfoPropertyPlaybackRate), 0.0);
  EXPECT_EQ(server.requestsFor("/cover.png").size(), 1u);
}

// A server whose certificate is not trusted, and a redirect to a file address, both leave the
// artwork out.
TEST_F(TrackPlayerNetworkTest, RedirectsToOtherSchemesAndUntrustedCertificatesGiveNoArtwork) {
  quorvi_testing::LoopbackServer tls({.tls = true});
  tls.serve("/cover.png", pngBytes(4, 4), "image/png");
  server.redirect("/to-file", "file:///etc/passwd");
  std::string secure = tls.url("/cover.png");
  for (const std::string& url : {secure, server.url("/to-file")}) {
    SCOPED_TRACE(url);
    call("setNowPlaying", Value{{"artwork", url}});
    EXPECT_FALSE(info().contains(mediaplayer::MPMediaItemPropertyArtwork));
  }
}

// No interruption is observed before the first track. The cases share state: only the begin and
// the ended-with-resume cases change the rate, and a begin after a suspension, a malformed or
// unknown type, or missing user information send nothing and keep the rate.
TEST_F(TrackPlayerTest, InterruptionsSetTheRateAndSendRemoteDuck) {
  auto& session = avfoundation::AVAudioSession::sharedInstance();
  // Before the first track nothing observes interruptions.
  session.beginInterruption();
  runUntilIdle();
  EXPECT_TRUE(bodiesOf("remote-duck").empty());

  call("setNowPlaying", Value{{"title", "Song"}, {"state", "playing"}});
  struct Case {
    const char* name;
    Value userInfo;
    Value event;  // null: none sent
    double rate;
  } cases[] = {
      {"began", {{avfoundation::AVAudioSessionInterruptionTypeKey, 1u}}, {{"paused", true}}, 0},
      {"ended with should-resume", {{avfoundation::AVAudioSessionInterruptionTypeKey, 0u},
                                    {avfoundation::AVAudioSessionInterruptionOptionKey, 1u}},
       {{"paused", false}}, 1},
      {"began after a suspension", {{avfoundation::AVAudioSessionInterruptionTypeKey, 1u},
                                    {avfoundation::AVAudioSessionInterruptionWasSuspendedKey, true}},
       nullptr, 1},
      {"ended without should-resume", {{avfoundation::AVAudioSessionInterruptionTypeKey, 0u},
                                       {avfoundation::AVAudioSessionInterruptionOptionKey, 0u}},
       {{"paused", true}, {"permanent", true}}, 1},
      {"ended without options", {{avfoundation::AVAudioSessionInterruptionTypeKey, 0u}}, nullptr, 1},
      {"type that is not a number", {{avfoundation::AVAudioSessionInterruptionTypeKey, "1"}}, nullptr, 1},
      {"negative type", {{avfoundation::AVAudioSessionInterruptionTypeKey, -1}}, nullptr, 1},
      {"unknown type", {{avfoundation::AVAudioSessionInterruptionTypeKey, 7u}}, nullptr, 1},
      {"no user information", Value::object(), nullptr, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = bodiesOf("remote-duck").size();
    session.postInterruption(c.userInfo);
    runUntilIdle();
    auto bodies = bodiesOf("remote-duck");
    if (c.event.is_null()) {
      EXPECT_EQ(bodies.size(), before);
    } else {
      ASSERT_EQ(bodies.size(), before + 1);
      EXPECT_EQ(bodies.back(), c.event);
    }
    EXPECT_EQ(infoEntry(mediaplayer::MPNowPlayingInfoPropertyPlaybackRate), c.rate);
    EXPECT_EQ(infoEntry(mediaplayer::MPMediaItemPropertyTitle), "Song");
  }

  // After a reset an interruption starts from the handler's own starting dictionary.
  call("reset");
  session.beginInterruption();
  runUntilIdle();
  EXPECT_EQ(info(), (Value{{mediaplayer::MPMediaItemPropertyTitle, ""},
                           {mediaplayer::MPMediaItemPropertyArtist, ""},
                           {mediaplayer::MPMediaItemPropertyAlbumTitle, ""},
                           {mediaplayer::MPMediaItemPropertyPlaybackDuration, 0.0},
                           {mediaplayer::MPNowPlayingInfoPropertyElapsedPlaybackTime, 0.0},
                           {mediaplayer::MPNowPlayingInfoPropertyPlaybackRate, 0.0}}));
}

// A second track on the same module adds no handlers. The reload resets the player, removes every
// command target and the interruption observer of the old module, held here so that only
// invalidation can have removed them; the next track on the new module installs one set again, and
// play and an interruption each send one event.
TEST_F(TrackPlayerTest, AReloadLeavesExactlyOneSetOfHandlersOnTheLiveModule) {
  call("updateOptions", Value{{"capabilities", kAllCapabilities}});
  call("setNowPlaying", Value{{"title", "Before"}});
  call("setNowPlaying", Value{{"title", "Again"}});  // installs once per module
  auto& notifications = foundation::NSNotificationCenter::defaultCenter();
  size_t observersBefore = notifications.observerCount(avfoundation::AVAudioSessionInterruptionNotification);
  for (auto& command : commands.allCommands()) EXPECT_EQ(command->targetCount(), 1u) << command->name();
  // Held, so that only the invalidation can have removed its handlers.
  std::shared_ptr<RNTrackPlayer> old = module();

  testing::internal::CaptureStdout();
  harness->bridge->reload();
  runUntilIdle();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Resetting player.\n");
  EXPECT_TRUE(info().is_null());
  for (auto& command : commands.allCommands()) EXPECT_EQ(command->targetCount(), 0u) << command->name();
  EXPECT_EQ(notifications.observerCount(avfoundation::AVAudioSessionInterruptionNotification), observersBefore - 1);
  EXPECT_EQ(commands.sendCommand("play"), std::nullopt);

  // The reloaded bridge needs its listener again before remote-play can be seen.
  harness->listen(kModule, "remote-play");
  call("setNowPlaying", Value{{"title", "After"}});
  EXPECT_NE(module(), old);
  for (auto& command : commands.allCommands()) EXPECT_EQ(command->targetCount(), 1u) << command->name();
  EXPECT_EQ(notifications.observerCount(avfoundation::AVAudioSessionInterruptionNotification), observersBefore);
  size_t playsBefore = bodiesOf("remote-play").size();
  commands.sendCommand("play");
  avfoundation::AVAudioSession::sharedInstance().beginInterruption();
  runUntilIdle();
  EXPECT_EQ(bodiesOf("remote-play").size(), playsBefore + 1);
  // The only interruption in this test comes after the reload, so a single remote-duck is from the
  // new module.
  EXPECT_EQ(bodiesOf("remote-duck").size(), 1u);
}

}  // namespace

namespace {

// A cover of 4000 × 3000 pixels (a JPEG of a few hundred kilobytes, made by ffmpeg).
std::string largeCoverPath() { return std::string(QUORVI_STREAM_FIXTURES) + "/artwork-4000x3000.jpg"; }

// Null when nothing is published, the artwork key is absent or its value is not an artwork; the
// checks below read the pixel size of the image this returns.
std::shared_ptr<uikit::UIImage> publishedArtworkImage() {
  auto published = MPNowPlayingInfoCenter::defaultCenter().nowPlayingInfo();
  if (!published) return nullptr;
  auto it = published->find(mediaplayer::MPMediaItemPropertyArtwork);
  if (it == published->end()) return nullptr;
  auto* artwork = std::get_if<std::shared_ptr<mediaplayer::MPMediaItemArtwork>>(&it->second);
  return artwork && *artwork ? (*artwork)->imageWithSize({100, 100}) : nullptr;
}

// One 4000 × 3000 cover, from the server, from a path and from a file address; each load must
// publish a picture whose longer side equals the cap and whose height is three quarters of it,
// computed in integers.
TEST_F(TrackPlayerNetworkTest, ALargeCoverIsPublishedDecodedToABoundedSizeFromTheServerOrAFile) {
  auto bytes = foundation::NSFileManager::contentsAtPath(largeCoverPath());
  ASSERT_TRUE(bytes);
  server.serve("/large.jpg", std::string(bytes->begin(), bytes->end()), "image/jpeg");
  const double side = static_cast<double>(RNTrackPlayer::kArtworkMaxPixelSide);
  for (const std::string& text : {server.url("/large.jpg"), largeCoverPath(), "file://" + largeCoverPath()}) {
    SCOPED_TRACE(text);
    // The reset clears the earlier text's published artwork, so each text's check sees only its
    // own image.
    call("reset");
    call("setNowPlaying", Value{{"title", text}, {"artwork", text}});
    auto image = publishedArtworkImage();
    ASSERT_TRUE(image && image->CGImage());
    // The longer side at the cap, the shape kept; the bounds are the decoded size.
    EXPECT_EQ(image->CGImage()->width(), RNTrackPlayer::kArtworkMaxPixelSide);
    EXPECT_EQ(image->CGImage()->height(), RNTrackPlayer::kArtworkMaxPixelSide * 3 / 4);
    EXPECT_EQ(infoEntry(mediaplayer::MPMediaItemPropertyArtwork), size(side, side * 3 / 4));
  }
}

}  // namespace
