#pragma once
// "IronsourceBanner": the mediation SDK's banner callbacks as events, and the one
// loaded banner view of the process. "IronsourceBannerView": asks for a 320 by 50
// banner when it is made and holds the shared banner, centred, while it is
// visible on screen. Banner views never remove the banner themselves: it leaves
// a view when another attaches it. Views belong to the main thread.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/NSNotificationCenter.h"
#include "platform/sdk/AdMediation.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"
#include "runtime/EventEmitter.h"
#include "runtime/ViewManager.h"

inline constexpr const char* kBannerLoadedNotification = "BannerLoaded";

class IronsourceBanner : public runtime::EventEmitter, public sdk::MediationBannerDelegate {
 public:
  IronsourceBanner();
  std::vector<std::string> supportedEvents() override;

  // The banner loaded last (none at start); only the main thread touches the view.
  static std::shared_ptr<uikit::UIView> bannerView();
  static void setBannerView(std::shared_ptr<uikit::UIView> view);
  static void resetForNewProcess();

  void bannerDidLoad(const std::shared_ptr<uikit::UIView>& view) override;
  void bannerDidFailToLoadWithError(const foundation::NSError& error) override;
  void didClickBanner() override { sendEventWithName("BANNER_CLICKED", nullptr); }
  void bannerWillPresentScreen() override { sendEventWithName("BANNER_PRESENTED", nullptr); }
  void bannerDidDismissScreen() override { sendEventWithName("BANNER_DISMISSED", nullptr); }
  void bannerWillLeaveApplication() override { sendEventWithName("BANNER_LEFT", nullptr); }
};

class IronsourceBannerViewControllerDelegate {
 public:
  virtual ~IronsourceBannerViewControllerDelegate() = default;
  virtual void viewWillAppear() = 0;
  virtual void viewWillDisappear() = 0;
};

// Shows the banner view (held weakly: the view owns this controller) and tells it
// when it appears and disappears.
class IronsourceBannerViewController : public uikit::UIViewController {
 public:
  std::weak_ptr<IronsourceBannerViewControllerDelegate> delegate;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
};

class IronsourceBannerView : public uikit::UIView, public IronsourceBannerViewControllerDelegate {
 public:
  // A new view with its controller, observing loads, with one load queued.
  static std::shared_ptr<IronsourceBannerView> create();
  ~IronsourceBannerView() override;

  // In a window, and every view up to it (the window itself aside) shown and
  // intersecting its superview's bounds.
  static bool isVisible(const std::shared_ptr<uikit::UIView>& view);

  bool active() const { return active_; }
  const std::shared_ptr<IronsourceBannerViewController>& viewController() const { return viewController_; }

  void didMoveToWindow() override;
  void didMoveToSuperview() override;
  void layoutSubviews() override;
  void viewWillAppear() override { activate(); }
  void viewWillDisappear() override { active_ = false; }

 private:
  IronsourceBannerView() = default;
  void activate();
  void attach();

  bool active_ = false;
  std::shared_ptr<IronsourceBannerViewController> viewController_;
  foundation::NSNotificationCenter::ObserverToken observer_;
  std::mutex lock_;
};

class IronsourceBannerViewManager : public runtime::ViewManager {
 public:
  std::string viewName() override { return "IronsourceBannerView"; }
  std::shared_ptr<void> createView(runtime::ViewEventSink events) override;
  std::shared_ptr<uikit::UIView> uiView(const std::shared_ptr<void>& view) override;
};
