/*
 * Tests for the view tree and the window machinery. They cover moving a view between superviews,
 * placing a root controller's view in its window, which window is key, and the weak window lists
 * kept by scenes and by the application. They also create instances of classes registered by name.
 * Tests that install a shared application undo it with resetForNewProcess before they return.
 */
#include <gtest/gtest.h>

#include "platform/testing/TestEnvironment.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIClassRegistry.h"
#include "platform/uikit/UIScene.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"

namespace {

// Views post their layout passes to the main queue, so every test has an executor.
class UIViewHierarchyTest : public quorvi_testing::TestEnvironment {};

// addSubview on a view that already has a superview detaches it first, so the child ends up in b
// alone and a's list is empty.
TEST_F(UIViewHierarchyTest, AddingASubviewMovesItFromItsOldSuperview) {
  auto a = std::make_shared<uikit::UIView>();
  auto b = std::make_shared<uikit::UIView>();
  auto child = std::make_shared<uikit::UIView>(coregraphics::CGRect{{10, 20}, {30, 40}});
  a->addSubview(child);
  b->addSubview(child);
  EXPECT_TRUE(a->subviews().empty());
  ASSERT_EQ(b->subviews().size(), 1u);
  EXPECT_EQ(child->superview(), b);
  // Bounds keep the frame's size but start at the origin: frame {10,20},{30,40} gives bounds
  // {0,0},{30,40}.
  EXPECT_EQ(child->bounds(), (coregraphics::CGRect{{0, 0}, {30, 40}}));
  a->addSubview(a);  // a view is never its own subview
  EXPECT_TRUE(a->subviews().empty());
  // Removal clears both sides of the link: b's subview list and the child's superview pointer.
  child->removeFromSuperview();
  EXPECT_TRUE(b->subviews().empty());
  EXPECT_EQ(child->superview(), nullptr);
}

TEST_F(UIViewHierarchyTest, TheRootControllersViewFillsTheWindowAndTheKeyWindowIsTheApplications) {
  uikit::UIApplication::setSharedApplication(std::make_shared<uikit::UIApplication>());
  auto scene = std::make_shared<uikit::UIWindowScene>(
      std::make_shared<uikit::UISceneSession>(uikit::UIWindowSceneSessionRoleApplication, "s"));
  auto window = std::make_shared<uikit::UIWindow>(scene);
  // A new window stays hidden until makeKeyAndVisible.
  EXPECT_TRUE(window->isHidden());
  auto controller = std::make_shared<uikit::UIViewController>();
  window->setRootViewController(controller);
  // Setting a root controller makes its view the window's only subview, with the window's bounds
  // as its frame.
  EXPECT_EQ(controller->view()->frame(), window->bounds());
  EXPECT_EQ(window->subviews(), std::vector<std::shared_ptr<uikit::UIView>>{controller->view()});
  // Replacing the root swaps the view rather than adding one, so there is still exactly one
  // subview and it is not the old controller's view.
  window->setRootViewController(std::make_shared<uikit::UIViewController>());
  EXPECT_EQ(window->subviews().size(), 1u);
  EXPECT_NE(window->subviews()[0], controller->view());

  window->makeKeyAndVisible();
  auto second = std::make_shared<uikit::UIWindow>(scene);
  // Making a second window key takes key status from the first.
  second->makeKeyAndVisible();
  EXPECT_FALSE(window->isKeyWindow());
  EXPECT_TRUE(second->isKeyWindow());
  EXPECT_EQ(scene->windows().size(), 2u);
  // Dropping the last strong reference to the second window takes it out of the scene's list, so
  // the count goes from 2 to 1.
  second.reset();
  EXPECT_EQ(scene->windows().size(), 1u);  // the scene does not keep its windows alive
  uikit::UIApplication::resetForNewProcess();
}

class PresentationTest : public quorvi_testing::TestEnvironment {};

TEST_F(PresentationTest, TheApplicationListsItsWindowsInOrderWithLevelsAndClasses) {
  class OverlayWindow : public uikit::UIWindow {
   public:
    std::string className() const override { return "TestOverlayWindow"; }
  };
  auto app = std::make_shared<uikit::UIApplication>();
  uikit::UIApplication::setSharedApplication(app);
  auto a = std::make_shared<uikit::UIWindow>();
  auto b = std::make_shared<OverlayWindow>();
  b->setWindowLevel(uikit::UIWindowLevelAlert);
  a->makeKeyAndVisible();
  app->addWindow(b);
  // makeKeyAndVisible has already registered a, so this call adds no second entry and a stays
  // ahead of b.
  app->addWindow(a);  // listed once
  auto windows = app->windows();
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0], a);
  EXPECT_EQ(windows[1]->className(), "TestOverlayWindow");
  EXPECT_EQ(windows[1]->windowLevel(), 2000);
  // The copied vector holds strong references. Clearing it leaves b.reset() as the last owner;
  // otherwise b would stay alive and the count would remain 2.
  windows.clear();
  b.reset();
  EXPECT_EQ(app->windows().size(), 1u);  // the application does not keep its windows alive
  // a is still the key window, so the insets set here are what keyWindow() reports.
  a->setWindowSafeAreaInsets({47, 0, 34, 0});
  EXPECT_EQ(app->keyWindow()->safeAreaInsets(), (uikit::UIEdgeInsets{47, 0, 34, 0}));
  uikit::UIApplication::resetForNewProcess();
}

TEST_F(UIViewHierarchyTest, ClassesAreCreatedByNameAndCheckedForTheirRole) {
  uikit::UIClassRegistry::registerClass<uikit::UIApplication>("TestApplicationClass");
  // createInstanceOfClass returns an empty result when the registered class is not of the
  // requested type, as on the next line, or when the name was never registered.
  EXPECT_TRUE(uikit::createInstanceOfClass<uikit::UIApplication>("TestApplicationClass"));
  EXPECT_FALSE(uikit::createInstanceOfClass<uikit::UIApplicationDelegate>("TestApplicationClass"));
  EXPECT_FALSE(uikit::createInstanceOfClass<uikit::UIApplication>("Unregistered"));
}

}  // namespace
