#pragma once
// "FastImageView": a remote image through the image library, with a priority, a
// caching policy and headers per image, an optional fade and tint, and load events;
// a "data:image" URI is decoded at once. The manager prefetches and clears caches.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/NSURL.h"
#include "platform/imageloading/WebImageView.h"
#include "runtime/ViewManager.h"

enum class FFFPriority { low = 0, normal = 1, high = 2 };
enum class FFFCacheControl { immutable = 0, web = 1, cacheOnly = 2 };

struct FFFastImageSource {
  std::optional<foundation::NSURL> url;
  FFFPriority priority = FFFPriority::normal;
  std::optional<std::map<std::string, std::string>> headers;
  FFFCacheControl cacheControl = FFFCacheControl::immutable;
  // The source dictionary as the bundle sent it ("uri" text included).
  std::string uriText;

  // Logs and drops every header when one value is not a string.
  static FFFastImageSource fromValue(const runtime::Value& value);
};

// A data URI larger than this decodes to nothing.
inline constexpr std::size_t kFastImageMaxDataURIBytes = 16 * 1024 * 1024;

class FFFastImageView : public imageloading::WebImageView {
 public:
  explicit FFFastImageView(runtime::ViewEventSink events);

  void setSource(std::optional<FFFastImageSource> source);
  void setDefaultSource(std::shared_ptr<uikit::UIImage> image);
  void setResizeMode(uikit::UIViewContentMode mode);
  void setAnimation(const std::string& animation);
  void setImageColor(std::optional<coregraphics::CGColor> color);
  void setHandler(const std::string& eventName, bool set);
  // Reloads when a property marked it.
  void didSetProps();

  std::shared_ptr<uikit::UIImage> imageToShow(std::shared_ptr<uikit::UIImage> image) override;

  const std::optional<FFFastImageSource>& source() const { return source_; }
  bool hasCompleted() const { return hasCompleted_; }
  bool hasErrored() const { return hasErrored_; }
  const runtime::Value& onLoadEvent() const { return onLoadEvent_; }
  const std::optional<coregraphics::CGColor>& imageColor() const { return imageColor_; }

 private:
  void reload();
  void loadDataURI(const std::string& text);
  void send(const std::string& eventName, const runtime::Value& body = runtime::Value::object());
  bool hasHandler(const std::string& eventName) const;
  void sendLoadEvent(const std::shared_ptr<uikit::UIImage>& image);

  runtime::ViewEventSink events_;
  std::optional<FFFastImageSource> source_;
  std::shared_ptr<uikit::UIImage> defaultSource_;
  std::string animation_;
  std::optional<coregraphics::CGColor> imageColor_;
  std::shared_ptr<uikit::UIImage> untinted_;  // the picture shown before any tint
  std::map<std::string, bool> handlers_;
  runtime::Value onLoadEvent_ = runtime::Value::object();
  bool hasSentOnLoadStart_ = false;
  bool hasCompleted_ = false;
  bool hasErrored_ = false;
  bool needsReload_ = false;
  std::uint64_t loadGeneration_ = 0;
};

class FFFastImageViewManager : public runtime::ViewManager {
 public:
  FFFastImageViewManager();
  std::string viewName() override { return "FastImageView"; }
  std::shared_ptr<void> createView(runtime::ViewEventSink events) override;
  std::shared_ptr<uikit::UIView> uiView(const std::shared_ptr<void>& view) override;
  void batchDidComplete(const std::shared_ptr<void>& view) override;
};
