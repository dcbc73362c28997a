/*
 * Resolves universal links through a scriptable resolver. Each request copies the current resolver
 * under the mutex, falls back to defaultResolution when none is set, and posts the answer to the
 * resolution's queue after its delay. A separate atomic flag records whether the interceptor was
 * asked for.
 */
#include "platform/sdk/DynamicLinks.h"

#include <atomic>
#include <mutex>
#include <sstream>

#include "platform/sdk/CallLog.h"

namespace sdk {
namespace {
std::mutex gMutex;
DynamicLinks::Resolver gResolver;
std::atomic<bool> gInterceptorExists{false};

// Scans the '&'-separated pairs and returns the percent-decoded value of the first pair whose name
// matches exactly. Pairs without '=' are skipped, and no match gives nullopt.
std::optional<std::string> queryValue(const std::string& query, const std::string& name) {
  std::stringstream in(query);
  std::string pair;
  while (std::getline(in, pair, '&')) {
    auto eq = pair.find('=');
    if (eq != std::string::npos && pair.substr(0, eq) == name) return foundation::NSURL::percentDecode(pair.substr(eq + 1));
  }
  return std::nullopt;
}
}  // namespace

DynamicLinks::Resolution DynamicLinks::defaultResolution(const foundation::NSURL& url) {
  Resolution resolution;
  if (auto link = queryValue(url.query(), "link")) {
    // A link value that does not parse or has no scheme falls through to the error, like a missing
    // one.
    if (auto target = foundation::NSURL::URLWithString(*link); target && !target->scheme().empty()) {
      resolution.link = DynamicLink{target};
      return resolution;
    }
  }
  resolution.error = foundation::NSError::make("DynamicLinksErrorDomain", 403, "The URL is not a dynamic link.");
  return resolution;
}

bool DynamicLinks::handleUniversalLinkCompletion(const foundation::NSURL& url, Completion completion) {
  CallLog::shared().record("DynamicLinks.handleUniversalLink", {{"url", url.absoluteString()}});
  Resolver resolver;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    // Copied so the resolver runs unlocked; a resolver that called setResolver under the lock
    // would deadlock on gMutex.
    resolver = gResolver;
  }
  Resolution resolution = resolver ? resolver(url) : defaultResolution(url);
  auto queue = resolution.queue ? resolution.queue : dispatch::Queue::global();
  bool looksLikeLink = resolution.link.has_value();
  if (completion)
    queue->asyncAfter(resolution.delay, [completion, link = resolution.link, error = resolution.error] {
      completion(link, error);
    });
  // Reported whether or not a completion was given, and before the completion runs.
  return looksLikeLink;
}

void DynamicLinks::setResolver(Resolver resolver) {
  std::lock_guard<std::mutex> lock(gMutex);
  gResolver = std::move(resolver);
}

void DynamicLinks::resetForNewProcess() {
  setResolver(nullptr);
  // The static interceptor itself lives on; only the flag goes back to false until sharedInstance
  // is called again.
  gInterceptorExists = false;
}

DynamicLinksAppDelegateInterceptor& DynamicLinksAppDelegateInterceptor::sharedInstance() {
  static DynamicLinksAppDelegateInterceptor instance;
  CallLog::shared().record("DynamicLinks.AppDelegateInterceptor.sharedInstance");
  gInterceptorExists = true;
  return instance;
}

bool DynamicLinksAppDelegateInterceptor::exists() { return gInterceptorExists; }

}  // namespace sdk
