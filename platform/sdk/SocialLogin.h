#pragma once
// The social-login and app-events SDK: its client token, the launch handler and
// the handler of opened URLs (it takes the URLs of its own login flow).
#include <functional>
#include <string>

#include "platform/foundation/NSURL.h"
#include "platform/foundation/Value.h"

namespace uikit {
class UIApplication;
}

namespace sdk {

class SocialLogin {
 public:
  static void setClientToken(const std::string& token);
  static std::string clientToken();

  // The application-delegate launch handler; answers YES.
  static bool applicationDidFinishLaunchingWithOptions(uikit::UIApplication* application,
                                                       const foundation::Value& launchOptions);
  // Answers whether the SDK handled the URL.
  static bool applicationOpenURLOptions(uikit::UIApplication* application, const foundation::NSURL& url,
                                        const foundation::Value& options);
  static int launchCount();

  // Scripts which URLs the SDK handles (none by default).
  static void setURLHandler(std::function<bool(const foundation::NSURL&)> handler);

  static void resetForNewProcess();
};

}  // namespace sdk
