#include "QuorviWidgetExtension/Provider.h"

#include <chrono>

#include "QuorviWidgetExtension/BackgroundColor.h"
#include "app/UIImageColors.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/NSURL.h"
#include "platform/foundation/NSDataContentsOfURL.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/uikit/UIImage.h"

namespace {
coregraphics::CGColor colorOf(RGB rgb) {
  return {rgb.red / 255.0, rgb.green / 255.0, rgb.blue / 255.0, 1};
}

}  // namespace

ImageCache& ImageCache::shared() {
  static ImageCache cache;
  return cache;
}

std::shared_ptr<uikit::UIImage> ImageCache::lookup(const std::string& url) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& entry : entries_)
    if (entry.url == url) return entry.image;
  return nullptr;
}

void ImageCache::add(const std::string& url, std::shared_ptr<uikit::UIImage> image) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.push_back(CachedImage{url, std::move(image)});
  if (entries_.size() > kCapacity) entries_.erase(entries_.begin());
}

std::vector<std::string> ImageCache::urls() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (auto& entry : entries_) out.push_back(entry.url);
  return out;
}

void ImageCache::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
}

std::shared_ptr<uikit::UIImage> loadPicture(const std::string& text, const PictureLimits& limits) {
  auto url = foundation::NSURL::URLWithString(text);
  if (!url) return nullptr;
  foundation::NSDataReadingLimits reading;
  reading.timeoutIntervalForRequest = limits.connectTimeout;
  reading.timeoutIntervalForResource = limits.totalTimeout;
  reading.maximumLength = static_cast<std::int64_t>(limits.maxBytes);
  auto data = foundation::dataWithContentsOfURL(*url, reading);
  if (!data) return nullptr;
  return uikit::UIImage::imageWithData(*data, uikit::UIImageDecodingOptions{1, limits.maxPixels});
}

coregraphics::CGColor defaultBackgroundColor() {
  static const coregraphics::CGColor color = colorOf(parseHexColor(kDefaultBackgroundHex));
  return color;
}

SimpleEntry Provider::refresh() {
  SimpleEntry entry;
  entry.date = dispatch::Clock::wall();
  entry.bgColor = defaultBackgroundColor();
  entry.texts = defaultTexts();
  std::optional<Shared> record;
  if (auto suite = foundation::NSUserDefaults::initWithSuiteName(kWidgetSuiteName))
    if (auto text = suite->stringForKey(kWidgetDataKey)) record = Shared::decode(*text);
  if (!record) {
    entry.items = placeholderItems();
    return entry;
  }
  entry.texts = record->texts;
  for (Item item : record->items) {
    // The position of the item's own picture; an index from the record never survives.
    item.index.reset();
    if (!item.url.empty() && foundation::NSURL::URLWithString(item.url)) {
      auto picture = ImageCache::shared().lookup(item.url);
      if (!picture && (picture = loadPicture(item.url))) ImageCache::shared().add(item.url, picture);
      if (picture) {
        item.index = static_cast<long long>(entry.images.size());
        entry.images.push_back(picture);
      }
    }
    entry.items.push_back(std::move(item));
  }
  if (entry.items.empty()) {
    entry.items = placeholderItems();
    return entry;
  }
  if (!entry.images.empty()) {
    if (auto colors = getColors(*entry.images.front(), UIImageColorsQuality::high)) {
      double luminance = relativeLuminance(parseHexColor(colors->backgroundHex));
      entry.luminance = luminance;
      entry.bgColor = colorOf(parseHexColor(adjustHexColor(colors->backgroundHex, backgroundStep(luminance))));
    }
  }
  return entry;
}

SimpleEntry Provider::placeholder(const widgetkit::TimelineProviderContext&) {
  SimpleEntry entry;
  entry.date = dispatch::Clock::wall();
  entry.items = placeholderItems();
  entry.texts = defaultTexts();
  entry.bgColor = defaultBackgroundColor();
  return entry;
}

void Provider::getSnapshot(const widgetkit::TimelineProviderContext&, std::function<void(SimpleEntry)> completion) {
  completion(refresh());
}

void Provider::getTimeline(const widgetkit::TimelineProviderContext&,
                           std::function<void(widgetkit::Timeline<SimpleEntry>)> completion) {
  SimpleEntry entry = refresh();
  widgetkit::Timeline<SimpleEntry> timeline;
  for (int hour = 0; hour < 5; ++hour) {
    SimpleEntry dated = entry;
    dated.date = entry.date + std::chrono::hours(hour);
    timeline.entries.push_back(std::move(dated));
  }
  timeline.policy = widgetkit::TimelineReloadPolicy::atEnd();
  completion(std::move(timeline));
}
