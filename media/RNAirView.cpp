/*
 * Opens the route menu by adding an offscreen, zero-size volume view with its slider and route
 * button hidden, then pressing the first button child. If none is found, nothing is pressed.
 */
#include "media/RNAirView.h"

#include "platform/mediaplayer/MPVolumeView.h"
#include "platform/uikit/UIButton.h"

namespace media {

void RNAirView::showMenu() {
  auto volumeView = mediaplayer::MPVolumeView::create({{-100, -100}, {0, 0}});
  volumeView->setShowsVolumeSlider(false);
  volumeView->setShowsRouteButton(false);
  addSubview(volumeView);
  for (const auto& child : volumeView->subviews()) {
    if (auto button = std::dynamic_pointer_cast<uikit::UIButton>(child)) {
      button->sendActionsForControlEvents(uikit::UIControlEventTouchUpInside);
      return;
    }
  }
}

}  // namespace media
