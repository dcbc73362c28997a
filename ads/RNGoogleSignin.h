#pragma once
// "RNGoogleSignin": the account sign-in SDK for the bundle. Configures the SDK's
// shared sign-in object, signs in (interactively or from the previous sign-in),
// adds scopes, signs out, disconnects and reads the current user and its tokens;
// every answer settles a promise with a fixed dictionary shape. The module keeps
// only the extra scopes and the picture size of the last configure; the signed-in
// state lives in the SDK. Tokens, codes, e-mails and ids are never logged.
//
// "RNGoogleSigninButton" (RNGoogleSignInButton): the SDK's sign-in button, with
// "color", "size", "disabled" and the bubbling "onPress".
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/sdk/AccountSignIn.h"
#include "runtime/NativeModule.h"
#include "runtime/ViewManager.h"

class RNGoogleSignin : public runtime::NativeModule {
 public:
  using Value = foundation::Value;
  RNGoogleSignin();
  Value constantsToExport() override;

  // The controller that interactive sign-in is presented from: of the application's
  // windows with a root controller, the first of the highest level; then the end
  // of its chain of presented controllers. Null without such a window. Main thread.
  static std::shared_ptr<uikit::UIViewController> presentingViewController();

  // The settings of the last configure (none and 0 before one).
  std::optional<std::vector<std::string>> scopes() const;
  unsigned profileImageSize() const;

 private:
  struct Settings {
    std::optional<std::vector<std::string>> scopes;
    unsigned profileImageSize = 0;
  };
  Settings settings() const;
  void configure(const Value& options, const runtime::Promise& promise);
  void signIn(const Value& options, const runtime::Promise& promise);
  void addScopes(const Value& options, const runtime::Promise& promise);
  void getTokens(const runtime::Promise& promise);

  mutable std::mutex mutex_;
  Settings settings_;
};

class RNGoogleSignInButton : public sdk::SignInButton {
 public:
  explicit RNGoogleSignInButton(runtime::ViewEventSink events);
  void setOnPress(const foundation::Value& handler);

 private:
  runtime::ViewEventSink events_;
  bool hasOnPress_ = false;
};

class RNGoogleSigninButtonManager : public runtime::ViewManager {
 public:
  RNGoogleSigninButtonManager();
  std::string viewName() override { return "RNGoogleSigninButton"; }
  std::shared_ptr<void> createView(runtime::ViewEventSink events) override;
  std::shared_ptr<uikit::UIView> uiView(const std::shared_ptr<void>& view) override;
};
