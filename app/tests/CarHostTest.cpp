// The Quorvi program with the car: the shipped bundle answers a connection made by
// --carplay, and a small bundle drives the car through host.system.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/testing/CommandRun.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/uikit/UIImage.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

class CarHostTest : public ::testing::Test {
 protected:
  struct Run {
    // Stays -1 when the program could not be found and nothing ran.
    int exitStatus = -1;
    std::string out, err;
  };

  // Runs the program; with a bundle, on a copy of the application folder that has it.
  Run run(const std::string& arguments, const std::string& bundle = "") {
    Run result;
    std::string program = quorvi_testing::builtProgram("host/Quorvi");
    // A missing build is reported as a failure instead of a crash, and the Run comes back with
    // status -1.
    if (program.empty() || !std::filesystem::exists(program)) {
      ADD_FAILURE() << "run through ctest after building Quorvi";
      return result;
    }
    std::string app = quorvi_testing::builtProgram("Quorvi.app");
    if (!bundle.empty()) {
      // The copy is named by the run counter before it is incremented below, so the first run with
      // a bundle uses app0 and stderr0.
      app = dir.file("app" + std::to_string(runs));
      std::filesystem::copy(quorvi_testing::builtProgram("Quorvi.app"), app, std::filesystem::copy_options::recursive);
      quorvi_testing::writeFile(app + "/main.jsbundle", bundle);
      // Failed artwork shows the placeholder, which pads image rows.
      std::filesystem::copy_file(app + "/Assets/demo-cover.png", app + "/Assets/Placeholder.png",
                                 std::filesystem::copy_options::overwrite_existing);
    }
    std::string errFile = dir.file("stderr" + std::to_string(runs++));
    // Standard error goes to a file of its own, so out and err can be checked separately.
    auto ran = quorvi_testing::runCommand("'" + program + "' --home '" + dir.file("home") + "' --app '" + app + "' " +
                                          arguments + " 2>'" + errFile + "'");
    result.exitStatus = ran.exitStatus;
    result.out = std::move(ran.out);
    result.err = quorvi_testing::readFile(errFile);
    return result;
  }

  quorvi_testing::TempDir dir;
  int runs = 0;
};

// The PNG's size in pixels; zero without a picture.
std::pair<size_t, size_t> pictureSize(const std::string& path) {
  std::string png = quorvi_testing::readFile(path);
  auto image = uikit::UIImage::imageWithData(foundation::NSData(png.begin(), png.end()));
  if (!image || !image->CGImage()) return {0, 0};
  return {image->CGImage()->width(), image->CGImage()->height()};
}

TEST_F(CarHostTest, TheShippedBundleShowsItsTabBarOnTheCarAndAnswersASelection) {
  std::string picture = dir.file("shots/car.png");
  std::filesystem::create_directories(dir.file("shots"));
  // Three seconds is the time the shipped bundle has to connect, show its tabs and settle a
  // selection before the host writes the screen and exits.
  auto result = run("--simulator --carplay --exit-after 3 --car-png '" + picture + "'");
  ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
  // 800 x 480 points at scale 2, written when the host ended, and nothing else beside it.
  EXPECT_EQ(pictureSize(picture), (std::pair<size_t, size_t>{1600, 960}));
  // Exactly one entry, the PNG itself, proves the host writes no temporary or extra files beside
  // it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("shots")), std::filesystem::directory_iterator()), 1);
  EXPECT_THAT(result.out, HasSubstr(R"(Quorvi demo: car connected {"height":480,"scale":2,"width":800})"));
  EXPECT_THAT(result.out, HasSubstr(R"(Quorvi demo: car screen {"connected":true,)"));
  // The tab bar's shown template is its first tab, the Library list.
  EXPECT_THAT(result.out, HasSubstr(R"("shown":"demo-list","shownKind":"CPListTemplate")"));
  EXPECT_THAT(result.out, HasSubstr(R"("kind":"CPTabBarTemplate","selectedIndex":0)"));
  for (const char* tab : {R"("templateId":"demo-list","title":"Library")", R"("templateId":"demo-grid","title":"Browse")",
                          R"("kind":"CPNowPlayingTemplate")"})
    EXPECT_THAT(result.out, HasSubstr(tab));
  EXPECT_THAT(result.out, HasSubstr(R"("kind":"row")"));
  EXPECT_THAT(result.out, HasSubstr(R"(Quorvi demo: car didSelectListItem {"index":0,"templateId":"demo-list"})"));
  EXPECT_THAT(result.out, HasSubstr(R"(Quorvi demo: car selection {"completed":true})"));

  // Without host.system the bundle still answers the car, and nobody drives it.
  auto plain = run("--carplay --exit-after 1");
  ASSERT_EQ(plain.exitStatus, 0) << plain.out << plain.err;
  EXPECT_THAT(plain.out, HasSubstr("Quorvi demo: car connected"));
  EXPECT_THAT(plain.out, Not(HasSubstr("Quorvi demo: car screen")));
}

TEST_F(CarHostTest, TheCarScreenIsWrittenWhenTheBundleEndsTheHostAndOnlyWithACar) {
  std::string picture = dir.file("car.png");
  // The bundle ends the host from its didAppear listener, before --exit-after would, so this
  // checks that the PNG is also written on an exit the bundle requests.
  auto ended = run("--carplay --car-png '" + picture + "' --exit-after 20", R"(
native.addListener('RNCarPlay', 'didConnect', () => {
  native.modules.RNCarPlay.createTemplate('list', { type: 'list', title: 'Songs', sections: [{ items: [{ text: 'One' }] }] });
  native.modules.RNCarPlay.setRootTemplate('list', false);
});
native.addListener('RNCarPlay', 'didAppear', () => host.exit(0));
native.modules.RNCarPlay.checkForConnection();
)");
  ASSERT_EQ(ended.exitStatus, 0) << ended.out << ended.err;
  // 800 × 480 points at scale 2, the same default window as in the shipped-bundle test.
  EXPECT_EQ(pictureSize(picture), (std::pair<size_t, size_t>{1600, 960}));

  std::string none = dir.file("none.png");
  // Without --carplay no car connects, so the host reports on standard error and writes no file.
  auto without = run("--exit-after 1 --car-png '" + none + "'");
  ASSERT_EQ(without.exitStatus, 0) << without.out << without.err;
  EXPECT_THAT(without.err, HasSubstr("Quorvi: no car is connected: the car screen was not written to " + none + "\n"));
  EXPECT_FALSE(std::filesystem::exists(none));
}

// Drives the car entirely from script. It first checks refusals while disconnected and for bad
// connect specs, then connects at 400 × 240 scale 3 and builds list, search, grid, tab-bar and map
// templates. It waits on each didAppear through the waiters table before acting on a template, and
// logs each result so the test can match it line by line. It answers search text with two results
// and selected results with true, leaves two list selections unanswered to show replacement, and
// ends with host.exit(0), exit 3 on an exception or exit 4 after fifteen seconds.
constexpr const char* kDrivingBundle = R"(
const car = native.modules.RNCarPlay;
const sys = host.system;
const log = (line) => console.log(line);
const refused = async (what, promise) => {
  try { await promise; log('accepted ' + what); } catch (e) { log('refused ' + e.message); }
};
const waiters = {};
const appearing = (id) => new Promise((resolve) => { waiters[id] = resolve; });
native.addListener('RNCarPlay', 'didAppear', (event) => {
  const resolve = waiters[event.templateId];
  delete waiters[event.templateId];
  if (resolve) resolve();
});
native.addListener('RNCarPlay', 'selectedResult', () => car.reactToSelectedResult(true));
for (const name of ['didConnect', 'didDisconnect', 'didSelectListItem', 'didSelectRowItem', 'updatedSearchText',
                    'selectedResult', 'barButtonPressed', 'gridButtonPressed', 'panWithDirection', 'didSelectTemplate',
                    'backButtonPressed'])
  native.addListener('RNCarPlay', name, (event) => log('event ' + name + ' ' + JSON.stringify(event)));
native.addListener('RNCarPlay', 'updatedSearchText', (event) => {
  car.reactToUpdatedSearchText([{ text: 'Demo Tone' }, { text: event.searchText + ' mix' }]);
});
(async () => {
  log('before ' + JSON.stringify(await sys.carScreen()));
  await refused('press', sys.carPress('bar', 0));
  await refused('spec', sys.carConnect({ width: 0 }));
  await refused('style', sys.carConnect({ style: 'sepia' }));
  await refused('field', sys.carConnect({ depth: 3 }));
  log('connect ' + JSON.stringify(await sys.carConnect({ width: 400, height: 240, scale: 3, style: 'dark' })));
  await refused('second connect', sys.carConnect());

  car.createTemplate('songs', { type: 'list', title: 'Songs',
    trailingNavigationBarButtons: [{ id: 'more', type: 'text', title: 'More' }],
    sections: [{ items: [{ text: 'One' }, { text: 'Row', rowItems: [{ imgUrl: 'file:///nowhere.png' }] }] }] });
  car.createTemplate('find', { type: 'search' });
  car.createTemplate('grid', { type: 'grid', title: 'Grid', buttons: [{ id: 'g0', titleVariants: ['G'] }] });
  car.createTemplate('tabs', { type: 'tabbar', templates: [{ id: 'songs' }, { id: 'grid' }] });
  car.createTemplate('map', { type: 'map' });
  const tabsShown = appearing('tabs');
  car.setRootTemplate('tabs', false);
  await tabsShown;
  const screen = await sys.carScreen();
  log('screen ' + JSON.stringify({ window: screen.window, style: screen.style, kind: screen.stack[0].kind }));

  log('row ' + JSON.stringify(await sys.carSelectRowItem(0, 1, 2)));
  await refused('tile', sys.carSelectRowItem(0, 1, 9));
  await refused('item', sys.carSelectListItem(0, 5));
  await refused('index', sys.carSelectListItem(-1, 0));
  // Two selections the bundle does not answer: the second replaces the first.
  const first = sys.carSelectListItem(0, 0);
  const second = sys.carSelectListItem(0, 0);
  log('pending ' + JSON.stringify((await sys.carScreen()).pendingCompletions));
  log('first ' + JSON.stringify(await first));
  car.reactToSelectedResult(false);
  log('second ' + JSON.stringify(await second));
  await sys.carPress('bar', 0);
  await refused('grid', sys.carPress('grid', 0));
  await sys.carPress('tab', 1);
  await sys.carPress('grid', 0);

  const findShown = appearing('find');
  car.pushTemplate('find', false);
  await findShown;
  log('search ' + JSON.stringify(await sys.carSearch('demo')));
  log('results ' + JSON.stringify((await sys.carScreen()).stack[1].results.map((r) => r.text)));
  log('picked ' + JSON.stringify(await sys.carSelectSearchResult(1)));
  const shot = await sys.carScreenPNG();
  log('png ' + shot.width + 'x' + shot.height + ' ' + (shot.png instanceof Uint8Array) + ' ' +
      Array.from(shot.png.slice(1, 4)).map((c) => String.fromCharCode(c)).join(''));
  await refused('result', sys.carSelectSearchResult(2));

  const mapShown = appearing('map');
  car.pushTemplate('map', false);
  await mapShown;
  await sys.carMap('pan', { direction: 'up' });
  await refused('map', sys.carMap('honk', {}));
  await refused('kind', sys.carPress('horn', 0));

  await sys.carDisconnect();
  await refused('second disconnect', sys.carDisconnect());
  log('after ' + JSON.stringify(await sys.carScreen()));
  await refused('png', sys.carScreenPNG());
  host.exit(0);
})().catch((e) => { console.error('failed ' + e.message); host.exit(3); });
setTimeout(() => { console.error('did not finish'); host.exit(4); }, 15000);
)";

TEST_F(CarHostTest, TheBundleDrivesTheCarThroughHostSystem) {
  // No --carplay here: the bundle connects the car itself through carConnect.
  auto result = run("--simulator --exit-after 20", kDrivingBundle);
  ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
  // The PNG line follows from the window: 400 × 240 points at scale 3 gives 1200 × 720 pixels. The
  // image row shows 8 tiles, so index 9 is refused.
  const std::vector<std::string> expected = {
      R"(before {"connected":false})",
      "refused carPress: the car is not connected",
      "refused carConnect: width is a number from 1 to 4096",
      "refused carConnect: style is \"light\", \"dark\" or \"unspecified\"",
      "refused carConnect: unknown field depth",
      R"(connect {"height":240,"scale":3,"width":400})",
      R"(event didConnect {"height":240,"scale":3,"width":400})",
      "refused carConnect: the car is already connected",
      R"(screen {"window":{"height":240,"scale":3,"width":400},"style":"dark","kind":"CPTabBarTemplate"})",
      R"(event didSelectRowItem {"index":2,"templateId":"songs"})",
      R"(row {"completed":true})",
      "refused carSelectRowItem: the image row shows no tile 9 (8 are shown)",
      "refused carSelectListItem: section 0 of CPListTemplate \"songs\" has no item: 5 is not there (2 are shown)",
      "refused carSelectListItem takes a section and an item index (whole numbers from 0)",
      R"(pending [{"kind":"listItem","templateId":"songs"}])",
      R"(first {"completed":false,"dropped":true})",
      R"(second {"completed":true})",
      R"(event barButtonPressed {"id":"more","templateId":"songs"})",
      "refused carPress: grid: the car shows no grid but CPListTemplate \"songs\"",
      R"(event didSelectTemplate {"selectedTemplateId":"grid","templateId":"tabs"})",
      R"(event gridButtonPressed {"id":"g0","index":0,"templateId":"grid"})",
      R"(event updatedSearchText {"searchText":"demo","templateId":"find"})",
      R"(search {"completed":true,"results":2})",
      R"(results ["Demo Tone","demo mix"])",
      R"(event selectedResult {"index":1,"templateId":"find"})",
      R"(picked {"completed":true})",
      "png 1200x720 true PNG",
      "refused carSelectSearchResult: the search template has no result: 2 is not there (2 are shown)",
      R"(event panWithDirection {"direction":"up","templateId":"map"})",
      "refused carMap: the map delegate has no callback \"honk\"",
      "refused carPress: there is no button kind \"horn\" (bar, back, grid, contact, nowplaying, action, mapbutton, "
      "tab, poi, preview, start, searchbutton)",
      "event didDisconnect {}",
      "refused carDisconnect: the car is not connected",
      R"(after {"connected":false})",
      "refused carScreenPNG: the car is not connected",
  };
  // The trailing newline makes each expected entry match a whole line end, not just the start of a
  // longer line.
  for (const auto& line : expected) EXPECT_THAT(result.out, HasSubstr(line + "\n"));
  // Every call wrapped in refused must reject; a single acceptance would log "accepted".
  EXPECT_THAT(result.out, Not(HasSubstr("accepted")));
  // Both list selections reported the first item.
  size_t at = 0, count = 0;
  const std::string selected = R"(event didSelectListItem {"index":0,"templateId":"songs"})";
  while ((at = result.out.find(selected, at)) != std::string::npos) ++count, at += selected.size();
  // Both selections reached the bundle, even though the first one's completion was dropped.
  EXPECT_EQ(count, 2u);
}

}  // namespace
