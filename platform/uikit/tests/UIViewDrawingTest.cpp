/*
 * Tests the view layer on top of the bitmap context stack. It checks that view hierarchies render
 * backgrounds, clipping, hidden views and bounds-origin scrolling, and that image views lay out,
 * tint and template-render pictures. It also covers colours resolved by interface style, PNG
 * snapshot size limits, the modal presentation chain, tab bar layout, and fonts with text
 * measurement. `solid` and `render` each make one Begin, GetImage, End round trip; `render` draws
 * at scale 1, so pixel coordinates equal points.
 */
#include <gtest/gtest.h>

#include "platform/testing/TestEnvironment.h"

#include "platform/uikit/NSStringDrawing.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UITabBarController.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIViewSnapshot.h"
#include "platform/uikit/UIWindow.h"

namespace {

// Views post their layout passes to the main queue, so every test has an executor.
class UIViewDrawingTest : public quorvi_testing::TestEnvironment {};

using coregraphics::CGColor;
using coregraphics::CGRect;

const CGColor kRed{1, 0, 0, 1}, kBlue{0, 0, 1, 1}, kGreen{0, 1, 0, 1};

// The image is w x h points, which is w x h times scale in pixels.
std::shared_ptr<uikit::UIImage> solid(double w, double h, CGColor color, double scale = 1) {
  uikit::UIGraphicsBeginImageContextWithOptions({w, h}, false, scale);
  uikit::UIGraphicsGetCurrentContext()->setFillColor(color);
  uikit::UIRectFill({{0, 0}, {w, h}});
  auto image = uikit::UIGraphicsGetImageFromCurrentImageContext();
  uikit::UIGraphicsEndImageContext();
  return image;
}

// Draws the view at scale 1 and answers its pixels.
coregraphics::CGImageRef render(uikit::UIView& view) {
  // At scale 1 the context has as many pixels as the view has points.
  uikit::UIGraphicsBeginImageContextWithOptions(view.bounds().size, false, 1);
  // The expectation requires that a hierarchy drawn after screen updates reports success.
  EXPECT_TRUE(view.drawViewHierarchyInRectAfterScreenUpdates(view.bounds(), true));
  auto image = uikit::UIGraphicsGetImageFromCurrentImageContext();
  uikit::UIGraphicsEndImageContext();
  return image ? image->CGImage() : nullptr;
}

// Alpha defaults to 255, matching the opaque fills.
std::array<std::uint8_t, 4> rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
  return {r, g, b, a};
}

TEST_F(UIViewDrawingTest, BackgroundsSubviewsClippingAndHiddenViews) {
  auto root = std::make_shared<uikit::UIView>(CGRect{{0, 0}, {100, 100}});
  root->setBackgroundColor(kRed);
  auto clipped = std::make_shared<uikit::UIView>(CGRect{{10, 10}, {20, 20}});
  clipped->setClipsToBounds(true);
  auto overflow = std::make_shared<uikit::UIView>(CGRect{{0, 0}, {80, 80}});
  overflow->setBackgroundColor(kBlue);
  clipped->addSubview(overflow);
  auto loose = std::make_shared<uikit::UIView>(CGRect{{50, 50}, {10, 10}});
  auto spill = std::make_shared<uikit::UIView>(CGRect{{0, 0}, {40, 40}});
  spill->setBackgroundColor(kGreen);
  loose->addSubview(spill);
  auto hidden = std::make_shared<uikit::UIView>(CGRect{{0, 90}, {100, 10}});
  hidden->setBackgroundColor(kBlue);
  hidden->setHidden(true);
  root->addSubview(clipped);
  root->addSubview(loose);
  root->addSubview(hidden);

  // `clipped` covers 10..29 and cuts its 80-point child there, while the non-clipping `loose` at
  // 50 lets its 40-point child reach 89; `hidden` spans y 90..99.
  auto image = render(*root);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->rgbaAt(5, 5), rgba(255, 0, 0));
  EXPECT_EQ(image->rgbaAt(15, 15), rgba(0, 0, 255));
  EXPECT_EQ(image->rgbaAt(35, 15), rgba(255, 0, 0));  // cut at the clipping view's edge
  EXPECT_EQ(image->rgbaAt(85, 85), rgba(0, 255, 0));  // a view that does not clip lets its subview spill
  EXPECT_EQ(image->rgbaAt(5, 95), rgba(255, 0, 0));   // hidden views are not drawn
}

TEST_F(UIViewDrawingTest, AShiftedBoundsOriginScrollsTheSubviews) {
  auto root = std::make_shared<uikit::UIView>(CGRect{{0, 0}, {100, 100}});
  root->setBackgroundColor(kRed);
  auto scroller = std::make_shared<uikit::UIView>(CGRect{{0, 0}, {100, 100}});
  scroller->setClipsToBounds(true);
  auto lower = std::make_shared<uikit::UIView>(CGRect{{0, 50}, {100, 50}});
  lower->setBackgroundColor(kBlue);
  scroller->addSubview(lower);
  root->addSubview(scroller);
  // A bounds origin of y 50 draws the scroller's content 50 points higher, so `lower`, at y 50
  // inside it, lands at y 0..49 in the root.
  scroller->setBounds(CGRect{{0, 50}, {100, 100}});
  auto image = render(*root);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->rgbaAt(50, 10), rgba(0, 0, 255));  // scrolled up by 50
  // Below `lower`, the scroller has no background of its own, so the root's red shows through.
  EXPECT_EQ(image->rgbaAt(50, 80), rgba(255, 0, 0));
}

TEST_F(UIViewDrawingTest, ImageViewsFitThePictureByTheirContentMode) {
  auto view = std::make_shared<uikit::UIImageView>(CGRect{{0, 0}, {100, 50}});
  // Content modes work in points: the 10 x 10 point picture is 20 x 20 pixels.
  view->setImage(solid(10, 10, kBlue, 2));  // 10 × 10 points at scale 2
  struct Case {
    uikit::UIViewContentMode mode;
    CGRect rect;
  };
  // For a 100 x 50 view, fit scales by min(10, 5) = 5 to 50 x 50, centred at x 25; fill scales by
  // max(10, 5) = 10 to 100 x 100, centred at y -25; Center keeps 10 x 10 at (45, 20).
  const Case cases[] = {
      {uikit::UIViewContentMode::ScaleToFill, {{0, 0}, {100, 50}}},
      {uikit::UIViewContentMode::ScaleAspectFit, {{25, 0}, {50, 50}}},
      {uikit::UIViewContentMode::ScaleAspectFill, {{0, -25}, {100, 100}}},
      {uikit::UIViewContentMode::Center, {{45, 20}, {10, 10}}},
  };
  for (const auto& c : cases) {
    view->setContentMode(c.mode);
    EXPECT_EQ(view->imageRect(), c.rect) << int(c.mode);
  }
  view->setContentMode(uikit::UIViewContentMode::ScaleAspectFit);
  auto image = render(*view);
  EXPECT_EQ(image->rgbaAt(10, 25)[3], 0);  // the bars beside a fitted picture stay clear
  EXPECT_EQ(image->rgbaAt(50, 25), rgba(0, 0, 255));
}

TEST_F(UIViewDrawingTest, ATintFillsThePicturesShapeOnly) {
  // Left half opaque, right half clear.
  uikit::UIGraphicsBeginImageContextWithOptions({20, 10}, false, 2);
  uikit::UIGraphicsGetCurrentContext()->setFillColor(kRed);
  uikit::UIRectFill({{0, 0}, {10, 10}});
  auto picture = uikit::UIGraphicsGetImageFromCurrentImageContext();
  uikit::UIGraphicsEndImageContext();
  // The tint takes its coverage from the picture's alpha: red pixels become green and clear pixels
  // stay clear.
  auto tinted = uikit::UIImageTintedWithColor(*picture, kGreen);
  ASSERT_TRUE(tinted);
  EXPECT_EQ(tinted->scale(), 2);
  EXPECT_EQ(tinted->size(), (coregraphics::CGSize{20, 10}));
  EXPECT_EQ(tinted->CGImage()->rgbaAt(5, 10), rgba(0, 255, 0));
  EXPECT_EQ(tinted->CGImage()->rgbaAt(35, 10)[3], 0);
}

TEST_F(UIViewDrawingTest, TemplateImagesTakeTheTintAndOriginalsKeepTheirColours) {
  // Left half red, right half clear: a template shows the left half in the tint.
  uikit::UIGraphicsBeginImageContextWithOptions({20, 10}, false, 1);
  uikit::UIGraphicsGetCurrentContext()->setFillColor(kRed);
  uikit::UIRectFill({{0, 0}, {10, 10}});
  auto picture = uikit::UIGraphicsGetImageFromCurrentImageContext();
  uikit::UIGraphicsEndImageContext();
  auto asTemplate = picture->imageWithRenderingMode(uikit::UIImageRenderingMode::AlwaysTemplate);
  // Changing the rendering mode gives a new image that shares the same bitmap.
  EXPECT_EQ(asTemplate->CGImage(), picture->CGImage());
  EXPECT_EQ(picture->renderingMode(), uikit::UIImageRenderingMode::Automatic);
  const auto blue = uikit::UIColor::systemBlueColor().CGColor();
  struct Case {
    std::shared_ptr<uikit::UIImage> image;
    std::optional<CGColor> tint;
    std::array<std::uint8_t, 4> left;
  };
  const Case cases[] = {
      {asTemplate, kGreen, rgba(0, 255, 0)},
      {asTemplate, std::nullopt, rgba(std::uint8_t(blue.red * 255 + 0.5), std::uint8_t(blue.green * 255 + 0.5), 255)},
      {picture->imageWithRenderingMode(uikit::UIImageRenderingMode::AlwaysOriginal), kGreen, rgba(255, 0, 0)},
      {picture, kGreen, rgba(255, 0, 0)},
  };
  for (const auto& c : cases) {
    auto view = std::make_shared<uikit::UIImageView>(CGRect{{0, 0}, {20, 10}});
    view->setImage(c.image);
    // std::nullopt leaves the view with no tint of its own.
    view->setTintColor(c.tint);
    auto image = render(*view);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->rgbaAt(5, 5), c.left) << int(c.image->renderingMode());
    EXPECT_EQ(image->rgbaAt(15, 5)[3], 0);
  }
}

TEST_F(UIViewDrawingTest, SystemColoursResolveByTheInterfaceStyle) {
  using Style = uikit::UIUserInterfaceStyle;
  auto gray5 = uikit::UIColor::systemGray5Color();
  auto mixed = uikit::UIColor::colorWithLightDark(uikit::UIColor::whiteColor(), uikit::UIColor::blackColor());
  struct Case {
    uikit::UIColor color;
    Style style;
    CGColor expected;
  };
  const Case cases[] = {
      {gray5, Style::Light, {229 / 255.0, 229 / 255.0, 234 / 255.0, 1}},
      {gray5, Style::Unspecified, {229 / 255.0, 229 / 255.0, 234 / 255.0, 1}},
      {gray5, Style::Dark, {44 / 255.0, 44 / 255.0, 46 / 255.0, 1}},
      {mixed, Style::Light, {1, 1, 1, 1}},
      {mixed, Style::Dark, {0, 0, 0, 1}},
      {uikit::UIColor::whiteColor(), Style::Dark, {1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    auto traits = uikit::UITraitCollection::traitCollectionWithUserInterfaceStyle(c.style);
    EXPECT_EQ(c.color.resolvedColorWithTraitCollection(traits).CGColor(), c.expected) << int(c.style);
  }
  // Resolving with empty traits gives the colour's default, which is its unresolved value.
  EXPECT_EQ(gray5.CGColor(), gray5.resolvedColorWithTraitCollection({}).CGColor());
}

TEST_F(UIViewDrawingTest, SnapshotsRefuseSizesOutsideTheirBounds) {
  uikit::UIView view;
  view.setBackgroundColor(kRed);
  // The width and height are taken as pixels: 30 x 20 gives a 30-pixel-wide image.
  auto png = uikit::UIViewSnapshotPNG(view, 30, 20);
  ASSERT_TRUE(png);
  auto image = uikit::UIImage::imageWithData(*png);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->CGImage()->width(), 30u);
  EXPECT_EQ(image->CGImage()->rgbaAt(29, 19), rgba(255, 0, 0));
  // A zero, negative, huge or NaN width each yields no snapshot.
  for (double bad : {0.0, -1.0, 1e9, std::nan("")}) EXPECT_FALSE(uikit::UIViewSnapshotPNG(view, bad, 20)) << bad;
}

TEST_F(UIViewDrawingTest, PresentationCoversTheWindowAndDismissalTakesTheChain) {
  auto window = std::make_shared<uikit::UIWindow>();
  auto root = std::make_shared<uikit::UIViewController>();
  window->setRootViewController(root);
  auto sheet = std::make_shared<uikit::UIViewController>();
  auto alert = std::make_shared<uikit::UIViewController>();
  int completions = 0;
  ASSERT_TRUE(root->presentViewControllerAnimatedCompletion(sheet, true, [&] { ++completions; }));
  // The presented view is added to the window and fills its bounds.
  EXPECT_EQ(sheet->view()->superview(), window);
  EXPECT_EQ(sheet->view()->frame(), window->bounds());
  // Only one controller may be presented at a time, so this call fails and its completion never
  // runs.
  EXPECT_FALSE(root->presentViewControllerAnimatedCompletion(alert, true, [&] { ++completions; }));  // one at a time
  // A controller cannot present itself.
  EXPECT_FALSE(sheet->presentViewControllerAnimatedCompletion(sheet, true));
  ASSERT_TRUE(sheet->presentViewControllerAnimatedCompletion(alert, true));
  EXPECT_EQ(alert->presentingViewController(), sheet);

  // Dismissing the sheet from the root takes what the sheet presents with it.
  ASSERT_TRUE(root->dismissViewControllerAnimatedCompletion(true, [&] { ++completions; }));
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_EQ(sheet->presentedViewController(), nullptr);
  EXPECT_EQ(alert->presentingViewController(), nullptr);
  EXPECT_EQ(window->subviews().size(), 1u);
  // Two completions ran: the sheet's presentation and this dismissal; the refused call added none,
  // and the alert was presented without one.
  EXPECT_EQ(completions, 2);
  // With nothing presented, dismissal reports failure.
  EXPECT_FALSE(root->dismissViewControllerAnimatedCompletion(true));
}

TEST_F(UIViewDrawingTest, TheTabBarSitsOnTheBottomSafeArea) {
  auto window = std::make_shared<uikit::UIWindow>();
  auto tabs = std::make_shared<uikit::UITabBarController>();
  window->setRootViewController(tabs);
  auto home = std::make_shared<uikit::UIViewController>();
  tabs->setViewControllersWithTitles({home, std::make_shared<uikit::UIViewController>()}, {"Home", "Search"});
  // The expectations assume a window of 390 x 844 points; the 83-point bar includes the 34-point
  // bottom inset checked below.
  EXPECT_EQ(tabs->tabBar()->frame(), (CGRect{{0, 844 - 83}, {390, 83}}));
  EXPECT_EQ(home->tabBarController(), tabs);
  // The tab's content view fills the height above the bar, 844 - 83 = 761 points.
  EXPECT_EQ(home->view()->frame().size.height, 844 - 83);
  EXPECT_EQ(tabs->tabBar()->safeAreaInsets(), (uikit::UIEdgeInsets{0, 0, 34, 0}));
}

TEST_F(UIViewDrawingTest, FontsExistOnlyUnderTheirOwnName) {
  EXPECT_TRUE(uikit::UIFont::fontWithNameSize("DejaVu Sans", 12));
  EXPECT_FALSE(uikit::UIFont::fontWithNameSize("Helvetica Neue Not Installed", 12));  // a substitute does not count
  auto bold = uikit::UIFontDescriptor("DejaVu Sans", false).fontDescriptorWithSymbolicTraits(uikit::UIFontDescriptorTraitBold);
  ASSERT_TRUE(bold);
  EXPECT_TRUE(bold->isBold());
  // A size of 0 falls back to the default point size.
  EXPECT_EQ(uikit::UIFont::systemFontOfSize(0)->pointSize(), uikit::kUIFontDefaultPointSize);

  uikit::NSStringAttributes attributes;
  attributes.font = uikit::UIFont::systemFontOfSize(20);
  auto one = uikit::NSStringBoundingRectWithSize("Hello", {1000, 1000}, attributes);
  // A width of one word plus 4 points fits only one "Hello" per line.
  auto wrapped = uikit::NSStringBoundingRectWithSize("Hello Hello Hello", {one.size.width + 4, 1000}, attributes);
  EXPECT_GT(one.size.width, 20);
  EXPECT_LE(wrapped.size.width, one.size.width + 4);
  // Three lines must be taller than two and a half single lines.
  EXPECT_GT(wrapped.size.height, 2.5 * one.size.height);  // three lines
  auto capped = uikit::NSStringBoundingRectWithSize("Hello Hello Hello", {one.size.width + 4, 10}, attributes);
  // The height is capped at the given maximum of 10 points.
  EXPECT_EQ(capped.size.height, 10);
}

}  // namespace
