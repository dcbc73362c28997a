// A bundle against the real "Playback" module.
#include <gmock/gmock.h>

#include "runtime/jsc/tests/EngineFixture.h"

#ifdef QUORVI_JSC_TESTS_WITH_MEDIA

using PlaybackBundleTest = jsc_testing::EngineFixture;
using ::testing::ElementsAre;

// Each of play, pause and seek must reject, in that order, with the module's code and message, and
// no fatal error may be recorded. The test is built only when QUORVI_JSC_TESTS_WITH_MEDIA is
// defined.
TEST_F(PlaybackBundleTest, AnUnknownPlayerRejectsWithTheModulesCodeAndMessage) {
  start(jsc_testing::fixture("playback_unknown_player.js"));
  EXPECT_THAT(lines, ElementsAre("play E_PLAYER_NOT_FOUND: playerId is invalid",
                                 "pause E_PLAYER_NOT_FOUND: playerId is invalid",
                                 "seek E_PLAYER_NOT_FOUND: playerId is invalid"));
  EXPECT_TRUE(fatals.empty());
}

#endif
