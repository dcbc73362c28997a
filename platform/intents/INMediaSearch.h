#pragma once
// What the user asked for: every field may be missing.
#include <optional>
#include <string>
#include <vector>

namespace intents {

struct INMediaSearch {
  std::optional<std::string> mediaName;
  std::optional<std::string> artistName;
  std::optional<std::string> albumName;
  std::optional<std::vector<std::string>> genreNames;
  std::optional<std::vector<std::string>> moodNames;
};

}  // namespace intents
