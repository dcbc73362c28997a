#pragma once
// Artwork of list items: fetched (http, https or files; certificates checked),
// decoded at the size the car draws it and rounded where the fetch ran, never on
// the main thread, at most four at a time across the process.
//
// Every list has a queue of its own. The list the car shows goes first, its rows in
// order; the other lists take turns; while another list waits, no list holds every
// worker. Nothing is fetched while no car is connected: requests wait. A request of
// a batch that was cancelled (its rows replaced) is answered with none, unfetched.
// Every request is answered once, with the picture or none.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/NSFileManager.h"
#include "platform/uikit/UIImage.h"

namespace media {

struct RNCPArtworkLimits {
  double connectTimeout = 5;  // seconds
  double totalTimeout = 10;   // seconds
  std::int64_t maxBytes = 10 * 1024 * 1024;
  // The picture's own pixels; only the reduced ones are ever held.
  std::size_t maxPixels = 4096 * 4096;
  static constexpr long kConcurrentFetches = 4;
  // Requests waiting across all lists: far beyond what a car's lists hold. Past it a
  // request is answered none at once, so a runaway caller cannot take all memory.
  static constexpr std::size_t kMaximumWaiting = 1u << 18;
};

class RNCPArtwork {
 public:
  using Image = std::shared_ptr<uikit::UIImage>;
  using Done = std::function<void(Image)>;

  // The requests of one call for one list (the list's template id; search results
  // have their own). Cancelling answers those not yet started with none.
  class Batch {
   public:
    explicit Batch(std::string list) : list_(std::move(list)) {}
    const std::string& list() const { return list_; }
    bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }

   private:
    friend class RNCPArtwork;
    std::string list_;
    std::atomic<bool> cancelled_{false};
  };
  using BatchPtr = std::shared_ptr<Batch>;

  struct Request {
    std::string url;
    // The side the car draws the picture at, in points, and the car's scale; the
    // picture is decoded to that many pixels (a side of 0 keeps its own size).
    double side = 0;
    double scale = 1;
    // Rounded with this corner radius, in points of the full-size picture: scaled
    // with the picture, so that the shape stays the same (0: not rounded).
    double cornerRadius = 0;
  };

  static void cancel(const BatchPtr& batch);
  // `done` is called once: on a worker thread with what came, or in the call with none
  // when the batch is cancelled or too much waits.
  static void fetch(const BatchPtr& batch, Request request, Done done);
  // As fetch; `apply` runs on the main queue, only with a picture and only while the
  // batch stands.
  static void fetchThenOnMain(const BatchPtr& batch, Request request, std::function<void(Image)> apply);

  // The list the car shows (its template id), which goes first; none for no list.
  static void setShownList(std::optional<std::string> list);
  // Workers run only while a car is connected.
  static void setCarConnected(bool connected);
  // Answers everything waiting with none and stops, as a new process starts.
  static void reset();
  static std::size_t waitingCount();
  static std::size_t runningCount();

  // What a worker makes of the bytes: decoded (reduced when a side is given) and rounded.
  static Image prepare(const foundation::NSData& data, const Request& request);
  // The image redrawn at its own size and scale, clipped to a rounded rectangle.
  static Image imageWithRoundedCornersSizeUsingImage(double cornerRadius, const Image& image);
  // The pixel size the image's header gives (PNG, JPEG, WebP, GIF); zero when unread.
  static std::pair<std::size_t, std::size_t> headerPixelSize(const foundation::NSData& data);
};

}  // namespace media
