// Writes the demo's media: a sine tone as a WAV file.
// Usage: quorvi_tone <output.wav> [seconds=1] [frequency=440]
#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/avfoundation/AVAudioTone.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::cerr << "usage: quorvi_tone <output.wav> [seconds] [frequency]\n";
    return 2;
  }
  double seconds = argc > 2 ? std::strtod(argv[2], nullptr) : 1.0;
  double frequency = argc > 3 ? std::strtod(argv[3], nullptr) : 440.0;
  if (!(seconds > 0 && seconds <= 600) || !(frequency > 0 && frequency < 20000)) {
    std::cerr << "quorvi_tone: seconds must be in (0, 600] and frequency in (0, 20000)\n";
    return 2;
  }
  std::optional<foundation::NSError> error;
  if (!avfoundation::writeToneWAV(argv[1], seconds, frequency, 8000, &error)) {
    std::cerr << "quorvi_tone: " << (error ? error->localizedDescription() : std::string("cannot write")) << "\n";
    return 1;
  }
  return 0;
}
