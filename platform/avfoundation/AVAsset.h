#pragma once
// Assets: media at a URL, its duration and tracks. An AVURLAsset loads for real:
// a file is opened and probed with TagLib; an http or https URL is streamed into
// the caches with exactly the asset's header fields and probed from its first bytes.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/avfoundation/CMTime.h"
#include "platform/coregraphics/CGGeometry.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSURL.h"
#include "platform/foundation/Value.h"

namespace avfoundation {

inline constexpr const char* AVURLAssetHTTPHeaderFieldsKey = "AVURLAssetHTTPHeaderFieldsKey";
inline constexpr const char* AVFoundationErrorDomain = "AVFoundationErrorDomain";
inline constexpr long long AVErrorUnknown = -11800;
inline constexpr long long AVErrorFileFormatNotRecognized = -11828;
inline constexpr long long AVErrorServerIncorrectlyConfigured = -11850;

inline constexpr const char* AVMediaTypeAudio = "soun";
inline constexpr const char* AVMediaTypeVideo = "vide";
inline constexpr const char* AVMediaCharacteristicVisual = "AVMediaCharacteristicVisual";
inline constexpr const char* AVMediaCharacteristicAudible = "AVMediaCharacteristicAudible";

class AVAssetTrack {
 public:
  AVAssetTrack(std::string mediaType, coregraphics::CGSize naturalSize)
      : mediaType_(std::move(mediaType)), naturalSize_(naturalSize) {}
  const std::string& mediaType() const { return mediaType_; }
  coregraphics::CGSize naturalSize() const { return naturalSize_; }
  bool hasMediaCharacteristic(const std::string& characteristic) const;

 private:
  std::string mediaType_;
  coregraphics::CGSize naturalSize_;
};

using AVAssetTrackPtr = std::shared_ptr<AVAssetTrack>;

enum class AVKeyValueStatus { Unknown = 0, Loading = 1, Loaded = 2, Failed = 3 };

class AVAsset {
 public:
  virtual ~AVAsset() = default;
  // Indefinite until the asset has loaded.
  CMTime duration() const;
  std::vector<AVAssetTrackPtr> tracks() const;
  AVKeyValueStatus status() const;
  std::optional<foundation::NSError> error() const;

  // Used by the loader and by tests that script an item without media.
  void setLoaded(CMTime duration, std::vector<AVAssetTrackPtr> tracks);
  void setFailed(foundation::NSError error);

 protected:
  mutable std::mutex mutex_;
  CMTime duration_ = kCMTimeIndefinite;
  std::vector<AVAssetTrackPtr> tracks_;
  AVKeyValueStatus status_ = AVKeyValueStatus::Unknown;
  std::optional<foundation::NSError> error_;
};

using AVAssetPtr = std::shared_ptr<AVAsset>;

struct AVAssetProbe;
class AVMediaProber;
class AVMetadataItem;
class AVURLAssetDownload;

// What of a remote asset's media has arrived: the media time range of the bytes
// in its cache file, whether the body is complete, and its failure, if any.
struct AVURLAssetLoadedState {
  CMTimeRange range;
  bool complete = false;
  // A body without a length whose transfer waits for the player to come closer.
  bool heldAhead = false;
  std::optional<foundation::NSError> error;
};

class AVURLAsset : public AVAsset, public std::enable_shared_from_this<AVURLAsset> {
 public:
  // `options` may hold AVURLAssetHTTPHeaderFieldsKey: an object of string values.
  static std::shared_ptr<AVURLAsset> URLAssetWithURLOptions(const foundation::NSURL& url,
                                                            foundation::Value options = foundation::Value::object());
  AVURLAsset(foundation::NSURL url, foundation::Value options) : url_(std::move(url)), options_(std::move(options)) {}
  ~AVURLAsset() override;

  const foundation::NSURL& URL() const { return url_; }
  const foundation::Value& options() const { return options_; }
  // The header fields that every request of the asset carries (string values only).
  std::vector<std::pair<std::string, std::string>> HTTPHeaderFields() const;

  // Loads once, on the global queue; `completion` runs there when the status is
  // loaded or failed. A remote asset streams its body into the caches and counts
  // as loaded as soon as its container's headers tell what it is (tags and covers
  // are skipped by their sizes, an index at the end is fetched apart); its download goes on.
  // Later calls only wait for the same result.
  void loadValuesAsynchronously(std::function<void()> completion);

  bool isRemote() const;
  // The duration is an estimate from the first of the body (a VBR MP3 without a header
  // frame, an Ogg body whose end has not been seen); exact once the whole body is in.
  bool isDurationEstimated() const;
  // A remote asset's arrived media; none for a file (all of it is there) or before it loaded.
  std::optional<AVURLAssetLoadedState> loadedState() const;
  // `listener` runs (on the download's queue) after each change of the loaded state,
  // until `owner` is gone.
  void addLoadingListener(std::weak_ptr<void> owner, std::function<void()> listener);
  // Playback wants the media from `time`: beyond what has arrived, the download
  // restarts there when the server takes ranges; otherwise it goes on towards it.
  void loadFromTime(CMTime time);
  // Playback is at `time`: what it has not passed stays in the cache.
  void setPlaybackTime(CMTime time);
  // Stops the download and deletes its cache file; the asset keeps what it learnt.
  void cancelLoading();
  // The bytes of a remote asset's body in its cache file, [first, end), and whether the
  // body is complete; none for a file. For tests and benchmarks.
  struct CachedSpan {
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool complete = false;
    bool fetching = false;  // a fetch apart from the transfer is under way
  };
  std::optional<CachedSpan> cachedSpan() const;
  // The cache file of a remote asset ("" once cancelled or for a file).
  std::string cacheFilePath() const;

  // Metadata, read synchronously from the file of a file URL on every call (AVMetadataItem.h);
  // other URLs have none.
  std::vector<std::string> availableMetadataFormats() const;
  std::vector<std::shared_ptr<const AVMetadataItem>> metadataForFormat(const std::string& format) const;

 private:
  void load();
  void downloadChanged();
  void finish(AVAssetProbe probe);
  CMTime timeForByte(std::int64_t byte) const;
  std::int64_t byteForTime(CMTime time) const;

  foundation::NSURL url_;
  foundation::Value options_;
  std::vector<std::function<void()>> waiting_;
  bool started_ = false;
  std::shared_ptr<AVURLAssetDownload> download_;
  // Used on the download's queue only.
  std::shared_ptr<AVMediaProber> prober_;
  bool durationEstimated_ = false;
  // How media time maps to body bytes, once probed.
  std::int64_t dataOffset_ = 0;
  std::int64_t blockAlign_ = 1;
  std::int64_t sampleRate_ = 0;  // exact frames when set
  double bytesPerSecond_ = 0;
  std::vector<std::pair<std::weak_ptr<void>, std::function<void()>>> listeners_;
};

using AVURLAssetPtr = std::shared_ptr<AVURLAsset>;

// The duration and tracks of audio bytes, or the reason they cannot be decoded.
struct AVAssetProbe {
  std::optional<CMTime> duration;
  std::vector<AVAssetTrackPtr> tracks;
  std::optional<foundation::NSError> error;
  // The duration is estimated (see AVURLAsset::isDurationEstimated).
  bool durationEstimated = false;

  // How the body's bytes map to media time: the first media byte and the bytes per second
  // (with exact sample frames when `sampleRate` is set).
  std::int64_t dataOffset = 0;
  std::int64_t blockAlign = 1;
  std::int64_t sampleRate = 0;
  double bytesPerSecond = 0;

  // A whole file: its container's headers, and for MPEG audio without a header frame its frames.
  static AVAssetProbe probeFile(const std::string& path);
};

}  // namespace avfoundation
