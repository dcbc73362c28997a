#pragma once
// A view that shows one picture, fitted into its bounds by its content mode. A
// picture in the template rendering mode is drawn as its shape in the tint colour.
#include <memory>
#include <optional>

#include "platform/coregraphics/CGColor.h"

#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIView.h"

namespace uikit {

class UIImageView : public UIView {
 public:
  UIImageView() = default;
  explicit UIImageView(coregraphics::CGRect frame) : UIView(frame) {}

  std::shared_ptr<UIImage> image() const { return image_; }
  virtual void setImage(std::shared_ptr<UIImage> image) { image_ = std::move(image); }
  // Scale to fill, as on the platform, until set.
  UIViewContentMode contentMode() const { return contentMode_; }
  void setContentMode(UIViewContentMode mode) { contentMode_ = mode; }
  // The system's blue until set.
  coregraphics::CGColor tintColor() const;
  void setTintColor(std::optional<coregraphics::CGColor> color) { tintColor_ = color; }

  // Where the picture lands in the bounds for the content mode (empty without a picture).
  coregraphics::CGRect imageRect() const;
  void drawRect(const coregraphics::CGRect& rect) override;

 private:
  std::shared_ptr<UIImage> image_;
  UIViewContentMode contentMode_ = UIViewContentMode::ScaleToFill;
  std::optional<coregraphics::CGColor> tintColor_;
};

// A picture of the same size and scale in which the shape (alpha) of `image` is filled
// with `color`; null when there is no bitmap or no canvas can be made.
std::shared_ptr<UIImage> UIImageTintedWithColor(const UIImage& image, const coregraphics::CGColor& color);

}  // namespace uikit
