/*
 * Bridges the SDK's shared account sign-in object to promise methods and exposes its sign-in
 * button as a view. configure resolves a client id, either from the options or from a property
 * list in the main bundle. It then sets the SDK configuration and, under mutex_, stores the extra
 * scopes and picture size, which later calls read as a copy through settings(). Interactive
 * sign-in and addScopes move to the main queue to find a presenting controller. Every SDK answer
 * passes through complete() or rejectWithSdkError, so results share one dictionary shape and one
 * error format.
 */
#include "ads/RNGoogleSignin.h"

#include <climits>
#include <cmath>

#include "platform/foundation/NSBundle.h"
#include "platform/foundation/ValueReading.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIWindow.h"
#include "runtime/EnumConverter.h"
#include "runtime/Log.h"
#include "runtime/ModuleRegistry.h"

QUORVI_EXPORT_MODULE(RNGoogleSignin, "", false);
QUORVI_EXPORT_MODULE(RNGoogleSigninButtonManager, "", true);

namespace {
using foundation::NSError;
using runtime::argument;
using runtime::Value;

constexpr unsigned kDefaultProfileImageSize = 120;
const char* const kDefaultPlistName = "GoogleService-Info";
const char* const kMissingConfigMessage =
    "RNGoogleSignin: failed to determine clientID - GoogleService-Info.plist was not found and iosClientId was not "
    "provided. Add GoogleService-Info.plist to the application's resources, or else pass the iosClientId option to "
    "configure().";
const char* const kPlistReadMessage = "RNGoogleSignin: Failed to read GoogleService-Info.plist.";

// Maps the SDK's error codes to fixed texts; codes without a case, such as -1, fall to the generic
// text.
const char* errorText(long long code) {
  switch (code) {
    case -9: return "There was an operation on a previous user.";
    case -8: return "The requested scopes have already been granted to the `currentUser`";
    case -6: return "An Enterprise Mobility Management related error has occurred.";
    case -5: return "The user canceled the sign in request.";
    case -4: return "The user has never signed in before with the given scopes, or they have since signed out.";
    case -2: return "A problem reading or writing to the application keychain.";
    default: return "Unknown error in google sign in.";
  }
}

void rejectWithSdkError(const runtime::Promise& promise, const NSError& error) {
  // The rejection code is the number as text, so a cancelled sign-in (-5) rejects with "-5", the
  // value exported as SIGN_IN_CANCELLED.
  promise.reject(std::to_string(error.code),
                 std::string("RNGoogleSignInError: ") + errorText(error.code) + ", " + error.description(), error);
}

// Yields nullopt when the options are not an object, so a null options argument reads as no option
// at all.
std::optional<std::string> text(const Value& options, const char* key) {
  if (!options.is_object()) return std::nullopt;
  return foundation::stringValue(foundation::valueForKey(options, key));
}

// A list of texts; nullopt when absent or not a list. Entries that are not texts are left out.
std::optional<std::vector<std::string>> textList(const Value& options, const char* key) {
  const Value* list = options.is_object() ? foundation::valueForKey(options, key) : nullptr;
  if (!list || !list->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (auto& entry : *list)
    if (entry.is_string()) out.push_back(entry.get<std::string>());
  return out;
}

// A resource name of the main bundle: no folders, no parent steps, no NUL.
bool isPlainResourceName(const std::string& name) {
  // Also rejects names that merely contain "..", such as "a..b"; e.g. "GoogleService-Info" passes
  // and "../x" fails.
  return !name.empty() && name.find('/') == std::string::npos && name.find("..") == std::string::npos &&
         name.find('\0') == std::string::npos;
}

Value nullable(const std::optional<std::string>& value) { return value ? Value(*value) : Value(nullptr); }

Value userDictionary(const sdk::SignInUser& user, const std::optional<std::string>& serverAuthCode, unsigned imageSize) {
  const auto& profile = user.profile();
  Value photo = nullptr;
  // The picture URL is built only when the profile says it has an image, at the configured size
  // (120 after a configure without profileImageSize).
  if (profile && profile->hasImage) photo = user.imageURLWithDimension(imageSize);
  Value person{{"id", user.userID()},
               {"name", profile ? nullable(profile->name) : Value(nullptr)},
               {"givenName", profile ? nullable(profile->givenName) : Value(nullptr)},
               {"familyName", profile ? nullable(profile->familyName) : Value(nullptr)},
               {"photo", photo},
               {"email", profile ? Value(profile->email) : Value(nullptr)}};
  // serverAuthCode is null unless the caller passes one; only the interactive sign-in and
  // addScopes paths do.
  return Value{{"user", person},
               {"idToken", user.idToken()},
               {"serverAuthCode", nullable(serverAuthCode)},
               {"scopes", user.grantedScopes()}};
}

// The completion rule: an error rejects, a user resolves, neither rejects with the call site.
void complete(const runtime::Promise& promise, const std::shared_ptr<sdk::SignInUser>& user,
              const std::optional<std::string>& serverAuthCode, const std::optional<NSError>& error,
              const std::string& callSite, unsigned imageSize) {
  // An error wins even when a user came with it.
  if (error) return rejectWithSdkError(promise, *error);
  if (user) return promise.resolve(userDictionary(*user, serverAuthCode, imageSize));
  // With neither error nor user, the rejection code is the call site, e.g. "signInSilently", and
  // the message is "user was null".
  promise.reject(callSite, "user was null");
}

sdk::AccountSignIn::ResultCompletion completeResult(runtime::Promise promise, std::string callSite, unsigned imageSize) {
  // Captures copies of the promise, call site and size, because the completion runs after the
  // exporting call has returned; an absent result becomes a null user and no server code.
  return [promise, callSite, imageSize](std::optional<sdk::SignInResult> result, std::optional<NSError> error) {
    complete(promise, result ? result->user : nullptr, result ? result->serverAuthCode : std::nullopt, error, callSite,
             imageSize);
  };
}
}  // namespace

RNGoogleSignin::RNGoogleSignin() {
  exportPromiseMethod("configure", [this](const Value& args, const runtime::Promise& p) { configure(argument(args, 0), p); });
  exportPromiseMethod("signInSilently", [this](const Value&, const runtime::Promise& p) {
    // The size is read before the restore starts, so a configure that lands meanwhile does not
    // change this answer.
    const unsigned size = settings().profileImageSize;
    sdk::AccountSignIn::sharedInstance().restorePreviousSignInWithCompletion(
        [p, size](std::shared_ptr<sdk::SignInUser> user, std::optional<NSError> error) {
          complete(p, user, std::nullopt, error, "signInSilently", size);
        });
  });
  exportPromiseMethod("signIn", [this](const Value& args, const runtime::Promise& p) { signIn(argument(args, 0), p); });
  exportPromiseMethod("addScopes", [this](const Value& args, const runtime::Promise& p) { addScopes(argument(args, 0), p); });
  exportPromiseMethod("signOut", [](const Value&, const runtime::Promise& p) {
    sdk::AccountSignIn::sharedInstance().signOut();
    p.resolve(nullptr);
  });
  exportPromiseMethod("revokeAccess", [](const Value&, const runtime::Promise& p) {
    sdk::AccountSignIn::sharedInstance().disconnectWithCompletion([p](std::optional<NSError> error) {
      if (error) return rejectWithSdkError(p, *error);
      p.resolve(nullptr);
    });
  });
  exportPromiseMethod("isSignedIn", [](const Value&, const runtime::Promise& p) {
    p.resolve(sdk::AccountSignIn::sharedInstance().hasPreviousSignIn());
  });
  exportPromiseMethod("getCurrentUser", [this](const Value&, const runtime::Promise& p) {
    auto user = sdk::AccountSignIn::sharedInstance().currentUser();
    // No current user resolves null rather than rejecting, and the server auth code is never
    // included here.
    p.resolve(user ? userDictionary(*user, std::nullopt, settings().profileImageSize) : Value(nullptr));
  });
  exportPromiseMethod("getTokens", [this](const Value&, const runtime::Promise& p) { getTokens(p); });
}

Value RNGoogleSignin::constantsToExport() {
  // The button values match the index maps of the button manager's "size" and "color" properties,
  // and the two sign-in codes match the texts rejectWithSdkError produces.
  return Value{{"BUTTON_SIZE_STANDARD", 0},
               {"BUTTON_SIZE_WIDE", 1},
               {"BUTTON_SIZE_ICON", 2},
               {"BUTTON_COLOR_DARK", 0},
               {"BUTTON_COLOR_LIGHT", 1},
               {"SIGN_IN_CANCELLED", "-5"},
               {"SIGN_IN_REQUIRED", "-4"},
               {"IN_PROGRESS", "ASYNC_OP_IN_PROGRESS"},
               {"PLAY_SERVICES_NOT_AVAILABLE", "PLAY_SERVICES_NOT_AVAILABLE"}};
}

RNGoogleSignin::Settings RNGoogleSignin::settings() const {
  // Returns a copy taken under the lock, so callers can keep using it after configure replaces
  // settings_.
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_;
}

std::optional<std::vector<std::string>> RNGoogleSignin::scopes() const { return settings().scopes; }
unsigned RNGoogleSignin::profileImageSize() const { return settings().profileImageSize; }

void RNGoogleSignin::configure(const Value& options, const runtime::Promise& promise) {
  const Value* plistOption = options.is_object() ? foundation::valueForKey(options, "googleServicePlistPath") : nullptr;
  // An absent or null googleServicePlistPath means the default name; the lookup below adds the
  // extension "plist".
  std::optional<std::string> plistName = kDefaultPlistName;
  if (plistOption && !plistOption->is_null()) {
    // A value that gives no text leaves no name, so no plist is looked up and iosClientId becomes
    // required.
    plistName = foundation::stringValue(plistOption);
    // Only a resource of the bundle itself: anything else is not found.
    if (plistName && !isPlainResourceName(*plistName)) plistName.reset();
  }
  std::optional<foundation::NSURL> plist;
  if (plistName) plist = foundation::NSBundle::mainBundle().URLForResource(*plistName, "plist");
  auto clientID = text(options, "iosClientId");
  // Either source is enough; when iosClientId is given, the plist may be located but is never
  // read.
  if (!plist && !clientID) {
    runtime::logError(kMissingConfigMessage);
    return promise.reject("INTERNAL_MISSING_CONFIG", kMissingConfigMessage);
  }
  if (!clientID) {
    // Reached only with a located plist, since the check above returned when both sources were
    // missing.
    auto contents = foundation::readPropertyList(plist->path());
    if (!contents || !contents->is_object()) {
      runtime::logError(kPlistReadMessage);
      return promise.reject("INTERNAL_PLIST_READ_ERR", kPlistReadMessage,
                            NSError::make(foundation::NSCocoaErrorDomain, 259,
                                          "The file \u201c" + *plistName +
                                              ".plist\u201d couldn\u2019t be opened because it isn\u2019t in the correct format."));
    }
    // A plist that parses but has no text CLIENT_ID fails the same way as having no source at all.
    clientID = foundation::stringValue(foundation::valueForKey(*contents, "CLIENT_ID"));
    if (!clientID) {
      runtime::logError(kMissingConfigMessage);
      return promise.reject("INTERNAL_MISSING_CONFIG", kMissingConfigMessage);
    }
  }
  // Every return before this point rejects without touching the SDK or settings_, so a failed
  // configure keeps the previous configuration.
  sdk::SignInConfiguration configuration{*clientID, text(options, "webClientId"), text(options, "hostedDomain"),
                                         text(options, "openIDRealm")};
  Settings next;
  next.profileImageSize = kDefaultProfileImageSize;
  const Value* size = options.is_object() ? foundation::valueForKey(options, "profileImageSize") : nullptr;
  // A size that is negative, not finite or not a number keeps the default.
  if (size && size->is_number() && !size->is_boolean()) {
    const double edge = size->get<double>();
    // Worked values: 96.7 truncates to 96, and 5e9 clamps to UINT_MAX before the cast, which could
    // not represent it.
    if (std::isfinite(edge) && edge >= 0)
      next.profileImageSize = edge >= static_cast<double>(UINT_MAX) ? UINT_MAX : static_cast<unsigned>(edge);
  }
  next.scopes = textList(options, "scopes");
  sdk::AccountSignIn::sharedInstance().setConfiguration(std::move(configuration));
  {
    // Only the swap is locked; readers going through settings() see either the old pair or the new
    // one, never a mix.
    std::lock_guard<std::mutex> lock(mutex_);
    settings_ = std::move(next);
  }
  promise.resolve(nullptr);
}

void RNGoogleSignin::signIn(const Value& options, const runtime::Promise& promise) {
  // The settings as they are now: a configure while the user decides does not change this sign-in.
  const Settings current = settings();
  const auto hint = text(options, "loginHint");
  // The presenter is looked up on the main thread, so the work moves to the main queue; the hint
  // and settings are captured by value.
  dispatch::Queue::main()->async([current, hint, promise] {
    auto presenter = presentingViewController();
    // Rejects with code "signIn" when no window has a root controller.
    if (!presenter) return promise.reject("signIn", "no presenting view controller");
    sdk::AccountSignIn::sharedInstance().signInWithPresentingViewController(
        presenter, hint, current.scopes.value_or(std::vector<std::string>{}),
        completeResult(promise, "signIn", current.profileImageSize));
  });
}

void RNGoogleSignin::addScopes(const Value& options, const runtime::Promise& promise) {
  const unsigned size = settings().profileImageSize;
  // Absent or non-list scopes ask the SDK to add an empty list.
  const auto scopes = textList(options, "scopes").value_or(std::vector<std::string>{});
  dispatch::Queue::main()->async([size, scopes, promise] {
    auto& signIn = sdk::AccountSignIn::sharedInstance();
    // With no signed-in user the call resolves null instead of rejecting, and nothing is shown.
    if (!signIn.currentUser()) return promise.resolve(nullptr);
    auto presenter = presentingViewController();
    if (!presenter) return promise.reject("addScopes", "no presenting view controller");
    signIn.addScopes(scopes, presenter, completeResult(promise, "addScopes", size));
  });
}

void RNGoogleSignin::getTokens(const runtime::Promise& promise) {
  auto user = sdk::AccountSignIn::sharedInstance().currentUser();
  // Rejects at once when there is no current user; otherwise the answer comes from the refresh
  // completion.
  if (!user) return promise.reject("getTokens", "getTokens requires a user to be signed in");
  user->refreshTokensIfNeededWithCompletion([promise](std::shared_ptr<sdk::SignInUser> refreshed, std::optional<NSError> error) {
    if (error) return rejectWithSdkError(promise, *error);
    if (!refreshed) return promise.reject("getTokens", "user was null");
    promise.resolve(Value{{"idToken", refreshed->idToken()}, {"accessToken", refreshed->accessToken()}});
  });
}

std::shared_ptr<uikit::UIViewController> RNGoogleSignin::presentingViewController() {
  auto application = uikit::UIApplication::sharedApplication();
  // A null application gives a null presenter, which signIn and addScopes turn into a rejection.
  if (!application) return nullptr;
  std::shared_ptr<uikit::UIWindow> chosen;
  // Windows without a root controller are skipped; e.g. windows at levels 0, 2 and 2 choose the
  // first level-2 window.
  for (auto& window : application->windows()) {
    if (!window->rootViewController()) continue;
    // A later window wins only with a strictly higher level.
    if (!chosen || window->windowLevel() > chosen->windowLevel()) chosen = window;
  }
  auto controller = chosen ? chosen->rootViewController() : nullptr;
  // Presentation chains are short; the bound keeps a cycle from hanging the main thread.
  for (int depth = 0; controller && controller->presentedViewController() && depth < 64; ++depth)
    controller = controller->presentedViewController();
  // The result is the topmost presented controller, or the 65th controller in a chain longer than
  // 64 steps.
  return controller;
}

// The button

RNGoogleSignInButton::RNGoogleSignInButton(runtime::ViewEventSink events) : events_(std::move(events)) {
  addActionForControlEvents(
      [this] {
        // A tap sends onPress only while a handler is set and only if the button holds an event
        // sink.
        if (hasOnPress_ && events_) events_("onPress", nullptr);
      },
      uikit::UIControlEventTouchUpInside);
}

void RNGoogleSignInButton::setOnPress(const Value& handler) {
  // Any value other than null or false counts as a handler.
  hasOnPress_ = !handler.is_null() && !(handler.is_boolean() && !handler.get<bool>());
}

RNGoogleSigninButtonManager::RNGoogleSigninButtonManager() {
  using B = RNGoogleSignInButton;
  exportViewProperty<B>("color", [](B& b, const Value& v) {
    auto scheme = runtime::convertEnum(v, {{"dark", 0}, {"light", 1}}, 0, "SignInButtonColorScheme");
    // When the conversion gives no value, the scheme falls back to 1 (light), while "size" below
    // falls back to 0 (standard).
    b.setColorScheme(static_cast<sdk::SignInButtonColorScheme>(scheme.value_or(1)));
  });
  exportViewProperty<B>("size", [](B& b, const Value& v) {
    auto style = runtime::convertEnum(v, {{"standard", 0}, {"wide", 1}, {"icon", 2}}, 0, "SignInButtonStyle");
    b.setStyle(static_cast<sdk::SignInButtonStyle>(style.value_or(0)));
  });
  // A value that yields no boolean leaves the button enabled.
  exportViewProperty<B>("disabled", [](B& b, const Value& v) { b.setEnabled(!foundation::boolValue(&v).value_or(false)); });
  exportViewProperty<B>("onPress", [](B& b, const Value& v) { b.setOnPress(v); });
}

// The view is created holding its event sink; uiView later recovers the button from this
// type-erased pointer.
std::shared_ptr<void> RNGoogleSigninButtonManager::createView(runtime::ViewEventSink events) {
  return std::make_shared<RNGoogleSignInButton>(std::move(events));
}

std::shared_ptr<uikit::UIView> RNGoogleSigninButtonManager::uiView(const std::shared_ptr<void>& view) {
  return std::static_pointer_cast<RNGoogleSignInButton>(view);
}
