#include "platform/avfoundation/AVAsset.h"
#include "platform/foundation/NSURLSession.h"

namespace avfoundation {

// Remote media is fetched whole through the shared URL session, with exactly
// the asset's header fields, and then probed like a file.
AVURLAsset::Fetcher AVURLAsset::defaultFetcher() {
  return [](const foundation::NSURL& url, const std::vector<std::pair<std::string, std::string>>& headers,
            FetchCompletion completion) {
    foundation::NSMutableURLRequest request(url);
    for (auto& [name, value] : headers) request.setValueForHTTPHeaderField(value, name);
    auto task = foundation::NSURLSession::sharedSession()->dataTaskWithRequest(
        request, [completion](const std::optional<foundation::NSData>& data,
                              const foundation::NSURLResponsePtr& response,
                              const std::optional<foundation::NSError>& error) {
          FetchResult result;
          if (error) {
            result.error = error;
          } else {
            auto http = std::dynamic_pointer_cast<const foundation::NSHTTPURLResponse>(response);
            result.statusCode = http ? http->statusCode() : 0;
            if (data) result.body.assign(data->begin(), data->end());
          }
          completion(std::move(result));
        });
    task->resume();
  };
}

}  // namespace avfoundation
