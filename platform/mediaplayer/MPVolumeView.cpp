/*
 * Every volume view shares two process-wide atomics: how often any route button was tapped, and
 * whether new views get a route button at all; reset restores both.
 */
#include "platform/mediaplayer/MPVolumeView.h"

#include <atomic>

#include "platform/foundation/NSLog.h"

namespace mediaplayer {
namespace {
std::atomic<int> gPickerShown{0};
std::atomic<bool> gMakesRouteButton{true};
}  // namespace

MPVolumeView::MPVolumeView(coregraphics::CGRect frame) : uikit::UIView(frame) {}

std::shared_ptr<MPVolumeView> MPVolumeView::create(coregraphics::CGRect frame) {
  auto view = std::make_shared<MPVolumeView>(frame);
  // The slider covers the frame's size at the view's origin; a view built with the constructor
  // alone has neither slider nor button.
  view->slider_ = std::make_shared<uikit::UIView>(coregraphics::CGRect{{0, 0}, {frame.size.width, frame.size.height}});
  view->addSubview(view->slider_);
  if (gMakesRouteButton) {
    // The flag is read only here; the button is zero-sized at the right edge, at x = 200 for a
    // 200-wide frame.
    view->button_ = std::make_shared<uikit::UIButton>(coregraphics::CGRect{{frame.size.width, 0}, {0, 0}});
    view->button_->addActionForControlEvents(
        [] {
          // The action captures nothing, so it keeps no view alive, and taps on every view's
          // button add to one counter.
          int shown = ++gPickerShown;
          foundation::NSLog("[MPVolumeView] route picker shown (" + std::to_string(shown) + ")");
        },
        uikit::UIControlEventTouchUpInside);
    view->addSubview(view->button_);
  }
  return view;
}

void MPVolumeView::setShowsVolumeSlider(bool shows) {
  showsVolumeSlider_ = shows;
  if (slider_) slider_->setHidden(!shows);
}

void MPVolumeView::setShowsRouteButton(bool shows) {
  showsRouteButton_ = shows;
  if (button_) button_->setHidden(!shows);
}

int MPVolumeView::routePickerPresentationCount() { return gPickerShown; }
void MPVolumeView::setMakesRouteButton(bool makes) { gMakesRouteButton = makes; }
void MPVolumeView::reset() {
  gPickerShown = 0;
  gMakesRouteButton = true;
}

}  // namespace mediaplayer
