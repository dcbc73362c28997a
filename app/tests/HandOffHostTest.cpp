// The Quorvi program with small bundles that drive Siri and background-session
// wake-ups through host.system.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "platform/testing/CommandRun.h"
#include "platform/testing/LoopbackServer.h"
#include "platform/testing/TestEnvironment.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Fixture that launches the built program as a separate process in simulator mode with a script
// bundle written by the test, and returns the exit status and both output streams.
class HandOffHostTest : public ::testing::Test {
 protected:
  struct Run {
    // Stays -1 until a launch happens, so a run that never started fails any check for status 0.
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
    // The run counter gives each call its own application folder and stderr file, so a second
    // launch in the same test copies into a fresh place.
    std::string app = dir.file("app" + std::to_string(runs));
    std::filesystem::copy(quorvi_testing::builtProgram("Quorvi.app"), app, std::filesystem::copy_options::recursive);
    quorvi_testing::writeFile(app + "/main.jsbundle", bundle);
    std::string errFile = dir.file("stderr" + std::to_string(runs++));
    // `arguments` is spliced in unquoted so a caller can pass several flags in one string; stderr
    // goes to the per-run file and is read back below.
    auto ran = quorvi_testing::runCommand("'" + program + "' --simulator --home '" + dir.file("home") + "' --app '" +
                                          app + "' " + arguments + " 2>'" + errFile + "'");
    result.exitStatus = ran.exitStatus;
    result.out = std::move(ran.out);
    result.err = quorvi_testing::readFile(errFile);
    return result;
  }

  // Every run of one test shares the same "home" folder, so a test can work out in advance where
  // the program will write.
  quorvi_testing::TempDir dir;
  int runs = 0;
};

// The listener logs five search fields in a fixed key order and answers with the next entry of
// `answers`: a named item first, then an empty name. `shown` replaces the fresh intent identifier
// with its length so the printed lines are predictable. Six malformed requests follow, and the
// timer exits with status 4 if the chain stalls.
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
  // A string request loses its leading "play " and the rest becomes mediaName; every other field
  // is null.
  EXPECT_THAT(result.out, HasSubstr(R"(event {"albumName":null,"artistName":null,"genreNames":null,)"
                                    R"("mediaName":"demo tone","moodNames":null})"));
  // The intent's identifier is a fresh UUID (36 characters).
  EXPECT_THAT(result.out, HasSubstr(R"(first {"code":4,"handler":true,"intentId":36,)"
                                    R"("items":[{"identifier":"mediaItemId","title":"Demo Tone","type":18}]})"));
  EXPECT_THAT(result.out, HasSubstr(R"(event {"albumName":null,"artistName":"Nobody","genreNames":["jazz"],)"
                                    R"("mediaName":null,"moodNames":null})"));
  // The empty answer comes back as an empty item title with code 8, where the named one came back
  // with code 4.
  EXPECT_THAT(result.out, HasSubstr(R"(second {"code":8,"handler":true,"intentId":36,)"
                                    R"("items":[{"identifier":"mediaItemId","title":"","type":18}]})"));
  // Each refusal message is matched once anywhere in the output, so the generic message covers
  // every input that is neither "play <terms>" nor a search object.
  EXPECT_THAT(result.out, Not(HasSubstr("accepted")));
  EXPECT_THAT(result.out, HasSubstr("refused siriPlayMedia takes \"play <terms>\" or a media search"));
  EXPECT_THAT(result.out, HasSubstr("refused siriPlayMedia: mediaName must be a string"));
  EXPECT_THAT(result.out, HasSubstr("refused siriPlayMedia: genreNames must be an array of strings"));
  EXPECT_THAT(result.out, HasSubstr("refused siriPlayMedia: unknown field title"));

  // Before 14 the system offers no handler.
  auto old = run(kSiriBundle, "--os 13.7 --exit-after 20");
  // At OS 13.7 no listener event is logged at all, so the script's answers list is never
  // consulted.
  ASSERT_EQ(old.exitStatus, 0) << old.out << old.err;
  EXPECT_THAT(old.out, HasSubstr(R"(first {"handler":false})"));
  EXPECT_THAT(old.out, Not(HasSubstr("event ")));
}

// `sessions(wanted)` polls every 10 ms, at most 300 times (about 3 s), until whether the list is
// empty matches `wanted`. The script then wakes a live chunk session, awaits the download, waits
// for the list to empty and wakes the finished session once more.
constexpr const char* kWakeBundle = R"(
const dl = native.modules.ChunkedDl;
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const sessions = async (wanted) => {
  let ids = await host.system.backgroundSessions();
  for (let i = 0; i < 300 && (ids.length > 0) !== wanted; i++) {
    await wait(10);
    ids = await host.system.backgroundSessions();
  }
  return ids;
};
(async () => {
  try { await host.system.backgroundWake(42); } catch (e) { console.log('refused ' + e.message); }
  const done = dl.download({ jobId: 1, url: '@URL@', toFile: '@FILE@', contentLength: 3000, chunkSize: 999 });
  const live = await sessions(true);
  console.log('live sessions ' + live.length);
  console.log('wake ' + JSON.stringify(await host.system.backgroundWake(live[0])));
  console.log('result ' + JSON.stringify(await done));
  console.log('left ' + (await sessions(false)).length);
  console.log('again ' + JSON.stringify(await host.system.backgroundWake(live[0])));
  host.exit(0);
})().catch((e) => { console.error('failed ' + e.message); host.exit(3); });
setTimeout(() => { console.error('did not finish'); host.exit(4); }, 15000);
)";

TEST_F(HandOffHostTest, ABackgroundWakeForADownloadChunkRunsTheHandlerOnceOnMain) {
  // The bytes follow a pattern, so a chunk written at the wrong offset or written twice changes
  // the file; for example byte 1 is 7919 & 0xff = 239.
  std::string data(3000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7919) & 0xff);
  quorvi_testing::LoopbackServer server;
  server.handle("/song", [&data](const quorvi_testing::RecordedRequest& request) {
    quorvi_testing::LoopbackResponse response;
    std::smatch match;
    static const std::regex range("range=([0-9]+)-([0-9]+)$");
    // Only queries ending in range=start-end are served; the URL already carries ?id=1, so the
    // range has to follow it.
    if (!std::regex_search(request.query, match, range)) return response;
    size_t start = std::stoul(match[1]);
    // The end is clamped to the last byte: the final range 2998-3000 gives end 2999 and a two-byte
    // body.
    size_t end = std::min<size_t>(std::stoul(match[2]), data.size() - 1);
    response.status = 206;
    response.body = data.substr(start, end - start + 1);
    // Slow enough that a chunk is still running when the bundle looks.
    response.pieceSize = 100;
    response.pieceInterval = std::chrono::milliseconds(10);
    return response;
  });
  std::string file = dir.file("home") + "/Documents/song.bin";
  std::string bundle = kWakeBundle;
  bundle = std::regex_replace(bundle, std::regex("@URL@"), server.url("/song?id=1"));
  bundle = std::regex_replace(bundle, std::regex("@FILE@"), file);
  auto result = run(bundle, "--exit-after 20");
  ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
  EXPECT_THAT(result.out, HasSubstr("refused backgroundWake takes a session identifier (a string)"));
  EXPECT_THAT(result.out, HasSubstr("live sessions 1"));
  // The later wake of the finished session still reports one call, so the handler did not run
  // again.
  EXPECT_THAT(result.out, HasSubstr(R"(wake {"handlerCalls":1,"onMain":true})"));
  EXPECT_THAT(result.out, HasSubstr(R"(result {"bytesWritten":3000,"jobId":1,"statusCode":200})"));
  EXPECT_THAT(result.out, HasSubstr("left 0"));
  EXPECT_THAT(result.out, HasSubstr(R"(again {"handlerCalls":1,"onMain":true})"));
  // The four ranges add up to 1000 + 999 + 999 + 2 = 3000 bytes.
  EXPECT_EQ(quorvi_testing::readFile(file), data);
  EXPECT_EQ(server.requestCount(), 4u);  // 0-999, 1000-1998, 1999-2997, 2998-3000
}

}  // namespace
