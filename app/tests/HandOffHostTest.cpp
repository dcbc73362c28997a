// The Quorvi program with small bundles that drive Siri and background-session
// wake-ups through host.system.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/testing/CommandRun.h"
#include "platform/testing/TestEnvironment.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

class HandOffHostTest : public ::testing::Test {
 protected:
  struct Run {
    int exitStatus = -1;
    std::string out, err;
  };

  // Runs the program on a copy of the application folder whose bundle is `bundle`.
  Run run(const std::string& bundle, const std::string& arguments) {
    Run result;
    std::string program = quorvi_testing::builtProgram("host/Quorvi");
    if (program.empty() || !std::filesystem::exists(program)) {
      ADD_FAILURE() << "run through ctest after building Quorvi";
      return result;
    }
    std::string app = dir.file("app" + std::to_string(runs));
    std::filesystem::copy(quorvi_testing::builtProgram("Quorvi.app"), app, std::filesystem::copy_options::recursive);
    quorvi_testing::writeFile(app + "/main.jsbundle", bundle);
    std::string errFile = dir.file("stderr" + std::to_string(runs++));
    auto ran = quorvi_testing::runCommand("'" + program + "' --simulator --home '" + dir.file("home") + "' --app '" +
                                          app + "' " + arguments + " 2>'" + errFile + "'");
    result.exitStatus = ran.exitStatus;
    result.out = std::move(ran.out);
    result.err = quorvi_testing::readFile(errFile);
    return result;
  }

  quorvi_testing::TempDir dir;
  int runs = 0;
};

constexpr const char* kSiriBundle = R"(
const answers = ['Demo Tone', ''];
native.addListener('SiriHelper', 'playMedia', (event) => {
  console.log('event ' + JSON.stringify(event, ['albumName', 'artistName', 'genreNames', 'mediaName', 'moodNames']));
  native.modules.SiriHelper.sendSearchResult({ playedMediaName: answers.shift() });
});
native.modules.SiriHelper.setAppReadyToPlay(true);
const shown = (answer) => {
  const copy = Object.assign({}, answer);
  if (typeof copy.intentId === 'string') copy.intentId = copy.intentId.length;
  return JSON.stringify(copy);
};
(async () => {
  console.log('first ' + shown(await host.system.siriPlayMedia('play demo tone')));
  console.log('second ' + shown(await host.system.siriPlayMedia({ artistName: 'Nobody', genreNames: ['jazz'] })));
  for (const bad of ['stop it', 'play ', 42, { mediaName: 7 }, { genreNames: 'jazz' }, { title: 'x' }]) {
    try {
      await host.system.siriPlayMedia(bad);
      console.log('accepted ' + JSON.stringify(bad));
    } catch (e) {
      console.log('refused ' + e.message);
    }
  }
  host.exit(0);
})();
setTimeout(() => { console.error('siri did not finish'); host.exit(4); }, 15000);
)";

TEST_F(HandOffHostTest, SiriPlayMediaAnswersWithTheItemsAndTheCode) {
  auto result = run(kSiriBundle, "--exit-after 20");
  ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
  EXPECT_THAT(result.out, HasSubstr(R"(event {"albumName":null,"artistName":null,"genreNames":null,)"
                                    R"("mediaName":"demo tone","moodNames":null})"));
  // The intent's identifier is a fresh UUID (36 characters).
  EXPECT_THAT(result.out, HasSubstr(R"(first {"code":4,"handler":true,"intentId":36,)"
                                    R"("items":[{"identifier":"mediaItemId","title":"Demo Tone","type":18}]})"));
  EXPECT_THAT(result.out, HasSubstr(R"(event {"albumName":null,"artistName":"Nobody","genreNames":["jazz"],)"
                                    R"("mediaName":null,"moodNames":null})"));
  EXPECT_THAT(result.out, HasSubstr(R"(second {"code":8,"handler":true,"intentId":36,)"
                                    R"("items":[{"identifier":"mediaItemId","title":"","type":18}]})"));
  EXPECT_THAT(result.out, Not(HasSubstr("accepted")));
  EXPECT_THAT(result.out, HasSubstr("refused siriPlayMedia takes \"play <terms>\" or a media search"));
  EXPECT_THAT(result.out, HasSubstr("refused siriPlayMedia: mediaName must be a string"));
  EXPECT_THAT(result.out, HasSubstr("refused siriPlayMedia: genreNames must be an array of strings"));
  EXPECT_THAT(result.out, HasSubstr("refused siriPlayMedia: unknown field title"));

  // Before 14 the system offers no handler.
  auto old = run(kSiriBundle, "--os 13.7 --exit-after 20");
  ASSERT_EQ(old.exitStatus, 0) << old.out << old.err;
  EXPECT_THAT(old.out, HasSubstr(R"(first {"handler":false})"));
  EXPECT_THAT(old.out, Not(HasSubstr("event ")));
}

}  // namespace
