/*
 * Tests the shared audio session. One test checks that category, route-sharing policy and
 * activation are kept, and that a scripted failure affects only the next call and leaves state
 * unchanged. The other checks that route changes and interruptions post notifications with the
 * session as sender and the expected user info. The fixture resets the singleton before and after
 * each test and removes its observers.
 */
#include <gtest/gtest.h>

#include "platform/avfoundation/AVAudioSession.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/testing/TestEnvironment.h"

using namespace avfoundation;
using foundation::NSNotification;
using foundation::NSNotificationCenter;

namespace {
class AVAudioSessionTest : public quorvi_testing::TestEnvironment {
 protected:
  // The member initializer has already bound `session`, so this resets the shared instance before
  // each test and no state carries over from earlier tests.
  AVAudioSessionTest() { session.reset(); }
  ~AVAudioSessionTest() override {
    // Observers are removed first because their closures capture `this` and write into `received`.
    for (auto& token : tokens) NSNotificationCenter::defaultCenter().removeObserver(token);
    session.reset();
  }
  // A null sender matches notifications of this name from any object.
  void record(const char* name) {
    tokens.push_back(NSNotificationCenter::defaultCenter().addObserverForName(
        name, nullptr, nullptr, [this](const NSNotification& n) { received.push_back(n); }));
  }
  AVAudioSession& session = AVAudioSession::sharedInstance();
  std::vector<NSNotificationCenter::ObserverToken> tokens;
  std::vector<NSNotification> received;
};
}  // namespace

TEST_F(AVAudioSessionTest, CategoryModePolicyAndActivationAreKeptAndFailuresAreScripted) {
  // These are the state after a reset: the solo-ambient category, inactive.
  EXPECT_EQ(session.category(), AVAudioSessionCategorySoloAmbient);
  EXPECT_FALSE(session.isActive());
  EXPECT_TRUE(session.setCategoryModeRouteSharingPolicyOptions(
      AVAudioSessionCategoryPlayback, AVAudioSessionModeDefault, AVAudioSessionRouteSharingPolicy::LongFormAudio, 0));
  EXPECT_TRUE(session.setActiveWithOptions(true, 0));
  EXPECT_EQ(session.category(), AVAudioSessionCategoryPlayback);
  EXPECT_EQ(session.routeSharingPolicy(), AVAudioSessionRouteSharingPolicy::LongFormAudio);
  EXPECT_TRUE(session.isActive());

  session.failNextCategoryChange(foundation::NSError::make("NSOSStatusErrorDomain", -50, "bad category"));
  std::optional<foundation::NSError> error;
  EXPECT_FALSE(session.setCategory(AVAudioSessionCategoryAmbient, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, -50);
  // The failed change leaves the category it had before.
  EXPECT_EQ(session.category(), AVAudioSessionCategoryPlayback);
  EXPECT_TRUE(session.setCategory(AVAudioSessionCategoryAmbient));  // only the next call fails
  session.failNextActivation(foundation::NSError::make("NSOSStatusErrorDomain", 561015905, "busy"));
  // The failed deactivation leaves the session active.
  EXPECT_FALSE(session.setActiveWithOptions(false, 0, nullptr));
  EXPECT_TRUE(session.isActive());
}

TEST_F(AVAudioSessionTest, RouteChangesAndInterruptionsArePostedBySession) {
  record(AVAudioSessionRouteChangeNotification);
  record(AVAudioSessionInterruptionNotification);
  AVAudioSessionRouteDescription airplay;
  airplay.outputs.push_back({AVAudioSessionPortAirPlay, "Living Room", "air-1"});
  session.changeRoute(airplay, AVAudioSessionRouteChangeReasonNewDeviceAvailable);
  session.beginInterruption(true);
  session.endInterruption(true);
  // There is one route change and then the begin and end of the interruption, in call order.
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].object, &session);
  EXPECT_EQ(received[0].userInfo[AVAudioSessionRouteChangeReasonKey], 1);
  // The notification carries the route as it was before the change, while currentRoute already
  // reports the new AirPlay output.
  EXPECT_EQ(received[0].userInfo[AVAudioSessionRouteChangePreviousRouteKey]["outputs"][0]["portType"],
            AVAudioSessionPortBuiltInSpeaker);
  EXPECT_EQ(session.currentRoute().outputs.at(0).portName, "Living Room");
  EXPECT_EQ(received[1].userInfo[AVAudioSessionInterruptionTypeKey], 1);
  // The begin notification carries the was-suspended flag passed to beginInterruption.
  EXPECT_EQ(received[1].userInfo[AVAudioSessionInterruptionWasSuspendedKey], true);
  EXPECT_EQ(received[2].userInfo[AVAudioSessionInterruptionTypeKey], 0);
  // endInterruption(true) yields the should-resume option.
  EXPECT_EQ(received[2].userInfo[AVAudioSessionInterruptionOptionKey], AVAudioSessionInterruptionOptionShouldResume);
}
