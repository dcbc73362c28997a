// A URL from outside as the application gets it: parsed, then routed as an
// opened URL and as a universal link, and taken apart as the routes do.
#include "app/AppDelegate.h"
#include "fuzz/FuzzSupport.h"
#include "platform/foundation/NSURL.h"
#include "platform/foundation/NSUserActivity.h"

using namespace quorvi_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  home();
  const std::string text(bytesOf(data, size));
  foundation::NSURL::percentDecode(text);
  foundation::NSURL::percentEncodePath(text);
  auto url = foundation::NSURL::URLWithString(text);
  if (!url) return 0;
  auto again = foundation::NSURL::URLWithString(url->absoluteString());
  require(again && *again == *url, "a parsed URL parses again to itself");
  url->path();
  url->lastPathComponent();
  url->pathExtension();
  url->URLByAppendingPathComponent("item");

  static auto delegate = std::make_shared<AppDelegate>();
  delegate->applicationOpenURLOptions(nullptr, *url, foundation::Value::object());
  delegate->applicationContinueUserActivityRestorationHandler(
      nullptr, foundation::NSUserActivity{foundation::NSUserActivityTypeBrowsingWeb, *url}, [](const auto&) {});
  return 0;
}
