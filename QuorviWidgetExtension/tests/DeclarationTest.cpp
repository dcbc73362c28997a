/*
 * Checks the widget declaration's localized gallery texts against the built extension bundle, and
 * the configuration intent types: their response codes, user activities, decoding from a coder,
 * raw-code conversion, and a handler's default confirmation.
 */
#include <gtest/gtest.h>

#include "QuorviWidgetExtension/ConfigurationIntent.h"
#include "QuorviWidgetExtension/QuorviWidget.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSLocale.h"
#include "platform/testing/CommandRun.h"
#include "platform/testing/TestEnvironment.h"

// Saves the main bundle path and restores it on teardown, together with English as the preferred
// language, so later tests start from the same state.
class DeclarationTest : public quorvi_testing::TestEnvironment {
 protected:
  DeclarationTest() : previousBundle_(foundation::NSBundle::mainBundle().bundlePath()) {}
  ~DeclarationTest() override {
    foundation::NSBundle::setMainBundlePath(previousBundle_);
    foundation::NSLocale::setPreferredLanguages({"en"});
  }
  std::string previousBundle_;
};

TEST_F(DeclarationTest, TheGalleryTextsComeFromTheExtensionsEnglishTable) {
  // Gives an empty path when the build directory is not known to the test run.
  const std::string bundle = quorvi_testing::builtProgram("QuorviWidgetExtension.appex");
  ASSERT_FALSE(bundle.empty()) << "run through ctest, which sets QUORVI_BINARY_DIR";
  foundation::NSBundle::setMainBundlePath(bundle);
  // en-GB falls back to the English table. Japanese has no table, so the development region's
  // texts are expected for both.
  for (const char* language : {"en-GB", "ja"}) {  // Japanese has no table: the development region's
    foundation::NSLocale::setPreferredLanguages({language});
    auto widget = QuorviWidgetBundle{}.body();
    EXPECT_EQ(widget.kind, std::string("QuorviWidget"));
    auto configuration = widget.body();
    EXPECT_EQ(configuration.configurationDisplayName, "Quorvi") << language;
    EXPECT_EQ(configuration.description, "Pick up your music right where you left off.") << language;
  }
  // A bundle without tables answers the keys, and the description still gets its full stop.
  foundation::NSBundle::setMainBundlePath(home.path());
  auto bare = QuorviWidget().body();
  EXPECT_EQ(bare.configurationDisplayName, "HomeString_widgetTitle");
  EXPECT_EQ(bare.description, "HomeString_widgetSubtitle.");
}

TEST_F(DeclarationTest, ConfigurationIntentTypesKeepTheirCodesAndActivities) {
  ConfigurationIntentResponse plain;
  EXPECT_EQ(plain.code, ConfigurationIntentResponseCode::unspecified);
  EXPECT_FALSE(plain.userActivity);
  plain.code = ConfigurationIntentResponseCode::inProgress;
  EXPECT_EQ(plain.code, ConfigurationIntentResponseCode::inProgress);

  auto activity = std::make_shared<foundation::NSUserActivity>();
  activity->activityType = "ConfigurationIntent";
  ConfigurationIntentResponse made(ConfigurationIntentResponseCode::failureRequiringAppLaunch, activity);
  EXPECT_EQ(made.code, ConfigurationIntentResponseCode::failureRequiringAppLaunch);
  EXPECT_EQ(made.userActivity, activity);
  const intents::INIntentResponse& base = made;
  EXPECT_EQ(base.userActivity->activityType, "ConfigurationIntent");

  // The code 4 in the coder is not taken up; the decoded response stays unspecified.
  ConfigurationIntentResponse decoded(foundation::NSCoder(foundation::Value{{"code", 4}}));
  EXPECT_EQ(decoded.code, ConfigurationIntentResponseCode::unspecified);

  ConfigurationIntent intent(foundation::NSCoder(foundation::Value{{"identifier", "A1"}}));
  EXPECT_EQ(intent.identifier, "A1");
  // An intent built without a coder has an empty identifier.
  EXPECT_EQ(ConfigurationIntent().identifier, "");

  // Raw values 0 through 6 map to the enumerator of the same value; -1, 7 and 2^40 give none.
  for (long long raw = 0; raw <= 6; ++raw) EXPECT_EQ(configurationIntentResponseCode(raw), ConfigurationIntentResponseCode(raw));
  for (long long raw : {-1LL, 7LL, 1LL << 40}) EXPECT_FALSE(configurationIntentResponseCode(raw)) << raw;
}

TEST_F(DeclarationTest, AHandlerThatOnlyHandlesConfirmsAsReady) {
  struct Handler : ConfigurationIntentHandling {
    void handleConfiguration(const ConfigurationIntent&, Completion completion) override {
      completion(std::make_shared<ConfigurationIntentResponse>(ConfigurationIntentResponseCode::success, nullptr));
    }
  } handler;
  std::vector<ConfigurationIntentResponseCode> answers;
  auto record = [&](std::shared_ptr<ConfigurationIntentResponse> r) { answers.push_back(r->code); };
  // Confirmation is not overridden, so it answers ready; the answers are recorded in call order,
  // ready and then success.
  handler.confirmConfiguration(ConfigurationIntent(), record);
  handler.handleConfiguration(ConfigurationIntent(), record);
  EXPECT_EQ(answers, (std::vector<ConfigurationIntentResponseCode>{ConfigurationIntentResponseCode::ready,
                                                                    ConfigurationIntentResponseCode::success}));
}
