/*
 * Checks contentMargins and layoutWidget against a faked system version. Each case sets the
 * version and then compares the margins, the size offered to the content, where a link is placed,
 * the rendered pixels and hit testing. Text always measures as zero, so the layout depends only on
 * frames.
 */
#include <gtest/gtest.h>

#include "platform/coregraphics/CGContext.h"
#include "platform/foundation/NSProcessInfo.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/widgetkit/WidgetHost.h"

using namespace swiftui;
using widgetkit::WidgetFamily;

namespace {
// A text measurer that returns a zero size for any string, which keeps text out of every layout
// result.
class NoText : public TextMeasurer {
 public:
  CGSize measure(const std::string&, const Font&, CGFloat, int) override { return {0, 0}; }
};
}  // namespace

class WidgetHostTest : public quorvi_testing::TestEnvironment {
 protected:
  NoText measurer;
  LayoutEngine engine{measurer};
};

TEST_F(WidgetHostTest, ContentMarginsFollowTheSystemAndTheConfiguration) {
  struct Case { const char* os; WidgetFamily family; bool disabled; double margin; };
  // Each case gives a version, a family, whether margins are disabled, and the margin expected on
  // every edge. The cases cover a version before 17, version 17 with and without disabling, and an
  // accessory family, which gets no margin even on 17.
  for (const Case& c : {Case{"16.4", WidgetFamily::systemMedium, false, 0}, Case{"16.4", WidgetFamily::systemMedium, true, 0},
                        Case{"17.0", WidgetFamily::systemMedium, false, 16}, Case{"17.0", WidgetFamily::systemSmall, false, 16},
                        Case{"17.2", WidgetFamily::systemLarge, true, 0}, Case{"17.0", WidgetFamily::accessoryCircular, false, 0}}) {
    ASSERT_TRUE(foundation::NSProcessInfo::setOperatingSystemVersion(c.os));
    auto m = widgetkit::contentMargins(c.family, c.disabled);
    EXPECT_EQ(m.top, c.margin) << c.os << " " << c.disabled;
    EXPECT_EQ(m.leading, c.margin);
    EXPECT_EQ(m.bottom, c.margin);
    EXPECT_EQ(m.trailing, c.margin);
  }
}

TEST_F(WidgetHostTest, ContentIsMadeForTheInnerSizeAndTheContainerBackgroundFillsTheWidget) {
  const CGSize size{100, 60};
  std::vector<CGSize> offered;
  // Records every inner size that is offered. The content is a blue rectangle that fills that size
  // inside a link, and it declares a red container background.
  auto content = [&](CGSize inner) {
    offered.push_back(inner);
    return Link("quorvimusic://app/x", Rectangle().foregroundColor({0, 0, 1, 1}).frame(inner.width, inner.height))
        .containerBackground(Rectangle().foregroundColor({1, 0, 0, 1}));
  };
  struct Case { const char* os; bool disabled; double margin; bool background; };
  for (const Case& c : {Case{"17.0", false, 16, true}, Case{"17.0", true, 0, true}, Case{"16.4", false, 0, false}}) {
    SCOPED_TRACE(std::string(c.os) + (c.disabled ? " disabled" : ""));
    ASSERT_TRUE(foundation::NSProcessInfo::setOperatingSystemVersion(c.os));
    offered.clear();
    auto placed = widgetkit::layoutWidget(engine, content, WidgetFamily::systemMedium, size, c.disabled);
    ASSERT_EQ(offered.size(), 1u);
    // With a 16-point margin, a 100 by 60 widget offers its content 68 by 28. With no margin it
    // offers the full size.
    EXPECT_EQ(offered[0].width, size.width - 2 * c.margin);
    EXPECT_EQ(offered[0].height, size.height - 2 * c.margin);
    auto links = findAll(placed, NodeKind::link);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0]->frame.origin.x, c.margin);
    EXPECT_EQ(links[0]->frame.origin.y, c.margin);
    auto bitmap = coregraphics::CGContext::createBitmap(100, 60, 1, false);
    render(placed, *bitmap);
    auto image = bitmap->makeImage();
    // Pixel (2, 2) falls inside a 16-point margin, but inside the content when there is no margin.
    // Pixel (50, 30) is the centre, which is always content.
    const auto corner = image->rgbaAt(2, 2), middle = image->rgbaAt(50, 30);
    EXPECT_EQ(middle[2], 255);  // the content, blue
    if (c.margin > 0) {
      // In the margin the red background is drawn, but no link is there, so a tap at the corner
      // hits nothing.
      EXPECT_EQ(corner[0], 255) << "the container background shows in the margin";
      EXPECT_EQ(hitTest(placed, {2, 2}), std::nullopt);
    } else {
      // With no margin the corner belongs to the blue content, and a tap there resolves to the
      // link's URL.
      EXPECT_EQ(corner[2], 255);
      EXPECT_EQ(hitTest(placed, {2, 2}), "quorvimusic://app/x");
    }
  }
}
