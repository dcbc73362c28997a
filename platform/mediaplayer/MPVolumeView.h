#pragma once
// The system volume view: a volume slider and a route button as direct
// children. Touching the route button up inside shows the system's route
// picker, which is counted and logged ("[MPVolumeView] route picker shown").
// Hiding the slider or the button keeps them as children.
#include <memory>

#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIView.h"

namespace mediaplayer {

class MPVolumeView : public uikit::UIView {
 public:
  explicit MPVolumeView(coregraphics::CGRect frame = {});
  // Must be called on a shared view: builds the children.
  static std::shared_ptr<MPVolumeView> create(coregraphics::CGRect frame = {});

  bool showsVolumeSlider() const { return showsVolumeSlider_; }
  void setShowsVolumeSlider(bool shows);
  bool showsRouteButton() const { return showsRouteButton_; }
  void setShowsRouteButton(bool shows);
  std::shared_ptr<uikit::UIView> volumeSlider() const { return slider_; }
  std::shared_ptr<uikit::UIButton> routeButton() const { return button_; }

  // How often the route picker was shown in this process.
  static int routePickerPresentationCount();
  // Test side: new volume views come without (false) or with their route button.
  static void setMakesRouteButton(bool makes);
  static void reset();

 private:
  bool showsVolumeSlider_ = true;
  bool showsRouteButton_ = true;
  std::shared_ptr<uikit::UIView> slider_;
  std::shared_ptr<uikit::UIButton> button_;
};

}  // namespace mediaplayer
