#pragma once
// Shared set-up of the fuzz targets: one temporary device home per process with
// an application folder, and the checks that end the run when an input breaks
// an invariant (a finding, like a sanitizer report).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi_fuzz {

// The process's device home (made once, removed at exit) with a virtual executor
// installed and an application folder holding Info.plist and main.jsbundle.
const std::string& home();
const std::string& applicationFolder();

std::string_view bytesOf(const std::uint8_t* data, std::size_t size);
void writeBytes(const std::string& path, std::string_view bytes);
void removeTree(const std::string& path);

// Every path below root (recursively, links not followed), relative to root.
struct TreeEntry {
  std::string path;
  char kind;  // 'f' regular file, 'd' folder, 'l' link, 'o' anything else
  std::string contents;  // of regular files
  bool operator==(const TreeEntry&) const = default;
};
std::vector<TreeEntry> snapshot(const std::string& root);

// Ends the process with the message when the condition fails.
void require(bool condition, const char* what);

// Splits the input at each "\n--8<--\n" into at most `parts` sections.
std::vector<std::string_view> sections(std::string_view input, std::size_t parts);

}  // namespace quorvi_fuzz
