// A diff update's manifest: an archive holding the input as the manifest is
// unpacked over the installed package, as a download does. Whatever the list
// says, nothing outside the package being built is deleted or changed.
#include <algorithm>

#include "fuzz/FuzzSupport.h"
#include "platform/foundation/NSError.h"
#include "update/ZerlinPackage.h"
#include "update/ZerlinPackageDownload.h"
#include "update/ZerlinStoredNames.h"
#include "update/tests/ZerlinUpdateFixtures.h"

using namespace quorvi_fuzz;
using foundation::Value;

namespace {
const std::string kInstalled(64, 'a');
const std::string kIncoming(64, 'b');

void installBasePackage() {
  std::string folder = ZerlinPackage::getZerlinPath() + "/" + kInstalled;
  writeBytes(folder + "/main.jsbundle", "installed();");
  writeBytes(folder + "/assets/cover.png", "png");
  writeBytes(folder + "/assets/deep/icon.png", "icon");
  writeBytes(folder + "/app.json",
             Value{{"packageHash", kInstalled}, {"bundlePath", "main.jsbundle"}, {"appVersion", "1.0"}}.dump());
  std::optional<foundation::NSError> error;
  require(ZerlinPackage::updateCurrentPackageInfo(Value{{"currentPackage", kInstalled}}, &error),
          "the base package is installed");
}

// What must never change: the home and the application folder, less the store's
// own working places and the folder of the package being built.
std::vector<TreeEntry> guarded() {
  auto tree = snapshot(home());
  auto app = snapshot(applicationFolder());
  for (auto& entry : app) entry.path = "app:" + entry.path;
  tree.insert(tree.end(), app.begin(), app.end());
  std::string store = std::filesystem::relative(ZerlinPackage::getZerlinPath(), home()).string();
  std::erase_if(tree, [&](const TreeEntry& entry) {
    for (const std::string& working : {store + "/staging", store + "/unzipped", store + "/download.zip",
                                       store + "/" + kIncoming})
      if (entry.path == working || entry.path.rfind(working + "/", 0) == 0) return true;
    return false;
  });
  return tree;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = (home(), installBasePackage(), true);
  (void)ready;
  auto before = guarded();

  std::string archive = zerlin_fixtures::buildZip({{ZerlinStoredNames::diffManifestFileName(),
                                                    std::string(bytesOf(data, size))},
                                                   {"main.jsbundle", "incoming();"}});
  writeBytes(ZerlinPackage::getDownloadFilePath(), archive);
  Value package{{"packageHash", kIncoming}, {"downloadUrl", "https://cdn.example.test/p.zip"}, {"appVersion", "1.0"}};
  ZerlinPackageDownload::unpackDownloadedPackage(package, true, "main.jsbundle", std::nullopt);

  require(guarded() == before, "a diff update changes nothing outside its own package");
  removeTree(ZerlinPackage::getZerlinPath() + "/" + kIncoming);
  return 0;
}
