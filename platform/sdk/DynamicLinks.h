#pragma once
// The dynamic-link resolver: turns a universal link's webpage URL into the deep
// link it stands for, asynchronously, on a queue of the resolver's choosing.
#include <functional>
#include <optional>
#include <string>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSURL.h"

namespace sdk {

struct DynamicLink {
  std::optional<foundation::NSURL> url;  // absent for a link that carries no deep link
  std::string matchType = "unique";
};

class DynamicLinks {
 public:
  using Completion = std::function<void(const std::optional<DynamicLink>&, const std::optional<foundation::NSError>&)>;
  // How one universal link resolves: the answer, the queue the completion runs on and when.
  struct Resolution {
    std::optional<DynamicLink> link;
    std::optional<foundation::NSError> error;
    dispatch::QueuePtr queue;  // the global queue when null
    dispatch::Duration delay{};
  };
  using Resolver = std::function<Resolution(const foundation::NSURL&)>;

  // Resolves the URL and calls the completion once, later, on the resolution's
  // queue (never inline). Answers whether the URL looked like a dynamic link.
  static bool handleUniversalLinkCompletion(const foundation::NSURL& url, Completion completion);

  // Scripts the answers. The default resolves a link whose query has "link=<URL>"
  // to that URL and any other one to nothing with an error.
  static void setResolver(Resolver resolver);
  static Resolution defaultResolution(const foundation::NSURL& url);

  static void resetForNewProcess();
};

// The interceptor of application-delegate calls, which exists once it was asked for.
class DynamicLinksAppDelegateInterceptor {
 public:
  static DynamicLinksAppDelegateInterceptor& sharedInstance();
  static bool exists();
};

}  // namespace sdk
