// The package store's records as bytes on disk: the status file, the current
// package's "app.json" and the standard user-defaults suite that holds the
// pending-update record and the failed-updates list. Each reader answers a value
// or an error; the selected bundle is always a regular file of the store or the
// application; writing the suite back never fails on what was read.
#include <sys/stat.h>

#include "fuzz/FuzzSupport.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSUserDefaults.h"
#include "update/Zerlin.h"
#include "update/ZerlinPackage.h"

using namespace quorvi_fuzz;
using foundation::Value;

namespace {
bool within(const std::string& path, const std::string& folder) { return path.rfind(folder + "/", 0) == 0; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  home();
  auto parts = sections(bytesOf(data, size), 3);
  const std::string store = ZerlinPackage::getZerlinPath();
  removeTree(store);
  writeBytes(ZerlinPackage::getStatusFilePath(), parts[0]);
  Value status = Value::parse(parts[0].begin(), parts[0].end(), nullptr, false);
  if (status.is_object() && ZerlinPackage::isValidPackageHash(status.value("currentPackage", Value()))) {
    std::string folder = store + "/" + status["currentPackage"].get<std::string>();
    writeBytes(folder + "/main.jsbundle", "installed();");
    if (parts.size() > 1) writeBytes(folder + "/app.json", parts[1]);
  }
  const std::string suite = foundation::DeviceHome::preferences() + "/" +
                            foundation::NSBundle::mainBundle().bundleIdentifier() + ".json";
  writeBytes(suite, parts.size() > 2 ? parts[2] : std::string_view("{}"));
  foundation::NSUserDefaults::resetForNewProcess();
  Zerlin::resetForNewProcess();

  std::optional<foundation::NSError> error;
  ZerlinPackage::getCurrentPackageInfo(&error);
  ZerlinPackage::getCurrentPackage(&error);
  ZerlinPackage::getPreviousPackage(&error);
  ZerlinPackage::getCurrentPackageBundlePath(&error);
  bool malformed = false;
  auto pending = Zerlin::getPendingUpdate(&malformed);
  require(!(pending && malformed), "a record is either read or malformed");
  Zerlin::isPendingUpdate(std::nullopt);
  Zerlin::isFailedHash(std::string(64, 'd'));
  Zerlin::getRollbackCountForPackage(std::string(64, 'd'), Zerlin::getLatestRollbackInfo());

  if (auto selected = Zerlin::initSdk()) {
    require(selected->isFileURL(), "the selected bundle is a file");
    std::string path = selected->path();
    struct stat st {};
    require(::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode), "the selected bundle is a regular file");
    require(within(path, store) || within(path, applicationFolder()), "the selected bundle is the store's or shipped");
  }

  auto defaults = foundation::NSUserDefaults::standardUserDefaults();
  defaults->setObject("fuzz", "lastInput");
  require(defaults->synchronize(), "the suite is written back");
  return 0;
}
