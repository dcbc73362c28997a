// The Quorvi program runs the ads demo bundle: every flow of the ads bridge, then
// a second launch over the same device home that finds the consent and the
// sign-in kept.
#include <gtest/gtest.h>

#include <string>

#include "platform/testing/CommandRun.h"
#include "platform/testing/TestEnvironment.h"

namespace {

#if defined(QUORVI_HOST_PROGRAM) && defined(QUORVI_ADS_DEMO_APP)
// Compiled only when the build defines both the host program and the demo app; the test launches
// the program twice over one device home and reads everything it prints.
TEST(QuorviAdsDemoTest, EveryAdsFlowRunsThroughTheProgramAndConsentIsKept) {
  quorvi_testing::TempDir home;
  // The paths are wrapped in single quotes so the shell keeps them whole, and 2>&1 merges stderr
  // into the captured output, so an expected line is found whichever stream printed it.
  std::string command = std::string(QUORVI_HOST_PROGRAM) + " --simulator --app '" + QUORVI_ADS_DEMO_APP +
                        "' --home '" + home.file("device") + "' --exit-after 20 2>&1";
  auto first = quorvi_testing::runCommand(command);
  // On failure the whole output is printed, so a crash or early exit shows what the program
  // managed to log.
  ASSERT_EQ(first.exitStatus, 0) << first.out;
  const std::string& out = first.out;
  // The position of the last match; each search starts there, so the list below must appear in the
  // output as an ordered subsequence, with anything allowed in between.
  size_t at = 0;
  // In order: each line follows the one before it.
  for (const char* line : {R"([ads demo] configuration {"android_app_id")", "[ads demo] metadata {\"rn_ads_channel\":\"demo\"",
                           R"([ads demo] adapters [{"description":"Ready","name":"DemoAdapter","state":1}])",
                           "[ads demo] interstitial loaded", "[ads demo] interstitial opened screen {\"adUnitID\"",
                           "[ads demo] interstitial clicked", "[ads demo] interstitial closed",
                           R"([ads demo] rewarded rewarded_loaded {"amount":10,"type":"coins"})",
                           "[ads demo] rewarded rewarded_earned_reward 10 coins", "[ads demo] interstitial error no-fill",
                           "[ads demo] interstitial show rejected not-ready", "[ads demo] banner onAdLoaded 320 x 50",
                           "[ads demo] consent form on screen {\"kind\":\"consentForm\"}", "[ads demo] consent OBTAINED",
                           "[ads demo] consent TC string present", "[ads demo] mediation INIT_COMPLETED",
                           "[ads demo] ad quality INIT_COMPLETED", "[ads demo] mediation interstitial loaded",
                           R"([ads demo] mediation interstitial shown {"format":"interstitial","placement":"Home"})",
                           "[ads demo] mediation interstitial clicked", "[ads demo] mediation interstitial closed",
                           "[ads demo] mediation rewarded 25 coins at Bonus", "[ads demo] mediation offerwall credits 10 taken",
                           "[ads demo] mediation banner in the visible view bannerContainer centre 160 25",
                           "[ads demo] mediation banner clicked",
                           R"([ads demo] mediation impression {"adUnit":"interstitial","placement":"Home","revenue":0.01})",
                           "[ads demo] sign-in button pressed",
                           R"([ads demo] sign-in screen signIn scopes ["drive"] with a hint)",
                           "[ads demo] signed in as Ada Lovelace idToken present with a photo",
                           "[ads demo] sign-in tokens accessToken present", "[ads demo] sign-in cancelled -5 (SIGN_IN_CANCELLED)"}) {
    auto found = out.find(line, at);
    // A missing line is reported with the full output, which shows how far the flow got.
    ASSERT_NE(found, std::string::npos) << line << "\n" << out;
    at = found;
  }
  // The same command reuses the same device home, so whatever the first run persisted is there at
  // the second launch.
  auto second = quorvi_testing::runCommand(command);
  ASSERT_EQ(second.exitStatus, 0) << second.out;
  // The consent is obtained again without a form, and no form is shown anywhere in the second
  // run's output.
  EXPECT_NE(second.out.find("[ads demo] consent OBTAINED without a form"), std::string::npos) << second.out;
  EXPECT_EQ(second.out.find("form on screen"), std::string::npos) << second.out;
  auto restored = second.out.find("[ads demo] sign-in restored Ada Lovelace idToken present");
  ASSERT_NE(restored, std::string::npos) << second.out;
  // The sign-out is searched for from the restored position, so it must come after the sign-in was
  // restored.
  EXPECT_NE(second.out.find("[ads demo] sign-in signed out, isSignedIn false", restored), std::string::npos) << second.out;
  // The user's e-mail and tokens stay out of everything the program prints.
  for (const auto* run : {&first, &second}) EXPECT_EQ(run->out.find("ada@example.org"), std::string::npos) << run->out;
}
#endif

}  // namespace
