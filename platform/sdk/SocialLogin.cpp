/*
 * Keeps the social-login state in file-level globals behind one mutex: the client token, a
 * scripted URL handler and a launch counter. The static methods read and write that state and
 * record their calls in the shared call log. resetForNewProcess puts all three back to empty, null
 * and zero.
 */
#include "platform/sdk/SocialLogin.h"

#include <mutex>

#include "platform/sdk/CallLog.h"

namespace sdk {
namespace {
std::mutex gMutex;
std::string gClientToken;
std::function<bool(const foundation::NSURL&)> gURLHandler;
int gLaunches = 0;
}  // namespace

void SocialLogin::setClientToken(const std::string& token) {
  // The token itself stays out of the record.
  CallLog::shared().record("SocialLogin.setClientToken", {{"empty", token.empty()}});
  std::lock_guard<std::mutex> lock(gMutex);
  gClientToken = token;
}

std::string SocialLogin::clientToken() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gClientToken;
}

bool SocialLogin::applicationDidFinishLaunchingWithOptions(uikit::UIApplication* application,
                                                           const foundation::Value& launchOptions) {
  CallLog::shared().record("SocialLogin.applicationDidFinishLaunchingWithOptions",
                           {{"hasApplication", application != nullptr}, {"launchOptions", launchOptions}});
  std::lock_guard<std::mutex> lock(gMutex);
  ++gLaunches;
  return true;
}

bool SocialLogin::applicationOpenURLOptions(uikit::UIApplication*, const foundation::NSURL& url,
                                            const foundation::Value& options) {
  // The handler is copied out under the lock and called after the lock is released, so a handler
  // that calls back into these methods does not deadlock on the non-recursive mutex.
  std::function<bool(const foundation::NSURL&)> handler;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    handler = gURLHandler;
  }
  // With no handler set, every URL counts as unhandled.
  bool handled = handler && handler(url);
  CallLog::shared().record("SocialLogin.applicationOpenURLOptions",
                           {{"url", url.absoluteString()}, {"options", options}, {"handled", handled}});
  return handled;
}

int SocialLogin::launchCount() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gLaunches;
}

void SocialLogin::setURLHandler(std::function<bool(const foundation::NSURL&)> handler) {
  std::lock_guard<std::mutex> lock(gMutex);
  gURLHandler = std::move(handler);
}

void SocialLogin::resetForNewProcess() {
  std::lock_guard<std::mutex> lock(gMutex);
  gClientToken.clear();
  gURLHandler = nullptr;
  gLaunches = 0;
}

}  // namespace sdk
