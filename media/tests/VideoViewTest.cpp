/*
 * Tests VideoView through the playback fixture's bridge: views are created and updated by tag with
 * prop dictionaries, and runUntilIdle flushes main-queue work before the player layer is
 * inspected. The tests cover how resize modes become video gravity, how changing or unknown player
 * identifiers replace or drop the layer, how background and foreground notifications detach and
 * reattach the player, and how disposal and teardown release the layer and the notification
 * observers.
 */
#include "media/tests/PlaybackFixture.h"

#include "media/VideoView.h"
#include "platform/foundation/NSNotificationCenter.h"

using media_testing::PlaybackFixture;
using foundation::Value;
using media::VideoView;

namespace {

class VideoViewTest : public PlaybackFixture {
 protected:
  // Records each created tag so update can find the view and the last test can destroy every view;
  // a nonpositive tag fails the expectation but is still stored.
  std::shared_ptr<VideoView> makeView(const Value& props) {
    int tag = harness->bridge->createView("VideoView", props, nullptr);
    EXPECT_GT(tag, 0);
    tags.push_back(tag);
    return std::static_pointer_cast<VideoView>(harness->bridge->viewForTag(tag));
  }
  // Finds the view's tag by comparing the bridge's view for each recorded tag, because views are
  // handed back without their tags.
  void update(const std::shared_ptr<VideoView>& view, const Value& props) {
    for (int tag : tags)
      if (harness->bridge->viewForTag(tag) == view) harness->bridge->updateView(tag, props);
  }
  std::vector<int> tags;
};

TEST_F(VideoViewTest, ResizeModesMapToVideoGravityAndApplyOnceTheLayerExists) {
  createPlayer("p");
  struct Case {
    Value mode;
    const char* gravity;
  } cases[] = {
      {"contain", avfoundation::AVLayerVideoGravityResizeAspect},
      {"none", avfoundation::AVLayerVideoGravityResizeAspect},
      {"cover", avfoundation::AVLayerVideoGravityResizeAspectFill},
      {"stretch", avfoundation::AVLayerVideoGravityResize},
      {"sideways", avfoundation::AVLayerVideoGravityResizeAspect},
      {nullptr, avfoundation::AVLayerVideoGravityResizeAspect},
  };
  for (auto& c : cases) {
    // The mode arrives before the identifier.
    auto view = makeView(Value::array({Value::array({"resizeMode", c.mode}), Value::array({"playerId", "p"})}));
    EXPECT_FALSE(view->playerLayer());  // applied in a later main-queue block
    runUntilIdle();
    ASSERT_TRUE(view->playerLayer());
    // The modes contain and none, the unknown sideways and null all give aspect fit; only cover
    // and stretch change it.
    EXPECT_EQ(view->playerLayer()->videoGravity(), c.gravity) << c.mode.dump();
  }
  auto view = makeView({{"playerId", "p"}});
  runUntilIdle();
  EXPECT_EQ(view->playerLayer()->videoGravity(), avfoundation::AVLayerVideoGravityResizeAspect);  // never set
  update(view, {{"resizeMode", "cover"}});
  runUntilIdle();
  EXPECT_EQ(view->playerLayer()->videoGravity(), avfoundation::AVLayerVideoGravityResizeAspectFill);
}

TEST_F(VideoViewTest, SwitchingPlayersReplacesTheLayerAndUnknownIdentifiersEmptyTheView) {
  createPlayer("a");
  createPlayer("b");
  auto view = makeView({{"playerId", "a"}});
  // A frame offset inside its parent, to show below that the layer frame follows the view's own
  // bounds.
  view->setFrame(coregraphics::CGRectMake(10, 20, 320, 180));
  runUntilIdle();
  ASSERT_EQ(view->layer()->sublayers().size(), 1u);
  auto first = view->playerLayer();
  EXPECT_EQ(first->player(), avPlayer("a"));
  update(view, {{"playerId", "b"}, {"resizeMode", "stretch"}});
  runUntilIdle();
  ASSERT_EQ(view->layer()->sublayers().size(), 1u);
  EXPECT_NE(view->playerLayer(), first);
  // The old layer is taken out of the view, not just hidden, so one sublayer remains.
  EXPECT_FALSE(first->superlayer());
  EXPECT_EQ(view->playerLayer()->player(), avPlayer("b"));
  EXPECT_EQ(view->player(), avPlayer("b"));
  EXPECT_EQ(view->playerLayer()->videoGravity(), avfoundation::AVLayerVideoGravityResize);
  // The picture covers the view itself, wherever the view sits in its parent.
  EXPECT_EQ(view->playerLayer()->frame(), coregraphics::CGRectMake(0, 0, 320, 180));
  // and follows it when the bundle's layout resizes it.
  view->setFrame(coregraphics::CGRectMake(0, 40, 640, 360));
  view->layoutIfNeeded();
  EXPECT_EQ(view->playerLayer()->frame(), coregraphics::CGRectMake(0, 0, 640, 360));

  update(view, {{"playerId", "never-created"}});
  runUntilIdle();
  // An identifier with no player empties the view, yet the view still records that identifier.
  EXPECT_TRUE(view->layer()->sublayers().empty());
  EXPECT_FALSE(view->player());
  EXPECT_FALSE(view->playerLayer());
  EXPECT_EQ(view->playerId(), "never-created");
}

TEST_F(VideoViewTest, BackgroundDetachesAndForegroundReattachesWithoutTouchingPlayback) {
  // Autoplay with an item ready at 100 seconds, so the player already runs at rate 1 when the view
  // attaches.
  loadScripted("p", {{"autoplay", true}})->scriptReadyToPlay(avfoundation::CMTimeMake(100, 1));
  auto view = makeView({{"playerId", "p"}});
  runUntilIdle();
  auto& center = foundation::NSNotificationCenter::defaultCenter();
  center.postNotificationName(media::UIApplicationDidEnterBackgroundNotification);
  // Only the layer's player link is cut; the layer stays in the view and the playback rate is
  // untouched.
  EXPECT_FALSE(view->playerLayer()->player());
  EXPECT_EQ(view->layer()->sublayers().size(), 1u);
  EXPECT_EQ(avPlayer("p")->rate(), 1.0f);
  center.postNotificationName(media::UIApplicationWillEnterForegroundNotification);
  EXPECT_EQ(view->playerLayer()->player(), avPlayer("p"));
  EXPECT_EQ(avPlayer("p")->rate(), 1.0f);
}

TEST_F(VideoViewTest, TheViewKeepsTheAVPlayerAfterDisposalAndReleasesItsRegistrations) {
  loadScripted("p");
  auto& center = foundation::NSNotificationCenter::defaultCenter();
  // Baseline, so the checks below count only what this view registers.
  size_t before = center.observerCount(media::UIApplicationDidEnterBackgroundNotification);
  auto view = makeView({{"playerId", "p"}});
  runUntilIdle();
  auto av = avPlayer("p");
  call("disposePlayer", Value::array({"p"}));
  EXPECT_EQ(view->playerLayer()->player(), av);
  // disposePlayer empties the AVPlayer's item, yet the layer keeps the same AVPlayer.
  EXPECT_FALSE(av->currentItem());
  EXPECT_EQ(center.observerCount(media::UIApplicationDidEnterBackgroundNotification), before + 1);
  for (int tag : tags) harness->bridge->destroyView(tag);
  auto layer = view->playerLayer();
  // Dropping the test's own pointer after the bridge destroyed the views lets the view be torn
  // down, which must remove its layer and both observers.
  view.reset();
  EXPECT_FALSE(layer->superlayer());
  EXPECT_EQ(center.observerCount(media::UIApplicationDidEnterBackgroundNotification), before);
  EXPECT_EQ(center.observerCount(media::UIApplicationWillEnterForegroundNotification), before);
}

}  // namespace
