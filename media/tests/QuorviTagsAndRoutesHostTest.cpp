// The Quorvi program with a bundle of its own: tags of a file the fixture tool made,
// the artwork view drawn by host.system.snapshotView, route reports and the route menu.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/testing/CommandRun.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/uikit/UIImage.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Script the host runs as main.jsbundle. The literal host.argv_path is swapped for the song's
// quoted path before the script is written, so the script sees a string literal. Every line it
// logs starts with "T ", which the expectations below match. until polls every 10 ms and rejects
// after 500 tries, about five seconds. Any rejection logs "failed" and exits with status 3, which
// fails the exit-status check.
constexpr const char* kBundle = R"(
const path = host.argv_path;
const log = (text) => console.log('T ' + text);
const reports = [];
const until = (done) => new Promise((resolve, reject) => {
  let tries = 0;
  const poll = () => { if (done()) resolve(); else if (++tries > 500) reject(new Error('timed out')); else setTimeout(poll, 10); };
  poll();
});
(async () => {
  const tags = native.modules.Mediatags;
  log('meta ' + JSON.stringify(await tags.getMetaData(path)));
  log('saved ' + JSON.stringify(await tags.saveMetadata(path, { title: 'Morning Drive' })));
  log('reread ' + JSON.stringify(await tags.getMetaData(path)));
  const artwork = native.views.create('RNTArtwork', { src: path });
  log('snapshot ' + await host.system.snapshotView(artwork, 300, 300));

  native.addListener('AirplayModule', 'deviceConnected', (report) => { reports.push(report); log('report ' + JSON.stringify(report)); });
  native.modules.AirplayModule.startScan();
  await until(() => reports.length === 1);
  await host.system.screens(2);
  const route = await host.system.audioRoute([{ portType: 'AirPlay', portName: 'Living Room' }], 1);
  log('route ' + JSON.stringify(route.outputs.map((o) => o.portName)));
  await until(() => reports.length === 2);
  native.modules.AirplayModule.disconnect();
  await host.system.audioRoute([{ portType: 'Speaker', portName: 'Speaker' }]);
  log('reports after disconnect ' + reports.length);

  const air = native.views.create('RNAirView', {});
  native.modules.RNAirViewManager.updateFromManager(air, 0);
  let shown = 0;
  for (let i = 0; i < 20 && shown === 0; i++) shown = await host.system.routePicker();
  log('picker ' + shown);
  native.modules.RNAirViewManager.updateFromManager(artwork, 0);
  native.modules.RNAirViewManager.updateFromManager(4242, 0);
  for (let i = 0; i < 5; i++) shown = await host.system.routePicker();
  log('picker still ' + shown);
  host.exit(0);
})().catch((e) => { console.error('failed ' + e.message); host.exit(3); });
)";

#ifdef QUORVI_HOST_PROGRAM
// The test makes a tagged FLAC, copies the built app with its bundle replaced, runs the host once,
// and then checks the lines the bundle logged.
TEST(QuorviTagsAndRoutesHostTest, TheBundleReadsAndSavesTagsDrawsTheCoverAndFollowsTheRoute) {
  quorvi_testing::TempDir dir;
  std::string home = dir.file("home");
  // The song lies under the home passed with --home, in the Documents folder made just below.
  std::string song = home + "/Documents/night.flac";
  // An installed app's home holds its Documents folder.
  std::filesystem::create_directories(home + "/Documents");
  // An empty path means the test is not running under ctest. The test stops here before a command
  // is built from an empty tool path.
  std::string tool = quorvi_testing::builtProgram("media/quorvi_audio_fixture");
  ASSERT_FALSE(tool.empty()) << "run through ctest";
  // The tool is given a title and an artist but no album, which is why each tags line below
  // expects "album":"".
  auto made = quorvi_testing::runCommand("'" + tool + "' --format flac --title 'Night Drive' --artist 'Demo Artist'"
                                         " --cover drawn '" + song + "' 2>&1");
  ASSERT_EQ(made.exitStatus, 0) << made.out;

  std::string app = dir.file("app");
  // The app is copied recursively into the temp dir, so overwriting main.jsbundle leaves the built
  // app untouched.
  std::filesystem::copy(quorvi_testing::builtProgram("Quorvi.app"), app, std::filesystem::copy_options::recursive);
  std::string bundle = kBundle;
  // 14 is the length of "host.argv_path". find returns its first occurrence, the const path line.
  bundle.replace(bundle.find("host.argv_path"), 14, "'" + song + "'");
  quorvi_testing::writeFile(app + "/main.jsbundle", bundle);
  auto run = quorvi_testing::runCommand(std::string("'") + QUORVI_HOST_PROGRAM + "' --simulator --home '" + home +
                                        "' --app '" + app + "' --exit-after 20 2>&1");
  const std::string& out = run.out;
  ASSERT_EQ(run.exitStatus, 0) << out;
  EXPECT_THAT(out, HasSubstr(R"(T meta {"album":"","artist":"Demo Artist","title":"Night Drive"})"));
  // The answer to saveMetadata holds only the title that was passed. The reread on the next line
  // shows that the artist in the file survived the save.
  EXPECT_THAT(out, HasSubstr(R"(T saved {"album":"","artist":"","title":"Morning Drive"})"));
  EXPECT_THAT(out, HasSubstr(R"(T reread {"album":"","artist":"Demo Artist","title":"Morning Drive"})"));
  // The first report comes from startScan, while the route is still the speaker. The bundle waits
  // for this report before it changes screens or the route.
  EXPECT_THAT(out, HasSubstr(R"(T report {"connected":false,"devices":[{"deviceName":"Speaker","isHeadphones":false,)"
                             R"("portType":"Speaker"}],"mirroring":false})"));
  EXPECT_THAT(out, HasSubstr(R"(T route ["Living Room"])"));
  // The second report follows the second screen and the AirPlay route. A disconnect followed by a
  // return to the speaker must add no third report.
  EXPECT_THAT(out, HasSubstr(R"(T report {"connected":true,"devices":[{"deviceName":"Living Room","isHeadphones":false,)"
                             R"("portType":"AirPlay"}],"mirroring":true})"));
  EXPECT_THAT(out, HasSubstr("T reports after disconnect 2\n"));
  // After the update on an RNAirView, routePicker reports 1. The updates on the artwork view and
  // on the unknown tag 4242 must leave it at 1.
  EXPECT_THAT(out, HasSubstr("T picker 1\n"));
  EXPECT_THAT(out, HasSubstr("T picker still 1\n"));

  // The snapshot is the drawn cover filling 300 × 300 points.
  auto at = out.find("T snapshot ");
  ASSERT_NE(at, std::string::npos) << out;
  // 11 is the length of "T snapshot ". The rest of that line is the file path that snapshotView
  // returned.
  std::string png = out.substr(at + 11, out.find('\n', at) - at - 11);
  // rfind with position 0 is a starts-with test: the PNG must lie under the home's Snapshots
  // folder.
  EXPECT_EQ(png.rfind(home + "/Snapshots/", 0), 0u) << png;
  auto image = uikit::UIImage::imageWithContentsOfFile(png);
  ASSERT_TRUE(image) << png;
  // The size matches the 300 by 300 the bundle asked snapshotView for.
  EXPECT_EQ(image->size(), (coregraphics::CGSize{300, 300}));
  // Opaque everywhere: the cover covers the whole view (a bare view would be clear).
  EXPECT_TRUE(image->CGImage()->isOpaque());
}
#endif

}  // namespace
