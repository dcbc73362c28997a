// Buttons, screens, the layout pass on the main queue, image views and the view-tree renderer.
#include <gtest/gtest.h>

#include "platform/coregraphics/CGContext.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIViewRenderer.h"

namespace {

using coregraphics::CGColor;
using coregraphics::CGRect;
using coregraphics::CGSize;
using Pixel = std::array<std::uint8_t, 4>;

// setScreenCount changes the screen list for the whole process, so each test ends by restoring one
// screen for the next.
class UIViewLayoutAndDrawingTest : public quorvi_testing::TestEnvironment {
 protected:
  ~UIViewLayoutAndDrawingTest() override { uikit::UIScreen::setScreenCount(1); }
};

// layoutSubviews does nothing but count, so a test can read exactly how many layout passes reached
// each view.
class CountingView : public uikit::UIView {
 public:
  using uikit::UIView::UIView;
  void layoutSubviews() override { ++layouts; }
  int layouts = 0;
};

// An image of one colour, w × h pixels at scale 1.
std::shared_ptr<uikit::UIImage> solidImage(std::size_t w, std::size_t h, CGColor colour) {
  auto context = coregraphics::CGContext::createBitmap(w, h, 1, true);
  context->setFillColor(colour);
  context->fillRect({{0, 0}, {static_cast<double>(w), static_cast<double>(h)}});
  // The image is made at scale 1, so its size in points equals its pixel size; at 181 a 40×20
  // image gives a 40×20 frame.
  return std::make_shared<uikit::UIImage>(context->makeImage(), 1);
}

TEST_F(UIViewLayoutAndDrawingTest, AButtonRunsTheActionsOfTheEventsItIsSent) {
  uikit::UIButton button;
  std::vector<std::string> ran;
  button.addActionForControlEvents([&] { ran.push_back("up"); }, uikit::UIControlEventTouchUpInside);
  button.addActionForControlEvents([&] { ran.push_back("down"); }, uikit::UIControlEventTouchDown);
  // An action registered for a combined mask runs when either of the events is sent.
  button.addActionForControlEvents([&] { ran.push_back("either"); },
                                   uikit::UIControlEventTouchDown | uikit::UIControlEventTouchUpInside);
  // Sending the raw mask 64 runs "up" and then "either", in the order they were registered, and
  // never "down".
  button.sendActionsForControlEvents(64);
  EXPECT_EQ(ran, (std::vector<std::string>{"up", "either"}));
  // No action is registered for this event, so nothing runs and the list keeps its 2 entries.
  button.sendActionsForControlEvents(uikit::UIControlEventValueChanged);
  EXPECT_EQ(ran.size(), 2u);
}

TEST_F(UIViewLayoutAndDrawingTest, TheScreenCountIsSettableWithinItsBounds) {
  EXPECT_EQ(uikit::UIScreen::screens().size(), 1u);
  EXPECT_EQ(uikit::UIScreen::screens()[0], &uikit::UIScreen::mainScreen());
  uikit::UIScreen::setScreenCount(2);
  EXPECT_EQ(uikit::UIScreen::screens().size(), 2u);
  // 0, -1 and one past kUIScreenMaxCount are out of range and are ignored, so the count stays at
  // 2.
  for (int ignored : {0, -1, uikit::UIScreen::kUIScreenMaxCount + 1}) uikit::UIScreen::setScreenCount(ignored);
  EXPECT_EQ(uikit::UIScreen::screens().size(), 2u);
}

TEST_F(UIViewLayoutAndDrawingTest, LayoutRunsOnceOnTheMainQueueForEveryRequestAndNewSize) {
  auto parent = std::make_shared<CountingView>(CGRect{{0, 0}, {10, 10}});
  auto child = std::make_shared<CountingView>();
  parent->addSubview(child);
  parent->setNeedsLayout();
  // Two requests made before the queue runs merge into a single pending pass.
  parent->setNeedsLayout();
  EXPECT_EQ(parent->layouts, 0);
  EXPECT_TRUE(parent->needsLayout());
  // runUntilIdle drains the main queue, and that is when layoutSubviews runs, taking the count
  // from 0 to 1.
  runUntilIdle();
  EXPECT_EQ(parent->layouts, 1);
  EXPECT_FALSE(parent->needsLayout());
  parent->setFrame({{5, 5}, {10, 10}});  // moved, same size
  runUntilIdle();
  EXPECT_EQ(parent->layouts, 1);
  // The width changes from 10 to 20, so unlike the move above this marks the parent for layout.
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

TEST_F(UIViewLayoutAndDrawingTest, AnImageViewPlacesItsImageByContentMode) {
  uikit::UIImageView view(solidImage(40, 20, {1, 0, 0, 1}));
  EXPECT_EQ(view.frame(), (CGRect{{0, 0}, {40, 20}}));
  view.setFrame({{0, 0}, {100, 100}});
  struct Case {
    uikit::UIViewContentMode mode;
    CGRect rect;
  } cases[] = {{uikit::UIViewContentMode::ScaleToFill, {{0, 0}, {100, 100}}},
               {uikit::UIViewContentMode::ScaleAspectFit, {{0, 25}, {100, 50}}},
               {uikit::UIViewContentMode::ScaleAspectFill, {{-50, 0}, {200, 100}}},
               {uikit::UIViewContentMode::Center, {{30, 40}, {40, 20}}}};
  // The view is 100×100 and the image 40×20. Aspect fit scales by min(2.5, 5) = 2.5 to 100×50,
  // with y = 25. Aspect fill scales by 5 to 200×100, with x = -50. Center keeps 40×20 at
  // ((100-40)/2, (100-20)/2) = (30, 40).
  for (auto& c : cases) {
    view.setContentMode(c.mode);
    EXPECT_EQ(view.imageRect(), c.rect) << static_cast<int>(c.mode);
  }
  // Without an image, imageRect falls back to the view's own bounds.
  view.setImage(nullptr);
  EXPECT_EQ(view.imageRect(), view.bounds());
}

TEST_F(UIViewLayoutAndDrawingTest, TheRendererDrawsVisibleViewsInTheirFramesAboveTheirParents) {
  auto root = std::make_shared<uikit::UIView>(CGRect{{0, 0}, {40, 40}});
  root->setBackgroundColor(CGColor{0, 0, 1, 1});
  auto picture = std::make_shared<uikit::UIImageView>(CGRect{{10, 10}, {20, 10}});
  picture->setImage(solidImage(4, 4, {1, 0, 0, 1}));
  root->addSubview(picture);
  auto hidden = std::make_shared<uikit::UIView>(CGRect{{0, 30}, {40, 10}});
  hidden->setBackgroundColor(CGColor{0, 1, 0, 1});
  hidden->setHidden(true);
  root->addSubview(hidden);
  auto nested = std::make_shared<uikit::UIView>(CGRect{{2, 2}, {4, 4}});
  nested->setBackgroundColor(CGColor{1, 1, 1, 1});
  picture->addSubview(nested);  // at (12, 12) in the root

  // At scale 2 a 40-point canvas gives an 80-pixel-wide bitmap, while size() still reports points.
  auto image = uikit::UIViewRenderHierarchy(*root, {40, 40}, 2);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->CGImage()->width(), 80u);
  EXPECT_EQ(image->size(), (CGSize{40, 40}));
  // Converts a point to a pixel by doubling it, to match the scale of 2.
  auto at = [&](double x, double y) { return image->CGImage()->rgbaAt(static_cast<size_t>(x * 2), static_cast<size_t>(y * 2)); };
  EXPECT_EQ(at(1, 1), (Pixel{0, 0, 255, 255}));
  // (25, 15) lies inside the picture's frame, which spans 10 to 30 across and 10 to 20 down.
  EXPECT_EQ(at(25, 15), (Pixel{255, 0, 0, 255}));
  // The nested view covers 12 to 16 in root space and is drawn over its red parent, so (13, 13) is
  // white.
  EXPECT_EQ(at(13, 13), (Pixel{255, 255, 255, 255}));
  EXPECT_EQ(at(20, 35), (Pixel{0, 0, 255, 255}));  // under the hidden view

  // A canvas with zero width produces no image.
  EXPECT_FALSE(uikit::UIViewRenderHierarchy(*root, {0, 10}, 1));
}

}  // namespace
