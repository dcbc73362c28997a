// The bridge on the host's real threads: asynchronous maps that render while main
// draws and the car comes and goes, a burst of list updates beyond the global pool,
// and one list's stalled artwork beside the list the car shows.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "media/RNCPArtwork.h"
#include "media/RNCPStore.h"
#include "media/RNCarPlay.h"
#include "media/tests/RNCarPlayFixture.h"
#include "platform/carplay/CPListTemplate.h"
#include "platform/carplay/CPNowPlayingTemplate.h"
#include "platform/carplay/CarScreen.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/dispatch/ThreadedExecutor.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSLog.h"
#include "platform/testing/LoopbackServer.h"
#include "platform/testing/TestEnvironment.h"
#include "runtime/RootView.h"
#include "runtime/testing/RuntimeHarness.h"

namespace {

using namespace std::chrono_literals;
using carplay::CPListItem;
using carplay::CPListTemplate;
using carplay_testing::kRed;
using carplay_testing::pngBytes;
using foundation::Value;
using media::RNCarPlay;
using media::RNCPStore;

// Upper bound for every blocking wait here (main-queue polls, serial idle, executor shutdown), so
// a stuck bridge fails the test instead of hanging it.
constexpr auto kGuard = 30s;

// Runs the main queue on a thread of its own, driven by a ThreadedExecutor, so the test thread can
// post to main asynchronously or block on it with onMain. Builds, artwork fetches and global-queue
// work run on the executor's other threads, as they would in the host.
class RNCarPlayThreadsTest : public ::testing::Test {
 protected:
  // Order matters: the executor is installed before the main-loop thread starts, and the shared
  // singletons are reset on main before the harness exists. The placeholder written into the
  // bundle is blue, which is the centre colour the last test expects on a row without a picture.
  void SetUp() override {
    // Log lines are dropped for the test; the writer in place before is kept and put back in
    // TearDown.
    previousWriter_ = foundation::LogSink::setWriter([](const std::string&) {});
    foundation::NSBundle::setMainBundlePath(home.file("Quorvi.app"));
    quorvi_testing::writeFile(home.file("Quorvi.app/Assets/Placeholder.png"), pngBytes(10, 10, carplay_testing::kBlue));
    executor = std::make_shared<dispatch::ThreadedExecutor>();
    dispatch::setExecutor(executor);
    // This thread runs the main loop until executor->stop() in TearDown; every onMain and
    // waitOnMain below depends on it.
    mainLoop = std::thread([this] { executor->runMainLoop(); });
    // Synchronous, so the store, artwork state and harness are fresh before any route is served or
    // the car connects.
    onMain([this] {
      RNCPStore::sharedManager().reset();
      media::RNCPArtwork::reset();
      carplay::CPNowPlayingTemplate::resetSharedTemplate();
      carplay::CPWindow::resetNextCar();
      harness = std::make_unique<runtime_testing::RuntimeHarness>(home.path());
    });
    // Each query string on /red.png is answered at once with a 40 × 40 red picture.
    server.serve("/red.png", pngBytes(40, 40, kRed), "image/png");
    // Requests for /gated.png stall until the gate named "gate" is opened, which lets a test hold
    // fetches in flight for as long as it needs.
    quorvi_testing::LoopbackResponse gated;
    gated.body = pngBytes(40, 40, kRed);
    gated.contentType = "image/png";
    gated.stallAfter = 0;
    gated.stallFor = 20s;
    gated.gate = "gate";
    server.respond("/gated.png", gated);
    // Every test starts with a car connected.
    connect();
  }

  // The gate opens first so stalled fetches end and free their threads; otherwise
  // waitUntilSerialIdle and shutdown would wait on them.
  void TearDown() override {
    server.openGate("gate");
    onMain([this] {
      RNCarPlay::disconnect();
      harness->bridge->invalidate();
    });
    // Disconnect and invalidate can leave work on serial queues; harness and stores are dropped
    // only after it has drained.
    EXPECT_TRUE(executor->waitUntilSerialIdle(kGuard));
    onMain([this] {
      harness.reset();
      media::RNCPArtwork::reset();
      RNCPStore::sharedManager().reset();
    });
    // The loop stops only after the last onMain, which needs the main thread to answer.
    executor->stop();
    mainLoop.join();
    // Any thread still busy after kGuard is counted and fails the test.
    EXPECT_EQ(executor->shutdown(kGuard), 0u) << "threads still busy";
    dispatch::setExecutor(nullptr);
    foundation::LogSink::setWriter(previousWriter_);
  }

  // Returns after work has run on the main-loop thread, so whatever the test posted there earlier
  // has run too.
  void onMain(const std::function<void()>& work) { dispatch::Queue::main()->sync(work); }

  // Waits until `done` holds on the main queue: it is asked again after every few turns
  // of the main queue, so whatever lands there is seen.
  bool waitOnMain(std::function<bool()> done) {
    // The semaphore is signalled once, when done() first holds; stop ends the chain after success
    // or after a timeout.
    auto met = std::make_shared<dispatch::Semaphore>(0);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto ask = std::make_shared<std::function<void(int)>>();
    // The closure holds itself only weakly, so it keeps no reference cycle; each posted turn holds
    // the strong pointer that keeps the chain alive.
    std::weak_ptr<std::function<void(int)>> weakAsk = ask;
    *ask = [done, met, stop, weakAsk](int turn) {
      if (stop->load()) return;
      // done() is asked on turns 0, 16, 32 and so on; the turns in between only repost, so other
      // main-queue work runs between checks.
      if (turn % 16 == 0 && done()) {
        stop->store(true);
        met->signal();
        return;
      }
      // Each turn goes to the back of the main queue, behind whatever the bridge has posted
      // meanwhile.
      if (auto next = weakAsk.lock()) dispatch::Queue::main()->async([next, turn] { (*next)(turn + 1); });
    };
    dispatch::Queue::main()->async([ask] { (*ask)(0); });
    // On a timeout the flag makes the running chain stop at its next turn, and false is returned
    // for the caller's ASSERT.
    bool ok = met->wait(kGuard);
    stop->store(true);
    return ok;
  }

  void connect() {
    controller = std::make_shared<carplay::CPInterfaceController>();
    window = std::make_shared<carplay::CPWindow>();
    onMain([this] { RNCarPlay::connectWithInterfaceControllerWindow(controller, window); });
  }

  // One section with a row per address, texts "title 0", "title 1" and so on, even indexes marked
  // as artists; list("v", {a, b}) gives "v 0" (artist) with a and "v 1" with b.
  static Value list(const std::string& title, const std::vector<std::string>& urls) {
    Value items = Value::array();
    for (size_t i = 0; i < urls.size(); ++i)
      items.push_back(Value{{"text", title + " " + std::to_string(i)}, {"imgUrl", urls[i]}, {"isArtist", i % 2 == 0}});
    return Value::array({Value{{"items", items}}});
  }
  // Distinct query strings make each row a separate address; urls("/gated.png", "3-", 2) ends in
  // "?3-0" and "?3-1".
  std::vector<std::string> urls(const std::string& path, const std::string& tag, size_t count) {
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i) out.push_back(server.url(path + "?" + tag + std::to_string(i)));
    return out;
  }
  // Main queue only: the rows of the list that show a red picture.
  static size_t redRows(const std::string& id) {
    // A missing template or one with no sections counts 0; only CPListItem rows whose picture
    // centre is red are counted.
    auto found = std::dynamic_pointer_cast<CPListTemplate>(RNCPStore::sharedManager().findTemplateById(id));
    if (!found || found->sections().empty()) return 0;
    size_t count = 0;
    for (auto& item : found->sections()[0]->items())
      if (auto plain = std::dynamic_pointer_cast<CPListItem>(item); plain && carplay_testing::centre(plain->image()) == kRed)
        ++count;
    return count;
  }
  // Row count of the first section, 0 when there is no such list.
  static size_t rows(const std::string& id) {
    auto found = std::dynamic_pointer_cast<CPListTemplate>(RNCPStore::sharedManager().findTemplateById(id));
    return found && !found->sections().empty() ? found->sections()[0]->items().size() : 0;
  }

  quorvi_testing::TempDir home;
  std::shared_ptr<dispatch::ThreadedExecutor> executor;
  std::thread mainLoop;
  std::unique_ptr<runtime_testing::RuntimeHarness> harness;
  quorvi_testing::LoopbackServer server;
  std::shared_ptr<carplay::CPInterfaceController> controller;
  std::shared_ptr<carplay::CPWindow> window;

 private:
  foundation::LogSink::Writer previousWriter_;
};

// Sixty asynchronous map creations are interleaved with car-screen draws on main, and the car
// disconnects and reconnects every tenth round; once the last map exists, the window must hold
// exactly one root view, the one for the last map.
TEST_F(RNCarPlayThreadsTest, AsynchronousMapsRenderWhileMainDrawsAndTheCarComesAndGoes) {
  auto module = RNCarPlay::sharedInstance();
  constexpr int kMaps = 60;
  for (int i = 0; i < kMaps; ++i) {
    dispatch::Queue::main()->async([module, i] {
      // updatingTemplate makes the build run off main, so it can finish while later draws and
      // reconnects run.
      module->createTemplate("map" + std::to_string(i), Value{{"type", "map"}, {"render", true}, {"updatingTemplate", true}});
    });
    dispatch::Queue::main()->async([this] {
      // A draw followed by a layout of the first subview, when one exists.
      carplay::drawCarScreen(*controller, *window);
      if (auto root = window->subviews().empty() ? nullptr : window->subviews()[0]) root->layoutIfNeeded();
    });
    // At i = 9, 19, … 59, six times, the same controller and window reconnect; the synchronous
    // calls wait for everything posted before them.
    if (i % 10 == 9) {
      onMain([] { RNCarPlay::disconnect(); });
      onMain([this] { RNCarPlay::connectWithInterfaceControllerWindow(controller, window); });
    }
  }
  // The last map's build is asynchronous, so the main queue is polled until the store holds it.
  ASSERT_TRUE(waitOnMain([] { return RNCPStore::sharedManager().findTemplateById("map" + std::to_string(kMaps - 1)) != nullptr; }));
  onMain([this] {
    ASSERT_EQ(window->subviews().size(), 1u);
    auto root = std::dynamic_pointer_cast<runtime::RootView>(window->subviews()[0]);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->moduleName(), "map" + std::to_string(kMaps - 1));
  });
}

// A hundred list updates are posted in a row; the first ninety-nine wait on gated addresses, the
// last on red ones. The list must end with the last update's rows, each red, while gated requests
// stay within the concurrent-fetch limit and the global pool shrinks back once the gate opens.
TEST_F(RNCarPlayThreadsTest, ABurstOfUpdatesBeyondThePoolEndsOnTheLastWithEveryPicture) {
  auto module = RNCarPlay::sharedInstance();
  onMain([&] { module->createTemplate("songs", Value{{"type", "list"}, {"sections", Value::array()}}); });
  // The pool's size before the burst is the bound it must return to, with 4 as the floor.
  const size_t threadsBefore = executor->globalThreadCount();
  // Every update but the last waits on addresses that answer only when the gate opens:
  // more than the pool has threads, so none may hold one while it waits.
  constexpr size_t kUpdates = 100, kRows = 20;
  for (size_t u = 0; u < kUpdates; ++u) {
    // u = 0 … 98 give gated rows tagged "0-" … "98-"; u = 99 gives the red rows tagged "last-".
    auto sections = u + 1 < kUpdates ? list("u" + std::to_string(u), urls("/gated.png", std::to_string(u) + "-", kRows))
                                     : list("last", urls("/red.png", "last-", kRows));
    dispatch::Queue::main()->async([module, sections] { module->updateListTemplateSections("songs", sections); });
  }
  // All 20 rows can be red only from the last update, since every earlier one is still gated.
  ASSERT_TRUE(waitOnMain([] { return redRows("songs") == kRows; }));
  onMain([] {
    auto found = std::dynamic_pointer_cast<CPListTemplate>(RNCPStore::sharedManager().findTemplateById("songs"));
    EXPECT_EQ(found->sections()[0]->items()[0]->text(), "last 0");
  });
  // The replaced updates fetched at most what was in flight when they were replaced.
  EXPECT_LE(server.requestsFor("/gated.png").size(), size_t(media::RNCPArtworkLimits::kConcurrentFetches));
  server.openGate("gate");
  // The pool settles back: what it grew by for the burst's short tasks retires.
  for (int turn = 0; turn < 10000 && executor->globalThreadCount() > std::max<size_t>(threadsBefore, 4); ++turn) {
    dispatch::Semaphore passed{0};
    dispatch::Queue::global()->async([&] { passed.signal(); });
    ASSERT_TRUE(passed.wait(kGuard));
  }
  EXPECT_LE(executor->globalThreadCount(), std::max<size_t>(threadsBefore, 4));
}

// A list whose 40 fetches all stall is created before the shown list of 30 red rows; the shown
// list must complete while the other has none, and the stalled one completes once the gate opens.
TEST_F(RNCarPlayThreadsTest, TheShownListGetsItsPicturesWhileAnotherListsFetchesStall) {
  auto module = RNCarPlay::sharedInstance();
  onMain([&] {
    module->createTemplate("stalled", Value{{"type", "list"}, {"sections", list("s", urls("/gated.png", "s", 40))}});
    module->createTemplate("shown", Value{{"type", "list"}, {"sections", list("v", urls("/red.png", "v", 30))}});
    // The second list becomes the car's root, so its rows are the ones on screen.
    module->setRootTemplate("shown", false);
  });
  ASSERT_TRUE(waitOnMain([] { return redRows("shown") == 30; }));
  onMain([] { EXPECT_EQ(redRows("stalled"), 0u); });
  server.openGate("gate");
  ASSERT_TRUE(waitOnMain([] { return redRows("stalled") == 40; }));
}

TEST_F(RNCarPlayThreadsTest, AListBeyondFourThousandRowsGetsAllItsPictures) {
  // A local 8 × 8 red file, so 4500 rows need no server.
  quorvi_testing::writeFile(home.file("red.png"), pngBytes(8, 8, kRed));
  const auto url = foundation::NSURL::fileURLWithPath(home.file("red.png")).absoluteString();
  constexpr size_t kRows = 4500;
  auto module = RNCarPlay::sharedInstance();
  onMain([&] {
    // The same address 4500 times, every other row marked as an artist.
    module->createTemplate("long", Value{{"type", "list"}, {"sections", list("r", std::vector<std::string>(kRows, url))}});
    module->setRootTemplate("long", false);
  });
  ASSERT_TRUE(waitOnMain([] { return redRows("long") == kRows; }));
  // Once every row is red, nothing may remain waiting in the artwork queue.
  EXPECT_EQ(media::RNCPArtwork::waitingCount(), 0u);
}


// Eight cases of create and update calls on their own ids, mixing synchronous and asynchronous
// builds; the list each one ends with must be that of its latest call, before and after the
// stalled fetches of a replaced update finish, and no call may log that its template was missing.
TEST_F(RNCarPlayThreadsTest, TheLatestCallForAnIdWinsWhileBuildsAndArtworkRunOffMain) {
  std::mutex logMutex;
  std::string logged;
  struct Capture {
    foundation::LogSink::Writer before;
    // Restores the earlier writer when the test body ends, early ASSERT returns included.
    ~Capture() { foundation::LogSink::setWriter(before); }
  } capture{foundation::LogSink::setWriter([&](const std::string& line) {
    // The lock guards the log text, which the check at the end reads under the same lock.
    std::lock_guard<std::mutex> lock(logMutex);
    logged += line + "\n";
  })};
  auto module = RNCarPlay::sharedInstance();
  // Each call's mark is its title or its rows' texts: a row with a picture, an artist
  // with one, and a row without, which keeps the placeholder.
  auto rowsOf = [this](const std::string& mark, const std::string& path) {
    return Value::array({Value{{"items",
                                {Value{{"text", mark + " pic"}, {"imgUrl", server.url(path + "?" + mark + "-pic")}},
                                 Value{{"text", mark + " star"}, {"imgUrl", server.url(path + "?" + mark + "-star")}, {"isArtist", true}},
                                 Value{{"text", mark + " none"}}}}}});
  };
  using Call = std::function<void(const std::string& id)>;
  // A create's rows are marked with the id, title and "-own": for id L4 and title B the first row
  // reads "L4B-own pic".
  auto create = [&](const std::string& title, bool async) -> Call {
    return [=](const std::string& id) {
      module->createTemplate(id, Value{{"type", "list"}, {"title", title}, {"updatingTemplate", async},
                                       {"sections", rowsOf(id + title + "-own", "/red.png")}});
    };
  };
  // An update's rows are marked with the id and mark, for example "L1y pic", and fetched from
  // path.
  auto update = [&](const std::string& mark, const std::string& path = "/red.png") -> Call {
    return [=](const std::string& id) { module->updateListTemplateSections(id, rowsOf(id + mark, path)); };
  };
  // title and mark are what the list must show once its latest call has run.
  struct Case {
    std::vector<Call> calls;
    // Sent once the earlier calls' gated fetches have reached the server.
    std::vector<Call> afterGatedFetches;
    std::string title, mark;
  };
  // Case 3 is the one with a gated update: y is sent only after x's two fetches have reached the
  // server. Cases 4 and 6 end on a create, whose own rows replace any earlier update.
  const std::vector<Case> cases = {
      {{create("A", true), update("x")}, {}, "A", "x"},
      {{create("A", false), update("x"), update("y")}, {}, "A", "y"},
      {{create("A", true), update("x"), update("y")}, {}, "A", "y"},
      {{create("A", true), update("x", "/gated.png")}, {update("y")}, "A", "y"},
      {{create("A", true), update("x"), create("B", true)}, {}, "B", "B-own"},
      {{create("A", false), create("B", true), update("x")}, {}, "B", "x"},
      {{create("A", true), create("B", false)}, {}, "B", "B-own"},
      {{create("A", true), update("x"), create("B", false), update("y")}, {}, "B", "y"},
  };
  // One template id per case, L0 to L7.
  auto idOf = [](size_t n) { return "L" + std::to_string(n); };
  // Every call is its own turn of the main queue, so builds and fetches on the global
  // queue run between them.
  auto send = [&](const std::vector<Call>& calls, size_t n) {
    for (auto& call : calls) dispatch::Queue::main()->async([call, id = idOf(n)] { call(id); });
  };
  // The cases' calls are posted in case order, each case's calls in the order listed.
  for (size_t n = 0; n < cases.size(); ++n) send(cases[n].calls, n);
  // Both of the gated update's rows are being fetched; they hold two of the four workers.
  EXPECT_TRUE(waitOnMain([this] { return server.requestsFor("/gated.png").size() == 2; }));
  for (size_t n = 0; n < cases.size(); ++n) send(cases[n].afterGatedFetches, n);

  // Main queue only: what the car is given for case n, as the latest call says.
  auto shows = [&](size_t n, bool report) {
    const auto& c = cases[n];
    const auto id = idOf(n);
    const auto mark = id + c.mark;
    auto found = std::dynamic_pointer_cast<CPListTemplate>(RNCPStore::sharedManager().findTemplateById(id));
    if (!found || found->sections().size() != 1) {
      if (report) ADD_FAILURE() << id << ": no list of one section";
      return false;
    }
    std::vector<std::string> texts;
    std::vector<std::array<std::uint8_t, 4>> centres;
    for (auto& item : found->sections()[0]->items()) {
      texts.push_back(item->text().value_or(""));
      auto plain = std::dynamic_pointer_cast<CPListItem>(item);
      // A row that is not a CPListItem gets an all-zero centre, which matches no expected colour.
      centres.push_back(plain ? carplay_testing::centre(plain->image()) : std::array<std::uint8_t, 4>{});
    }
    // For case 1 (L1, mark y): "L1y pic", "L1y star", "L1y none", red, red and then the blue
    // placeholder.
    const std::vector<std::string> wantTexts = {mark + " pic", mark + " star", mark + " none"};
    const std::vector<std::array<std::uint8_t, 4>> wantCentres = {kRed, kRed, carplay_testing::kBlue};
    bool ok = found->title() == c.title && texts == wantTexts && centres == wantCentres;
    if (report && !ok) {
      EXPECT_EQ(found->title(), c.title) << id;
      EXPECT_EQ(texts, wantTexts) << id;
      EXPECT_EQ(centres, wantCentres) << id;
    }
    return ok;
  };
  auto allShown = [&] {
    for (size_t n = 0; n < cases.size(); ++n)
      if (!shows(n, false)) return false;
    return true;
  };
  // Polls until every case matches, then checks again with reports so a failure names the case.
  EXPECT_TRUE(waitOnMain(allShown));
  onMain([&] {
    for (size_t n = 0; n < cases.size(); ++n) shows(n, true);
  });
  // The replaced update's fetches end; what they bring lands on no row of the latest.
  server.openGate("gate");
  // Once the gate is open, artwork is idle when nothing runs or waits; the late gated pictures
  // must have changed no row.
  ASSERT_TRUE(waitOnMain([] { return media::RNCPArtwork::runningCount() == 0 && media::RNCPArtwork::waitingCount() == 0; }));
  onMain([&] {
    for (size_t n = 0; n < cases.size(); ++n) shows(n, true);
  });
  std::lock_guard<std::mutex> lock(logMutex);
  // The whole log is printed along with the failure.
  EXPECT_EQ(logged.find("Failed to find template"), std::string::npos) << logged;
}

}  // namespace
