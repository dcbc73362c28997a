// Writes a silent, tagged audio file of the project's own making.
// Usage: quorvi_audio_fixture --format mp3|m4a|flac|ogg [--title T] [--artist A] [--album B]
//                             [--cover drawn|<image file>] <output>
#include <iostream>
#include <string>
#include <vector>

#include "media/fixtures/AudioFixture.h"
#include "platform/foundation/NSFileManager.h"

namespace {
int usage() {
  std::cerr << "usage: quorvi_audio_fixture --format mp3|m4a|flac|ogg [--title T] [--artist A] [--album B]"
               " [--cover drawn|<image file>] <output>\n";
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::optional<media_fixtures::AudioFormat> format;
  media_fixtures::AudioTags tags;
  std::optional<std::string> cover, output;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    bool takesValue = arg == "--format" || arg == "--title" || arg == "--artist" || arg == "--album" ||
                      arg == "--cover";
    if (takesValue) {
      if (i + 1 >= args.size()) return usage();
      const std::string& value = args[++i];
      if (arg == "--format") {
        format = media_fixtures::audioFormatNamed(value);
        if (!format) return usage();
      } else if (arg == "--title") {
        tags.title = value;
      } else if (arg == "--artist") {
        tags.artist = value;
      } else if (arg == "--album") {
        tags.album = value;
      } else {
        cover = value;
      }
    } else if (!arg.empty() && arg[0] == '-') {
      return usage();
    } else if (!output) {
      output = arg;
    } else {
      return usage();
    }
  }
  if (!format || !output) return usage();
  if (cover) {
    if (*cover == "drawn") {
      tags.frontCover = media_fixtures::drawnCover();
    } else {
      std::optional<foundation::NSError> error;
      auto bytes = foundation::NSFileManager::contentsAtPath(*cover, &error);
      if (!bytes) {
        std::cerr << "quorvi_audio_fixture: cannot read the cover: " << error->localizedDescription() << "\n";
        return 1;
      }
      tags.frontCover = std::move(*bytes);
    }
  }
  std::optional<foundation::NSError> error;
  if (!media_fixtures::writeTaggedAudio(*output, *format, tags, &error)) {
    std::cerr << "quorvi_audio_fixture: " << (error ? error->localizedDescription() : std::string("failed")) << "\n";
    return 1;
  }
  return 0;
}
