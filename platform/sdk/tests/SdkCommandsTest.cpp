// The sign-in and mediation commands refuse bad arguments with a message that
// names the command and what it expects.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <tuple>

#include "platform/sdk/AdCommands.h"
#include "platform/sdk/CallLog.h"
#include "platform/sdk/MediationCommands.h"
#include "platform/sdk/SignInCommands.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/uikit/UIControl.h"

namespace {

using foundation::Value;

// Each test runs sdk::resetAllForNewProcess before and after and turns recording on, so state left
// by one test cannot reach the next.
class SdkCommandsTest : public quorvi_testing::TestEnvironment {
 protected:
  SdkCommandsTest() {
    sdk::resetAllForNewProcess();
    sdk::CallLog::shared().setRecording(true);
  }
  ~SdkCommandsTest() override { sdk::resetAllForNewProcess(); }
};

TEST_F(SdkCommandsTest, BadArgumentsAreRefusedReadably) {
  auto plainView = std::make_shared<uikit::UIView>();
  // The lookup knows only tag 3, which maps to a plain view that is not a control, so tag 9 takes
  // the missing-view path and tag 3 takes the not-a-control path.
  auto signIn = sdk::signInCommands([plainView](int tag) -> std::shared_ptr<uikit::UIView> { return tag == 3 ? plainView : nullptr; });
  auto mediation = sdk::mediationCommands();
  struct Case {
    const char* command;
    Value args;
    // Only a substring of the exception text is matched, so a message can carry extra detail
    // around it.
    const char* message;  // a fragment
  };
  // Each case must throw std::invalid_argument; any other exception type is not caught here and
  // fails the test.
  const std::vector<Case> cases = {
      {"signInAs", Value::array({"ada"}), "signInAs expects {id, email"},
      {"signInAs", Value::array({{{"id", ""}, {"email", "a@b"}}}), "id is a text that is not empty"},
      {"signInAs", Value::array({{{"id", "1"}}}), "email is a text"},
      {"signInAs", Value::array({{{"id", "1"}, {"email", "a@b"}, {"photo", "yes"}}}), "photo is true or false"},
      {"signInFail", Value::array({"-5"}), "signInFail: the SDK's error code is a whole number"},
      {"tap", Value::array({1.5}), "tap: the view tag is a whole number"},
      {"tap", Value::array({9}), "tap: no view has the tag 9"},
      {"tap", Value::array({3}), "is not a control"},
      {"mediationNext", Value::array({"video"}), "the format is \"interstitial\""},
      {"mediationNext", Value::array({"banner", {{"delayMs", -1}}}), "delayMs is 0 to 600000"},
      {"mediationNext", Value::array({"banner", {{"fail", 1}}}), "fail is true or false"},
      {"mediationAvailable", Value::array({"offerwall", "yes"}), "true or false"},
      {"mediationAvailable", Value::array({"banner", true}), "banners are loaded"},
      {"adQualityInit", Value::array({{{"code", 1.5}, {"message", "m"}}}), "adQualityInit: the failure's code is a whole number"},
      {"adQualityInit", Value::array({{{"code", 1e300}, {"message", "m"}}}), "adQualityInit: the failure's code is a whole number"},
      {"adQualityInit", Value::array({{{"message", "m"}}}), "a whole code and a message"},
      {"mediationReward", Value::array({{{"rewardAmount", "many"}}}), "rewardAmount is a finite number"},
      {"mediationImpression", Value::array({{{"revenue", "high"}}}), "revenue is a finite number"},
      {"mediationBanner", Value::array({"swipe"}), "\"click\", \"present\", \"dismiss\" or \"leave\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    auto it = signIn.find(c.command);
    // A name is looked up first among the sign-in commands and then among the plain mediation
    // commands; at throws std::out_of_range for a name found in neither, which fails the test.
    auto command = it != signIn.end() ? it->second : mediation.plain.at(c.command);
    try {
      command(c.args);
      // Reaching this line means the command accepted arguments it should have refused.
      ADD_FAILURE() << "accepted " << c.args.dump();
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // mediationCredits is a deferred command that also takes a completion callback, and a bad
  // argument has to throw synchronously from the call itself.
  EXPECT_THROW(mediation.deferred.at("mediationCredits")(Value::array({5}), [](const Value&) {}), std::invalid_argument);
  // Nothing on show: the user's answers find nothing, without an error.
  EXPECT_EQ(signIn.at("signInCancel")(Value::array()), Value(false));
  EXPECT_EQ(signIn.at("signInScreen")(Value::array()), Value(nullptr));
  EXPECT_EQ(mediation.plain.at("mediationClose")(Value::array()), Value(false));
  EXPECT_EQ(mediation.plain.at("mediationBannerHost")(Value::array()), Value(nullptr));
}

// View tags from the bundle are whole numbers that fit a tag; anything else is
// refused by name, never cast (a cast of 1e300 or NaN is undefined).
TEST_F(SdkCommandsTest, ViewTagsAreWholeNumbersOrRefused) {
  auto plainView = std::make_shared<uikit::UIView>();
  // One lookup serves both command sets, so adClose and tap see the same views for the same tag.
  auto viewForTag = [plainView](int tag) -> std::shared_ptr<uikit::UIView> { return tag == 3 ? plainView : nullptr; };
  auto ads = sdk::adCommands(viewForTag);
  auto signIn = sdk::signInCommands(viewForTag);
  const std::string notATag = " the view tag is a whole number from 1 to 2147483647";
  struct Case {
    Value tag;
    std::string adClose;  // the refusal of adClose(tag), a fragment
    std::string tap;      // and of tap(tag)
  };
  // Every tag here is refused by both commands with the same message, except 3, which passes the
  // range check and fails later. 3 + 4294967296 is 4294967299, above 2147483647; a 32-bit
  // wraparound would turn it into 3, a valid tag, so the case shows the check sees the full value.
  const std::vector<Case> cases = {
      {3, "adClose: view 3 shows no banner", "tap: the view of tag 3 is not a control"},
      {3 + 4294967296.0, "adClose:" + notATag, "tap:" + notATag},
      {4294967299ll, "adClose:" + notATag, "tap:" + notATag},
      {1e300, "adClose:" + notATag, "tap:" + notATag},
      {std::nan(""), "adClose:" + notATag, "tap:" + notATag},
      {2.5, "adClose:" + notATag, "tap:" + notATag},
      {0, "adClose:" + notATag, "tap:" + notATag},
      {"x", "adClose:" + notATag, "tap:" + notATag},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag.dump());
    // Each tuple pairs a command with the fragment its refusal must contain, so both commands run
    // against the same tag in one loop.
    for (auto [name, command, expected] : {std::tuple{"adClose", ads.at("adClose"), c.adClose},
                                           std::tuple{"tap", signIn.at("tap"), c.tap}}) {
      try {
        command(Value::array({c.tag}));
        ADD_FAILURE() << name << " accepted the tag";
      } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
      }
    }
  }
}

}  // namespace
