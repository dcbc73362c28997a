// The ads texts the bundle and the property list hand the host, split by the
// separator: a banner size, a banner request and the ads configuration. None
// may crash the host; a size is what a search for digits-"x"-digits finds; a
// request or configuration is read only within the bridge's nesting limit, and
// a refusal names no byte of the text.
#include <regex>

#include "ads/RNGoogleMobileAdsCommon.h"
#include "ads/RNJSON.h"
#include "fuzz/FuzzSupport.h"
#include "platform/foundation/JSONReader.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSDataBase64.h"

using namespace quorvi_fuzz;
using foundation::Value;

namespace {

void checkSize(const std::string& text) {
  sdk::AdSize size = RNGoogleMobileAdsCommon::stringToAdSize(text);
  // The regular expression recurses per character: only short texts are asked.
  if (text.size() > 64) return;
  std::smatch match;
  static const std::regex pattern("([0-9]+)x([0-9]+)");
  if (!std::regex_search(text, match, pattern)) return;
  auto saturated = [](const std::string& digits) {
    double v = 0;
    for (char c : digits) v = std::min(v * 10 + (c - '0'), 2147483647.0);
    return v;
  };
  sdk::AdSize expected = sdk::AdSizeFromCGSize(saturated(match[1].str()), saturated(match[2].str()));
  require(size == expected, "a size is the first digits-x-digits run of its text");
}

void checkRequest(const std::string& text) {
  foundation::JSONReadError error;
  auto value = foundation::readJSON(text, &error);
  if (!value) {
    const std::string described = error.description();
    require(described == "not valid JSON at byte " + std::to_string(error.byte) ||
                described == "nested deeper than 256 levels at byte " + std::to_string(error.byte),
            "a refusal names its kind and byte only");
    require(error.byte >= 1 && error.byte <= text.size() + 1, "the byte lies in the text or just past it");
    return;
  }
  require(foundation::nestingWithin(*value), "what is read is within the nesting limit");
  if (value->is_object()) RNGoogleMobileAdsCommon::buildAdRequest(*value);
}

void checkConfiguration(const std::string& text) {
  const std::string plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                            "<key>CFBundleIdentifier</key><string>com.mordozerlin.quorvi</string>"
                            "<key>googleMobileAds_json_raw</key><string>" +
                            foundation::base64EncodedString(foundation::NSData(text.begin(), text.end())) +
                            "</string></dict></plist>\n";
  writeBytes(applicationFolder() + "/Info.plist", plist);
  foundation::NSBundle::setMainBundlePath(applicationFolder());
  RNJSON::shared().resetForNewProcess();
  Value document = RNJSON::shared().getAll();
  require(document.is_object(), "the configuration is an object");
  require(foundation::nestingWithin(document), "the configuration is within the nesting limit");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  home();
  auto parts = sections(bytesOf(data, size), 3);
  if (parts.size() > 0) checkSize(std::string(parts[0]));
  if (parts.size() > 1) checkRequest(std::string(parts[1]));
  if (parts.size() > 2) checkConfiguration(std::string(parts[2]));
  return 0;
}
