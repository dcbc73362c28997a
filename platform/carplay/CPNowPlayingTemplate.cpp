/*
 * Keeps one process-wide Now Playing template behind a mutex, creating it on first request and
 * dropping it on reset, and passes the driver's up-next and album-artist taps on to observers.
 * Observers are stored as weak pointers. Each tap first copies the live observers into a vector of
 * strong pointers and then notifies that copy, so observers destroyed earlier are skipped and the
 * stored list may change during a callback without disturbing the loop.
 */
#include "platform/carplay/CPNowPlayingTemplate.h"

#include <algorithm>
#include <mutex>

namespace carplay {
namespace {
// Guards only the shared slot; observer lists, flags and buttons are not locked by it.
std::mutex gSharedMutex;
std::shared_ptr<CPNowPlayingTemplate>& sharedSlot() {
  static std::shared_ptr<CPNowPlayingTemplate> shared;
  return shared;
}
}  // namespace

std::shared_ptr<CPNowPlayingTemplate> CPNowPlayingTemplate::sharedTemplate() {
  std::lock_guard<std::mutex> lock(gSharedMutex);
  auto& slot = sharedSlot();
  // Creating under the lock means concurrent first calls all receive the same instance.
  if (!slot) slot = std::make_shared<CPNowPlayingTemplate>();
  return slot;
}

void CPNowPlayingTemplate::resetSharedTemplate() {
  std::lock_guard<std::mutex> lock(gSharedMutex);
  // Holders of the old instance keep it alive; the next sharedTemplate call builds a new one with
  // both taps disabled and no observers.
  sharedSlot().reset();
}

void CPNowPlayingTemplate::addObserver(const std::shared_ptr<CPNowPlayingTemplateObserver>& observer) {
  if (!observer) return;
  // Expired entries never match here and are not pruned, so a dead entry can sit beside a new live
  // one.
  for (auto& weak : observers_)
    if (weak.lock() == observer) return;
  observers_.push_back(observer);
}

void CPNowPlayingTemplate::removeObserver(const std::shared_ptr<CPNowPlayingTemplateObserver>& observer) {
  std::erase_if(observers_, [&](const std::weak_ptr<CPNowPlayingTemplateObserver>& weak) {
    auto live = weak.lock();
    // Expired entries are erased along the way, so any removal also compacts the list; a null
    // argument removes only expired entries.
    return !live || live == observer;
  });
}

size_t CPNowPlayingTemplate::observerCount() const { return liveObservers().size(); }

// Strong pointers keep each observer alive for the whole notification loop, even if its last
// outside owner lets go during a callback.
std::vector<std::shared_ptr<CPNowPlayingTemplateObserver>> CPNowPlayingTemplate::liveObservers() const {
  std::vector<std::shared_ptr<CPNowPlayingTemplateObserver>> out;
  for (auto& weak : observers_)
    if (auto live = weak.lock()) out.push_back(live);
  return out;
}

bool CPNowPlayingTemplate::tapUpNextButton() {
  if (!upNextEnabled_) return false;
  // shared_from_this needs this template to be owned by a shared_ptr, as sharedTemplate's instance
  // is; otherwise it throws.
  auto self = std::static_pointer_cast<CPNowPlayingTemplate>(shared_from_this());
  for (auto& observer : liveObservers()) observer->nowPlayingTemplateUpNextButtonTapped(self);
  return true;
}

bool CPNowPlayingTemplate::tapAlbumArtistButton() {
  if (!albumArtistEnabled_) return false;
  auto self = std::static_pointer_cast<CPNowPlayingTemplate>(shared_from_this());
  for (auto& observer : liveObservers()) observer->nowPlayingTemplateAlbumArtistButtonTapped(self);
  return true;
}

}  // namespace carplay
