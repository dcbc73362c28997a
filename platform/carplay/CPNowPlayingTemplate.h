/*
 * Declares the Now Playing template, the buttons it shows and the observer interface it notifies.
 * A button runs its handler with itself when pressed and enabled. The template holds two tap
 * flags, an up-next title, at most five buttons and weakly held observers, and its tap methods
 * check the matching flag before any observer hears of the tap.
 */
#pragma once
// The one Now Playing template of the process, its buttons and its observers.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/carplay/CPTemplate.h"

namespace carplay {

class CPNowPlayingTemplate;

class CPNowPlayingButton : public std::enable_shared_from_this<CPNowPlayingButton> {
 public:
  using Handler = std::function<void(const std::shared_ptr<CPNowPlayingButton>&)>;
  // The handler may be empty; press then returns false and runs nothing.
  explicit CPNowPlayingButton(Handler handler) : handler_(std::move(handler)) {}
  virtual ~CPNowPlayingButton() = default;
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  bool isSelected() const { return selected_; }
  void setSelected(bool selected) { selected_ = selected; }
  bool press() {
    if (!enabled_ || !handler_) return false;
    // shared_from_this needs the button to be owned by a shared_ptr, so the handler receives the
    // same owner the template lists.
    handler_(shared_from_this());
    return true;
  }

 private:
  Handler handler_;
  // Buttons start enabled and unselected; press never changes the selected flag, which is only
  // reported to the car.
  bool enabled_ = true;
  bool selected_ = false;
};

class CPNowPlayingImageButton : public CPNowPlayingButton {
 public:
  CPNowPlayingImageButton(std::shared_ptr<uikit::UIImage> image, Handler handler)
      : CPNowPlayingButton(std::move(handler)), image_(std::move(image)) {}
  const std::shared_ptr<uikit::UIImage>& image() const { return image_; }

 private:
  std::shared_ptr<uikit::UIImage> image_;
};

class CPNowPlayingTemplateObserver {
 public:
  virtual ~CPNowPlayingTemplateObserver() = default;
  // Both callbacks default to doing nothing, so an observer overrides only those it cares about.
  virtual void nowPlayingTemplateUpNextButtonTapped(const std::shared_ptr<CPNowPlayingTemplate>&) {}
  virtual void nowPlayingTemplateAlbumArtistButtonTapped(const std::shared_ptr<CPNowPlayingTemplate>&) {}
};

class CPNowPlayingTemplate : public CPTemplate {
 public:
  std::string className() const override { return "CPNowPlayingTemplate"; }
  static std::shared_ptr<CPNowPlayingTemplate> sharedTemplate();
  // A fresh shared template, as in a new process.
  static void resetSharedTemplate();

  bool isAlbumArtistButtonEnabled() const { return albumArtistEnabled_; }
  void setAlbumArtistButtonEnabled(bool enabled) { albumArtistEnabled_ = enabled; }
  bool isUpNextButtonEnabled() const { return upNextEnabled_; }
  void setUpNextButtonEnabled(bool enabled) { upNextEnabled_ = enabled; }
  const std::string& upNextTitle() const { return upNextTitle_; }
  void setUpNextTitle(std::string title) { upNextTitle_ = std::move(title); }
  const std::vector<std::shared_ptr<CPNowPlayingButton>>& nowPlayingButtons() const { return buttons_; }
  // The car shows at most five.
  void updateNowPlayingButtons(std::vector<std::shared_ptr<CPNowPlayingButton>> buttons) {
    // Extra buttons are cut from the end: given seven, the first five are kept and the last two
    // dropped.
    if (buttons.size() > kMaximumButtonCount) buttons.resize(kMaximumButtonCount);
    buttons_ = std::move(buttons);
  }
  static constexpr size_t kMaximumButtonCount = 5;

  // Observers are held weakly; adding one twice keeps one entry.
  void addObserver(const std::shared_ptr<CPNowPlayingTemplateObserver>& observer);
  void removeObserver(const std::shared_ptr<CPNowPlayingTemplateObserver>& observer);
  size_t observerCount() const;

  // The driver taps the up-next or the album-artist button (when enabled).
  bool tapUpNextButton();
  bool tapAlbumArtistButton();

 private:
  std::vector<std::shared_ptr<CPNowPlayingTemplateObserver>> liveObservers() const;
  // Both start false, so each tap is refused until the application enables its button.
  bool albumArtistEnabled_ = false;
  bool upNextEnabled_ = false;
  std::string upNextTitle_;
  std::vector<std::shared_ptr<CPNowPlayingButton>> buttons_;
  // Weak, so the template never keeps an observer alive; entries for destroyed observers remain
  // until removeObserver runs.
  std::vector<std::weak_ptr<CPNowPlayingTemplateObserver>> observers_;
};

}  // namespace carplay
