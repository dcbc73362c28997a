/*
 * Ties one load at a time to the view. Each setImageWithURL bumps generation_ and cancels the
 * current operation. Every later callback (progress, completion, fade step) holds the view weakly
 * and compares its captured generation with generation_, so a callback from an outdated load, or
 * one for a gone view, does nothing. setImage keeps a separate counter, animationGeneration_, that
 * stops the frame loop of the picture it replaces.
 */
#include "platform/imageloading/WebImageView.h"

#include "platform/dispatch/Queue.h"

namespace imageloading {

WebImageView::~WebImageView() {
  // Teardown only cancels; callbacks already queued find the weak pointer expired.
  if (operation_) operation_->cancel();
}

void WebImageView::cancelCurrentImageLoad() {
  // Bumping the generation silences callbacks already posted for the old load, which a cancel
  // alone would not stop.
  ++generation_;
  if (operation_) operation_->cancel();
  operation_.reset();
}

void WebImageView::setImageWithURL(const foundation::NSURL& url, std::shared_ptr<uikit::UIImage> placeholder,
                                   const ImageLoadOptions& options, ImageDownloader::Progress progress,
                                   Completion completion) {
  cancelCurrentImageLoad();
  const std::uint64_t generation = generation_;
  // The placeholder shows until the picture comes; none clears the view.
  setImage(imageToShow(placeholder));
  setAlpha(1);
  // shared_from_this needs the view to be owned by a shared_ptr before this call.
  std::weak_ptr<WebImageView> weak = std::static_pointer_cast<WebImageView>(shared_from_this());
  auto reportProgress = [weak, generation, progress](std::int64_t received, std::int64_t expected) {
    auto self = weak.lock();
    if (self && self->generation_ == generation && progress) progress(received, expected);
  };
  operation_ = ImageManager::loadImage(
      url, options, reportProgress,
      [weak, generation, completion](std::shared_ptr<uikit::UIImage> image, std::optional<foundation::NSError> error,
                                     ImageCacheType cacheType) {
        auto self = weak.lock();
        if (!self || self->generation_ != generation) return;
        // A cancelled load never reaches the caller's completion; the generation check above
        // already covers loads replaced on this view.
        if (error && error->domain == kImageLoadingErrorDomain && error->code == ImageLoadingErrorCancelled) return;
        self->operation_.reset();
        if (image) {
          self->setImage(self->imageToShow(image));
          // Pictures from memory show at once, as they would not flash on the device either.
          if (self->transition_ && cacheType != ImageCacheType::Memory) {
            self->setAlpha(0);
            // The fade starts at step 1: with 10 steps over 500 ms, each 50 ms step raises alpha
            // by 0.1.
            self->fadeIn(generation, 1);
          }
        }
        if (completion) completion(image, error);
      });
}

void WebImageView::setImage(std::shared_ptr<uikit::UIImage> image) {
  // The pending frame callback of the previous picture sees a different counter and stops.
  ++animationGeneration_;
  animated_ = image && image->images().size() > 1 ? image : nullptr;
  // The base view shows a single frame, so image() returns a frame and animatedImage() returns the
  // whole picture.
  uikit::UIImageView::setImage(animated_ ? animated_->images().front() : std::move(image));
  if (animated_) scheduleFrame(animationGeneration_, 0);
}

void WebImageView::scheduleFrame(std::uint64_t generation, std::size_t frame) {
  const double seconds = animated_->frameDurations()[frame];
  std::weak_ptr<WebImageView> weak = std::static_pointer_cast<WebImageView>(shared_from_this());
  dispatch::Queue::main()->asyncAfter(
      std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(seconds)), [weak, generation, frame] {
        auto self = weak.lock();
        if (!self || self->animationGeneration_ != generation || !self->animated_) return;
        // Wraps after the last frame, so a three-frame picture shows 0, 1, 2, 0, and so on.
        const std::size_t next = (frame + 1) % self->animated_->images().size();
        self->uikit::UIImageView::setImage(self->animated_->images()[next]);
        self->scheduleFrame(generation, next);
      });
}

void WebImageView::fadeIn(std::uint64_t generation, int step) {
  const auto interval = transition_->duration / ImageTransition::kSteps;
  std::weak_ptr<WebImageView> weak = std::static_pointer_cast<WebImageView>(shared_from_this());
  dispatch::Queue::main()->asyncAfter(interval, [weak, generation, step] {
    auto self = weak.lock();
    // Stops when the view is gone, a newer load has begun, or the transition was removed.
    if (!self || self->generation_ != generation || !self->transition_) return;
    self->setAlpha(double(step) / ImageTransition::kSteps);
    if (step < ImageTransition::kSteps) self->fadeIn(generation, step + 1);
  });
}

}  // namespace imageloading
