/*
 * Gives each "Mediatags" test a runtime harness rooted in the test's home directory, a way to
 * write tagged audio files there, and helpers that call the module through the harness. Every
 * helper starts an asynchronous call and then runs the queues until idle. Only after that does it
 * read the settlement or the recorded callbacks. Teardown first clears the reader scripts and
 * invalidates the bridge, and only then drops the harness.
 */
#pragma once
// Audio files of the project's making in the device home, and "Mediatags" driven as the bundle does.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "media/fixtures/AudioFixture.h"
#include "platform/avfoundation/AVMetadataItem.h"
#include "platform/testing/TestEnvironment.h"
#include "runtime/testing/RuntimeHarness.h"

namespace media_testing {

using foundation::Value;

class MediatagsFixture : public quorvi_testing::TestEnvironment {
 protected:
  MediatagsFixture() {
    // The harness is rooted at the home path, so paths the module sees resolve in this test's
    // home; draining the queues lets module setup finish before any test body runs.
    harness = std::make_unique<runtime_testing::RuntimeHarness>(home.path());
    runUntilIdle();
  }
  ~MediatagsFixture() override {
    // The scripts live on the static reader, so they would stay in place for later tests unless
    // cleared here. The bridge is invalidated and the queues drained so that work it queued still
    // runs while the harness exists.
    avfoundation::AVMetadataReader::removeAllScripts();
    harness->bridge->invalidate();
    runUntilIdle();
    harness.reset();
  }

  std::string audioFile(const std::string& name, media_fixtures::AudioFormat format,
                        const media_fixtures::AudioTags& tags = {}) {
    std::string path = home.file(name);
    std::optional<foundation::NSError> error;
    // A failed write fails the test but still returns the path, so the test carries on and reports
    // later mismatches too.
    EXPECT_TRUE(media_fixtures::writeTaggedAudio(path, format, tags, &error))
        << (error ? error->localizedDescription() : "");
    return path;
  }

  runtime::Settlement call(const std::string& method, Value args) {
    auto pending = harness->call("Mediatags", method, args);
    runUntilIdle();
    EXPECT_TRUE(pending->has_value()) << method;
    // If the call never settled, the expectation above fails and a default Settlement, which is
    // not fulfilled, stands in as the result.
    return pending->value_or(runtime::Settlement{});
  }
  Value metaData(const std::string& path) {
    auto settlement = call("getMetaData", Value::array({path}));
    EXPECT_TRUE(settlement.fulfilled);
    return settlement.value;
  }
  // The arguments of every callback call.
  std::vector<Value> artwork(const std::string& path) {
    // Each recorded call is an object whose "args" member holds the arguments the callback
    // received.
    auto calls = harness->callWithCallbacks("Mediatags", "getArtwork", Value::array({path}));
    runUntilIdle();
    std::vector<Value> out;
    for (auto& c : *calls) out.push_back(c["args"]);
    return out;
  }

  std::unique_ptr<runtime_testing::RuntimeHarness> harness;
};

inline foundation::NSData bytesOf(const std::string& text) { return foundation::NSData(text.begin(), text.end()); }

// Characters outside the base64 alphabet, "=" padding and line breaks included, are skipped. Each
// symbol adds 6 bits, and a byte is emitted once 8 are pending. For "TWE=": T=19 and W=22 give
// value 1238 with 12 bits, which emits (1238>>4)&0xFF = 77 ('M') and leaves 4 bits. E=4 gives
// 79236, which emits (79236>>2)&0xFF = 0x61 ('a'), so the result is "Ma". Fewer than 8 leftover
// bits are dropped.
inline std::string base64Decode(const std::string& text) {
  std::string out;
  int bits = 0;
  unsigned value = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else continue;
    // Wraparound of the unsigned value only discards high bits that have already been emitted,
    // because at most 14 low bits are ever still needed.
    value = (value << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace media_testing
