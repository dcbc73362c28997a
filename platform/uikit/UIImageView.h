#pragma once
// A view that shows an image, placed in its bounds by the content mode.
#include <memory>

#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIView.h"

namespace uikit {

enum class UIViewContentMode { ScaleToFill = 0, ScaleAspectFit = 1, ScaleAspectFill = 2, Center = 4 };

class UIImageView : public UIView {
 public:
  UIImageView() = default;
  explicit UIImageView(CGRect frame) : UIView(frame) {}
  // Sized to the image, at the origin.
  explicit UIImageView(std::shared_ptr<UIImage> image);

  const std::shared_ptr<UIImage>& image() const { return image_; }
  void setImage(std::shared_ptr<UIImage> image) { image_ = std::move(image); }
  UIViewContentMode contentMode() const { return contentMode_; }
  void setContentMode(UIViewContentMode mode) { contentMode_ = mode; }

  // Where the image lands in the bounds; the bounds themselves without an image.
  CGRect imageRect() const;
  void drawInContext(coregraphics::CGContext& context) const override;

 private:
  std::shared_ptr<UIImage> image_;
  UIViewContentMode contentMode_ = UIViewContentMode::ScaleToFill;
};

}  // namespace uikit
