// A real bundle on the JavaScript engine drives the car: it hears the connection,
// builds a list, shows it, asks for the limits and answers a selection.
#include <gmock/gmock.h>

#include "media/tests/RNCarPlayFixture.h"
#include "runtime/ModuleRegistry.h"
#include "runtime/RootView.h"
#include "runtime/ViewManager.h"
#include "runtime/jsc/JSCScriptEngine.h"

namespace {

using namespace carplay_testing;
using ::testing::Contains;
using ::testing::ElementsAre;

// The script registers its didConnect and didSelectListItem listeners before it calls
// checkForConnection, so a car connected before the bundle starts still reaches a listener. Each
// console.log line lands in the fixture's lines vector. On connect the script builds 'songs' with
// two sections holding three items, shows it, and asks the item limit for 'songs'. It also asks
// the section limit for 'nope', an id it never creates, so that promise rejects. It answers every
// selection with reactToSelectedResult(false).
constexpr const char* kBundle = R"(
const car = native.modules.RNCarPlay;
native.addListener('RNCarPlay', 'didConnect', (info) => {
  console.log('connected ' + JSON.stringify(info));
  car.createTemplate('songs', { type: 'list', title: 'Songs', sections: [
    { header: 'A', items: [{ text: 'One' }, { text: 'Two', onlyText: true }] },
    { items: [{ text: 'Three', isPlaying: true }] }] });
  car.setRootTemplate('songs', false);
  car.getMaximumListItemCount('songs').then((n) => console.log('max ' + n));
  car.getMaximumListSectionCount('nope').catch((e) => console.log('rejected ' + e.code + ': ' + e.message));
});
native.addListener('RNCarPlay', 'didSelectListItem', (event) => {
  console.log('selected ' + JSON.stringify(event));
  car.reactToSelectedResult(false);
});
car.checkForConnection();
)";

// A UIKit view of the bundle's, for the map template's root view: its "text" is kept.
class CarLabel : public uikit::UIView {
 public:
  // Written only by the "text" property setter below; the render test reads it back from each
  // subview of the root view.
  std::string text;
};
class CarLabelManager : public runtime::ViewManager {
 public:
  CarLabelManager() {
    // A string prop is stored as it is; any other value is stored as its serialized form from
    // dump(), so a number would appear as its JSON text.
    exportViewProperty<CarLabel>("text", [](CarLabel& view, const Value& value) {
      view.text = value.is_string() ? value.get<std::string>() : value.dump();
    });
  }
  std::string viewName() override { return "CarLabel"; }
  // The view leaves as a type-erased shared_ptr<void> and the event sink is ignored; uiView casts
  // it straight back, which holds because createView only ever makes a CarLabel.
  std::shared_ptr<void> createView(runtime::ViewEventSink) override { return std::make_shared<CarLabel>(); }
  std::shared_ptr<uikit::UIView> uiView(const std::shared_ptr<void>& view) override {
    return std::static_pointer_cast<CarLabel>(view);
  }
};
// Registers the manager under "CarLabelManager"; the bundle reaches it through viewName, as
// native.views.create('CarLabel', ...).
QUORVI_EXPORT_MODULE(CarLabelManager, "CarLabelManager", true);

// The bundle draws the map's ground itself: a component registered under the map template's id.
constexpr const char* kMapBundle = R"(
const car = native.modules.RNCarPlay;
native.views.register('drive', (props) => {
  native.views.create('CarLabel', { text: 'Turn left in ' + Object.keys(props).length + 'm' });
  native.views.create('CarLabel', { text: 'Main Street' });
});
native.addListener('RNCarPlay', 'didConnect', () => {
  car.createTemplate('drive', { type: 'map', render: true });
  car.setRootTemplate('drive', false);
});
globalThis.unregistered = () => car.createTemplate('elsewhere', { type: 'map', render: true });
car.checkForConnection();
)";

// Swaps the fixture's recording runtime for a bridge running a real JavaScript engine on a bundle
// file, and collects what the script logs.
class RNCarPlayBundleTest : public CarPlayFixture {
 protected:
  // The base constructor has already started a recording harness. Invalidating it, draining the
  // queues and dropping it leaves the bridge made by startBundle as the only runtime the module
  // talks to.
  RNCarPlayBundleTest() {
    // The fixture's recording runtime makes way for the engine.
    harness->bridge->invalidate();
    runUntilIdle();
    harness.reset();
  }
  // Order matters: invalidate, drain the queues so teardown work finishes, drop the bridge, then
  // clear the engine factory. The base destructor then skips its null harness and resets the car
  // state.
  ~RNCarPlayBundleTest() override {
    if (bridge) bridge->invalidate();
    runUntilIdle();
    bridge.reset();
    runtime::Bridge::setEngineFactory(nullptr);
  }
  // The factory is installed before Bridge::create, so the bridge it creates runs on this engine.
  // The final runUntilIdle lets the script run, along with the promise callbacks its native calls
  // settle.
  void startBundle(const std::string& source) {
    quorvi_testing::writeFile(home.file("car.jsbundle"), source);
    delegate.bundleURL = foundation::NSURL::fileURLWithPath(home.file("car.jsbundle"));
    runtime::JSCScriptEngine::Options options;
    options.console = [this](const std::string&, const std::string& line) { lines.push_back(line); };
    runtime::Bridge::setEngineFactory(runtime::JSCScriptEngine::factory(options));
    bridge = runtime::Bridge::create(&delegate, Value::object());
    runUntilIdle();
  }
  runtime_testing::TestBridgeDelegate delegate;
  std::shared_ptr<runtime::Bridge> bridge;
  // Console lines in the order the script logged them; only the line text is kept, not the first
  // console argument.
  std::vector<std::string> lines;
};

TEST_F(RNCarPlayBundleTest, TheBundleBuildsAndShowsAListWhenTheCarConnects) {
  // Class-wide limits of 12 items and 4 sections; the script logs the first as "max 12".
  carplay::CPListTemplate::setMaximumCounts(12, 4);
  connectCar();  // before the bundle: it learns of the car through checkForConnection
  startBundle(kBundle);
  // 800x480 at scale 2 is the window the car gets once resetCar has cleared any scripted next car.
  EXPECT_THAT(lines, Contains("connected {\"height\":480,\"scale\":2,\"width\":800}"));
  EXPECT_THAT(lines, Contains("max 12"));
  // 'nope' was never created, so the section-limit promise rejects with this code and message.
  EXPECT_THAT(lines, Contains("rejected template_not_found: Template not found in store"));
  auto list = std::dynamic_pointer_cast<carplay::CPListTemplate>(controller->rootTemplate());
  ASSERT_TRUE(list);
  EXPECT_EQ(list->title(), "Songs");
  ASSERT_EQ(list->sections().size(), 2u);
  // Section 1, item 0 is "Three", the third item overall.
  auto third = std::dynamic_pointer_cast<carplay::CPListItem>(list->sections()[1]->items()[0]);
  EXPECT_TRUE(third->isPlaying());

  bool completed = false;
  // The module sends index 2, counted across sections (One 0, Two 1, Three 2). The completion runs
  // only once the script calls reactToSelectedResult, which happens while onMain drains the
  // queues.
  onMain([&] { list->delegate()->listTemplateDidSelectListItemCompletionHandler(list, third, [&] { completed = true; }); });
  EXPECT_THAT(lines, Contains("selected {\"index\":2,\"templateId\":\"songs\"}"));
  EXPECT_TRUE(completed);
}

TEST_F(RNCarPlayBundleTest, RenderShowsTheRegisteredComponentInTheCarWindow) {
  connectCar();
  startBundle(kMapBundle);
  // Making the map template with render: true the root puts exactly one RootView into the car
  // window.
  ASSERT_EQ(window->subviews().size(), 1u);
  auto root = std::dynamic_pointer_cast<runtime::RootView>(window->subviews()[0]);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->frame(), window->bounds());
  std::vector<std::string> texts;
  // Each subview is a CarLabel made by the 'drive' component. Its props object is empty, so
  // Object.keys gives 0 and the text reads "Turn left in 0m".
  for (auto& view : root->subviews()) texts.push_back(std::dynamic_pointer_cast<CarLabel>(view)->text);
  EXPECT_THAT(texts, ElementsAre("Turn left in 0m", "Main Street"));

  // A map whose id no component has: the window holds its root view, empty, and the name is logged.
  bridge->dispatchToJS([](runtime::ScriptEngine& engine) {
    // Runs the global the script defined, on the JavaScript queue; it creates a map template for
    // an id with no registered component.
    dynamic_cast<runtime::JSCScriptEngine&>(engine).evaluateScript("unregistered()", "test://render.js");
  });
  runUntilIdle();
  // Still one subview: the new root view has taken the first one's place.
  ASSERT_EQ(window->subviews().size(), 1u);
  auto other = std::dynamic_pointer_cast<runtime::RootView>(window->subviews()[0]);
  EXPECT_EQ(other->moduleName(), "elsewhere");
  EXPECT_TRUE(other->subviews().empty());
  EXPECT_TRUE(logs->contains("No component is registered as \"elsewhere\""));
  // The first root view came down with its views.
  EXPECT_TRUE(root->subviews().empty());

  // Disconnecting empties the car window, including the root view.
  onMain([] { RNCarPlay::disconnect(); });
  EXPECT_TRUE(window->subviews().empty());
}

}  // namespace
