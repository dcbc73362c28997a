// Where a view lies (bounds origin, centre, autoresizing, intersection), what it
// hears when it moves between superviews and windows, controls and the
// appearance calls of controllers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/coregraphics/CGRectIntersection.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/uikit/UIControl.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"

namespace {

using coregraphics::CGRect;

class UIViewPlacementTest : public quorvi_testing::TestEnvironment {};

// Records what it hears, with its name.
class Listening : public uikit::UIView {
 public:
  Listening(std::string name, std::vector<std::string>& heard) : name_(std::move(name)), heard_(heard) {}
  void didMoveToWindow() override { heard_.push_back(name_ + ".window=" + (window() ? "yes" : "no")); }
  void didMoveToSuperview() override { heard_.push_back(name_ + ".superview=" + (superview() ? "yes" : "no")); }

 private:
  std::string name_;
  std::vector<std::string>& heard_;
};

TEST_F(UIViewPlacementTest, RectanglesIntersectOnlyWithAPositiveOverlap) {
  struct Case {
    CGRect a, b;
    bool intersects;
  };
  const CGRect base{{0, 0}, {100, 50}};
  for (const Case& c : std::vector<Case>{
           {base, {{50, 25}, {100, 100}}, true},
           {base, {{10, 10}, {5, 5}}, true},           // inside
           {base, {{100, 0}, {10, 10}}, false},        // touches the right edge
           {base, {{0, 50}, {10, 10}}, false},         // touches the bottom edge
           {base, {{-20, -20}, {10, 10}}, false},      // outside
           {base, {{10, 10}, {0, 10}}, false},         // empty
           {base, {{60, 60}, {-20, -20}}, true},       // negative size: standardized first
       }) {
    EXPECT_EQ(coregraphics::CGRectIntersectsRect(c.a, c.b), c.intersects)
        << c.b.origin.x << "," << c.b.origin.y << " " << c.b.size.width << "x" << c.b.size.height;
    EXPECT_EQ(coregraphics::CGRectIntersectsRect(c.b, c.a), c.intersects);
  }
}

TEST_F(UIViewPlacementTest, BoundsOriginCentreAndFrameInWindow) {
  auto window = std::make_shared<uikit::UIWindow>(CGRect{{0, 0}, {400, 800}});
  auto parent = std::make_shared<uikit::UIView>(CGRect{{10, 20}, {200, 100}});
  auto child = std::make_shared<uikit::UIView>(CGRect{{30, 40}, {20, 10}});
  window->addSubview(parent);
  parent->addSubview(child);
  EXPECT_EQ(child->center(), (coregraphics::CGPoint{40, 45}));
  // Shifting the parent's bounds origin scrolls its content; its own frame stays.
  parent->setBounds(CGRect{{25, 5}, {200, 100}});
  EXPECT_EQ(parent->frame(), (CGRect{{10, 20}, {200, 100}}));
  EXPECT_EQ(parent->bounds(), (CGRect{{25, 5}, {200, 100}}));
  EXPECT_EQ(child->frameInWindow(), (CGRect{{15, 55}, {20, 10}}));
  // A new bounds size keeps the centre.
  parent->setBounds(CGRect{{0, 0}, {100, 50}});
  EXPECT_EQ(parent->frame(), (CGRect{{60, 45}, {100, 50}}));
  child->setCenter({50, 25});
  EXPECT_EQ(child->frame(), (CGRect{{40, 20}, {20, 10}}));
}

TEST_F(UIViewPlacementTest, AutoresizingSharesASizeChangeAmongTheFlexibleParts) {
  using namespace uikit;
  struct Case {
    const char* title;
    UIViewAutoresizing mask;
    CGRect expected;
  };
  // The child sits 40 from the left, 100 wide, 60 from the right of a 200-wide parent, and
  // centred in its height; the parent grows by 100 and by 40.
  for (const Case& c : std::vector<Case>{
           {"none", UIViewAutoresizingNone, {{40, 15}, {100, 20}}},
           {"width", UIViewAutoresizingFlexibleWidth, {{40, 15}, {200, 20}}},
           {"left", UIViewAutoresizingFlexibleLeftMargin, {{140, 15}, {100, 20}}},
           // In proportion to the margins: 40 of the 100 go to the left one.
           {"both margins", UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin, {{80, 15}, {100, 20}}},
           // Four margins (45): a centred view stays centred.
           {"all margins", 45u, {{80, 35}, {100, 20}}},
           {"height", UIViewAutoresizingFlexibleHeight, {{40, 15}, {100, 60}}},
       }) {
    auto parent = std::make_shared<UIView>(CGRect{{0, 0}, {200, 50}});
    auto child = std::make_shared<UIView>(CGRect{{40, 15}, {100, 20}});
    child->setAutoresizingMask(c.mask);
    parent->addSubview(child);
    parent->setFrame(CGRect{{0, 0}, {300, 90}});
    EXPECT_EQ(child->frame(), c.expected) << c.title;
  }
  // Margins of zero size share the change equally.
  auto parent = std::make_shared<UIView>(CGRect{{0, 0}, {100, 100}});
  auto filling = std::make_shared<UIView>(CGRect{{0, 0}, {100, 100}});
  filling->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin);
  parent->addSubview(filling);
  parent->setFrame(CGRect{{0, 0}, {140, 100}});
  EXPECT_EQ(filling->frame(), (CGRect{{20, 0}, {100, 100}}));
}

TEST_F(UIViewPlacementTest, EveryViewWhoseWindowChangesHearsIt) {
  std::vector<std::string> heard;
  auto window = std::make_shared<uikit::UIWindow>();
  auto other = std::make_shared<uikit::UIWindow>();
  auto parent = std::make_shared<Listening>("parent", heard);
  auto child = std::make_shared<Listening>("child", heard);
  parent->addSubview(child);
  EXPECT_EQ(heard, (std::vector<std::string>{"child.superview=yes"}));  // no window before or after
  heard.clear();
  window->addSubview(parent);
  EXPECT_EQ(heard, (std::vector<std::string>{"parent.window=yes", "child.window=yes", "parent.superview=yes"}));
  heard.clear();
  // Within the same window: only the superview changes.
  auto holder = std::make_shared<uikit::UIView>();
  window->addSubview(holder);
  holder->addSubview(child);
  EXPECT_EQ(heard, (std::vector<std::string>{"child.superview=yes"}));
  heard.clear();
  other->addSubview(parent);
  EXPECT_EQ(heard, (std::vector<std::string>{"parent.window=yes", "parent.superview=yes"}));
  heard.clear();
  holder->removeFromSuperview();
  EXPECT_EQ(heard, (std::vector<std::string>{"child.window=no"}));
  heard.clear();
  parent->removeFromSuperview();
  EXPECT_EQ(heard, (std::vector<std::string>{"parent.window=no", "parent.superview=no"}));
  heard.clear();
  parent->removeFromSuperview();  // no superview: nothing to hear
  EXPECT_TRUE(heard.empty());
}

TEST_F(UIViewPlacementTest, AControlTakesTouchesOnlyWhenEnabledAndShown) {
  auto container = std::make_shared<uikit::UIView>();
  auto control = std::make_shared<uikit::UIControl>();
  container->addSubview(control);
  int taps = 0, downs = 0;
  control->addActionForControlEvents([&] { ++taps; }, uikit::UIControlEventTouchUpInside);
  control->addActionForControlEvents([&] { ++downs; }, uikit::UIControlEventTouchDown);
  EXPECT_TRUE(control->userTouchUpInside());
  control->setEnabled(false);
  EXPECT_FALSE(control->userTouchUpInside());
  control->setEnabled(true);
  container->setHidden(true);
  EXPECT_FALSE(control->userTouchUpInside());
  EXPECT_EQ(taps, 1);
  EXPECT_EQ(downs, 0);
}

TEST_F(UIViewPlacementTest, ControllersHearWhenTheyAppearAndDisappear) {
  std::vector<std::string> heard;
  class Heard : public uikit::UIViewController {
   public:
    Heard(std::string name, std::vector<std::string>& heard) : name_(std::move(name)), heard_(heard) {}
    void viewWillAppear(bool) override { heard_.push_back(name_ + " appears"); }
    void viewWillDisappear(bool) override { heard_.push_back(name_ + " disappears"); }

   private:
    std::string name_;
    std::vector<std::string>& heard_;
  };
  auto window = std::make_shared<uikit::UIWindow>();
  auto root = std::make_shared<Heard>("root", heard);
  auto modal = std::make_shared<Heard>("modal", heard);
  window->setRootViewController(root);
  window->setRootViewController(root);  // the same root again: no news
  ASSERT_TRUE(root->presentViewControllerAnimatedCompletion(modal, false));
  ASSERT_TRUE(modal->dismissViewControllerAnimatedCompletion(false));
  window->setRootViewController(nullptr);
  EXPECT_EQ(heard, (std::vector<std::string>{"root appears", "modal appears", "modal disappears", "root disappears"}));
}

}  // namespace
