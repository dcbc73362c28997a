// An update archive as downloaded: the guarded unpacking into a folder, then the
// check that nothing was made outside it and that it holds no link or special file.
#include "fuzz/FuzzSupport.h"
#include "platform/foundation/NSError.h"
#include "update/ZerlinUnzip.h"

using namespace quorvi_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string root = home() + "/archive";
  const std::string archive = root + "/download.zip";
  const std::string destination = root + "/unzipped";
  removeTree(root);
  writeBytes(archive, bytesOf(data, size));

  std::optional<foundation::NSError> error;
  ZerlinUnzip::Limits limits;
  limits.maxTotalSize = 16u << 20;
  limits.maxEntryCount = 2000;
  bool ok = ZerlinUnzip::unzipFileAtPath(archive, destination, &error, limits);
  require(ok != error.has_value(), "an unpacking either succeeds or gives an error");

  for (const auto& entry : snapshot(root)) {
    bool inside = entry.path == "download.zip" || entry.path == "unzipped" || entry.path.rfind("unzipped/", 0) == 0;
    require(inside, "nothing is written outside the destination");
    require(entry.kind == 'f' || entry.kind == 'd', "no link or special file is made");
  }
  removeTree(root);
  return 0;
}
