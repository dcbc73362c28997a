/*
 * Loads assets and keeps their state. AVAsset guards duration, tracks, status and error with one
 * mutex. For an AVURLAsset, loadValuesAsynchronously starts load() once on the global queue.
 * load() probes a file URL at once; for http or https it starts an AVURLAssetDownload whose change
 * callback runs downloadChanged, which steps an AVMediaProber through the arriving bytes. finish
 * settles the status and runs the queued completions. The byte-to-time mapping stored there then
 * lets loadedState, loadFromTime and setPlaybackTime translate between media time and the
 * download's byte offsets. Listeners run after each download change until their owner expires.
 */
#include "platform/avfoundation/AVAsset.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "platform/avfoundation/AVMediaProbe.h"
#include "platform/avfoundation/AVURLAssetDownload.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/NSLog.h"

namespace avfoundation {

// Only these two characteristics are recognised; any other one answers false, whatever the track's
// media type.
bool AVAssetTrack::hasMediaCharacteristic(const std::string& characteristic) const {
  if (characteristic == AVMediaCharacteristicVisual) return mediaType_ == AVMediaTypeVideo;
  if (characteristic == AVMediaCharacteristicAudible) return mediaType_ == AVMediaTypeAudio;
  return false;
}

CMTime AVAsset::duration() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return duration_;
}
std::vector<AVAssetTrackPtr> AVAsset::tracks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tracks_;
}
AVKeyValueStatus AVAsset::status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}
std::optional<foundation::NSError> AVAsset::error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}
// Clearing the error lets an asset that failed be set loaded again; setFailed, in turn, leaves the
// duration and tracks as they were.
void AVAsset::setLoaded(CMTime duration, std::vector<AVAssetTrackPtr> tracks) {
  std::lock_guard<std::mutex> lock(mutex_);
  duration_ = duration;
  tracks_ = std::move(tracks);
  status_ = AVKeyValueStatus::Loaded;
  error_.reset();
}
void AVAsset::setFailed(foundation::NSError error) {
  std::lock_guard<std::mutex> lock(mutex_);
  status_ = AVKeyValueStatus::Failed;
  error_ = std::move(error);
}

AVAssetProbe AVAssetProbe::probeFile(const std::string& path) { return AVMediaProber::probeFile(path); }

std::shared_ptr<AVURLAsset> AVURLAsset::URLAssetWithURLOptions(const foundation::NSURL& url, foundation::Value options) {
  // A non-object options value is replaced by an empty object, so HTTPHeaderFields can always look
  // the key up.
  return std::make_shared<AVURLAsset>(url, options.is_object() ? std::move(options) : foundation::Value::object());
}

std::vector<std::pair<std::string, std::string>> AVURLAsset::HTTPHeaderFields() const {
  std::vector<std::pair<std::string, std::string>> fields;
  auto it = options_.find(AVURLAssetHTTPHeaderFieldsKey);
  // A missing key or a non-object value yields no fields, and non-string values are dropped one by
  // one.
  if (it == options_.end() || !it->is_object()) return fields;
  for (auto& [name, value] : it->items())
    if (value.is_string()) fields.emplace_back(name, value.get<std::string>());
  return fields;
}

void AVURLAsset::loadValuesAsynchronously(std::function<void()> completion) {
  bool start = false;
  {
    // The settled check and the push onto waiting_ happen under one lock. finish swaps waiting_
    // out under the same lock, so a completion is either queued before the swap or sees the
    // settled status and dispatches itself; none is lost.
    std::lock_guard<std::mutex> lock(mutex_);
    if (status_ == AVKeyValueStatus::Loaded || status_ == AVKeyValueStatus::Failed) {
      // Already settled: answer on the global queue like a fresh load.
      if (completion) dispatch::Queue::global()->async(std::move(completion));
      return;
    }
    if (completion) waiting_.push_back(std::move(completion));
    if (!started_) {
      started_ = true;
      status_ = AVKeyValueStatus::Loading;
      start = true;
    }
  }
  if (start) {
    // shared_from_this keeps the asset alive until load runs, so the asset must be owned by a
    // shared_ptr, as URLAssetWithURLOptions makes it.
    auto self = shared_from_this();
    dispatch::Queue::global()->async([self] { self->load(); });
  }
}

AVURLAsset::~AVURLAsset() {
  // Callbacks given to the download hold the asset only weakly, so after this they find nothing to
  // call.
  if (download_) download_->cancel();
}

bool AVURLAsset::isRemote() const { return url_.scheme() == "http" || url_.scheme() == "https"; }

void AVURLAsset::load() {
  // A file URL is probed synchronously on the global queue; any scheme other than http or https
  // fails at once with NSURLErrorDomain -1002.
  if (url_.isFileURL()) {
    finish(AVAssetProbe::probeFile(url_.path()));
    return;
  }
  if (!isRemote()) {
    AVAssetProbe probe;
    probe.error = foundation::NSError::make(foundation::NSURLErrorDomain, -1002, "The URL is not supported.");
    finish(std::move(probe));
    return;
  }
  // The prober exists before the download starts, so downloadChanged's guard on prober_ passes
  // once bytes arrive.
  prober_ = std::make_shared<AVMediaProber>();
  std::weak_ptr<AVURLAsset> weak = weak_from_this();
  // Capturing weakly keeps the download, which the asset owns, from keeping the asset alive.
  auto download = std::make_shared<AVURLAssetDownload>(url_, HTTPHeaderFields(), [weak] {
    if (auto self = weak.lock()) self->downloadChanged();
  });
  {
    std::lock_guard<std::mutex> lock(mutex_);
    download_ = download;
  }
  download->start();
}

namespace {
// The reader holds the download weakly and returns an empty string once it is gone.
AVMediaBytes bytesOf(const std::shared_ptr<AVURLAssetDownload>& download, const AVURLAssetDownload::State& state) {
  AVMediaBytes bytes;
  std::weak_ptr<AVURLAssetDownload> weak = download;
  bytes.read = [weak](std::int64_t offset, std::size_t count) {
    auto download = weak.lock();
    return download ? download->read(offset, count) : std::string();
  };
  bytes.start = state.rangeStart;
  bytes.end = state.rangeEnd;
  bytes.totalLength = state.totalLength;
  bytes.complete = state.complete;
  bytes.acceptsRanges = state.acceptsRanges;
  return bytes;
}
}  // namespace

bool AVURLAsset::isDurationEstimated() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return durationEstimated_;
}

// On the download's queue.
void AVURLAsset::downloadChanged() {
  // The shared members are copied under the lock, and the prober, the download and finish are then
  // called without mutex_ held.
  std::shared_ptr<AVURLAssetDownload> download;
  AVKeyValueStatus status;
  bool estimated;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    download = download_;
    status = status_;
    estimated = durationEstimated_;
  }
  if (!download || !prober_) return;
  auto state = download->state();
  // While loading, a download error fails the asset, and nothing is probed before the server has
  // responded.
  if (status == AVKeyValueStatus::Loading) {
    if (state.error) {
      AVAssetProbe probe;
      probe.error = state.error;
      finish(std::move(probe));
      return;
    }
    if (!state.responded) return;
    AVMediaProbeStep step = prober_->advance(bytesOf(download, state));
    // Wait needs more of the stream. Skip restarts the transfer further on. Fetch asks for a
    // separate range, whose bytes go to the prober and re-enter this method. NotMedia finishes
    // with the prober's result and returns. Ready finishes too, but breaks instead, so only Ready
    // reaches the listener call below.
    switch (step.kind) {
      case AVMediaProbeStep::Kind::Wait:
        return;
      case AVMediaProbeStep::Kind::Skip:
        download->restartAt(step.offset);
        return;
      case AVMediaProbeStep::Kind::Fetch: {
        std::weak_ptr<AVURLAsset> weak = weak_from_this();
        download->fetch(step.offset, step.length, [weak](std::optional<std::string> bytes) {
          auto self = weak.lock();
          if (!self || !self->prober_) return;
          self->prober_->supply(std::move(bytes));
          self->downloadChanged();
        });
        return;
      }
      case AVMediaProbeStep::Kind::NotMedia:
        finish(prober_->result());
        return;
      case AVMediaProbeStep::Kind::Ready:
        finish(prober_->result());
        break;
    }
  } else if (status == AVKeyValueStatus::Loaded && estimated && state.complete) {
    // The whole body is in: what was estimated is now counted.
    AVAssetProbe exact;
    // If refine fails, the estimate stays, and this branch runs again on every later change while
    // the body is complete.
    if (prober_->refine(bytesOf(download, state), exact)) {
      std::lock_guard<std::mutex> lock(mutex_);
      // A refine that yields no duration leaves it indefinite.
      duration_ = exact.duration.value_or(kCMTimeIndefinite);
      dataOffset_ = exact.dataOffset;
      bytesPerSecond_ = exact.bytesPerSecond;
      durationEstimated_ = false;
    }
  }
  // Listeners of expired owners are pruned. The rest are copied under the lock and called after
  // it, so a listener may call back into the asset, such as loadedState, without deadlocking.
  std::vector<std::function<void()>> listeners;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(listeners_, [](auto& entry) { return entry.first.expired(); });
    for (auto& entry : listeners_) listeners.push_back(entry.second);
  }
  for (auto& listener : listeners) listener();
}

void AVURLAsset::addLoadingListener(std::weak_ptr<void> owner, std::function<void()> listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  listeners_.emplace_back(std::move(owner), std::move(listener));
}

// Runs with mutex_ held (from loadedState). With a sample rate it counts whole frames. For
// example, dataOffset 44, blockAlign 4 and 44100 Hz turn byte 176444 into 176400 media bytes,
// 44100 frames, 1 s. Otherwise it uses bytesPerSecond at a millisecond timescale, and with neither
// the whole duration is taken.
CMTime AVURLAsset::timeForByte(std::int64_t byte) const {
  std::int64_t media = std::max<std::int64_t>(0, byte - dataOffset_);
  CMTime time;
  if (sampleRate_ > 0)
    time = CMTimeMake(media / blockAlign_, static_cast<CMTimeScale>(sampleRate_));
  else if (bytesPerSecond_ > 0)
    time = CMTimeMakeWithSeconds(static_cast<double>(media) / bytesPerSecond_, 1000);
  else
    time = duration_.isNumeric() ? duration_ : kCMTimePositiveInfinity;  // no way to tell: all of it
  // Only an exact duration caps the result, so an estimate never cuts the arrived range short.
  if (duration_.isNumeric() && !durationEstimated_ && time > duration_) time = duration_;
  return time;
}

// This is the inverse of timeForByte, truncated to whole frames: 1.5 s at 44100 Hz with blockAlign
// 4 and dataOffset 44 gives 66150 frames, so byte 264644. Negative times clamp to zero. An
// infinite time, or no known rate at all, maps to the first media byte.
std::int64_t AVURLAsset::byteForTime(CMTime time) const {
  double seconds = std::max(0.0, CMTimeGetSeconds(time));
  if (!std::isfinite(seconds)) return dataOffset_;
  if (sampleRate_ > 0)
    return dataOffset_ + static_cast<std::int64_t>(seconds * static_cast<double>(sampleRate_)) * blockAlign_;
  return dataOffset_ + static_cast<std::int64_t>(seconds * bytesPerSecond_);
}

std::optional<AVURLAssetLoadedState> AVURLAsset::loadedState() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!download_ || status_ != AVKeyValueStatus::Loaded) return std::nullopt;
  auto state = download_->state();
  AVURLAssetLoadedState loaded;
  loaded.complete = state.complete;
  loaded.heldAhead = state.heldAhead;
  loaded.error = state.error;
  // A span that starts at or before the first media byte starts at time zero, so header bytes
  // never shift the start.
  CMTime start = state.rangeStart <= dataOffset_ ? kCMTimeZero : timeForByte(state.rangeStart);
  // A complete body with an exact duration ends there. Otherwise the end is the time of rangeEnd,
  // which may be non-numeric when no rate is known; the range then keeps that end as its length.
  CMTime end = state.complete && duration_.isNumeric() && !durationEstimated_ ? duration_ : timeForByte(state.rangeEnd);
  if (end < start) end = start;
  loaded.range = CMTimeRangeMake(start, end.isNumeric() ? CMTimeSubtract(end, start) : end);
  return loaded;
}

void AVURLAsset::loadFromTime(CMTime time) {
  std::shared_ptr<AVURLAssetDownload> download;
  std::int64_t byte;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!download_ || status_ != AVKeyValueStatus::Loaded) return;
    download = download_;
    byte = byteForTime(time);
  }
  auto state = download->state();
  // There is nothing to do after an error or when the whole body from byte 0 is cached. A byte
  // inside [rangeStart, rangeEnd] is served by the running transfer, and one past a known total
  // length has nothing to fetch.
  if (state.error || (state.complete && state.rangeStart == 0)) return;
  if (byte >= state.rangeStart && byte <= state.rangeEnd) return;  // here, or the next to arrive
  if (state.totalLength && byte >= *state.totalLength) return;
  // Without ranges the download goes on and playback waits until it gets there.
  download->restartAt(byte);
}

void AVURLAsset::setPlaybackTime(CMTime time) {
  std::shared_ptr<AVURLAssetDownload> download;
  std::int64_t byte;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!download_ || status_ != AVKeyValueStatus::Loaded) return;
    download = download_;
    byte = byteForTime(time);
  }
  // The download learns how far playback has got, which decides what of the cache it keeps.
  download->setPlaybackOffset(byte);
}

void AVURLAsset::cancelLoading() {
  std::shared_ptr<AVURLAssetDownload> download;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    download = download_;
  }
  // Only a copy is taken under the lock, so cancel runs unlocked, and status, tracks and mapping
  // stay as they were.
  if (download) download->cancel();
}

std::optional<AVURLAsset::CachedSpan> AVURLAsset::cachedSpan() const {
  std::shared_ptr<AVURLAssetDownload> download;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    download = download_;
  }
  if (!download) return std::nullopt;
  auto state = download->state();
  return CachedSpan{state.rangeStart, state.rangeEnd, state.complete, state.fetching};
}

std::string AVURLAsset::cacheFilePath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // A cancelled download reports an empty path even though the asset still holds it.
  if (!download_ || download_->isCancelled()) return {};
  return download_->path();
}

void AVURLAsset::finish(AVAssetProbe probe) {
  std::vector<std::function<void()>> waiting;
  bool failed = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second call after the status has settled is ignored, so a late download event cannot
    // overwrite the result.
    if (status_ == AVKeyValueStatus::Loaded || status_ == AVKeyValueStatus::Failed) return;
    if (probe.error) {
      status_ = AVKeyValueStatus::Failed;
      error_ = probe.error;
      failed = true;
    } else {
      status_ = AVKeyValueStatus::Loaded;
      duration_ = probe.duration.value_or(kCMTimeIndefinite);
      tracks_ = std::move(probe.tracks);
      dataOffset_ = probe.dataOffset;
      // The floor of 1 keeps timeForByte's division by blockAlign_ defined when a probe reports 0.
      blockAlign_ = std::max<std::int64_t>(1, probe.blockAlign);
      sampleRate_ = probe.sampleRate;
      bytesPerSecond_ = probe.bytesPerSecond;
      durationEstimated_ = probe.durationEstimated;
    }
    waiting.swap(waiting_);
  }
  // A failed asset keeps nothing of its body.
  if (failed) cancelLoading();
  // Completions run on whichever thread called finish, the global queue or the download's queue,
  // with the lock released.
  for (auto& completion : waiting) completion();
}

}  // namespace avfoundation
