#pragma once
// Tells what a body of encoded audio holds from its container's own headers, as
// its bytes come in: the format, where the audio begins, and its duration. Tags
// and covers are passed over by their declared sizes and never read; where a
// needed header lies far ahead, the prober asks for the main transfer to skip
// there (a Range request) or for a separate fetch of it (an index at the end).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/avfoundation/AVAsset.h"

namespace avfoundation {

// What of a body can be read now.
struct AVMediaBytes {
  // Up to `count` bytes from `offset`; fewer (or none) outside [start, end).
  std::function<std::string(std::int64_t offset, std::size_t count)> read;
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::optional<std::int64_t> totalLength;
  // [start, end) reaches the body's end.
  bool complete = false;
  // The server answers Range requests.
  bool acceptsRanges = false;
};

struct AVMediaProbeStep {
  enum class Kind {
    Wait,      // more of the body is needed
    Skip,      // restart the transfer at `offset`: the bytes before it are of no use
    Fetch,     // fetch [offset, offset + length) apart from the transfer, then supply() it
    Ready,     // result() holds what the body is
    NotMedia,  // result() holds the error
  };
  Kind kind = Kind::Wait;
  std::int64_t offset = 0;
  std::int64_t length = 0;
};

class AVMediaProber {
 public:
  // A header closer than this ahead of what has arrived is waited for: it comes
  // sooner than a new request would answer.
  static constexpr std::int64_t kSkipAheadBytes = 64 * 1024;
  // The most that a separate fetch (an MPEG-4 index at the end, an Ogg body's last
  // page) may bring; a larger index is waited for in the transfer.
  static constexpr std::int64_t kMaxFetchBytes = 16LL << 20;
  // Ogg: the last page lies within this much of the end.
  static constexpr std::int64_t kOggTailBytes = 64 * 1024;
  // MPEG audio: the first frames are looked for in this much after the tags.
  static constexpr std::int64_t kMpegProbeBytes = 16 * 1024;
  // Formats that only TagLib knows are probed once this much has arrived (or all of it).
  static constexpr std::int64_t kTagLibProbeBytes = 64 * 1024;
  static constexpr std::int64_t kTagLibProbeLimitBytes = 1 << 20;

  AVMediaProbeStep advance(const AVMediaBytes& bytes);
  // The bytes of the last Fetch; none when they cannot be had (the body is waited for instead).
  void supply(std::optional<std::string> bytes);
  const AVAssetProbe& result() const { return result_; }
  // With the whole body at hand: the exact duration and byte mapping where the ready
  // one was estimated. False when nothing changed.
  bool refine(const AVMediaBytes& bytes, AVAssetProbe& probe);

  // A complete file, probed the same way.
  static AVAssetProbe probeFile(const std::string& path);

 private:
  enum class Format { Unknown, WAV, MPEG, FLAC, Ogg, MP4, Other };

  AVMediaProbeStep stepMPEG(const AVMediaBytes& bytes);
  AVMediaProbeStep stepFLAC(const AVMediaBytes& bytes);
  AVMediaProbeStep stepOgg(const AVMediaBytes& bytes);
  AVMediaProbeStep stepMP4(const AVMediaBytes& bytes);
  AVMediaProbeStep stepWAV(const AVMediaBytes& bytes);
  AVMediaProbeStep stepTagLib(const AVMediaBytes& bytes);
  AVMediaProbeStep ready();
  AVMediaProbeStep notMedia();
  // Waits for `offset`, or skips there when it is far ahead and the server takes ranges.
  AVMediaProbeStep waitOrSkip(const AVMediaBytes& bytes, std::int64_t offset);
  void mapOverAudio(std::optional<std::int64_t> totalLength, std::int64_t audioEnd = -1);

  Format format_ = Format::Unknown;
  AVAssetProbe result_;
  std::int64_t pos_ = 0;  // the next header to read
  std::int64_t audioStart_ = 0;
  std::int64_t skipTarget_ = -1;

  // MPEG audio.
  bool mpegHeaderFrames_ = false;  // the first frame is a Xing/Info/VBRI header
  // FLAC and Ogg.
  std::int64_t sampleRate_ = 0;
  std::int64_t totalSamples_ = 0;
  // Ogg.
  int headerPackets_ = 0;
  int headerPacketsNeeded_ = 3;
  std::uint32_t serial_ = 0;
  std::int64_t preSkip_ = 0;
  std::int64_t nominalBitrate_ = 0;
  // MP4.
  std::string ftyp_;
  std::optional<std::string> moov_;
  std::optional<std::int64_t> mdatStart_;
  std::optional<std::int64_t> mdatSize_;
  // Separate fetches.
  bool fetchAsked_ = false;
  bool fetchFailed_ = false;
  std::int64_t fetchOffset_ = 0;
  std::optional<std::string> fetched_;
};

}  // namespace avfoundation
