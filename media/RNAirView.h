#pragma once
// The view behind "RNAirView": a plain view that opens the system route picker
// by pressing the route button of a hidden volume view. Each opened menu leaves
// its volume view as a child. Main thread only.
#include <memory>

#include "platform/uikit/UIView.h"

namespace media {

class RNAirView : public uikit::UIView {
 public:
  using uikit::UIView::UIView;
  void showMenu();
};

}  // namespace media
