#pragma once
// The widget's timeline provider: reads the record from the shared suite,
// obtains every item's picture through a small process-wide cache, and takes
// the background colour from the first picture.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QuorviWidgetExtension/Shared.h"
#include "platform/coregraphics/CGColor.h"
#include "platform/widgetkit/Widget.h"

namespace uikit {
class UIImage;
}

struct SimpleEntry {
  widgetkit::Date date;
  std::vector<Item> items;
  Texts texts;
  coregraphics::CGColor bgColor;
  std::vector<std::shared_ptr<uikit::UIImage>> images;
  double luminance = 0.1;
};

struct CachedImage {
  std::string url;
  std::shared_ptr<uikit::UIImage> image;
};

// At most nine pictures, oldest first, shared by every refresh of the process.
class ImageCache {
 public:
  static ImageCache& shared();
  static constexpr size_t kCapacity = 9;
  std::shared_ptr<uikit::UIImage> lookup(const std::string& url);
  void add(const std::string& url, std::shared_ptr<uikit::UIImage> image);
  std::vector<std::string> urls();
  void clear();

 private:
  std::mutex mutex_;
  std::vector<CachedImage> entries_;
};

// Limits on artwork reads: time-outs, bytes and decoded pixels.
struct PictureLimits {
  double connectTimeout = 10;
  double totalTimeout = 30;
  size_t maxBytes = 20 * 1024 * 1024;
  size_t maxPixels = 25'000'000;
};

// Reads and decodes the picture at a URL (http, https or a file); null when it can't.
std::shared_ptr<uikit::UIImage> loadPicture(const std::string& url, const PictureLimits& limits = {});

class Provider : public widgetkit::TimelineProvider<SimpleEntry> {
 public:
  SimpleEntry placeholder(const widgetkit::TimelineProviderContext& context) override;
  void getSnapshot(const widgetkit::TimelineProviderContext& context,
                   std::function<void(SimpleEntry)> completion) override;
  void getTimeline(const widgetkit::TimelineProviderContext& context,
                   std::function<void(widgetkit::Timeline<SimpleEntry>)> completion) override;

  // The entry data of one refresh, dated now.
  static SimpleEntry refresh();
};

coregraphics::CGColor defaultBackgroundColor();
