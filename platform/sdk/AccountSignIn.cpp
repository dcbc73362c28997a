/*
 * Implements the sign-in SDK as a single object guarded by one mutex. An interactive call builds a
 * Pending record holding the screen, the completion and the presented controller. The user-side
 * calls take that record out, dismiss the controller and complete through the main queue. A
 * successful sign-in is written as tokenless JSON in an owner-only folder, and reading it back
 * makes a user with fresh tokens. userFails without a screen stores a one-shot code that the next
 * restore, refresh or disconnect consumes. Calls go to CallLog with presence flags rather than
 * identifiers.
 */
#include "platform/sdk/AccountSignIn.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>

#include <sys/stat.h>

#include "platform/dispatch/Clock.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/JSONReader.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/sdk/CallLog.h"

namespace sdk {
namespace {
using foundation::NSError;
using foundation::Value;

// Tokens last an hour on the executor's clock.
constexpr auto kTokenLifetime = std::chrono::hours(1);
// The kept sign-in is a small document; anything larger is not ours.
constexpr std::int64_t kMaximumKeptLength = 64 * 1024;
// Every new interactive sign-in starts with these scopes; extra scopes are appended without
// duplicates.
const std::vector<std::string> kBaseScopes = {"openid", "email", "profile"};

// Each byte is the low 8 bits of one 64-bit draw, written as two lowercase hex digits, so 24 bytes
// give 48 characters. The mutex serialises use of the shared generator.
std::string randomHex(size_t bytes) {
  static std::mutex mutex;
  static std::mt19937_64 generator{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mutex);
  std::string out;
  char buffer[3];
  for (size_t i = 0; i < bytes; ++i) {
    std::snprintf(buffer, sizeof buffer, "%02x", static_cast<unsigned>(generator() & 0xff));
    out += buffer;
  }
  return out;
}

// Known codes get fixed messages. Any other code, including SignInErrorUnknown or whatever
// userFails passes in, gets the generic message and keeps its code.
NSError signInError(long long code) {
  switch (code) {
    case SignInErrorHasNoAuthInKeychain: return NSError::make(kSignInErrorDomain, code, "The user has not signed in before or they have since signed out.");
    case SignInErrorCanceled: return NSError::make(kSignInErrorDomain, code, "The user canceled the sign-in flow.");
    case SignInErrorScopesAlreadyGranted: return NSError::make(kSignInErrorDomain, code, "The requested scopes have already been granted.");
    case SignInErrorKeychain: return NSError::make(kSignInErrorDomain, code, "The keychain could not be read or written.");
    case SignInErrorEMM: return NSError::make(kSignInErrorDomain, code, "The device management policy refused the sign-in.");
    case SignInErrorMismatchWithCurrentUser: return NSError::make(kSignInErrorDomain, code, "The operation was for a previous user.");
    default: return NSError::make(kSignInErrorDomain, code, "The sign-in failed.");
  }
}

// The folder made 0700, or an existing one tightened to it; false when the
// name holds something else (a file, a link), which is left alone.
bool ownersFolder(const std::string& folder) {
  // The parent is created with intermediate folders first, so only the last component is made here
  // with mode 0700.
  auto parent = folder.substr(0, folder.rfind('/'));
  if (!foundation::NSFileManager::defaultManager().createDirectoryAtPath(parent, true, nullptr)) return false;
  // EEXIST is accepted so an existing entry is then checked rather than refused.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  // lstat does not follow links, so a symlink at this name fails the S_ISDIR check.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // The mask includes the setuid, setgid and sticky bits; chmod runs only when the mode differs
  // from exactly 0700.
  return (st.st_mode & 07777) == 0700 || ::chmod(folder.c_str(), 0700) == 0;
}

std::string keptSignInPath() { return foundation::DeviceHome::applicationSupport() + "/AccountSignIn/PreviousSignIn.json"; }

Value optionalText(const std::optional<std::string>& text) { return text ? Value(*text) : Value(nullptr); }
// A missing key or a non-string value yields nullopt, so a number stored under "name" becomes no
// name rather than an error.
std::optional<std::string> textOf(const Value& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Returns null when the file is absent or unreadable, is not a JSON object, or lacks a non-empty
// userID or a string email. Non-string scopes are dropped.
std::shared_ptr<SignInUser> readKeptSignIn() {
  auto data = foundation::NSFileManager::contentsAtPath(keptSignInPath(), nullptr, kMaximumKeptLength);
  if (!data) return nullptr;
  try {
    auto read = foundation::readJSON(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    if (!read || !read->is_object()) return nullptr;
    const Value& kept = *read;
    auto id = textOf(kept, "userID");
    auto email = textOf(kept, "email");
    if (!id || id->empty() || !email) return nullptr;
    SignInProfile profile{*email, textOf(kept, "name"), textOf(kept, "givenName"), textOf(kept, "familyName"),
                          kept.value("hasImage", false)};
    std::vector<std::string> scopes;
    if (kept.contains("scopes") && kept["scopes"].is_array())
      for (auto& s : kept["scopes"])
        if (s.is_string()) scopes.push_back(s.get<std::string>());
    // The constructor makes new tokens; none are stored in the file.
    return std::make_shared<SignInUser>(*id, profile, scopes);
  } catch (const std::exception&) {
    // Any exception from parsing or conversion, such as a non-boolean "hasImage", counts as no
    // kept sign-in.
    return nullptr;
  }
}

// The screen the SDK shows over the presenter while the user decides.
class SignInScreenController : public uikit::UIViewController {};

// Every completion goes through here, so it runs on a later main-queue turn and never inside the
// call that started it.
template <class F>
void later(F&& work) {
  dispatch::Queue::main()->async(std::forward<F>(work));
}
}  // namespace

// The user

SignInUser::SignInUser(std::string userID, std::optional<SignInProfile> profile, std::vector<std::string> scopes)
    : userID_(std::move(userID)), profile_(std::move(profile)), scopes_(std::move(scopes)) {
  // Every user, restored or new, starts with fresh tokens and a new expiry.
  makeTokens();
}

// Each token is a prefix plus 48 hex characters; the expiry is one hour past the current monotonic
// time.
void SignInUser::makeTokens() {
  std::lock_guard<std::mutex> lock(mutex_);
  idToken_ = "idt." + randomHex(24);
  accessToken_ = "at." + randomHex(24);
  expiresAt_ = dispatch::Clock::monotonic() + kTokenLifetime;
}

std::vector<std::string> SignInUser::grantedScopes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return scopes_;
}

std::string SignInUser::idToken() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return idToken_;
}

std::string SignInUser::accessToken() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return accessToken_;
}

// Example: a user with a picture and dimension 96 gets a path ending in "/s96.png" under the
// userID.
std::string SignInUser::imageURLWithDimension(unsigned dimension) const {
  if (!profile_ || !profile_->hasImage) return "";
  return "https://profile-pictures.invalid/" + userID_ + "/s" + std::to_string(dimension) + ".png";
}

// The scripted failure is taken first, so a stored userFails code is consumed even when the tokens
// have not expired. On failure the tokens and the count stay unchanged, and the completion gets a
// null user.
void SignInUser::refreshTokensIfNeededWithCompletion(Completion completion) {
  auto& sdk = AccountSignIn::sharedInstance();
  auto failure = sdk.takeScriptedFailure();
  bool expired;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Expiry counts as reached at equality, so expireTokens, which sets the expiry to now, makes
    // the next refresh renew.
    expired = dispatch::Clock::monotonic() >= expiresAt_;
  }
  CallLog::shared().record("AccountSignIn.refreshTokensIfNeeded", {{"expired", expired}});
  if (!failure && expired) {
    makeTokens();
    std::lock_guard<std::mutex> lock(sdk.mutex_);
    // The user's mutex is released inside makeTokens before the SDK mutex is taken; the two are
    // never held together here.
    ++sdk.refreshCount_;
  }
  // shared_from_this needs the user to be owned by a shared_ptr; the users made in this file come
  // from make_shared.
  auto self = failure ? nullptr : shared_from_this();
  later([completion = std::move(completion), self, failure] {
    if (completion) completion(self, failure);
  });
}

// The shared object

struct AccountSignIn::Pending {
  Screen screen;
  ResultCompletion completion;
  // Kept so takePending can dismiss the screen when it is answered.
  std::shared_ptr<SignInScreenController> controller;
  std::shared_ptr<SignInUser> user;  // adding scopes: whose
};

// A function-local static, built on first use and never destroyed before exit.
AccountSignIn& AccountSignIn::sharedInstance() {
  static AccountSignIn instance;
  return instance;
}

// The log record is written before the lock is taken, so CallLog never runs while mutex_ is held.
void AccountSignIn::setConfiguration(std::optional<SignInConfiguration> configuration) {
  Value record{{"configured", configuration.has_value()}};
  if (configuration) {
    // Presence only: the identifiers stay out of the record.
    record["clientID"] = !configuration->clientID.empty();
    record["serverClientID"] = configuration->serverClientID.has_value();
    record["hostedDomain"] = configuration->hostedDomain.has_value();
    record["openIDRealm"] = configuration->openIDRealm.has_value();
  }
  CallLog::shared().record("AccountSignIn.setConfiguration", record);
  std::lock_guard<std::mutex> lock(mutex_);
  configuration_ = std::move(configuration);
}

std::optional<SignInConfiguration> AccountSignIn::configuration() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return configuration_;
}

std::shared_ptr<SignInUser> AccountSignIn::currentUser() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return currentUser_;
}

// A kept file that exists but does not parse counts as no previous sign-in.
bool AccountSignIn::hasPreviousSignIn() const {
  if (currentUser()) return true;
  return foundation::NSFileManager::defaultManager().fileExistsAtPath(keptSignInPath()) && readKeptSignIn() != nullptr;
}

// One-shot: the code is cleared as it is taken, so only the next consumer fails.
std::optional<NSError> AccountSignIn::takeScriptedFailure() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!scriptedFailure_) return std::nullopt;
  auto code = *scriptedFailure_;
  scriptedFailure_.reset();
  return signInError(code);
}

// The profile fields are written only when there is a profile; an absent optional name is stored
// as JSON null.
void AccountSignIn::keepPreviousSignIn(const SignInUser& user) {
  // The profile and scopes only: tokens are made anew when it is restored.
  Value kept{{"userID", user.userID()}, {"scopes", user.grantedScopes()}};
  if (user.profile()) {
    kept["email"] = user.profile()->email;
    kept["name"] = optionalText(user.profile()->name);
    kept["givenName"] = optionalText(user.profile()->givenName);
    kept["familyName"] = optionalText(user.profile()->familyName);
    kept["hasImage"] = user.profile()->hasImage;
  }
  // Stands in for the keychain: the owner's alone from its first byte, in a
  // folder only the owner can list.
  auto path = keptSignInPath();
  // When the folder cannot be made owner-only, nothing is written and the caller is not told.
  if (!ownersFolder(path.substr(0, path.rfind('/')))) return;
  foundation::NSFileManager::writeAtomically(path, kept.dump(), nullptr, 0600);
}

// A scripted failure wins without the file being read. A missing or unreadable kept sign-in gives
// the -4 error and leaves the current user unchanged.
void AccountSignIn::restorePreviousSignInWithCompletion(SignInUser::Completion completion) {
  CallLog::shared().record("AccountSignIn.restorePreviousSignIn");
  auto failure = takeScriptedFailure();
  std::shared_ptr<SignInUser> user;
  if (!failure) {
    user = readKeptSignIn();
    if (user) {
      std::lock_guard<std::mutex> lock(mutex_);
      currentUser_ = user;
    } else {
      failure = signInError(SignInErrorHasNoAuthInKeychain);
    }
  }
  later([completion = std::move(completion), user, failure] {
    if (completion) completion(user, failure);
  });
}

// Refusals are checked in order under the lock: another screen pending, then no configuration,
// then no presenter. A failed presentation also refuses. Any refusal completes asynchronously and
// leaves pending_ untouched.
void AccountSignIn::signInWithPresentingViewController(const std::shared_ptr<uikit::UIViewController>& presenter,
                                                       const std::optional<std::string>& hint,
                                                       const std::vector<std::string>& additionalScopes,
                                                       ResultCompletion completion) {
  CallLog::shared().record("AccountSignIn.signIn", {{"presenter", presenter != nullptr},
                                                    {"hint", hint.has_value()},
                                                    {"scopes", additionalScopes}});
  auto pending = std::make_shared<Pending>();
  pending->screen = Screen{"signIn", hint, additionalScopes};
  pending->completion = std::move(completion);
  std::optional<NSError> refused;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pending_) refused = NSError::make(kSignInErrorDomain, SignInErrorUnknown, "Another sign-in is in progress.");
    else if (!configuration_) refused = NSError::make(kSignInErrorDomain, SignInErrorUnknown, "The sign-in object has no configuration.");
    else if (!presenter) refused = NSError::make(kSignInErrorDomain, SignInErrorUnknown, "There is no presenting view controller.");
  }
  if (!refused) {
    pending->controller = std::make_shared<SignInScreenController>();
    if (!presenter->presentViewControllerAnimatedCompletion(pending->controller, true))
      refused = NSError::make(kSignInErrorDomain, SignInErrorUnknown, "The sign-in screen could not be presented.");
  }
  if (refused) {
    later([completion = std::move(pending->completion), refused] { completion(std::nullopt, refused); });
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // pending_ is set only after the screen is presented, so screen() reports it from then on.
  pending_ = pending;
}

// The missing scopes are the requested ones not yet granted, deduplicated and kept in request
// order. Example: granted {openid, email} and a request for {email, drive, drive} give {drive}. No
// current user gives -9, and an empty result gives -8.
void AccountSignIn::addScopes(const std::vector<std::string>& scopes,
                              const std::shared_ptr<uikit::UIViewController>& presenter, ResultCompletion completion) {
  CallLog::shared().record("AccountSignIn.addScopes", {{"presenter", presenter != nullptr}, {"scopes", scopes}});
  auto user = currentUser();
  std::optional<NSError> refused;
  std::vector<std::string> missing;
  if (user) {
    auto granted = user->grantedScopes();
    for (auto& s : scopes)
      if (std::find(granted.begin(), granted.end(), s) == granted.end() &&
          std::find(missing.begin(), missing.end(), s) == missing.end())
        missing.push_back(s);
    if (missing.empty()) refused = signInError(SignInErrorScopesAlreadyGranted);
  } else {
    refused = signInError(SignInErrorMismatchWithCurrentUser);
  }
  auto pending = std::make_shared<Pending>();
  // The screen carries only the missing scopes, which userSignsIn appends to this user.
  pending->screen = Screen{"addScopes", std::nullopt, missing};
  pending->completion = std::move(completion);
  pending->user = user;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!refused && pending_) refused = NSError::make(kSignInErrorDomain, SignInErrorUnknown, "Another sign-in is in progress.");
  }
  if (!refused && !presenter) refused = NSError::make(kSignInErrorDomain, SignInErrorUnknown, "There is no presenting view controller.");
  if (!refused) {
    pending->controller = std::make_shared<SignInScreenController>();
    if (!presenter->presentViewControllerAnimatedCompletion(pending->controller, true))
      refused = NSError::make(kSignInErrorDomain, SignInErrorUnknown, "The sign-in screen could not be presented.");
  }
  if (refused) {
    later([completion = std::move(pending->completion), refused] { completion(std::nullopt, refused); });
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  pending_ = pending;
}

// An open screen is left alone, and a failed file removal is ignored.
void AccountSignIn::signOut() {
  CallLog::shared().record("AccountSignIn.signOut");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    currentUser_.reset();
  }
  foundation::NSFileManager::defaultManager().removeItemAtPath(keptSignInPath(), nullptr);
}

// A scripted failure skips the sign-out entirely, so the user and the kept file remain.
void AccountSignIn::disconnectWithCompletion(ErrorCompletion completion) {
  CallLog::shared().record("AccountSignIn.disconnect");
  auto failure = takeScriptedFailure();
  if (!failure) signOut();
  later([completion = std::move(completion), failure] {
    if (completion) completion(failure);
  });
}

std::optional<AccountSignIn::Screen> AccountSignIn::screen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!pending_) return std::nullopt;
  return pending_->screen;
}

// The record is moved out under the lock and the controller is dismissed after releasing it. The
// result is null when no screen is pending.
std::shared_ptr<AccountSignIn::Pending> AccountSignIn::takePending() {
  std::shared_ptr<Pending> pending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending = std::move(pending_);
    pending_.reset();
  }
  if (pending && pending->controller) pending->controller->dismissViewControllerAnimatedCompletion(true);
  return pending;
}

// For addScopes the identity is ignored: the missing scopes go onto the pending user, which
// addScopes always sets, since it refuses without a current user. Otherwise the base scopes plus
// the extras make a new current user; for example, extras {email, drive} give {openid, email,
// profile, drive}.
bool AccountSignIn::userSignsIn(const SignInIdentity& identity) {
  auto pending = takePending();
  if (!pending) return false;
  SignInResult result;
  if (pending->screen.kind == "addScopes") {
    result.user = pending->user;
    // The user's lock is held until the end of this branch, covering every append.
    std::lock_guard<std::mutex> lock(result.user->mutex_);
    for (auto& s : pending->screen.scopes) result.user->scopes_.push_back(s);
  } else {
    auto scopes = kBaseScopes;
    for (auto& s : pending->screen.scopes)
      if (std::find(scopes.begin(), scopes.end(), s) == scopes.end()) scopes.push_back(s);
    result.user = std::make_shared<SignInUser>(identity.userID, identity.profile, scopes);
    std::lock_guard<std::mutex> lock(mutex_);
    currentUser_ = result.user;
  }
  // A server code only for a configuration with a server client.
  auto config = configuration();
  // The code is "4/" plus 32 hex characters, present only when a server client is configured.
  if (config && config->serverClientID) result.serverAuthCode = "4/" + randomHex(16);
  // The kept file is rewritten after every successful answer, so added scopes survive a restore.
  keepPreviousSignIn(*result.user);
  later([completion = std::move(pending->completion), result] { completion(result, std::nullopt); });
  return true;
}

bool AccountSignIn::userCancels() {
  auto pending = takePending();
  if (!pending) return false;
  later([completion = std::move(pending->completion)] { completion(std::nullopt, signInError(SignInErrorCanceled)); });
  return true;
}

bool AccountSignIn::userLeavesWithoutAnswer() {
  auto pending = takePending();
  if (!pending) return false;
  later([completion = std::move(pending->completion)] { completion(std::nullopt, std::nullopt); });
  return true;
}

// Without a screen, the code is stored and replaces any code stored earlier.
void AccountSignIn::userFails(long long code) {
  auto pending = takePending();
  if (!pending) {
    std::lock_guard<std::mutex> lock(mutex_);
    scriptedFailure_ = code;
    return;
  }
  later([completion = std::move(pending->completion), code] { completion(std::nullopt, signInError(code)); });
}

// With no current user this does nothing.
void AccountSignIn::expireTokens() {
  auto user = currentUser();
  if (!user) return;
  std::lock_guard<std::mutex> lock(user->mutex_);
  user->expiresAt_ = dispatch::Clock::monotonic();
}

int AccountSignIn::tokenRefreshCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return refreshCount_;
}

// The kept file and any presented controller are left alone, so hasPreviousSignIn can still be
// true afterwards. A dropped pending completion is never called.
void AccountSignIn::resetForNewProcess() {
  auto& sdk = sharedInstance();
  std::lock_guard<std::mutex> lock(sdk.mutex_);
  sdk.configuration_.reset();
  sdk.currentUser_.reset();
  sdk.pending_.reset();
  sdk.scriptedFailure_.reset();
  sdk.refreshCount_ = 0;
}

// The button

SignInButton::SignInButton() : uikit::UIControl(coregraphics::CGRect{{0, 0}, {230, 48}}) {}

}  // namespace sdk
