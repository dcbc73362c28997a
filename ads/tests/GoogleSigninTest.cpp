/*
 * Tests the RNGoogleSignin module and its button against the simulated sign-in SDK, with a fresh
 * process and a test home folder for the app bundle and Application Support. configure takes the
 * client id either from the iosClientId option or from a GoogleService-Info plist in the bundle,
 * and it stores profileImageSize and scopes on the module. signIn then presents the SDK's screen
 * over the top controller of the chosen window. The test answers that screen through the
 * replaceable answer callback, and the settled promise carries the user, the tokens, the server
 * code and the scopes. Further tests check the sign-in file kept on disk, how errors map to codes
 * and messages, token refresh, addScopes, window selection, and button props and presses.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

#include "ads/RNGoogleSignin.h"
#include "ads/tests/AdsFixture.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/sdk/AccountSignIn.h"

namespace {

using ads_testing::AdsFixture;
using foundation::Value;

// Only the start of the missing-config message; the rejection message goes on to name the
// iosClientId option to configure().
const char* const kMissing = "RNGoogleSignin: failed to determine clientID - GoogleService-Info.plist was not found "
                             "and iosClientId was not provided.";

class GoogleSigninTest : public AdsFixture {
 protected:
  void writeServicePlist(const std::string& name, const std::string& contents) {
    // Writes "<name>.plist" into the bundle folder under the test home; googleServicePlistPath
    // names such a resource by its bare name.
    quorvi_testing::writeFile(home.file("Quorvi.app/" + name + ".plist"), contents);
  }
  static std::string plist(const Value& dict) {
    // Wraps a dictionary in a plist document, so tests can make valid lists or lists with keys of
    // the wrong type.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + ads_testing::plistValue(dict) + "</plist>\n";
  }
  std::shared_ptr<RNGoogleSignin> module() { return harness->bridge->moduleForClass<RNGoogleSignin>(); }
  sdk::AccountSignIn& signIn() { return sdk::AccountSignIn::sharedInstance(); }
  runtime::Settlement signInFlow(Value options = Value::object()) {
    // The call stays pending until the screen is answered, so the queues run once to present it
    // and once more after answer, and only then is the settlement read; a call that never settles
    // gives a default settlement and a failed expectation.
    auto pending = harness->call("RNGoogleSignin", "signIn", Value::array({options}));
    runUntilIdle();
    EXPECT_TRUE(signIn().screen().has_value());
    answer();
    runUntilIdle();
    EXPECT_TRUE(pending->has_value());
    return pending->value_or(runtime::Settlement{});
  }
  // Tests replace this to cancel, fail or leave instead; it is read at the moment signInFlow
  // answers.
  std::function<void()> answer = [this] { signIn().userSignsIn(ada); };
  // The final profile flag is true here; a profile with it false resolves with a null photo.
  sdk::SignInIdentity ada{"user-4711", {"ada@example.org", "Ada Lovelace", "Ada", "Lovelace", true}};
};

TEST_F(GoogleSigninTest, ConfigureFindsTheClientIdOrRejectsAndAFailureChangesNothing) {
  struct Case {
    const char* title;
    std::optional<std::string> servicePlist;  // GoogleService-Info.plist in the bundle
    Value options;
    std::string code;  // empty: resolves
    // The module's profileImageSize after the call; a fresh process reads 0 until a configure
    // succeeds.
    unsigned size;
    std::optional<std::vector<std::string>> scopes;
  };
  const Value goodPlist{{"CLIENT_ID", "client-from-plist"}};
  const std::vector<Case> cases = {
      // Given a client id, the list is never read (it is corrupt here).
      {"client id, corrupt list", "not a plist", {{"iosClientId", "client-1"}}, "", 120, std::nullopt},
      {"client id, no list", std::nullopt, {{"iosClientId", "client-1"}, {"profileImageSize", 64.7}}, "", 64, std::nullopt},
      {"neither", std::nullopt, Value::object(), "INTERNAL_MISSING_CONFIG", 0, std::nullopt},
      {"a client id that is not a text", std::nullopt, {{"iosClientId", 12}}, "INTERNAL_MISSING_CONFIG", 0, std::nullopt},
      {"corrupt list", "<plist><dict><key>", Value::object(), "INTERNAL_PLIST_READ_ERR", 0, std::nullopt},
      {"no CLIENT_ID", plist({{"API_KEY", "k"}}), Value::object(), "INTERNAL_MISSING_CONFIG", 0, std::nullopt},
      {"CLIENT_ID not a text", plist({{"CLIENT_ID", 5}}), Value::object(), "INTERNAL_MISSING_CONFIG", 0, std::nullopt},
      {"list with size and scopes", plist(goodPlist), {{"profileImageSize", 300}, {"scopes", {"drive", 3, "calendar"}}},
       "", 300, std::vector<std::string>{"drive", "calendar"}},
      {"negative size keeps 120", plist(goodPlist), {{"profileImageSize", -5}}, "", 120, std::nullopt},
      {"size as text keeps 120", plist(goodPlist), {{"profileImageSize", "64"}}, "", 120, std::nullopt},
      {"huge size saturates", plist(goodPlist), {{"profileImageSize", 1e20}}, "", UINT_MAX, std::nullopt},
      // Only a resource name of the bundle: a path that leads to a list is not found.
      {"path with a slash", plist(goodPlist), {{"googleServicePlistPath", "../Quorvi.app/GoogleService-Info"}},
       "INTERNAL_MISSING_CONFIG", 0, std::nullopt},
      {"path with parent steps", plist(goodPlist), {{"googleServicePlistPath", "..GoogleService-Info"}},
       "INTERNAL_MISSING_CONFIG", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Each case starts a new process and removes the bundle plist, so no earlier case's list or
    // settings remain.
    newProcess(Value::object());
    std::remove(home.file("Quorvi.app/GoogleService-Info.plist").c_str());
    if (c.servicePlist) writeServicePlist("GoogleService-Info", *c.servicePlist);
    logs->clear();
    auto s = call("RNGoogleSignin", "configure", Value::array({c.options}));
    if (c.code.empty()) {
      ASSERT_TRUE(s.fulfilled) << s.rejection.code << " " << s.rejection.message;
      EXPECT_TRUE(s.value.is_null());
      ASSERT_TRUE(signIn().configuration());
      EXPECT_EQ(signIn().configuration()->clientID, c.options.contains("iosClientId") ? "client-1" : "client-from-plist");
    } else {
      ASSERT_FALSE(s.fulfilled);
      EXPECT_EQ(s.rejection.code, c.code);
      EXPECT_FALSE(signIn().configuration().has_value());
      if (c.code == "INTERNAL_MISSING_CONFIG") {
        // The missing-config rejection starts with kMissing, has no error object and is logged
        // once with "[error]".
        EXPECT_EQ(s.rejection.message.rfind(kMissing, 0), 0u) << s.rejection.message;
        EXPECT_NE(s.rejection.message.find("iosClientId option to configure()"), std::string::npos);
        EXPECT_FALSE(s.rejection.error.has_value());
        EXPECT_EQ(logs->count(std::string("[error] ") + kMissing), 1u);
      } else {
        // A plist that cannot be parsed gets its own code, a fixed message and an error object.
        EXPECT_EQ(s.rejection.message, "RNGoogleSignin: Failed to read GoogleService-Info.plist.");
        EXPECT_TRUE(s.rejection.error.has_value());
        EXPECT_EQ(logs->count("[error] RNGoogleSignin: Failed to read GoogleService-Info.plist."), 1u);
      }
    }
    EXPECT_EQ(module()->profileImageSize(), c.size);
    EXPECT_EQ(module()->scopes(), c.scopes);
  }

  // Every configure replaces both settings; a failed one leaves them and the SDK alone.
  newProcess(Value::object());
  writeServicePlist("Other", plist(goodPlist));
  resolved("RNGoogleSignin", "configure", Value::array({{{"googleServicePlistPath", "Other"}, {"profileImageSize", 48}, {"scopes", {"drive"}}}}));
  EXPECT_FALSE(call("RNGoogleSignin", "configure", Value::array({{{"googleServicePlistPath", "Missing"}}})).fulfilled);
  EXPECT_EQ(module()->profileImageSize(), 48u);
  EXPECT_EQ(module()->scopes(), std::vector<std::string>{"drive"});
  EXPECT_EQ(signIn().configuration()->clientID, "client-from-plist");
  resolved("RNGoogleSignin", "configure", Value::array({{{"googleServicePlistPath", "Other"}}}));
  EXPECT_EQ(module()->profileImageSize(), 120u);
  EXPECT_EQ(module()->scopes(), std::nullopt);
}

TEST_F(GoogleSigninTest, SignInShowsTheScreenAndResolvesWithTheUserWhomALaterLaunchRestores) {
  resolved("RNGoogleSignin", "configure",
           Value::array({{{"iosClientId", "client-secret-id"}, {"webClientId", "web-client-id"}, {"scopes", {"drive"}}, {"profileImageSize", 96}}}));
  // The loginHint is handed on to the screen as its hint.
  auto pending = harness->call("RNGoogleSignin", "signIn", Value::array({{{"loginHint", "ada@example.org"}}}));
  runUntilIdle();
  ASSERT_FALSE(pending->has_value());  // until the user answers
  auto screen = signIn().screen();
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->hint, "ada@example.org");
  EXPECT_EQ(screen->scopes, std::vector<std::string>{"drive"});
  // The sign-in screen is presented over the root and dismissed once the user answers.
  EXPECT_NE(topController(), window->rootViewController());  // presented over the root
  ASSERT_TRUE(signIn().userSignsIn(ada));
  runUntilIdle();
  ASSERT_TRUE(pending->has_value() && (*pending)->fulfilled);
  EXPECT_EQ(topController(), window->rootViewController());
  const Value user = (*pending)->value;
  auto current = signIn().currentUser();
  ASSERT_TRUE(current);
  // The photo uses the configured size of 96.
  EXPECT_EQ(user["user"], (Value{{"id", "user-4711"}, {"name", "Ada Lovelace"}, {"givenName", "Ada"}, {"familyName", "Lovelace"},
                                 {"photo", current->imageURLWithDimension(96)}, {"email", "ada@example.org"}}));
  EXPECT_EQ(user["idToken"], current->idToken());
  // A server code appears only in the signIn result, and only because webClientId was configured;
  // getCurrentUser reports null for it.
  ASSERT_TRUE(user["serverAuthCode"].is_string());  // a server client was configured
  // The granted scopes are the three base scopes followed by the configured ones.
  EXPECT_EQ(user["scopes"], Value({"openid", "email", "profile", "drive"}));
  EXPECT_EQ(resolved("RNGoogleSignin", "getCurrentUser")["serverAuthCode"], Value(nullptr));
  const Value tokens = resolved("RNGoogleSignin", "getTokens");
  EXPECT_EQ(tokens, (Value{{"idToken", current->idToken()}, {"accessToken", current->accessToken()}}));

  // Tokens, codes, e-mails, ids and the client id never reach the log or the SDK's call record.
  std::string record;
  // Joins the name and arguments of every SDK call so each secret can be searched for at once.
  for (auto& c : sdk::CallLog::shared().calls()) record += c.name + c.arguments.dump() + "\n";
  for (const std::string& secret : {current->idToken(), current->accessToken(), user["serverAuthCode"].get<std::string>(),
                                    std::string("ada@example.org"), std::string("user-4711"), std::string("client-secret-id"),
                                    std::string("web-client-id")}) {
    for (auto& line : logs->lines()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    EXPECT_EQ(record.find(secret), std::string::npos) << record;
  }

  // The kept sign-in has no tokens and is the owner's alone.
  const std::string kept = home.file("Library/Application Support/AccountSignIn/PreviousSignIn.json");
  const std::string keptText = quorvi_testing::readFile(kept);
  EXPECT_NE(keptText.find("user-4711"), std::string::npos);
  for (const std::string& token : {current->idToken(), current->accessToken(), user["serverAuthCode"].get<std::string>()})
    EXPECT_EQ(keptText.find(token), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(kept.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A new launch: the previous sign-in is there, the user comes back without a configure
  // (pictures at size 0 then), with new tokens.
  const std::string oldToken = current->idToken();
  // In a new process isSignedIn reads the kept file, but getCurrentUser stays null until
  // signInSilently restores the user, which gets size-0 pictures, no server code and a new
  // idToken.
  newProcess(Value::object());
  EXPECT_EQ(resolved("RNGoogleSignin", "isSignedIn"), Value(true));
  EXPECT_EQ(resolved("RNGoogleSignin", "getCurrentUser"), Value(nullptr));
  const Value restored = resolved("RNGoogleSignin", "signInSilently");
  EXPECT_EQ(restored["user"]["email"], "ada@example.org");
  EXPECT_EQ(restored["user"]["photo"], signIn().currentUser()->imageURLWithDimension(0));
  EXPECT_EQ(restored["serverAuthCode"], Value(nullptr));
  EXPECT_NE(restored["idToken"], oldToken);
  EXPECT_EQ(resolved("RNGoogleSignin", "signOut"), Value(nullptr));
  EXPECT_EQ(resolved("RNGoogleSignin", "isSignedIn"), Value(false));
  auto again = call("RNGoogleSignin", "signInSilently");
  // After signOut there is nothing to restore, and the SDK's error -4 becomes the code "-4".
  EXPECT_EQ(again.rejection.code, "-4");
  EXPECT_EQ(again.rejection.message.rfind("RNGoogleSignInError: The user has never signed in before with the given scopes, "
                                          "or they have since signed out., ", 0), 0u) << again.rejection.message;
}

// Under umask 0 nothing narrows the modes: the kept sign-in must be made the
// owner's alone, the temporary file included, and an old open folder tightened.
TEST_F(GoogleSigninTest, TheKeptSignInIsTheOwnersAloneFromItsFirstByte) {
  const std::string folder = home.file("Library/Application Support/AccountSignIn");
  const std::string kept = folder + "/PreviousSignIn.json";
  auto modeOf = [](const std::string& path) -> unsigned {
    struct stat info {};
    // Returns 01000 when the path does not exist.
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 01000;
  };
  // With umask 0 every mode on disk is the one the code asks for, so loose defaults would show.
  const mode_t previousMask = ::umask(0);
  struct Case {
    const char* title;
    bool oldOpenFolder;  // made 0755 before the sign-in
  };
  for (const Case& c : {Case{"no folder yet", false}, Case{"an old 0755 folder", true}}) {
    SCOPED_TRACE(c.title);
    newProcess(Value::object());
    std::remove(kept.c_str());
    ::rmdir(folder.c_str());
    if (c.oldOpenFolder) {
      // An old folder at 0755 holding a 0644 file must both be tightened by the sign-in.
      ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
      quorvi_testing::writeFile(kept, "{}");
      ASSERT_EQ(::chmod(kept.c_str(), 0644), 0);
    }
    std::vector<std::pair<unsigned, unsigned>> beforeRename;  // (temporary file, folder)
    // Records the temporary file's and the folder's modes at each atomic write of the kept file,
    // before the rename.
    foundation::NSFileManager::setAtomicWriteObserver([&](const std::string& temporary) {
      if (temporary.rfind(kept, 0) == 0) beforeRename.emplace_back(modeOf(temporary), modeOf(folder));
    });
    resolved("RNGoogleSignin", "configure", Value::array({{{"iosClientId", "c"}}}));
    ASSERT_TRUE(signInFlow().fulfilled);
    foundation::NSFileManager::setAtomicWriteObserver(nullptr);
    // Exactly one write, with the temporary file already at 0600 inside a folder at 0700.
    EXPECT_EQ(beforeRename, (std::vector<std::pair<unsigned, unsigned>>{{0600u, 0700u}}));
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(kept), 0600u);
    const std::string text = quorvi_testing::readFile(kept);
    EXPECT_NE(text.find("user-4711"), std::string::npos);
    EXPECT_EQ(text.find(signIn().currentUser()->idToken()), std::string::npos);
    EXPECT_EQ(text.find(signIn().currentUser()->accessToken()), std::string::npos);
  }
  ::umask(previousMask);
}

TEST_F(GoogleSigninTest, EveryKeyOfTheUserIsThereWithNullForWhatTheProfileLacks) {
  resolved("RNGoogleSignin", "configure", Value::array({{{"iosClientId", "c"}}}));
  // A profile with only an email and the final flag false.
  answer = [this] { signIn().userSignsIn({"user-1", {"bo@example.org", std::nullopt, std::nullopt, std::nullopt, false}}); };
  auto s = signInFlow();
  ASSERT_TRUE(s.fulfilled);
  // Every user key is present; what the profile lacks, including the photo, is null.
  EXPECT_EQ(s.value["user"], (Value{{"id", "user-1"}, {"name", nullptr}, {"givenName", nullptr}, {"familyName", nullptr},
                                    {"photo", nullptr}, {"email", "bo@example.org"}}));
  EXPECT_EQ(s.value["serverAuthCode"], Value(nullptr));  // no server client configured
  EXPECT_EQ(s.value["scopes"], Value({"openid", "email", "profile"}));
  // getCurrentUser gives exactly the object signIn resolved with.
  EXPECT_EQ(resolved("RNGoogleSignin", "getCurrentUser"), s.value);
}

TEST_F(GoogleSigninTest, ErrorsBecomeTheirCodeAsTextAndTheTextForIt) {
  resolved("RNGoogleSignin", "configure", Value::array({{{"iosClientId", "c"}}}));
  struct Case {
    const char* title;
    std::function<void()> answerWith;
    std::string code;
    std::string text;  // empty: the call site's "user was null"
  };
  // Known SDK codes map to fixed texts; -3 and 17 both fall back to the unknown-error text.
  const std::vector<Case> cases = {
      {"cancel", [this] { signIn().userCancels(); }, "-5", "The user canceled the sign in request."},
      {"keychain", [this] { signIn().userFails(-2); }, "-2", "A problem reading or writing to the application keychain."},
      {"management", [this] { signIn().userFails(-6); }, "-6", "An Enterprise Mobility Management related error has occurred."},
      {"unknown code", [this] { signIn().userFails(-3); }, "-3", "Unknown error in google sign in."},
      {"outside the table", [this] { signIn().userFails(17); }, "17", "Unknown error in google sign in."},
      {"neither user nor error", [this] { signIn().userLeavesWithoutAnswer(); }, "signIn", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    answer = c.answerWith;
    auto s = signInFlow();
    ASSERT_FALSE(s.fulfilled);
    EXPECT_EQ(s.rejection.code, c.code);
    if (c.text.empty()) {
      EXPECT_EQ(s.rejection.message, "user was null");
      EXPECT_FALSE(s.rejection.error);
    } else {
      ASSERT_TRUE(s.rejection.error);
      // The error's own description: domain, code and user information.
      EXPECT_EQ(s.rejection.message, "RNGoogleSignInError: " + c.text + ", " + s.rejection.error->description());
      // The message ends with the error's description, which has the form Error Domain=<domain>
      // Code=<code> "...".
      EXPECT_NE(s.rejection.message.find(", Error Domain=" + s.rejection.error->domain + " Code=" + c.code + " \""),
                std::string::npos);
    }
  }
  // Disconnect failing: the SDK's error; succeeding: null.
  signIn().userFails(-2);
  EXPECT_EQ(call("RNGoogleSignin", "revokeAccess").rejection.code, "-2");
  EXPECT_EQ(resolved("RNGoogleSignin", "revokeAccess"), Value(nullptr));
}

TEST_F(GoogleSigninTest, TokensNeedAUserAndAreRefreshedOnceExpired) {
  // Without a user, getTokens rejects at once and the SDK is never asked to refresh.
  auto s = call("RNGoogleSignin", "getTokens");
  EXPECT_EQ(s.rejection.code, "getTokens");
  EXPECT_EQ(s.rejection.message, "getTokens requires a user to be signed in");
  EXPECT_TRUE(sdk::CallLog::shared().callsWithPrefix("AccountSignIn.refresh").empty());  // the SDK is not asked

  resolved("RNGoogleSignin", "configure", Value::array({{{"iosClientId", "c"}}}));
  ASSERT_TRUE(signInFlow().fulfilled);
  const Value first = resolved("RNGoogleSignin", "getTokens");
  advanceBy(std::chrono::minutes(30));
  EXPECT_EQ(resolved("RNGoogleSignin", "getTokens"), first);
  EXPECT_EQ(signIn().tokenRefreshCount(), 0);
  // 30 + 31 = 61 minutes is past the one-hour lifetime, so this call refreshes both tokens.
  advanceBy(std::chrono::minutes(31));  // past the hour
  const Value second = resolved("RNGoogleSignin", "getTokens");
  EXPECT_NE(second["idToken"], first["idToken"]);
  EXPECT_NE(second["accessToken"], first["accessToken"]);
  // Forcing expiry makes the next call refresh again, for 2 refreshes in all.
  signIn().expireTokens();
  EXPECT_NE(resolved("RNGoogleSignin", "getTokens"), second);
  EXPECT_EQ(signIn().tokenRefreshCount(), 2);
  // A refresh failure rejects with the SDK's code as text.
  signIn().userFails(-4);
  EXPECT_EQ(call("RNGoogleSignin", "getTokens").rejection.code, "-4");
}

TEST_F(GoogleSigninTest, AddScopesAsksTheSignedInUserOnly) {
  resolved("RNGoogleSignin", "configure", Value::array({{{"iosClientId", "c"}}}));
  // Without a signed-in user, addScopes resolves with null and neither shows a screen nor calls
  // the SDK.
  EXPECT_EQ(resolved("RNGoogleSignin", "addScopes", Value::array({{{"scopes", {"drive"}}}})), Value(nullptr));
  EXPECT_FALSE(signIn().screen());
  EXPECT_TRUE(sdk::CallLog::shared().callsWithPrefix("AccountSignIn.addScopes").empty());

  ASSERT_TRUE(signInFlow().fulfilled);
  auto pending = harness->call("RNGoogleSignin", "addScopes", Value::array({{{"scopes", {"drive", "email"}}}}));
  runUntilIdle();
  ASSERT_TRUE(signIn().screen());
  EXPECT_EQ(signIn().screen()->kind, "addScopes");
  // The screen asks only for scopes not yet granted: email is already among the base scopes.
  EXPECT_EQ(signIn().screen()->scopes, std::vector<std::string>{"drive"});  // what is not granted yet
  signIn().userSignsIn({});
  runUntilIdle();
  ASSERT_TRUE(pending->has_value() && (*pending)->fulfilled);
  EXPECT_EQ((*pending)->value["scopes"], Value({"openid", "email", "profile", "drive"}));
  EXPECT_EQ((*pending)->value["user"]["id"], "user-4711");
  auto granted = call("RNGoogleSignin", "addScopes", Value::array({{{"scopes", {"drive"}}}}));
  // Asking only for scopes already granted rejects with "-8".
  EXPECT_EQ(granted.rejection.code, "-8");
  EXPECT_EQ(granted.rejection.message.rfind("RNGoogleSignInError: The requested scopes have already been granted to the `currentUser`, ", 0), 0u);
}

TEST_F(GoogleSigninTest, TheSettingsOfTheCallAreTheOnesItStartedWith) {
  resolved("RNGoogleSignin", "configure", Value::array({{{"iosClientId", "c"}, {"scopes", {"drive"}}, {"profileImageSize", 50}}}));
  // A configure queued behind the sign-in changes the settings before the main queue runs it.
  auto pending = harness->call("RNGoogleSignin", "signIn", Value::array({Value::object()}));
  // This configure is queued behind the signIn and changes the settings before the main queue
  // presents the screen.
  harness->call("RNGoogleSignin", "configure", Value::array({{{"iosClientId", "c"}, {"scopes", {"mail"}}, {"profileImageSize", 70}}}));
  runUntilIdle();
  ASSERT_TRUE(signIn().screen());
  // The screen and the photo size keep what was set when signIn was called: drive and 50, not mail
  // and 70.
  EXPECT_EQ(signIn().screen()->scopes, std::vector<std::string>{"drive"});
  signIn().userSignsIn(ada);
  runUntilIdle();
  ASSERT_TRUE(pending->has_value());
  EXPECT_EQ((*pending)->value["user"]["photo"], signIn().currentUser()->imageURLWithDimension(50));
}

TEST_F(GoogleSigninTest, TheScreenIsPresentedFromTheTopOfTheHighestWindow) {
  auto second = std::make_shared<uikit::UIWindow>();
  auto third = std::make_shared<uikit::UIWindow>();
  auto secondRoot = std::make_shared<uikit::UIViewController>();
  auto presented = std::make_shared<uikit::UIViewController>();
  second->setRootViewController(secondRoot);
  second->makeKeyAndVisible();
  // The third window has the highest level but no root controller, so it is never chosen.
  third->makeKeyAndVisible();  // no root controller: never chosen
  struct Case {
    const char* title;
    double secondLevel, thirdLevel;
    std::shared_ptr<uikit::UIViewController> expected;
  };
  third->setWindowLevel(5000);
  // Among windows with a root the highest level wins, and on equal levels the first window is
  // chosen.
  for (const Case& c : std::vector<Case>{{"equal levels: the first", 0, 5000, window->rootViewController()},
                                         {"higher later window", 1, 5000, secondRoot},
                                         {"lower later window", -1, 5000, window->rootViewController()}}) {
    second->setWindowLevel(c.secondLevel);
    EXPECT_EQ(RNGoogleSignin::presentingViewController(), c.expected) << c.title;
  }
  second->setWindowLevel(1);
  ASSERT_TRUE(secondRoot->presentViewControllerAnimatedCompletion(presented, false));
  // From the chosen window's root, the controller presented on top of it is returned.
  EXPECT_EQ(RNGoogleSignin::presentingViewController(), presented);

  // No window with a root controller: the bundle hears so and the SDK is not asked.
  window->setRootViewController(nullptr);
  second->setRootViewController(nullptr);
  resolved("RNGoogleSignin", "configure", Value::array({{{"iosClientId", "c"}}}));
  auto s = call("RNGoogleSignin", "signIn", Value::array({Value::object()}));
  // With no root controller anywhere, signIn rejects before the SDK is called.
  EXPECT_EQ(s.rejection.code, "signIn");
  EXPECT_EQ(s.rejection.message, "no presenting view controller");
  EXPECT_TRUE(sdk::CallLog::shared().callsWithPrefix("AccountSignIn.signIn").empty());
}

TEST_F(GoogleSigninTest, TheButtonTakesItsPropsAndSendsOnePressPerTap) {
  struct Case {
    const char* title;
    Value props;
    sdk::SignInButtonColorScheme color;
    sdk::SignInButtonStyle style;
    bool enabled;
    bool logged;
  };
  using Color = sdk::SignInButtonColorScheme;
  using Style = sdk::SignInButtonStyle;
  for (const Case& c : std::vector<Case>{
           {"nothing", Value::object(), Color::Light, Style::Standard, true, false},
           {"nulls", {{"color", nullptr}, {"size", nullptr}, {"disabled", nullptr}}, Color::Light, Style::Standard, true, false},
           {"light icon", {{"color", "light"}, {"size", "icon"}}, Color::Light, Style::IconOnly, true, false},
           {"numbers", {{"color", 0}, {"size", 1}, {"disabled", true}}, Color::Dark, Style::Wide, false, false},
           {"unknown name", {{"color", "purple"}}, Color::Dark, Style::Standard, true, false},
           // Outside the table: 0 (dark, standard), not the defaults, and logged.
           {"number outside the table", {{"color", 7}, {"size", 7}}, Color::Dark, Style::Standard, true, true},
       }) {
    SCOPED_TRACE(c.title);
    logs->clear();
    int tag = harness->bridge->createView("RNGoogleSigninButton", c.props, nullptr);
    auto button = std::dynamic_pointer_cast<RNGoogleSignInButton>(harness->bridge->uiViewForTag(tag));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->colorScheme(), c.color);
    EXPECT_EQ(button->style(), c.style);
    EXPECT_EQ(button->isEnabled(), c.enabled);
    EXPECT_EQ(logs->contains("[info] Invalid SignInButtonStyle '7'"), c.logged);
    EXPECT_EQ(logs->contains("[info] Invalid SignInButtonColorScheme '7'"), c.logged);
  }

  std::vector<std::pair<std::string, Value>> events;
  int tag = harness->bridge->createView("RNGoogleSigninButton", Value::object(),
                                        [&](const std::string& name, const Value& body) { events.emplace_back(name, body); });
  auto button = std::dynamic_pointer_cast<uikit::UIControl>(harness->bridge->uiViewForTag(tag));
  // Without an onPress listener a tap sends nothing; once the button is disabled, a tap sends
  // nothing either.
  button->userTouchUpInside();  // nobody listens yet
  harness->bridge->listenToViewEvent(tag, "onPress");
  button->userTouchUpInside();
  harness->bridge->updateView(tag, Value{{"disabled", true}});
  button->userTouchUpInside();
  runUntilIdle();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "onPress");
  // The single press carries a null body.
  EXPECT_TRUE(events[0].second.is_null());
}

}  // namespace
