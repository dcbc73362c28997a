#pragma once
// Tracks as real encoders write them (media/fixtures/streams), played from a file or
// from the loopback server, whose answers the test feeds piece by piece.
#include <cmath>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "media/tests/PlaybackFixture.h"
#include "platform/testing/LoopbackServer.h"

namespace media_testing {

inline std::string streamFixturePath(const std::string& name) { return std::string(QUORVI_STREAM_FIXTURES) + "/" + name; }

inline std::string readStreamFixture(const std::string& name) {
  std::ifstream in(streamFixturePath(name), std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The decoded length of each fixture, from its manifest.
inline std::map<std::string, double> streamManifest() {
  std::map<std::string, double> lengths;
  std::ifstream in(streamFixturePath("manifest.txt"));
  std::string name;
  double seconds;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    if (fields >> name >> seconds) lengths[name] = seconds;
  }
  return lengths;
}

// The requests of one path, each with a feed of its own that the test fills.
struct StreamFeeds {
  struct Entry {
    std::shared_ptr<quorvi_testing::LoopbackFeed> feed;
    size_t from = 0;     // the first body byte it carries
    size_t to = 0;       // one past its last
    bool bounded = false;  // a Range request with an end (a fetch apart from the transfer)
    size_t written = 0;  // how much of it the test has written
  };
  std::mutex mutex;
  std::deque<Entry> entries;  // entries stay in place as requests come
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return entries.size();
  }
};

class EncodedStreamFixture : public PlaybackFixture {
 protected:
  EncodedStreamFixture() { avfoundation::AVPlayerItem::setLoadsAutomatically(true); }

  // Serves `body` on `path` from feeds. With `ranges`, "Range: bytes=A-" and "bytes=A-B"
  // are answered 206; without, the header is ignored and every answer is the whole body.
  std::shared_ptr<StreamFeeds> serveFed(const std::string& path, const std::string& body, bool ranges) {
    auto feeds = std::make_shared<StreamFeeds>();
    server.handle(path, [=](const quorvi_testing::RecordedRequest& request) {
      quorvi_testing::LoopbackResponse response;
      StreamFeeds::Entry entry;
      entry.to = body.size();
      auto range = request.header("Range");
      if (ranges) {
        response.headers.emplace_back("Accept-Ranges", "bytes");
        if (range && range->rfind("bytes=", 0) == 0) {
          std::string bounds = range->substr(6);
          size_t dash = bounds.find('-');
          entry.from = std::stoull(bounds.substr(0, dash));
          if (dash + 1 < bounds.size()) {
            entry.to = std::min(body.size(), static_cast<size_t>(std::stoull(bounds.substr(dash + 1))) + 1);
            entry.bounded = true;
          }
        }
      }
      response.feed = std::make_shared<quorvi_testing::LoopbackFeed>();
      response.feedLength = entry.to - entry.from;
      if (entry.from > 0 || entry.bounded) {
        response.status = 206;
        response.headers.emplace_back("Content-Range", "bytes " + std::to_string(entry.from) + "-" +
                                                           std::to_string(entry.to - 1) + "/" +
                                                           std::to_string(body.size()));
      }
      entry.feed = response.feed;
      std::lock_guard<std::mutex> lock(feeds->mutex);
      feeds->entries.push_back(entry);
      return response;
    });
    return feeds;
  }

  std::shared_ptr<avfoundation::AVURLAsset> asset(const std::string& id) {
    auto current = item(id);
    return current ? std::dynamic_pointer_cast<avfoundation::AVURLAsset>(current->asset()) : nullptr;
  }
  bool settled(const std::string& id) {
    auto current = item(id);
    return current && current->status() != avfoundation::AVPlayerItemStatus::Unknown;
  }

  bool fetching(const std::string& id) {
    auto a = asset(id);
    auto span = a ? a->cachedSpan() : std::nullopt;
    return span && span->fetching;
  }

  // One step of the server: every fetch is answered whole, and the newest transfer
  // gets up to `chunk` more bytes. Waits until the player has them, settles, or asks
  // anew; while a fetch is under way, until it is over. False when there was
  // nothing left to send.
  bool feedStep(const std::string& id, StreamFeeds& feeds, const std::string& body, size_t chunk) {
    size_t requests = feeds.count();
    StreamFeeds::Entry* transfer = nullptr;
    {
      std::lock_guard<std::mutex> lock(feeds.mutex);
      for (auto& entry : feeds.entries) {
        if (entry.bounded && entry.written == 0) {
          entry.feed->write(body.substr(entry.from, entry.to - entry.from));
          entry.written = entry.to - entry.from;
        }
        if (!entry.bounded) transfer = &entry;
      }
    }
    if (fetching(id)) {
      runUntil([&] { return !fetching(id) || settled(id) || feeds.count() != requests; });
      return true;
    }
    if (!transfer || transfer->from + transfer->written >= transfer->to)
      return runUntil([&] { return settled(id) || feeds.count() != requests; }) && feeds.count() != requests;
    size_t from = transfer->from + transfer->written;
    size_t n = std::min(chunk, transfer->to - from);
    transfer->feed->write(body.substr(from, n));
    transfer->written += n;
    auto target = static_cast<std::int64_t>(from + n);
    // Until the player has them in this transfer's span (a transfer it dropped never does).
    runUntil([&] {
      auto a = asset(id);
      auto span = a ? a->cachedSpan() : std::nullopt;
      bool arrived = span && span->start <= static_cast<std::int64_t>(transfer->from) && span->end >= target;
      return arrived || settled(id) || fetching(id) || feeds.count() != requests;
    });
    return true;
  }

  // Feeds until the item is ready or failed; the body bytes sent to its transfers by then.
  size_t feedUntilSettled(const std::string& id, StreamFeeds& feeds, const std::string& body, size_t chunk) {
    while (!settled(id))
      if (!feedStep(id, feeds, body, chunk)) break;
    return transferred(feeds);
  }
  void feedToTheEnd(const std::string& id, StreamFeeds& feeds, const std::string& body, size_t chunk) {
    while (feedStep(id, feeds, body, chunk)) {
    }
    runUntil([&] {
      auto a = asset(id);
      auto span = a ? a->cachedSpan() : std::nullopt;
      return span && span->complete;
    });
  }
  static size_t transferred(StreamFeeds& feeds) {
    std::lock_guard<std::mutex> lock(feeds.mutex);
    size_t total = 0;
    for (auto& entry : feeds.entries)
      if (!entry.bounded) total += entry.written;
    return total;
  }

  double now(const std::string& id) { return avfoundation::CMTimeGetSeconds(item(id)->currentTime()); }
  double itemDuration(const std::string& id) { return avfoundation::CMTimeGetSeconds(item(id)->duration()); }

  quorvi_testing::LoopbackServer server;
};

}  // namespace media_testing
