#pragma once
// The widget's timeline provider: reads the record from the shared suite,
// obtains the pictures of the nine items a family can draw (a few at a time,
// through a small process-wide cache), and takes the background colour from the
// first picture.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QuorviWidgetExtension/Shared.h"
#include "app/UIImageColors.h"
#include "platform/coregraphics/CGColor.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/uikit/ImageThumbnail.h"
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

// A picture as the widget keeps it: decoded at the size of its place (`side`, the
// shorter side in pixels it was reduced for), with the colours of the picture when it
// came first. Fresh from a read it also holds the encoded bytes, so that the refresh
// can take the first picture's colours from them; nothing keeps them past the refresh.
struct Picture {
  std::shared_ptr<uikit::UIImage> image;
  std::optional<UIImageColors> colors;
  std::size_t side = 0;
  std::shared_ptr<const foundation::NSData> data = nullptr;
  explicit operator bool() const { return image != nullptr; }
};

struct CachedImage {
  std::string url;
  std::shared_ptr<uikit::UIImage> image;
  std::optional<UIImageColors> colors;
  std::size_t side = 0;
};

// At most nine pictures, oldest first, shared by every refresh of the process. A URL
// that one refresh is reading is not read again by another: that one waits for it.
class ImageCache {
 public:
  static ImageCache& shared();
  static constexpr size_t kCapacity = 9;
  using Loader = std::function<Picture()>;
  // What a place asks of a cached picture: made for at least `side`, and with its
  // colours when it may come first.
  struct Need {
    std::size_t side = 0;
    bool colors = false;
  };

  // The cached picture when it meets the need, else the one another caller is loading
  // for at least as much (waiting at most `maxWait` for it), else `load`'s. Nothing is
  // cached here: the caller keeps what it read, in its own order.
  Picture obtain(const std::string& url, const Need& need, const Loader& load, std::chrono::nanoseconds maxWait);
  // Adds the pictures at the end in this order, each replacing an older entry of its
  // URL, and drops the oldest beyond the capacity.
  void keep(const std::vector<std::pair<std::string, Picture>>& pictures);
  std::vector<std::string> urls();
  std::vector<CachedImage> entries();
  void clear();
  // Called when a caller starts waiting for another's read of the URL (for tests).
  void setWaitObserver(std::function<void(const std::string& url)> observer);

 private:
  struct Pending {
    bool done = false;
    Need need;
    Picture picture;
  };

  std::mutex mutex_;
  std::condition_variable loaded_;
  std::vector<CachedImage> entries_;
  std::map<std::string, std::shared_ptr<Pending>> pending_;
  std::function<void(const std::string&)> waitObserver_;
};

// Limits on artwork reads: time-outs, bytes and pixels. Pictures are decoded at the
// size the widget draws them, never at their own.
struct PictureLimits {
  double connectTimeout = 10;
  double totalTimeout = 30;
  size_t maxBytes = 20 * 1024 * 1024;
  // The picture's own pixels (which bound the decoding work); a 33,000 x 1,000 banner is within.
  size_t maxPixels = 100'000'000;
  // An interlaced PNG is decoded whole before it is reduced: at most 16 MB of pixels.
  size_t maxWholeDecodePixels = 4'000'000;
  uikit::codec::ThumbnailSize size = widgetPictureSize();
  uikit::codec::ThumbnailSize colorSize = colorPictureSize();

  // The largest picture the widget draws, the first item's artwork (the large family's,
  // 143 points) at the screen's scale, at most 4,096 pixels on its longer side (cairo
  // draws up to 32,767).
  static uikit::codec::ThumbnailSize widgetPictureSize();
  // A tile's picture (items 2 to 9), likewise.
  static uikit::codec::ThumbnailSize tilePictureSize();
  // As large, and at least as long as the colour extraction's working copy at `high`.
  static uikit::codec::ThumbnailSize colorPictureSize();
};

// Reads the picture at a URL (http, https, data or a file) and decodes it at
// `limits.size`; no image when it can't. The picture holds the bytes it came from.
Picture loadPicture(const std::string& url, const PictureLimits& limits = {});
// The colours at `high` of the picture in these bytes: the one place the widget takes them.
std::optional<UIImageColors> pictureColors(const foundation::NSData& data, const PictureLimits& limits = {});

// A whole refresh ends its picture reads by this deadline, whatever the per-picture
// limits, so that stalled servers cannot hold the widget for minutes.
inline constexpr std::chrono::seconds kRefreshDeadline{5};
// A read is not started with less time left than this.
inline constexpr std::chrono::milliseconds kMinimumReadTime{50};
// Pictures read at once: a host that never answers holds one of them, not the rest.
inline constexpr std::size_t kParallelReads = 4;
// Only the items a family can draw have pictures: the artwork and eight tiles.
inline constexpr std::size_t kPictureItems = 9;

struct RefreshOptions {
  std::chrono::nanoseconds deadline = kRefreshDeadline;
  // Reads one picture within the limits (loadPicture; tests replace it).
  std::function<Picture(const std::string& url, const PictureLimits& limits)> load;
};

class Provider : public widgetkit::TimelineProvider<SimpleEntry> {
 public:
  SimpleEntry placeholder(const widgetkit::TimelineProviderContext& context) override;
  void getSnapshot(const widgetkit::TimelineProviderContext& context,
                   std::function<void(SimpleEntry)> completion) override;
  void getTimeline(const widgetkit::TimelineProviderContext& context,
                   std::function<void(widgetkit::Timeline<SimpleEntry>)> completion) override;

  // The entry data of one refresh, dated now.
  static SimpleEntry refresh(const RefreshOptions& options = {});
};

coregraphics::CGColor defaultBackgroundColor();
