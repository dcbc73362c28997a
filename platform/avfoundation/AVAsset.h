#pragma once
// Assets: media at a URL, its duration and tracks. An AVURLAsset loads for real:
// a file is opened and probed with TagLib; an http or https URL is fetched with
// exactly the asset's header fields and probed the same way.
#include <atomic>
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
class AVMetadataItem;

class AVURLAsset : public AVAsset, public std::enable_shared_from_this<AVURLAsset> {
 public:
  // `options` may hold AVURLAssetHTTPHeaderFieldsKey: an object of string values.
  static std::shared_ptr<AVURLAsset> URLAssetWithURLOptions(const foundation::NSURL& url,
                                                            foundation::Value options = foundation::Value::object());
  AVURLAsset(foundation::NSURL url, foundation::Value options) : url_(std::move(url)), options_(std::move(options)) {}

  const foundation::NSURL& URL() const { return url_; }
  const foundation::Value& options() const { return options_; }
  // The header fields that every request of the asset carries (string values only).
  std::vector<std::pair<std::string, std::string>> HTTPHeaderFields() const;

  // Loads once, on the global queue; `completion` runs there when the status is
  // loaded or failed. Later calls only wait for the same result.
  void loadValuesAsynchronously(std::function<void()> completion);

  // How an http or https URL is fetched: status, body, or a transport error.
  struct FetchResult {
    long statusCode = 0;
    std::string body;
    std::optional<foundation::NSError> error;
  };
  using FetchCompletion = std::function<void(FetchResult)>;
  using Fetcher = std::function<void(const foundation::NSURL& url,
                                     const std::vector<std::pair<std::string, std::string>>& headers,
                                     FetchCompletion completion)>;
  // Replaces the fetcher (a URL session by default); an empty one restores the default.
  static void setFetcher(Fetcher fetcher);

  // Metadata, read synchronously from the file of a file URL on every call (AVMetadataItem.h);
  // other URLs have none.
  std::vector<std::string> availableMetadataFormats() const;
  std::vector<std::shared_ptr<const AVMetadataItem>> metadataForFormat(const std::string& format) const;

 private:
  static Fetcher defaultFetcher();
  void load();
  void finish(AVAssetProbe probe);
  foundation::NSURL url_;
  foundation::Value options_;
  std::vector<std::function<void()>> waiting_;
  bool started_ = false;
};

using AVURLAssetPtr = std::shared_ptr<AVURLAsset>;

// The duration and tracks of audio bytes, or the reason they cannot be decoded.
struct AVAssetProbe {
  std::optional<CMTime> duration;
  std::vector<AVAssetTrackPtr> tracks;
  std::optional<foundation::NSError> error;

  static AVAssetProbe probeFile(const std::string& path);
  static AVAssetProbe probeBytes(const std::string& bytes);
};

}  // namespace avfoundation
