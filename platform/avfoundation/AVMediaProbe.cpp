/*
 * Identifies an audio container from its first 12 bytes and works out its duration, data offset
 * and byte rate. It can do this step by step while bytes arrive, or in one pass over a local file.
 * AVMediaProber::advance is called again each time more bytes are at hand. Each call returns a
 * step: an empty step while nothing is decided, Skip or Fetch requests, NotMedia, or Ready with
 * result_ filled. State such as format_, pos_, audioStart_, sampleRate_ and the fetch flags
 * persists between calls, so one prober serves one body. Callers answer a Fetch with supply, and
 * may call refine once the body is complete to replace an estimated duration.
 */
#include "platform/avfoundation/AVMediaProbe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <taglib/aifffile.h>
#include <taglib/mp4file.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tfilestream.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace avfoundation {
namespace {

// Every decode failure uses this one error, so callers see a single code.
foundation::NSError notDecodable() {
  return foundation::NSError::make(AVFoundationErrorDomain, AVErrorFileFormatNotRecognized,
                                   "The media could not be decoded.");
}

// Casting through unsigned char keeps bytes above 0x7F from being sign-extended.
unsigned byteAt(const std::string& b, size_t at) { return static_cast<unsigned char>(b[at]); }
// Big-endian read of n bytes: for the bytes 01 02 03 with n=3, the result is 0x010203. There is no
// bounds check, so callers must make sure at+n fits.
std::uint64_t be(const std::string& b, size_t at, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | byteAt(b, at + i);
  return v;
}
// Little-endian: the same bytes 01 02 03 give 0x030201.
std::uint64_t le(const std::string& b, size_t at, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | byteAt(b, at + i);
  return v;
}

// The bytes [offset, offset + count) when all of them are at hand.
std::optional<std::string> whole(const AVMediaBytes& bytes, std::int64_t offset, std::int64_t count) {
  // Returns nothing rather than partial data when the span starts before the held bytes, ends past
  // them, or the reader comes up short.
  if (offset < bytes.start || count < 0 || offset + count > bytes.end) return std::nullopt;
  std::string data = bytes.read(offset, static_cast<size_t>(count));
  if (static_cast<std::int64_t>(data.size()) != count) return std::nullopt;
  return data;
}

// One MPEG audio frame header.
struct MpegFrame {
  int version = 0;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
  int layer = 0;    // 1, 2 or 3
  int sampleRate = 0;
  int samples = 0;  // per frame
  int bytes = 0;    // the frame's length with its header
  bool mono = false;
};

std::optional<MpegFrame> mpegFrameAt(const std::string& b, size_t at) {
  // A header needs 4 bytes and the sync pattern: 0xFF followed by a byte whose top three bits are
  // all set.
  if (at + 4 > b.size() || byteAt(b, at) != 0xFF || (byteAt(b, at + 1) & 0xE0) != 0xE0) return std::nullopt;
  // Indexed by MPEG-1 versus the other versions, then by layer minus one, then by the bitrate
  // index.
  static const int kBitrates[2][3][15] = {
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
  static const int kRates[3] = {44100, 48000, 32000};
  MpegFrame f;
  f.version = (byteAt(b, at + 1) >> 3) & 3;
  int layerBits = (byteAt(b, at + 1) >> 1) & 3;
  int bitrateIndex = byteAt(b, at + 2) >> 4;
  int rateIndex = (byteAt(b, at + 2) >> 2) & 3;
  int padding = (byteAt(b, at + 2) >> 1) & 1;
  // These values are refused so that the table lookups below stay in range.
  if (f.version == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
    return std::nullopt;
  // Layer bits 3, 2 and 1 become layers 1, 2 and 3.
  f.layer = 4 - layerBits;
  // Channel mode 3, in the top two bits of the fourth byte, means one channel; it shortens the
  // side information that headerFrameAt skips.
  f.mono = (byteAt(b, at + 3) >> 6) == 3;
  int kbps = kBitrates[f.version == 3 ? 0 : 1][f.layer - 1][bitrateIndex];
  // The shift halves the rate for version 2 and quarters it for version 0, so rate index 0 gives
  // 44100, 22050 or 11025.
  f.sampleRate = kRates[rateIndex] >> (f.version == 3 ? 0 : f.version == 2 ? 1 : 2);
  if (f.layer == 1) {
    f.samples = 384;
    // Layer 1 frames are measured in 4-byte slots, and padding adds one slot.
    f.bytes = (12 * kbps * 1000 / f.sampleRate + padding) * 4;
  } else {
    f.samples = f.layer == 3 && f.version != 3 ? 576 : 1152;
    // Example: with kbps 128 at 44100 Hz, 1152/8*128000/44100 truncates to 417 bytes, or 418 with
    // padding.
    f.bytes = f.samples / 8 * kbps * 1000 / f.sampleRate + padding;
  }
  // A frame shorter than 4 bytes could not hold its own header and would stall the walk in
  // countMpegFrames.
  return f.bytes >= 4 ? std::optional<MpegFrame>(f) : std::nullopt;
}

// Bit rate and padding may change from frame to frame, so only version, layer and sample rate must
// match.
bool sameStream(const MpegFrame& a, const MpegFrame& b) {
  return a.version == b.version && a.layer == b.layer && a.sampleRate == b.sampleRate;
}

// A Xing/Info or VBRI header frame (encoders write one in place of the first frame of
// audio) and the frame count it holds, if any.
struct HeaderFrame {
  bool present = false;
  std::optional<std::int64_t> frames;
};
HeaderFrame headerFrameAt(const std::string& b, size_t at, const MpegFrame& f) {
  HeaderFrame header;
  // The length of the side information after the 4-byte header, which depends on version and
  // channel count, is where a Xing or Info tag starts.
  size_t side = f.version == 3 ? (f.mono ? 17 : 32) : (f.mono ? 9 : 17);
  size_t xing = at + 4 + side;
  if (xing + 12 <= b.size() && (b.compare(xing, 4, "Xing") == 0 || b.compare(xing, 4, "Info") == 0)) {
    header.present = true;
    // Bit 0 of the flags says that a frame count follows them.
    if (be(b, xing + 4, 4) & 1) header.frames = static_cast<std::int64_t>(be(b, xing + 8, 4));
    return header;
  }
  // A VBRI tag sits at a fixed 36 bytes from the start of the frame.
  size_t vbri = at + 36;
  if (vbri + 18 <= b.size() && b.compare(vbri, 4, "VBRI") == 0) {
    header.present = true;
    header.frames = static_cast<std::int64_t>(be(b, vbri + 14, 4));
  }
  return header;
}

// Walks the frames from `from` while they follow one another: their count and where they end.
std::pair<std::int64_t, std::int64_t> countMpegFrames(const AVMediaBytes& bytes, std::int64_t from,
                                                      const MpegFrame& first) {
  // Reads in 256 KiB blocks, and reads again only when the next header falls outside the block it
  // holds.
  constexpr std::int64_t kBlock = 256 * 1024;
  std::int64_t count = 0, pos = from;
  std::string block;
  std::int64_t blockAt = 0;
  while (pos + 4 <= bytes.end) {
    if (pos < blockAt || pos + 4 > blockAt + static_cast<std::int64_t>(block.size())) {
      block = bytes.read(pos, static_cast<size_t>(kBlock));
      blockAt = pos;
      if (block.size() < 4) break;
    }
    auto frame = mpegFrameAt(block, static_cast<size_t>(pos - blockAt));
    // Stops at a non-frame, at a change of stream, or at a frame that runs past the held bytes;
    // pos then marks where the audio ends.
    if (!frame || !sameStream(*frame, first) || pos + frame->bytes > bytes.end) break;
    ++count;
    pos += frame->bytes;
  }
  return {count, pos};
}

// Ogg: the granule position of the last page of `serial` in `tail`, if one is there.
std::optional<std::int64_t> lastGranule(const std::string& tail, std::uint32_t serial) {
  // Scans backward from the last offset where a 27-byte page header fits, so the latest matching
  // page wins.
  for (size_t i = tail.size() >= 27 ? tail.size() - 27 + 1 : 0; i-- > 0;) {
    // Byte 4 is the stream structure version, and it must be 0.
    if (tail.compare(i, 4, "OggS") != 0 || byteAt(tail, i + 4) != 0) continue;
    size_t segments = byteAt(tail, i + 26);
    // Skips a page whose segment table runs past the tail or that belongs to another logical
    // stream.
    if (i + 27 + segments > tail.size() || le(tail, i + 14, 4) != serial) continue;
    std::uint64_t granule = le(tail, i + 6, 8);
    // A granule of all ones means no packet ends on this page, so an earlier page is tried.
    if (granule == ~0ULL) continue;
    return static_cast<std::int64_t>(granule);
  }
  return std::nullopt;
}

// The size is 0 by 0 because the track has no picture.
AVAssetTrackPtr audioTrack() { return std::make_shared<AVAssetTrack>(AVMediaTypeAudio, coregraphics::CGSize{0, 0}); }

// TagLib's reading of formats that the prober does not walk itself.
AVAssetProbe probeWithTagLib(TagLib::IOStream* stream, int* bitrateKbps = nullptr) {
  AVAssetProbe probe;
  // Rewinds around the 12-byte peek so that the TagLib file parses from the start.
  stream->seek(0);
  TagLib::ByteVector head = stream->readBlock(12);
  stream->seek(0);
  std::unique_ptr<TagLib::File> file;
  // Only AIFF/AIFC and ftyp-based files are opened; anything else leaves file empty and ends in
  // notDecodable.
  if (head.size() >= 12 && head.startsWith("FORM") && (head.mid(8, 4) == "AIFF" || head.mid(8, 4) == "AIFC"))
    file = std::make_unique<TagLib::RIFF::AIFF::File>(stream, true, TagLib::AudioProperties::Average);
  else if (head.size() >= 8 && head.mid(4, 4) == "ftyp")
    file = std::make_unique<TagLib::MP4::File>(stream, true, TagLib::AudioProperties::Average);
  TagLib::AudioProperties* properties = file && file->isValid() ? file->audioProperties() : nullptr;
  if (!properties || properties->sampleRate() <= 0) {
    probe.error = notDecodable();
    return probe;
  }
  // Uses a millisecond timescale, so a 2.5 s file gives 2500/1000.
  probe.duration = CMTimeMake(properties->lengthInMilliseconds(), 1000);
  probe.tracks.push_back(audioTrack());
  // The bit rate in kilobits per second as TagLib reports it; stepTagLib bases its estimates on
  // it.
  if (bitrateKbps) *bitrateKbps = properties->bitrate();
  return probe;
}

}  // namespace

// Clears any error left from an earlier step and ensures there is an audio track, since the
// formats walked here add none themselves.
AVMediaProbeStep AVMediaProber::ready() {
  result_.error.reset();
  if (result_.tracks.empty()) result_.tracks.push_back(audioTrack());
  return {AVMediaProbeStep::Kind::Ready};
}

AVMediaProbeStep AVMediaProber::notMedia() {
  // Drops everything gathered so far, so a NotMedia result carries only the error.
  result_ = AVAssetProbe{};
  result_.error = notDecodable();
  return {AVMediaProbeStep::Kind::NotMedia};
}

AVMediaProbeStep AVMediaProber::waitOrSkip(const AVMediaBytes& bytes, std::int64_t offset) {
  // If the body is complete, or the offset lies beyond its length, the bytes needed will never
  // come.
  if (bytes.complete || (bytes.totalLength && offset >= *bytes.totalLength)) return notMedia();
  // A jump more than kSkipAheadBytes past the held bytes asks the caller to skip. skipTarget_
  // keeps the same offset from being asked for twice, so the second time the prober waits instead.
  if (bytes.acceptsRanges && offset > bytes.end + kSkipAheadBytes && skipTarget_ != offset) {
    skipTarget_ = offset;
    return {AVMediaProbeStep::Kind::Skip, offset};
  }
  return {};
}

void AVMediaProber::mapOverAudio(std::optional<std::int64_t> totalLength, std::int64_t audioEnd) {
  // Describes the audio as a span of bytes rather than frames: block alignment 1, no sample rate,
  // and an average byte rate.
  result_.dataOffset = audioStart_;
  result_.blockAlign = 1;
  result_.sampleRate = 0;
  double seconds = result_.duration && result_.duration->isNumeric() ? CMTimeGetSeconds(*result_.duration) : 0;
  // A known end of the audio, such as the last frame or the end of mdat, wins over the body
  // length; with neither, the rate stays 0.
  std::int64_t end = audioEnd >= 0 ? audioEnd : totalLength.value_or(-1);
  // Example: audio from offset 1000 to 161000 lasting 10 s gives 16000 bytes per second.
  result_.bytesPerSecond = end > audioStart_ && seconds > 0 ? static_cast<double>(end - audioStart_) / seconds : 0;
}

void AVMediaProber::supply(std::optional<std::string> bytes) {
  // A nullopt marks the fetch as failed, so the steps fall back to waiting or estimating instead
  // of asking again.
  if (bytes)
    fetched_ = std::move(bytes);
  else
    fetchFailed_ = true;
}

AVMediaProbeStep AVMediaProber::advance(const AVMediaBytes& bytes) {
  // The format is chosen once, from the first 12 bytes; later calls go straight to that format's
  // step.
  if (format_ == Format::Unknown) {
    auto head = whole(bytes, 0, 12);
    if (!head) {
      // With fewer than 12 bytes, the prober waits unless the body is complete, in which case the
      // body is too short for any format.
      if (!bytes.complete) return {};
      return notMedia();
    }
    const std::string& h = *head;
    if (h.compare(0, 4, "RIFF") == 0 && h.compare(8, 4, "WAVE") == 0) {
      format_ = Format::WAV;
      pos_ = 12;
    } else if (h.compare(0, 3, "ID3") == 0 || mpegFrameAt(h, 0)) {
      format_ = Format::MPEG;
    } else if (h.compare(0, 4, "fLaC") == 0) {
      format_ = Format::FLAC;
      pos_ = 4;
    } else if (h.compare(0, 4, "OggS") == 0) {
      format_ = Format::Ogg;
    } else if (h.compare(4, 4, "ftyp") == 0) {
      format_ = Format::MP4;
    } else if (h.compare(0, 4, "FORM") == 0 && (h.compare(8, 4, "AIFF") == 0 || h.compare(8, 4, "AIFC") == 0)) {
      // AIFF is read by TagLib, with no walk of its own here.
      format_ = Format::Other;
    } else {
      return notMedia();  // the first bytes name no format
    }
  }
  switch (format_) {
    case Format::WAV: return stepWAV(bytes);
    case Format::MPEG: return stepMPEG(bytes);
    case Format::FLAC: return stepFLAC(bytes);
    case Format::Ogg: return stepOgg(bytes);
    case Format::MP4: return stepMP4(bytes);
    default: return stepTagLib(bytes);
  }
}

// RIFF chunks up to "data"; a data size of 0 or 0xFFFFFFFF (written before the end was
// known) is taken from the body's length, and without one the duration is indefinite.
AVMediaProbeStep AVMediaProber::stepWAV(const AVMediaBytes& bytes) {
  while (true) {
    auto header = whole(bytes, pos_, 8);
    // While the chunk header is not yet held, the prober waits, skips or fails, depending on
    // whether it can still arrive.
    if (!header) return waitOrSkip(bytes, pos_);
    std::string id = header->substr(0, 4);
    // Chunk sizes are unsigned 32-bit values, so after widening they are never negative.
    std::int64_t size = static_cast<std::int64_t>(le(*header, 4, 4));
    if (id == "fmt ") {
      if (size < 16) return notMedia();
      auto fmt = whole(bytes, pos_ + 8, 16);
      if (!fmt) return waitOrSkip(bytes, pos_ + 8);
      std::int64_t channels = static_cast<std::int64_t>(le(*fmt, 2, 2));
      sampleRate_ = static_cast<std::int64_t>(le(*fmt, 4, 4));
      result_.blockAlign = static_cast<std::int64_t>(le(*fmt, 12, 2));
      // A zero channel count, rate or block alignment would give no duration or divide by zero; a
      // rate above 31 bits does not fit a CMTimeScale.
      if (channels == 0 || sampleRate_ == 0 || sampleRate_ > 0x7FFFFFFF || result_.blockAlign == 0) return notMedia();
    } else if (id == "data") {
      // A data chunk that comes before any fmt chunk has no rate to time it.
      if (sampleRate_ == 0) return notMedia();
      std::int64_t offset = pos_ + 8;
      std::optional<std::int64_t> dataBytes;
      if (size != 0 && size != 0xFFFFFFFFLL) dataBytes = size;
      // The declared size is clipped to the body: 1000 bytes declared at offset 44 in a 544-byte
      // body become 500.
      if (bytes.totalLength && (!dataBytes || offset + *dataBytes > *bytes.totalLength))
        dataBytes = std::max<std::int64_t>(0, *bytes.totalLength - offset);
      // Counts whole frames only: 16000 bytes with block alignment 4 at 8000 Hz give 4000/8000,
      // which is half a second.
      result_.duration = dataBytes ? CMTimeMake(*dataBytes / result_.blockAlign, static_cast<CMTimeScale>(sampleRate_))
                                   : kCMTimeIndefinite;
      result_.dataOffset = offset;
      result_.sampleRate = sampleRate_;
      result_.bytesPerSecond = static_cast<double>(sampleRate_) * static_cast<double>(result_.blockAlign);
      return ready();
    }
    // Chunks are padded to an even length, so an odd size skips one extra byte.
    pos_ += 8 + size + (size & 1);
  }
}

// ID3v2 tags by their declared sizes, then the first frames: a Xing/Info or VBRI frame
// gives the length; otherwise it is counted from the frames once all of them are at
// hand, and estimated from the first ones until then.
AVMediaProbeStep AVMediaProber::stepMPEG(const AVMediaBytes& bytes) {
  while (true) {
    auto header = whole(bytes, pos_, 10);
    if (!header) {
      // Fewer than 10 bytes remain but a 4-byte frame header fits, so the search for tags stops.
      if (bytes.complete && pos_ + 4 <= bytes.end) break;  // a last frame shorter than a tag header
      return waitOrSkip(bytes, pos_);
    }
    if (header->compare(0, 3, "ID3") != 0) break;
    std::uint64_t size = 0;
    for (int i = 6; i < 10; ++i) {
      // The tag size is synchsafe: each of its four bytes holds 7 bits, so a set top bit means the
      // tag is malformed.
      if (byteAt(*header, i) & 0x80) return notMedia();
      size = size << 7 | byteAt(*header, i);
    }
    // Flag 0x10 in byte 5 adds a 10-byte footer to the tag.
    pos_ += 10 + static_cast<std::int64_t>(size) + ((byteAt(*header, 5) & 0x10) ? 10 : 0);
  }
  // Only the first kMpegProbeBytes after the tags are searched, capped at the body length.
  std::int64_t windowEnd = pos_ + kMpegProbeBytes;
  if (bytes.totalLength) windowEnd = std::min(windowEnd, *bytes.totalLength);
  // Waits until the whole window is held, unless the body is already complete.
  if (bytes.end < windowEnd && !bytes.complete) return waitOrSkip(bytes, pos_);
  std::string window = bytes.read(pos_, static_cast<size_t>(std::min(windowEnd, bytes.end) - pos_));
  // The first header whose next frame follows where it says (or ends the body).
  std::optional<MpegFrame> first;
  size_t at = 0;
  for (; at + 4 <= window.size(); ++at) {
    first = mpegFrameAt(window, at);
    if (!first) continue;
    size_t next = at + static_cast<size_t>(first->bytes);
    // A frame that ends exactly at the end of a complete body is accepted without a second frame
    // to confirm it.
    if (next == window.size() && bytes.complete) break;
    auto second = mpegFrameAt(window, next);
    if (second && sameStream(*first, *second)) break;
    // Otherwise the match was a chance sync pattern, and the search resumes at the next byte.
    first.reset();
  }
  if (!first) return notMedia();
  audioStart_ = pos_ + static_cast<std::int64_t>(at);
  sampleRate_ = first->sampleRate;
  // The first frame may be a Xing/Info or VBRI header rather than audio.
  HeaderFrame headerFrame = headerFrameAt(window, at, *first);
  mpegHeaderFrames_ = headerFrame.present;
  if (headerFrame.frames) {
    // Example: 1000 frames of 1152 samples at 44100 Hz give 1152000/44100, about 26.1 s.
    result_.duration = CMTimeMake(*headerFrame.frames * first->samples, first->sampleRate);
    mapOverAudio(bytes.totalLength);
    return ready();
  }
  if (bytes.complete) {
    auto [frames, end] = countMpegFrames(bytes, audioStart_, *first);
    // The header frame holds no audio, so it is not counted.
    if (mpegHeaderFrames_) --frames;
    result_.duration = CMTimeMake(std::max<std::int64_t>(0, frames) * first->samples, first->sampleRate);
    mapOverAudio(bytes.totalLength, end);
    return ready();
  }
  if (!bytes.totalLength) {
    result_.duration = kCMTimeIndefinite;  // a live stream
    // Takes the byte rate from one frame: 418 bytes times 44100 over 1152 samples is about 16000
    // bytes per second.
    result_.bytesPerSecond = static_cast<double>(first->bytes) * first->sampleRate / first->samples;
    result_.dataOffset = audioStart_;
    return ready();
  }
  // The frames at hand, averaged over what the body will hold after its tags.
  std::int64_t frames = 0, frameBytes = 0;
  for (size_t p = at; p + 4 <= window.size();) {
    auto frame = mpegFrameAt(window, p);
    if (!frame || !sameStream(*frame, *first) || p + static_cast<size_t>(frame->bytes) > window.size()) break;
    ++frames;
    frameBytes += frame->bytes;
    p += static_cast<size_t>(frame->bytes);
  }
  double perFrame = static_cast<double>(frameBytes) / static_cast<double>(std::max<std::int64_t>(1, frames));
  // The bytes after audioStart_ divided by the mean frame size give a frame count. For example,
  // 1,000,000 bytes at 418 bytes per frame is about 2392 frames, or about 62.5 s at 1152 samples
  // and 44100 Hz.
  double seconds = static_cast<double>(*bytes.totalLength - audioStart_) / perFrame * first->samples / first->sampleRate;
  result_.duration = CMTimeMakeWithSeconds(seconds, first->sampleRate);
  // Marks the duration as estimated, so that refine can replace it once the body is complete.
  result_.durationEstimated = true;
  mapOverAudio(bytes.totalLength);
  return ready();
}

// Metadata blocks by their headers: STREAMINFO gives the length, the others (a picture
// however large) are passed over to the first frame.
AVMediaProbeStep AVMediaProber::stepFLAC(const AVMediaBytes& bytes) {
  while (true) {
    auto header = whole(bytes, pos_, 4);
    if (!header) return waitOrSkip(bytes, pos_);
    // The top bit of the block header flags the last metadata block.
    bool last = byteAt(*header, 0) & 0x80;
    int type = byteAt(*header, 0) & 0x7F;
    std::int64_t length = static_cast<std::int64_t>(be(*header, 1, 3));
    // Block type 127 is refused, and the first block must be STREAMINFO.
    if (type == 127 || (pos_ == 4 && type != 0)) return notMedia();
    if (type == 0) {
      // STREAMINFO is at least 34 bytes long; only the first 18, which hold the rate and the
      // sample count, are read.
      if (length < 34) return notMedia();
      auto info = whole(bytes, pos_ + 4, 18);
      if (!info) return waitOrSkip(bytes, pos_ + 4);
      // The sample rate is the top 20 bits of bytes 10 to 12.
      sampleRate_ = static_cast<std::int64_t>(be(*info, 10, 3) >> 4);
      // The total sample count is the low 36 bits of the 5 bytes starting at 13; a count of 0
      // leads to an indefinite duration.
      totalSamples_ = static_cast<std::int64_t>(be(*info, 13, 5) & 0xFFFFFFFFFULL);
      if (sampleRate_ == 0) return notMedia();
    }
    // Block bodies are skipped without being read, so a large picture costs no bytes.
    pos_ += 4 + length;
    if (last) break;
  }
  // The audio frames start right after the last metadata block.
  audioStart_ = pos_;
  result_.duration = totalSamples_ > 0 ? CMTimeMake(totalSamples_, static_cast<CMTimeScale>(sampleRate_))
                                       : kCMTimeIndefinite;
  mapOverAudio(bytes.totalLength);
  return ready();
}

// Pages up to the end of the header packets (a cover in the comment header with them),
// then the last page's granule: from the body's end, a fetch of it, or an estimate.
AVMediaProbeStep AVMediaProber::stepOgg(const AVMediaBytes& bytes) {
  // Runs until the codec's header packets are complete; the first page sets how many are needed, 3
  // for Vorbis or 2 for Opus.
  while (headerPackets_ < headerPacketsNeeded_) {
    auto header = whole(bytes, pos_, 27);
    if (!header) return waitOrSkip(bytes, pos_);
    if (header->compare(0, 4, "OggS") != 0 || byteAt(*header, 4) != 0) return notMedia();
    // Byte 26 is the segment count, and the lacing values that follow sum to the length of the
    // page body.
    size_t count = byteAt(*header, 26);
    auto segments = whole(bytes, pos_ + 27, static_cast<std::int64_t>(count));
    if (!segments) return waitOrSkip(bytes, pos_ + 27);
    std::int64_t body = 0;
    for (size_t i = 0; i < count; ++i) body += byteAt(*segments, i);
    auto serial = static_cast<std::uint32_t>(le(*header, 14, 4));
    // The stream of the first page is the one whose packets are counted and whose granule gives
    // the length.
    if (pos_ == 0) {
      serial_ = serial;
      auto id = whole(bytes, pos_ + 27 + static_cast<std::int64_t>(count), std::min<std::int64_t>(body, 30));
      if (!id) return waitOrSkip(bytes, pos_ + 27);
      // In the Vorbis identification packet, the rate is at offset 12 and the nominal bit rate at
      // offset 20.
      if (id->size() >= 30 && id->compare(0, 7, "\x01vorbis") == 0) {
        sampleRate_ = static_cast<std::int64_t>(le(*id, 12, 4));
        nominalBitrate_ = static_cast<std::int32_t>(le(*id, 20, 4));
        headerPacketsNeeded_ = 3;
      } else if (id->size() >= 19 && id->compare(0, 8, "OpusHead") == 0) {
        // Opus granules count at 48 kHz, and preSkip_ samples are taken off the final granule.
        sampleRate_ = 48000;
        preSkip_ = static_cast<std::int64_t>(le(*id, 10, 2));
        headerPacketsNeeded_ = 2;
      } else {
        return notMedia();
      }
      if (sampleRate_ <= 0 || sampleRate_ > 0x7FFFFFFF) return notMedia();
    }
    if (serial == serial_)
      for (size_t i = 0; i < count; ++i)
        if (byteAt(*segments, i) < 255) ++headerPackets_;
    pos_ += 27 + static_cast<std::int64_t>(count) + body;
  }
  audioStart_ = pos_;
  // The duration is the final granule less preSkip_, in samples at the stream rate: a granule of
  // 480312 with a pre-skip of 312 gives 480000/48000, which is 10 s.
  auto fromGranule = [&](std::int64_t granule) {
    result_.duration = CMTimeMake(std::max<std::int64_t>(0, granule - preSkip_), static_cast<CMTimeScale>(sampleRate_));
    result_.durationEstimated = false;
    mapOverAudio(bytes.totalLength);
    return ready();
  };
  if (bytes.complete) {
    // Searches only the last kOggTailBytes, and never before the start of the audio.
    std::int64_t from = std::max(audioStart_, bytes.end - kOggTailBytes);
    if (auto granule = lastGranule(bytes.read(from, static_cast<size_t>(bytes.end - from)), serial_))
      return fromGranule(*granule);
    // A complete body with no final page for this stream has no length to give.
    return notMedia();
  }
  // Asks once for the tail range; the caller answers with supply.
  if (bytes.totalLength && bytes.acceptsRanges && !fetchFailed_) {
    if (!fetchAsked_) {
      fetchAsked_ = true;
      fetchOffset_ = std::max(audioStart_, *bytes.totalLength - kOggTailBytes);
      return {AVMediaProbeStep::Kind::Fetch, fetchOffset_, *bytes.totalLength - fetchOffset_};
    }
    // While the fetch is pending, the prober waits.
    if (!fetched_) return {};
    if (auto granule = lastGranule(*fetched_, serial_)) return fromGranule(*granule);
  }
  // Until the end arrives: the nominal bit rate over the audio's bytes.
  if (bytes.totalLength && nominalBitrate_ > 0) {
    // Example: 1,000,000 audio bytes at 128000 bits per second give 62.5 s.
    result_.duration = CMTimeMakeWithSeconds(
        static_cast<double>(*bytes.totalLength - audioStart_) * 8 / static_cast<double>(nominalBitrate_), 1000);
    result_.durationEstimated = true;
  } else {
    result_.duration = kCMTimeIndefinite;
    // Marked as estimated when a length is known, so that refine can read the tail later.
    result_.durationEstimated = bytes.totalLength.has_value();
  }
  mapOverAudio(bytes.totalLength);
  // mapOverAudio gives 0 when the duration is indefinite, so the nominal bit rate supplies the
  // byte rate instead.
  if (!result_.bytesPerSecond && nominalBitrate_ > 0) {
    result_.dataOffset = audioStart_;
    result_.bytesPerSecond = nominalBitrate_ / 8.0;
  }
  return ready();
}

// Top-level atoms: "moov" (the index) read whole, wherever it lies, and the "mdat"
// header for where the media is. An index after the media is fetched apart from the
// transfer when the server takes ranges; otherwise it is waited for.
AVMediaProbeStep AVMediaProber::stepMP4(const AVMediaBytes& bytes) {
  // Reads from the held bytes first, then from the fetched range if that range covers the whole
  // span.
  auto take = [&](std::int64_t offset, std::int64_t count) -> std::optional<std::string> {
    if (auto data = whole(bytes, offset, count)) return data;
    if (fetched_ && offset >= fetchOffset_ && offset + count <= fetchOffset_ + static_cast<std::int64_t>(fetched_->size()))
      return fetched_->substr(static_cast<size_t>(offset - fetchOffset_), static_cast<size_t>(count));
    return std::nullopt;
  };
  // Walks top-level atoms until both the index and the start of the media are known.
  while (!(moov_ && mdatStart_)) {
    if (bytes.totalLength && pos_ >= *bytes.totalLength) break;
    auto header = take(pos_, 8);
    if (!header) {
      if (bytes.complete) break;
      // If the media came first and the index is still ahead, one fetch is asked for, from here to
      // the end of the body and capped at kMaxFetchBytes.
      if (!moov_ && mdatStart_ && bytes.acceptsRanges && bytes.totalLength && !fetchAsked_ && !fetchFailed_) {
        fetchAsked_ = true;
        fetchOffset_ = pos_;
        return {AVMediaProbeStep::Kind::Fetch, pos_, std::min(*bytes.totalLength - pos_, kMaxFetchBytes)};
      }
      // While the fetch is pending, the prober waits for supply.
      if (fetchAsked_ && !fetched_ && !fetchFailed_) return {};
      return waitOrSkip(bytes, pos_);
    }
    std::int64_t size = static_cast<std::int64_t>(be(*header, 0, 4));
    std::string type = header->substr(4, 4);
    std::int64_t headerSize = 8;
    // A size of 1 means a 64-bit size follows the type.
    if (size == 1) {
      auto large = take(pos_ + 8, 8);
      if (!large) return waitOrSkip(bytes, pos_ + 8);
      size = static_cast<std::int64_t>(be(*large, 0, 8));
      headerSize = 16;
    } else if (size == 0) {
      // A size of 0 means the atom runs to the end of the body; with no known length, only an mdat
      // that comes after the index can be accepted.
      if (!bytes.totalLength) return type == "mdat" && moov_ ? ready() : notMedia();
      size = *bytes.totalLength - pos_;
    }
    // The first atom must be ftyp, and no atom can be shorter than its own header.
    if (size < headerSize || (pos_ == 0 && type != "ftyp")) return notMedia();
    if (type == "ftyp" || type == "moov") {
      // Atoms that are read whole are bounded by kMaxFetchBytes.
      if (size > kMaxFetchBytes) return notMedia();
      auto atom = take(pos_, size);
      if (!atom) {
        if (bytes.complete) return notMedia();
        return {};  // an index or file type is read whole, as it comes
      }
      if (type == "ftyp")
        ftyp_ = *atom;
      else
        moov_ = *atom;
    } else if (type == "mdat") {
      mdatStart_ = pos_ + headerSize;
      mdatSize_ = size - headerSize;
    }
    pos_ += size;
  }
  if (!moov_) return notMedia();
  // TagLib parses only ftyp followed by moov, so the media data never needs to be held.
  std::string index = ftyp_ + *moov_;
  TagLib::ByteVector data(index.data(), static_cast<unsigned int>(index.size()));
  TagLib::ByteVectorStream stream(data);
  result_ = probeWithTagLib(&stream);
  if (result_.error) return notMedia();
  // With no mdat found, the audio is taken to start at offset 0 and to run to the body length.
  audioStart_ = mdatStart_.value_or(0);
  mapOverAudio(bytes.totalLength, mdatStart_ && mdatSize_ ? *mdatStart_ + *mdatSize_ : -1);
  return ready();
}

// AIFF and what else TagLib reads: its reading of the first bytes, the length from the
// bit rate until the whole body is there.
AVMediaProbeStep AVMediaProber::stepTagLib(const AVMediaBytes& bytes) {
  // Waits for kTagLibProbeBytes unless the body is already complete.
  if (!bytes.complete && bytes.end < kTagLibProbeBytes) return {};
  // At most kTagLibProbeLimitBytes are handed to TagLib.
  std::string head = bytes.read(0, static_cast<size_t>(std::min(bytes.end, kTagLibProbeLimitBytes)));
  TagLib::ByteVector data(head.data(), static_cast<unsigned int>(head.size()));
  TagLib::ByteVectorStream stream(data);
  int kbps = 0;
  AVAssetProbe probe = probeWithTagLib(&stream, &kbps);
  if (probe.error) {
    // A failed read of a partial head is retried later with more bytes, up to the limit.
    if (!bytes.complete && bytes.end < kTagLibProbeLimitBytes) return {};
    return notMedia();
  }
  result_ = probe;
  // TagLib saw only part of the body, so the length becomes the body's bits over the bit rate:
  // 4,000,000 bytes at 256 kbps give 125 s.
  if (!bytes.complete || bytes.end > kTagLibProbeLimitBytes) {
    if (bytes.totalLength && kbps > 0) {
      result_.duration = CMTimeMakeWithSeconds(static_cast<double>(*bytes.totalLength) * 8 / (kbps * 1000.0), 1000);
      result_.durationEstimated = !bytes.complete;
    } else if (!bytes.totalLength) {
      result_.duration = kCMTimeIndefinite;
    }
  }
  audioStart_ = 0;
  mapOverAudio(bytes.totalLength);
  // kbps times 125 is bytes per second, since each kilobit is 1000/8 bytes.
  if (!result_.bytesPerSecond) result_.bytesPerSecond = kbps * 125.0;
  return ready();
}

bool AVMediaProber::refine(const AVMediaBytes& bytes, AVAssetProbe& probe) {
  // The span may begin at the audio (a cover skipped), never later.
  if (!result_.durationEstimated || !bytes.complete || bytes.start > audioStart_) return false;
  // Counts every frame, as stepMPEG does for a complete body.
  if (format_ == Format::MPEG) {
    auto first = mpegFrameAt(bytes.read(audioStart_, 4), 0);
    if (!first) return false;
    auto [frames, end] = countMpegFrames(bytes, audioStart_, *first);
    if (mpegHeaderFrames_) --frames;
    result_.duration = CMTimeMake(std::max<std::int64_t>(0, frames) * first->samples, first->sampleRate);
    result_.durationEstimated = false;
    mapOverAudio(bytes.totalLength, end);
  } else if (format_ == Format::Ogg) {
    std::int64_t from = std::max(audioStart_, bytes.end - kOggTailBytes);
    auto granule = lastGranule(bytes.read(from, static_cast<size_t>(bytes.end - from)), serial_);
    if (!granule) return false;
    result_.duration =
        CMTimeMake(std::max<std::int64_t>(0, *granule - preSkip_), static_cast<CMTimeScale>(sampleRate_));
    result_.durationEstimated = false;
    mapOverAudio(bytes.totalLength);
  } else {
    return false;  // TagLib's formats keep the estimate from the bit rate
  }
  // Copies the result out only when it has changed.
  probe = result_;
  return true;
}

AVAssetProbe AVMediaProber::probeFile(const std::string& path) {
  std::error_code ec;
  AVAssetProbe probe;
  if (!std::filesystem::is_regular_file(path, ec)) {
    probe.error = foundation::NSError::make(foundation::NSURLErrorDomain, -1100, "The file does not exist.");
    return probe;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) {
    if (fd >= 0) ::close(fd);
    probe.error = foundation::NSError::make(foundation::NSCocoaErrorDomain, 257, "The file could not be read.");
    return probe;
  }
  AVMediaBytes bytes;
  // Reads with pread so that no shared file offset moves; a failed read gives an empty string.
  bytes.read = [fd](std::int64_t offset, std::size_t count) {
    std::string data(count, '\0');
    ssize_t got = ::pread(fd, data.data(), count, offset);
    data.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return data;
  };
  bytes.end = info.st_size;
  bytes.totalLength = info.st_size;
  // The file is complete, so no step waits, skips or fetches.
  bytes.complete = true;
  AVMediaProber prober;
  AVMediaProbeStep step = prober.advance(bytes);
  // AIFF and the other TagLib formats are read again straight from the file, so all of it is used
  // rather than only the head read up to the probe limit.
  if (prober.format_ == Format::Other) {
    // TagLib reads the whole file in place.
    TagLib::FileStream stream(path.c_str(), true);
    if (stream.isOpen())
      probe = probeWithTagLib(&stream);
    else
      probe.error = notDecodable();
  } else {
    probe = prober.result_;
    // Any step other than Ready that carries no error still reports the file as not decodable.
    if (step.kind != AVMediaProbeStep::Kind::Ready && !probe.error) probe.error = notDecodable();
  }
  ::close(fd);
  return probe;
}

}  // namespace avfoundation
