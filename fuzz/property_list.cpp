// Info.plist and other property lists through the main bundle's reader, XML or
// binary: a value or nothing, never an abort.
#include "fuzz/FuzzSupport.h"
#include "platform/foundation/NSBundle.h"

using namespace quorvi_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string folder = home() + "/plist.app";
  writeBytes(folder + "/Info.plist", bytesOf(data, size));
  if (auto value = foundation::readPropertyList(folder + "/Info.plist")) value->dump();
  foundation::NSBundle bundle(folder);
  bundle.bundleIdentifier();
  bundle.infoDictionary().dump();
  return 0;
}
