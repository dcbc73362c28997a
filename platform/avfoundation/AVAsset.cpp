#include "platform/avfoundation/AVAsset.h"

#include <taglib/aifffile.h>
#include <taglib/flacfile.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tfilestream.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>

#include <filesystem>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/NSLog.h"

namespace avfoundation {
namespace {

foundation::NSError notDecodable() {
  return foundation::NSError::make(AVFoundationErrorDomain, AVErrorFileFormatNotRecognized,
                                   "The media could not be decoded.");
}

// Picks the decoder from the first bytes, so fetched media needs no file name.
std::unique_ptr<TagLib::File> openByContent(TagLib::IOStream* stream) {
  stream->seek(0);
  TagLib::ByteVector head = stream->readBlock(12);
  stream->seek(0);
  if (head.size() < 4) return nullptr;
  auto props = TagLib::AudioProperties::Average;
  std::unique_ptr<TagLib::File> file;
  if (head.startsWith("RIFF") && head.size() >= 12 && head.mid(8, 4) == "WAVE") {
    file = std::make_unique<TagLib::RIFF::WAV::File>(stream, true, props);
  } else if (head.startsWith("FORM") && head.size() >= 12 && (head.mid(8, 4) == "AIFF" || head.mid(8, 4) == "AIFC")) {
    file = std::make_unique<TagLib::RIFF::AIFF::File>(stream, true, props);
  } else if (head.startsWith("fLaC")) {
    file = std::make_unique<TagLib::FLAC::File>(stream, TagLib::ID3v2::FrameFactory::instance(), true, props);
  } else if (head.startsWith("OggS")) {
    file = std::make_unique<TagLib::Ogg::Vorbis::File>(stream, true, props);
    if (!file->isValid()) {
      stream->seek(0);
      file = std::make_unique<TagLib::Ogg::Opus::File>(stream, true, props);
    }
  } else if (head.size() >= 8 && head.mid(4, 4) == "ftyp") {
    file = std::make_unique<TagLib::MP4::File>(stream, true, props);
  } else if (head.startsWith("ID3") || (static_cast<unsigned char>(head[0]) == 0xFF &&
                                        (static_cast<unsigned char>(head[1]) & 0xE0) == 0xE0)) {
    file = std::make_unique<TagLib::MPEG::File>(stream, TagLib::ID3v2::FrameFactory::instance(), true, props);
  }
  return file;
}

AVAssetProbe probeStream(TagLib::IOStream* stream) {
  AVAssetProbe probe;
  auto file = openByContent(stream);
  TagLib::AudioProperties* properties = file && file->isValid() ? file->audioProperties() : nullptr;
  if (!properties || properties->sampleRate() <= 0) {
    probe.error = notDecodable();
    return probe;
  }
  // PCM files give an exact duration in sample frames.
  if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::Properties*>(properties); wav && wav->sampleFrames() > 0)
    probe.duration = CMTimeMake(static_cast<CMTimeValue>(wav->sampleFrames()), wav->sampleRate());
  else
    probe.duration = CMTimeMake(properties->lengthInMilliseconds(), 1000);
  probe.tracks.push_back(std::make_shared<AVAssetTrack>(AVMediaTypeAudio, coregraphics::CGSize{0, 0}));
  return probe;
}

std::mutex gFetcherMutex;
AVURLAsset::Fetcher& customFetcher() {
  static AVURLAsset::Fetcher fetcher;
  return fetcher;
}

}  // namespace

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

AVAssetProbe AVAssetProbe::probeFile(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    AVAssetProbe probe;
    probe.error = foundation::NSError::make(foundation::NSURLErrorDomain, -1100, "The file does not exist.");
    return probe;
  }
  TagLib::FileStream stream(path.c_str(), true);
  if (!stream.isOpen()) {
    AVAssetProbe probe;
    probe.error = foundation::NSError::make(foundation::NSCocoaErrorDomain, 257, "The file could not be read.");
    return probe;
  }
  return probeStream(&stream);
}

AVAssetProbe AVAssetProbe::probeBytes(const std::string& bytes) {
  TagLib::ByteVector data(bytes.data(), static_cast<unsigned int>(bytes.size()));
  TagLib::ByteVectorStream stream(data);
  return probeStream(&stream);
}

std::shared_ptr<AVURLAsset> AVURLAsset::URLAssetWithURLOptions(const foundation::NSURL& url, foundation::Value options) {
  return std::make_shared<AVURLAsset>(url, options.is_object() ? std::move(options) : foundation::Value::object());
}

std::vector<std::pair<std::string, std::string>> AVURLAsset::HTTPHeaderFields() const {
  std::vector<std::pair<std::string, std::string>> fields;
  auto it = options_.find(AVURLAssetHTTPHeaderFieldsKey);
  if (it == options_.end() || !it->is_object()) return fields;
  for (auto& [name, value] : it->items())
    if (value.is_string()) fields.emplace_back(name, value.get<std::string>());
  return fields;
}

void AVURLAsset::setFetcher(Fetcher fetcher) {
  std::lock_guard<std::mutex> lock(gFetcherMutex);
  customFetcher() = std::move(fetcher);
}

void AVURLAsset::loadValuesAsynchronously(std::function<void()> completion) {
  bool start = false;
  {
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
    auto self = shared_from_this();
    dispatch::Queue::global()->async([self] { self->load(); });
  }
}

void AVURLAsset::load() {
  const std::string& scheme = url_.scheme();
  if (url_.isFileURL()) {
    finish(AVAssetProbe::probeFile(url_.path()));
    return;
  }
  if (scheme != "http" && scheme != "https") {
    AVAssetProbe probe;
    probe.error = foundation::NSError::make(foundation::NSURLErrorDomain, -1002, "The URL is not supported.");
    finish(std::move(probe));
    return;
  }
  Fetcher fetcher;
  {
    std::lock_guard<std::mutex> lock(gFetcherMutex);
    fetcher = customFetcher();
  }
  if (!fetcher) fetcher = defaultFetcher();
  auto self = shared_from_this();
  fetcher(url_, HTTPHeaderFields(), [self](FetchResult result) {
    AVAssetProbe probe;
    if (result.error) {
      probe.error = result.error;
    } else if (result.statusCode < 200 || result.statusCode >= 300) {
      probe.error = foundation::NSError::make(AVFoundationErrorDomain, AVErrorServerIncorrectlyConfigured,
                                              "The server answered with HTTP status " +
                                                  std::to_string(result.statusCode) + ".");
      probe.error->userInfo["statusCode"] = result.statusCode;
    } else {
      probe = AVAssetProbe::probeBytes(result.body);
    }
    self->finish(std::move(probe));
  });
}

void AVURLAsset::finish(AVAssetProbe probe) {
  std::vector<std::function<void()>> waiting;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (probe.error) {
      status_ = AVKeyValueStatus::Failed;
      error_ = probe.error;
    } else {
      status_ = AVKeyValueStatus::Loaded;
      duration_ = probe.duration.value_or(kCMTimeIndefinite);
      tracks_ = std::move(probe.tracks);
    }
    waiting.swap(waiting_);
  }
  for (auto& completion : waiting) completion();
}

}  // namespace avfoundation
