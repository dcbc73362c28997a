#pragma once
// Writes a sine tone as 16-bit mono PCM WAV: media for demos and tests.
#include <string>

#include "platform/foundation/NSError.h"

namespace avfoundation {

bool writeToneWAV(const std::string& path, double seconds, double frequency = 440.0, int sampleRate = 8000,
                  foundation::ErrorOut error = nullptr);
// The same file as bytes.
std::string toneWAVBytes(double seconds, double frequency = 440.0, int sampleRate = 8000);

}  // namespace avfoundation
