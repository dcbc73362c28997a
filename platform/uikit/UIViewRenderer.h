#pragma once
// Draws a view tree into an image: each visible view draws its own content in
// its frame, then its subviews above it, in order. Hidden views and their
// subviews are left out; subviews are not clipped to their parent.
#include <memory>

#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIView.h"

namespace uikit {

// An image of `size` points at `scale` (0: the main screen's) with the view's
// origin at its top left; null when no bitmap of that size can be made.
std::shared_ptr<UIImage> UIViewRenderHierarchy(const UIView& view, CGSize size, CGFloat scale = 1);

}  // namespace uikit
