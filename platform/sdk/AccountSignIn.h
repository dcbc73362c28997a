#pragma once
// The account sign-in SDK: one shared sign-in object with its configuration, the
// current user and the previous sign-in (kept in the device home without tokens,
// so a later launch restores it). Interactive sign-in and adding scopes present a
// screen over the given controller until the user answers. Tokens are made up per
// sign-in and expire on the executor's clock. Completions come on the main queue,
// never inside the call that started them. Main thread for the interactive parts.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/NSError.h"
#include "platform/uikit/UIControl.h"
#include "platform/uikit/UIViewController.h"

namespace sdk {

inline constexpr const char* kSignInErrorDomain = "com.accountsignin.sdk";
enum SignInErrorCode : long long {
  SignInErrorUnknown = -1,
  SignInErrorKeychain = -2,
  SignInErrorHasNoAuthInKeychain = -4,
  SignInErrorCanceled = -5,
  SignInErrorEMM = -6,
  SignInErrorScopesAlreadyGranted = -8,
  SignInErrorMismatchWithCurrentUser = -9,
};

struct SignInConfiguration {
  std::string clientID;
  std::optional<std::string> serverClientID;
  std::optional<std::string> hostedDomain;
  std::optional<std::string> openIDRealm;
};

struct SignInProfile {
  std::string email;
  std::optional<std::string> name;
  std::optional<std::string> givenName;
  std::optional<std::string> familyName;
  bool hasImage = false;
};

class SignInUser : public std::enable_shared_from_this<SignInUser> {
 public:
  using Completion = std::function<void(std::shared_ptr<SignInUser> user, std::optional<foundation::NSError> error)>;

  const std::string& userID() const { return userID_; }
  const std::optional<SignInProfile>& profile() const { return profile_; }
  std::vector<std::string> grantedScopes() const;
  std::string idToken() const;
  std::string accessToken() const;
  // The address of the profile picture for an edge of `dimension` pixels; empty without a picture.
  std::string imageURLWithDimension(unsigned dimension) const;
  // New tokens when the current ones have expired; the user itself otherwise.
  void refreshTokensIfNeededWithCompletion(Completion completion);

  SignInUser(std::string userID, std::optional<SignInProfile> profile, std::vector<std::string> scopes);

 private:
  friend class AccountSignIn;
  void makeTokens();

  std::string userID_;
  std::optional<SignInProfile> profile_;
  mutable std::mutex mutex_;
  std::vector<std::string> scopes_;
  std::string idToken_;
  std::string accessToken_;
  dispatch::Duration expiresAt_{};
};

struct SignInResult {
  std::shared_ptr<SignInUser> user;
  std::optional<std::string> serverAuthCode;
};

// Who the user signs in as, on the sign-in screen.
struct SignInIdentity {
  std::string userID;
  SignInProfile profile;
};

class AccountSignIn {
 public:
  using ResultCompletion = std::function<void(std::optional<SignInResult> result, std::optional<foundation::NSError> error)>;
  using ErrorCompletion = std::function<void(std::optional<foundation::NSError> error)>;

  static AccountSignIn& sharedInstance();

  void setConfiguration(std::optional<SignInConfiguration> configuration);
  std::optional<SignInConfiguration> configuration() const;

  std::shared_ptr<SignInUser> currentUser() const;
  bool hasPreviousSignIn() const;
  // Makes the previous sign-in the current user again, with new tokens; -4 when there is none.
  void restorePreviousSignInWithCompletion(SignInUser::Completion completion);
  void signInWithPresentingViewController(const std::shared_ptr<uikit::UIViewController>& presenter,
                                          const std::optional<std::string>& hint,
                                          const std::vector<std::string>& additionalScopes, ResultCompletion completion);
  // Asks the current user for more scopes; -8 when all of them are granted already.
  void addScopes(const std::vector<std::string>& scopes, const std::shared_ptr<uikit::UIViewController>& presenter,
                 ResultCompletion completion);
  void signOut();
  // Signs out and forgets the previous sign-in.
  void disconnectWithCompletion(ErrorCompletion completion);

  // The user's side (the host's commands and tests), on the main thread.
  struct Screen {
    std::string kind;  // "signIn" or "addScopes"
    std::optional<std::string> hint;
    std::vector<std::string> scopes;
  };
  std::optional<Screen> screen() const;
  // Answers the screen on show; false when none is. Adding scopes ignores who.
  bool userSignsIn(const SignInIdentity& identity);
  bool userCancels();
  // The screen goes away with neither a user nor an error.
  bool userLeavesWithoutAnswer();
  // With a screen: it fails with the code. Without: the next restore, refresh or
  // disconnect fails with it.
  void userFails(long long code);
  // The current user's tokens expire now.
  void expireTokens();
  int tokenRefreshCount() const;

  static void resetForNewProcess();

 private:
  AccountSignIn() = default;
  struct Pending;
  std::shared_ptr<Pending> takePending();
  std::optional<foundation::NSError> takeScriptedFailure();
  void keepPreviousSignIn(const SignInUser& user);

  mutable std::mutex mutex_;
  std::optional<SignInConfiguration> configuration_;
  std::shared_ptr<SignInUser> currentUser_;
  std::shared_ptr<Pending> pending_;
  std::optional<long long> scriptedFailure_;
  int refreshCount_ = 0;
  friend class SignInUser;
};

// The SDK's sign-in button: a control with a style and a colour scheme.
enum class SignInButtonStyle : long long { Standard = 0, Wide = 1, IconOnly = 2 };
enum class SignInButtonColorScheme : long long { Dark = 0, Light = 1 };

class SignInButton : public uikit::UIControl {
 public:
  SignInButton();
  SignInButtonStyle style() const { return style_; }
  void setStyle(SignInButtonStyle style) { style_ = style; }
  SignInButtonColorScheme colorScheme() const { return colorScheme_; }
  void setColorScheme(SignInButtonColorScheme scheme) { colorScheme_ = scheme; }

 private:
  SignInButtonStyle style_ = SignInButtonStyle::Standard;
  SignInButtonColorScheme colorScheme_ = SignInButtonColorScheme::Light;
};

}  // namespace sdk
