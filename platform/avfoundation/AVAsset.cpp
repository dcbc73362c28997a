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

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "platform/avfoundation/AVURLAssetDownload.h"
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

// What TagLib tells of a stream, and whether its length comes from a header
// (rather than from the size of the bytes at hand).
struct StreamFacts {
  AVAssetProbe probe;
  bool lengthFromHeader = false;
  int bitrateKbps = 0;
};

StreamFacts probeStreamFacts(TagLib::IOStream* stream) {
  StreamFacts facts;
  AVAssetProbe& probe = facts.probe;
  auto file = openByContent(stream);
  TagLib::AudioProperties* properties = file && file->isValid() ? file->audioProperties() : nullptr;
  if (!properties || properties->sampleRate() <= 0) {
    probe.error = notDecodable();
    return facts;
  }
  // PCM files give an exact duration in sample frames.
  if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::Properties*>(properties); wav && wav->sampleFrames() > 0)
    probe.duration = CMTimeMake(static_cast<CMTimeValue>(wav->sampleFrames()), wav->sampleRate());
  else
    probe.duration = CMTimeMake(properties->lengthInMilliseconds(), 1000);
  probe.tracks.push_back(std::make_shared<AVAssetTrack>(AVMediaTypeAudio, coregraphics::CGSize{0, 0}));
  facts.bitrateKbps = properties->bitrate();
  if (dynamic_cast<TagLib::FLAC::Properties*>(properties) || dynamic_cast<TagLib::MP4::Properties*>(properties))
    facts.lengthFromHeader = true;
  if (auto* mpeg = dynamic_cast<TagLib::MPEG::Properties*>(properties); mpeg && mpeg->xingHeader())
    facts.lengthFromHeader = true;
  return facts;
}

AVAssetProbe probeStream(TagLib::IOStream* stream) { return probeStreamFacts(stream).probe; }

std::uint32_t le32(const std::string& b, size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
std::uint32_t le16(const std::string& b, size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}

bool isWAV(const std::string& head) {
  return head.size() >= 12 && head.compare(0, 4, "RIFF") == 0 && head.compare(8, 4, "WAVE") == 0;
}

// A WAV body from its chunk headers alone: the format and where the samples start.
// A data size of 0 or 0xFFFFFFFF (a stream written before its end was known) is
// taken from the body's length, and without one the duration is indefinite.
AVAssetProbe probeWAVHead(const std::string& head, std::optional<std::int64_t> totalLength) {
  AVAssetProbe probe;
  probe.error = notDecodable();
  std::uint32_t sampleRate = 0, blockAlign = 0;
  bool haveFormat = false;
  size_t pos = 12;
  while (pos + 8 <= head.size()) {
    std::string id = head.substr(pos, 4);
    std::uint64_t size = le32(head, pos + 4);
    if (id == "fmt ") {
      if (size < 16 || pos + 8 + 16 > head.size()) return probe;
      std::uint32_t channels = le16(head, pos + 10);
      sampleRate = le32(head, pos + 12);
      blockAlign = le16(head, pos + 20);
      if (channels == 0 || sampleRate == 0 || sampleRate > 0x7FFFFFFF || blockAlign == 0) return probe;
      haveFormat = true;
    } else if (id == "data") {
      if (!haveFormat) return probe;
      std::int64_t offset = static_cast<std::int64_t>(pos + 8);
      std::optional<std::int64_t> bytes;
      if (size != 0 && size != 0xFFFFFFFFu) bytes = static_cast<std::int64_t>(size);
      if (totalLength && (!bytes || offset + *bytes > *totalLength))
        bytes = std::max<std::int64_t>(0, *totalLength - offset);
      probe.error.reset();
      probe.duration =
          bytes ? CMTimeMake(*bytes / blockAlign, static_cast<CMTimeScale>(sampleRate)) : kCMTimeIndefinite;
      probe.tracks.push_back(std::make_shared<AVAssetTrack>(AVMediaTypeAudio, coregraphics::CGSize{0, 0}));
      probe.dataOffset = offset;
      probe.blockAlign = blockAlign;
      probe.sampleRate = sampleRate;
      probe.bytesPerSecond = static_cast<double>(sampleRate) * blockAlign;
      return probe;
    }
    pos += 8 + size + (size & 1);
  }
  return probe;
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

AVAssetProbe AVAssetProbe::probePartialFile(const std::string& path, const std::string& head,
                                            std::optional<std::int64_t> totalLength, bool complete) {
  if (isWAV(head)) return probeWAVHead(head, totalLength);
  TagLib::FileStream stream(path.c_str(), true);
  if (!stream.isOpen()) {
    AVAssetProbe probe;
    probe.error = notDecodable();
    return probe;
  }
  StreamFacts facts = probeStreamFacts(&stream);
  AVAssetProbe& probe = facts.probe;
  if (probe.error) return probe;
  // Before the end has arrived, a length that TagLib took from the bytes at hand is
  // too short: the body's length and the bit rate tell it instead, or nothing does.
  if (!complete && !facts.lengthFromHeader) {
    if (totalLength && facts.bitrateKbps > 0)
      probe.duration =
          CMTimeMakeWithSeconds(static_cast<double>(*totalLength) * 8 / (facts.bitrateKbps * 1000.0), 1000);
    else if (!totalLength)
      probe.duration = kCMTimeIndefinite;
  }
  double seconds = probe.duration ? CMTimeGetSeconds(*probe.duration) : 0;
  if (totalLength && seconds > 0)
    probe.bytesPerSecond = static_cast<double>(*totalLength) / seconds;
  else
    probe.bytesPerSecond = facts.bitrateKbps * 125.0;
  return probe;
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

AVURLAsset::~AVURLAsset() {
  if (download_) download_->cancel();
}

bool AVURLAsset::isRemote() const { return url_.scheme() == "http" || url_.scheme() == "https"; }

void AVURLAsset::load() {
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
  std::weak_ptr<AVURLAsset> weak = weak_from_this();
  auto download = std::make_shared<AVURLAssetDownload>(url_, HTTPHeaderFields(), [weak] {
    if (auto self = weak.lock()) self->downloadChanged();
  });
  {
    std::lock_guard<std::mutex> lock(mutex_);
    download_ = download;
  }
  download->start();
}

void AVURLAsset::downloadChanged() {
  std::shared_ptr<AVURLAssetDownload> download;
  AVKeyValueStatus status;
  std::int64_t probeAt;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    download = download_;
    status = status_;
    probeAt = nextProbeAt_;
  }
  if (!download) return;
  if (status == AVKeyValueStatus::Loading) {
    auto state = download->state();
    if (state.error) {
      AVAssetProbe probe;
      probe.error = state.error;
      finish(std::move(probe));
      return;
    }
    if (!state.responded || state.rangeStart != 0 || (state.rangeEnd < probeAt && !state.complete)) return;
    std::string head = download->read(0, static_cast<size_t>(kProbeLimitBytes));
    AVAssetProbe probe = AVAssetProbe::probePartialFile(download->path(), head, state.totalLength, state.complete);
    if (probe.error && !state.complete && state.rangeEnd < kProbeLimitBytes) {
      std::lock_guard<std::mutex> lock(mutex_);
      nextProbeAt_ = state.rangeEnd * 2;  // try again with twice as much
      return;
    }
    bool failed = probe.error.has_value();
    finish(std::move(probe));
    if (failed) return;
  }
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

CMTime AVURLAsset::timeForByte(std::int64_t byte) const {
  std::int64_t media = std::max<std::int64_t>(0, byte - dataOffset_);
  CMTime time;
  if (sampleRate_ > 0)
    time = CMTimeMake(media / blockAlign_, static_cast<CMTimeScale>(sampleRate_));
  else if (bytesPerSecond_ > 0)
    time = CMTimeMakeWithSeconds(static_cast<double>(media) / bytesPerSecond_, 1000);
  else
    time = duration_.isNumeric() ? duration_ : kCMTimePositiveInfinity;  // no way to tell: all of it
  if (duration_.isNumeric() && time > duration_) time = duration_;
  return time;
}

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
  CMTime start = state.rangeStart <= dataOffset_ ? kCMTimeZero : timeForByte(state.rangeStart);
  CMTime end = state.complete && duration_.isNumeric() ? duration_ : timeForByte(state.rangeEnd);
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
  download->setPlaybackOffset(byte);
}

void AVURLAsset::cancelLoading() {
  std::shared_ptr<AVURLAssetDownload> download;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    download = download_;
  }
  if (download) download->cancel();
}

std::string AVURLAsset::cacheFilePath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!download_ || download_->isCancelled()) return {};
  return download_->path();
}

void AVURLAsset::finish(AVAssetProbe probe) {
  std::vector<std::function<void()>> waiting;
  bool failed = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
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
      blockAlign_ = std::max<std::int64_t>(1, probe.blockAlign);
      sampleRate_ = probe.sampleRate;
      bytesPerSecond_ = probe.bytesPerSecond;
    }
    waiting.swap(waiting_);
  }
  // A failed asset keeps nothing of its body.
  if (failed) cancelLoading();
  for (auto& completion : waiting) completion();
}

}  // namespace avfoundation
