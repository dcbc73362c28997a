/*
 * Builds a 44-byte RIFF/WAVE header followed by little-endian 16-bit mono samples of a sine wave
 * at 0.3 of full scale. toneWAVBytes returns those bytes, and writeToneWAV writes them atomically
 * to a file. writeToneWAV reports an empty byte string as an invalid tone.
 */
#include "platform/avfoundation/AVAudioTone.h"

#include <cmath>
#include <cstdint>

#include "platform/foundation/NSFileManager.h"

namespace avfoundation {
namespace {
// Little-endian, low byte first, as the RIFF format requires.
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
}  // namespace

std::string toneWAVBytes(double seconds, double frequency, int sampleRate) {
  // !(seconds >= 0) also rejects NaN. Zero seconds is not rejected: it still yields a 44-byte
  // header with no samples.
  if (!(seconds >= 0) || sampleRate <= 0) return {};
  // Example: 1 s at 8000 Hz gives 8000 frames and 16000 data bytes.
  auto frames = static_cast<std::uint32_t>(std::llround(seconds * sampleRate));
  std::uint32_t dataBytes = frames * 2;
  std::string out;
  out.reserve(44 + dataBytes);
  out += "RIFF";
  // The RIFF size counts everything after its own 8 bytes: 36 header bytes plus the data.
  put32(out, 36 + dataBytes);
  out += "WAVEfmt ";
  put32(out, 16);
  put16(out, 1);  // PCM
  put16(out, 1);  // mono
  put32(out, static_cast<std::uint32_t>(sampleRate));
  // The byte rate is the sample rate times 2 bytes per mono 16-bit frame; block alignment is 2 for
  // the same reason.
  put32(out, static_cast<std::uint32_t>(sampleRate) * 2);
  put16(out, 2);
  put16(out, 16);
  out += "data";
  put32(out, dataBytes);
  const double twoPi = 6.283185307179586;
  for (std::uint32_t i = 0; i < frames; ++i) {
    double sample = 0.3 * std::sin(twoPi * frequency * i / sampleRate);
    // Casting through int16_t keeps the two's-complement bit pattern of negative samples.
    put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(sample * 32767))));
  }
  return out;
}

bool writeToneWAV(const std::string& path, double seconds, double frequency, int sampleRate,
                  foundation::ErrorOut error) {
  std::string bytes = toneWAVBytes(seconds, frequency, sampleRate);
  if (bytes.empty()) {
    foundation::setError(error, foundation::NSError::make(foundation::NSCocoaErrorDomain, 512, "Invalid tone."));
    return false;
  }
  return foundation::NSFileManager::writeAtomically(path, bytes, error);
}

}  // namespace avfoundation
