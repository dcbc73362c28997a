// Buttons, screens and the layout pass on the main queue.
#include <gtest/gtest.h>

#include "platform/testing/TestEnvironment.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIScreen.h"

namespace {

using coregraphics::CGRect;

class UIViewLayoutTest : public quorvi_testing::TestEnvironment {
 protected:
  // setScreenCount changes state for the whole process, so each test restores one screen for the
  // next.
  ~UIViewLayoutTest() override { uikit::UIScreen::setScreenCount(1); }
};

// layoutSubviews only counts, which exposes how many passes ran.
class CountingView : public uikit::UIView {
 public:
  using uikit::UIView::UIView;
  void layoutSubviews() override { ++layouts; }
  int layouts = 0;
};

TEST_F(UIViewLayoutTest, AButtonRunsTheActionsOfTheEventsItIsSent) {
  uikit::UIButton button;
  std::vector<std::string> ran;
  button.addActionForControlEvents([&] { ran.push_back("up"); }, uikit::UIControlEventTouchUpInside);
  button.addActionForControlEvents([&] { ran.push_back("down"); }, uikit::UIControlEventTouchDown);
  button.addActionForControlEvents([&] { ran.push_back("either"); },
                                   uikit::UIControlEventTouchDown | uikit::UIControlEventTouchUpInside);
  // The raw mask 64 runs "up" and then "either", in registration order, but not "down".
  button.sendActionsForControlEvents(64);
  EXPECT_EQ(ran, (std::vector<std::string>{"up", "either"}));
  button.sendActionsForControlEvents(uikit::UIControlEventValueChanged);
  EXPECT_EQ(ran.size(), 2u);
}

TEST_F(UIViewLayoutTest, TheScreenCountIsSettableWithinItsBounds) {
  EXPECT_EQ(uikit::UIScreen::screens().size(), 1u);
  EXPECT_EQ(uikit::UIScreen::screens()[0], &uikit::UIScreen::mainScreen());
  uikit::UIScreen::setScreenCount(2);
  EXPECT_EQ(uikit::UIScreen::screens().size(), 2u);
  // 0, -1 and one past kUIScreenMaxCount are out of range and are ignored.
  for (int ignored : {0, -1, uikit::UIScreen::kUIScreenMaxCount + 1}) uikit::UIScreen::setScreenCount(ignored);
  EXPECT_EQ(uikit::UIScreen::screens().size(), 2u);
}

TEST_F(UIViewLayoutTest, LayoutRunsOnceOnTheMainQueueForEveryRequestAndNewSize) {
  auto parent = std::make_shared<CountingView>(CGRect{{0, 0}, {10, 10}});
  auto child = std::make_shared<CountingView>();
  parent->addSubview(child);
  parent->setNeedsLayout();
  // A second request made before the queue runs does not add a second pass.
  parent->setNeedsLayout();
  EXPECT_EQ(parent->layouts, 0);
  EXPECT_TRUE(parent->needsLayout());
  // The pass runs only when the main queue is drained, which takes the count from 0 to 1.
  runUntilIdle();
  EXPECT_EQ(parent->layouts, 1);
  EXPECT_FALSE(parent->needsLayout());
  parent->setFrame({{5, 5}, {10, 10}});  // moved, same size
  runUntilIdle();
  EXPECT_EQ(parent->layouts, 1);
  // Changing the width from 10 to 20 marks the parent for layout, unlike a plain move.
  parent->setFrame({{5, 5}, {20, 10}});
  child->setNeedsLayout();
  // layoutIfNeeded does it at once, the subviews included; the queued pass then finds nothing to do.
  parent->layoutIfNeeded();
  EXPECT_EQ(parent->layouts, 2);
  EXPECT_EQ(child->layouts, 1);
  runUntilIdle();
  EXPECT_EQ(parent->layouts, 2);
  EXPECT_EQ(child->layouts, 1);
}

}  // namespace
