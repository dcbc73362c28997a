#pragma once
// The image library's view: an image view that loads its picture by URL. A newer
// load cancels the one before, and so does the view's teardown. The placeholder
// shows at once; progress and completion arrive on the main queue (never for a
// cancelled load); the picture shows through the transition when one is set.
#include <functional>
#include <memory>
#include <optional>

#include "platform/dispatch/Clock.h"
#include "platform/imageloading/ImageManager.h"
#include "platform/uikit/UIImageView.h"

namespace imageloading {

// A fade from clear to opaque over `duration`, in the executor's time.
struct ImageTransition {
  dispatch::Duration duration = std::chrono::milliseconds(500);
  static constexpr int kSteps = 10;
};

class WebImageView : public uikit::UIImageView {
 public:
  using Completion = std::function<void(std::shared_ptr<uikit::UIImage>, std::optional<foundation::NSError>)>;
  ~WebImageView() override;

  void setImageWithURL(const foundation::NSURL& url, std::shared_ptr<uikit::UIImage> placeholder,
                       const ImageLoadOptions& options, ImageDownloader::Progress progress, Completion completion);
  void cancelCurrentImageLoad();
  // An animated picture plays its frames in the executor's time, over and over, while
  // it is shown; image() is the frame on show.
  void setImage(std::shared_ptr<uikit::UIImage> image) override;
  std::shared_ptr<uikit::UIImage> animatedImage() const { return animated_; }
  const std::optional<ImageTransition>& transition() const { return transition_; }
  void setTransition(std::optional<ImageTransition> transition) { transition_ = transition; }
  // The picture the view ends on; a subclass may redraw it first (a tint).
  virtual std::shared_ptr<uikit::UIImage> imageToShow(std::shared_ptr<uikit::UIImage> image) { return image; }

 private:
  void fadeIn(std::uint64_t generation, int step);
  void scheduleFrame(std::uint64_t generation, std::size_t frame);

  std::shared_ptr<ImageLoadOperation> operation_;
  std::optional<ImageTransition> transition_;
  std::uint64_t generation_ = 0;
  std::shared_ptr<uikit::UIImage> animated_;
  std::uint64_t animationGeneration_ = 0;
};

}  // namespace imageloading
