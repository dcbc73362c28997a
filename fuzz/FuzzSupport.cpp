/*
 * Sets up and serves the fuzz targets' shared state. A function-local Home, made on the first call
 * to home() or applicationFolder(), creates one temporary folder holding a device home and an
 * application folder, then installs a virtual executor, the device home, the main bundle path and
 * a silent log writer. The other helpers write and remove files, take sorted tree snapshots for
 * comparing folders, abort on a failed check, and split an input into sections.
 */
#include "fuzz/FuzzSupport.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "platform/dispatch/VirtualExecutor.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSLog.h"

namespace quorvi_fuzz {
namespace fs = std::filesystem;

namespace {
struct Home {
  std::string path;
  std::string app;
  std::shared_ptr<dispatch::VirtualExecutor> executor = std::make_shared<dispatch::VirtualExecutor>();
  Home() {
    std::string pattern = (fs::temp_directory_path() / "quorvi-fuzz-XXXXXX").string();
    // mkdtemp fills in the XXXXXX of the pattern in place; without a folder no target can run, so
    // the process aborts.
    if (!::mkdtemp(pattern.data())) std::abort();
    path = pattern + "/home";
    app = pattern + "/Quorvi.app";
    fs::create_directories(path);
    fs::create_directories(app);
    writeBytes(app + "/Info.plist",
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
               "<key>CFBundleIdentifier</key><string>com.quorvi.fuzz</string>"
               "<key>CFBundleShortVersionString</key><string>1.0</string>"
               "<key>CFBundleVersion</key><string>1</string></dict></plist>");
    writeBytes(app + "/main.jsbundle", "shipped();");
    // The executor, home and bundle path are installed only after Info.plist and main.jsbundle
    // exist, so the bundle path names a complete folder.
    dispatch::setExecutor(executor);
    foundation::DeviceHome::set(path);
    foundation::NSBundle::setMainBundlePath(app);
    // Findings are what the sanitizers and the checks report, not the product's log.
    foundation::LogSink::setWriter([](const std::string&) {});
  }
  ~Home() {
    std::error_code ec;
    // The parent is the mkdtemp folder, so both home and Quorvi.app go; errors are ignored because
    // this runs at exit.
    fs::remove_all(fs::path(path).parent_path(), ec);
  }
};
Home& theHome() {
  static Home instance;
  return instance;
}
}  // namespace

const std::string& home() { return theHome().path; }
const std::string& applicationFolder() { return theHome().app; }

std::string_view bytesOf(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

void writeBytes(const std::string& path, std::string_view bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void removeTree(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

std::vector<TreeEntry> snapshot(const std::string& root) {
  std::vector<TreeEntry> out;
  std::error_code ec;
  // A missing root gives an empty snapshot; symlink_status makes a root that is a dangling link
  // still count as present.
  if (!fs::exists(fs::symlink_status(root, ec))) return out;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    auto status = it->symlink_status(ec);
    // Entries start as 'o' with no contents, which is what sockets, devices and the like keep.
    TreeEntry entry{fs::relative(it->path(), root, ec).string(), 'o', {}};
    if (fs::is_symlink(status)) {
      entry.kind = 'l';
    } else if (fs::is_directory(status)) {
      entry.kind = 'd';
    } else if (fs::is_regular_file(status)) {
      entry.kind = 'f';
      std::ifstream in(it->path(), std::ios::binary);
      std::stringstream buffer;
      buffer << in.rdbuf();
      entry.contents = buffer.str();
    }
    out.push_back(std::move(entry));
  }
  // Sorting by path makes two snapshots equal whatever order the directory iteration took.
  std::sort(out.begin(), out.end(), [](const TreeEntry& a, const TreeEntry& b) { return a.path < b.path; });
  return out;
}

void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

std::vector<std::string_view> sections(std::string_view input, std::size_t parts) {
  static constexpr std::string_view kSeparator = "\n--8<--\n";
  std::vector<std::string_view> out;
  // For parts 3, "a\n--8<--\nb\n--8<--\nc\n--8<--\nd" gives "a", "b" and "c\n--8<--\nd". The
  // result always has at least one section, even for parts 0 or empty input.
  while (out.size() + 1 < parts) {
    auto at = input.find(kSeparator);
    if (at == std::string_view::npos) break;
    out.push_back(input.substr(0, at));
    input.remove_prefix(at + kSeparator.size());
  }
  out.push_back(input);
  return out;
}

}  // namespace quorvi_fuzz
