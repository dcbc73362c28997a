// Components the bundle registers by name run in the root views shown under that
// name: their views go into the root view, come down with it, run again after a
// reload, and a name nobody registered is logged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/uikit/UIWindow.h"
#include "runtime/ModuleRegistry.h"
#include "runtime/RootView.h"
#include "runtime/ViewManager.h"
#include "runtime/jsc/tests/EngineFixture.h"

using runtime::Value;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// A UIKit view whose "label" property is kept as its accessibility label.
class LabelBox : public uikit::UIView {
 public:
  std::string label;
};

class LabelBoxManager : public runtime::ViewManager {
 public:
  LabelBoxManager() {
    exportViewProperty<LabelBox>("label", [](LabelBox& view, const Value& value) { view.label = value.dump(); });
  }
  std::string viewName() override { return "LabelBox"; }
  std::shared_ptr<void> createView(runtime::ViewEventSink) override { return std::make_shared<LabelBox>(); }
  std::shared_ptr<uikit::UIView> uiView(const std::shared_ptr<void>& view) override {
    return std::static_pointer_cast<LabelBox>(view);
  }
};
QUORVI_EXPORT_MODULE(LabelBoxManager, "LabelBoxManager", true);

constexpr const char* kBundle = R"(
  globalThis.later = [];
  native.views.register('Card', (props, rootTag) => {
    console.log('card ' + JSON.stringify(props) + ' ' + (rootTag > 0));
    native.views.create('LabelBox', { label: props.title });
    later.push(rootTag);
  });
  try { native.views.register('Broken', 'not a function') } catch (e) { console.log(e.name + ': ' + e.message) }
)";

class RootViewComponentTest : public jsc_testing::EngineFixture {
 protected:
  // A root view of that name placed in a window on the main queue.
  std::shared_ptr<runtime::RootView> place(const std::string& name, Value props) {
    auto root = std::make_shared<runtime::RootView>(bridge, name, std::move(props));
    dispatch::Queue::main()->async([this, root] { window->addSubview(root); });
    runUntilIdle();
    return root;
  }
  std::vector<std::string> labels(const std::shared_ptr<runtime::RootView>& root) {
    std::vector<std::string> out;
    for (auto& view : root->subviews()) out.push_back(std::dynamic_pointer_cast<LabelBox>(view)->label);
    return out;
  }
  std::shared_ptr<uikit::UIWindow> window = std::make_shared<uikit::UIWindow>();
};

TEST_F(RootViewComponentTest, TheRegisteredComponentFillsItsRootViewUntilItLeaves) {
  start(kBundle);
  EXPECT_THAT(lines, ElementsAre("TypeError: views.register expects a function"));
  auto root = place("Card", Value{{"title", "first"}});
  EXPECT_THAT(lines, Contains(R"(card {"title":"first"} true)"));
  EXPECT_THAT(labels(root), ElementsAre(R"("first")"));
  // Nothing of the component lands in the phone's root view or beside the root view.
  EXPECT_EQ(window->subviews().size(), 1u);

  // Views made later go to the root view by its tag.
  evaluate("native.views.create('LabelBox', { label: 'late' }, later[0])");
  EXPECT_THAT(labels(root), ElementsAre(R"("first")", R"("late")"));

  // Out of the window, its views come down; the bundle cannot place more in it.
  auto box = root->subviews().front();
  dispatch::Queue::main()->async([root] { root->removeFromSuperview(); });
  runUntilIdle();
  EXPECT_TRUE(root->subviews().empty());
  EXPECT_EQ(box->superview(), nullptr);
  EXPECT_EQ(root->rootTag(), 0);
  lines.clear();
  evaluate("try { native.views.create('LabelBox', {}, later[0]) } catch (e) { console.log(e.message) }");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("is no longer shown"));
  EXPECT_TRUE(fatals.empty());
}

TEST_F(RootViewComponentTest, AnUnknownNameIsLoggedAndTheRootViewStaysEmpty) {
  start(kBundle);
  auto root = place("Nobody", Value::object());
  EXPECT_TRUE(root->subviews().empty());
  EXPECT_TRUE(logs->contains("No component is registered as \"Nobody\""));
  EXPECT_TRUE(fatals.empty());
}

TEST_F(RootViewComponentTest, AReloadRunsTheComponentAgainInTheRootViewStillShown) {
  start(kBundle);
  auto root = place("Card", Value{{"title", "again"}});
  ASSERT_EQ(root->subviews().size(), 1u);
  lines.clear();
  bridge->reload();
  runUntilIdle();
  // The old set-up's view went with it; the new bundle made one anew.
  EXPECT_THAT(lines, Contains(R"(card {"title":"again"} true)"));
  EXPECT_THAT(labels(root), ElementsAre(R"("again")"));
}

}  // namespace
