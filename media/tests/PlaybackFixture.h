#pragma once
// Drives the "Playback" module as the bundle does, over scripted or real items.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "media/PlayerRegistry.h"
#include "platform/avfoundation/AVAudioSession.h"
#include "platform/avfoundation/AVPlayer.h"
#include "platform/testing/TestEnvironment.h"
#include "runtime/testing/RuntimeHarness.h"

namespace media_testing {

using foundation::Value;

class PlaybackFixture : public quorvi_testing::TestEnvironment {
 protected:
  PlaybackFixture() {
    avfoundation::AVAudioSession::sharedInstance().reset();
    avfoundation::AVPlayerItem::setLoadsAutomatically(false);
    harness = std::make_unique<runtime_testing::RuntimeHarness>(home.path());
    runUntilIdle();
    harness->listen("Playback", "playerEvent");
    runUntilIdle();
  }
  ~PlaybackFixture() override {
    // Tear every player down, so that running fades let go of theirs.
    for (auto& p : media::players().allPlayers()) p->dispose();
    runUntilIdle();
    media::players().removeAllPlayers();
    harness->bridge->invalidate();
    runUntilSettled();
    harness.reset();
    avfoundation::AVPlayerItem::setLoadsAutomatically(true);
    avfoundation::AVAudioSession::sharedInstance().reset();
  }

  // Runs every queue, waiting for work on real threads (transfers) to post back.
  void runUntilSettled() {
    runUntilIdle();
    while (executor->hasExternalWork()) {
      executor->waitForExternalWork(std::chrono::seconds(10));
      runUntilIdle();
    }
  }

  runtime::Settlement call(const std::string& method, Value args) {
    auto pending = harness->call("Playback", method, args);
    runUntilIdle();
    EXPECT_TRUE(pending->has_value()) << method;
    return pending->value_or(runtime::Settlement{});
  }

  void createPlayer(const std::string& id) { EXPECT_TRUE(call("createPlayer", Value::array({id})).fulfilled); }

  // A player with a scripted item in place (not ready yet).
  avfoundation::AVPlayerItemPtr loadScripted(const std::string& id, Value source = Value::object()) {
    if (!media::players().playerForId(id)) createPlayer(id);
    if (!source.contains("url")) source["url"] = "/media/" + id + ".wav";
    call("setSource", Value::array({id, source}));
    return item(id);
  }

  media::PlayerPtr player(const std::string& id) { return media::players().playerForId(id); }
  avfoundation::AVPlayerPtr avPlayer(const std::string& id) {
    auto p = player(id);
    return p ? p->player() : nullptr;
  }
  avfoundation::AVPlayerItemPtr item(const std::string& id) {
    auto p = avPlayer(id);
    return p ? p->currentItem() : nullptr;
  }

  // The bodies of every "playerEvent" for one player, in order.
  // Runs what is due first, so events sent so far have reached the bundle.
  std::vector<Value> events(const std::string& id) {
    runUntilIdle();
    std::vector<Value> out;
    for (auto& event : harness->eventsNamed("playerEvent"))
      if (event.body.value("playerId", "") == id) out.push_back(event.body);
    return out;
  }
  std::vector<std::string> eventTypes(const std::string& id) {
    std::vector<std::string> out;
    for (auto& body : events(id)) out.push_back(body["eventType"].get<std::string>());
    return out;
  }
  std::vector<Value> eventsOfType(const std::string& id, const std::string& type) {
    std::vector<Value> out;
    for (auto& body : events(id))
      if (body["eventType"] == type) out.push_back(body);
    return out;
  }
  size_t eventCount(const std::string& id) { return events(id).size(); }

  std::unique_ptr<runtime_testing::RuntimeHarness> harness;
};

}  // namespace media_testing
