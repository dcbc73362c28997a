// The sign-in and mediation commands refuse bad arguments with a message that
// names the command and what it expects.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/sdk/CallLog.h"
#include "platform/sdk/MediationCommands.h"
#include "platform/sdk/SignInCommands.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/uikit/UIControl.h"

namespace {

using foundation::Value;

class SdkCommandsTest : public quorvi_testing::TestEnvironment {
 protected:
  SdkCommandsTest() { sdk::resetAllForNewProcess(); }
  ~SdkCommandsTest() override { sdk::resetAllForNewProcess(); }
};

TEST_F(SdkCommandsTest, BadArgumentsAreRefusedReadably) {
  auto plainView = std::make_shared<uikit::UIView>();
  auto signIn = sdk::signInCommands([plainView](int tag) -> std::shared_ptr<uikit::UIView> { return tag == 3 ? plainView : nullptr; });
  auto mediation = sdk::mediationCommands();
  struct Case {
    const char* command;
    Value args;
    const char* message;  // a fragment
  };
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
      {"adQualityInit", Value::array({{{"code", 1.5}, {"message", "m"}}}), "a whole code and a message"},
      {"mediationReward", Value::array({{{"rewardAmount", "many"}}}), "rewardAmount is a finite number"},
      {"mediationImpression", Value::array({{{"revenue", "high"}}}), "revenue is a finite number"},
      {"mediationBanner", Value::array({"swipe"}), "\"click\", \"present\", \"dismiss\" or \"leave\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    auto it = signIn.find(c.command);
    auto command = it != signIn.end() ? it->second : mediation.plain.at(c.command);
    try {
      command(c.args);
      ADD_FAILURE() << "accepted " << c.args.dump();
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(mediation.deferred.at("mediationCredits")(Value::array({5}), [](const Value&) {}), std::invalid_argument);
  // Nothing on show: the user's answers find nothing, without an error.
  EXPECT_EQ(signIn.at("signInCancel")(Value::array()), Value(false));
  EXPECT_EQ(signIn.at("signInScreen")(Value::array()), Value(nullptr));
  EXPECT_EQ(mediation.plain.at("mediationClose")(Value::array()), Value(false));
  EXPECT_EQ(mediation.plain.at("mediationBannerHost")(Value::array()), Value(nullptr));
}

}  // namespace
