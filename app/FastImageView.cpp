/*
 * Turns the "FastImageView" props into image loads and load events. The manager parses the source
 * prop into an FFFastImageSource. It also maps event props to per-view handler flags. Setters on
 * FFFastImageView only mark needsReload_, and batchDidComplete calls didSetProps, so a batch of
 * prop changes reloads once. reload sends data URIs to a synchronous decode and everything else to
 * setImageWithURL. loadGeneration_ lets only the newest load's completion report. Every event goes
 * through send, which drops it unless JS registered a handler. Late handlers are replayed from
 * hasCompleted_, hasErrored_ and the stored onLoad body.
 */
#include "app/FastImageView.h"

#include "platform/foundation/NSDataBase64.h"
#include "platform/imageloading/ImageManager.h"
#include "runtime/ModuleRegistry.h"
#include "runtime/PropertyConversions.h"
#include "runtime/Log.h"

QUORVI_EXPORT_MODULE(FFFastImageViewManager, "FastImageView", true);

using runtime::Value;

namespace {

// These strings are both the exported boolean props and the keys of handlers_ that send checks.
constexpr const char* kLoadStart = "onFastImageLoadStart";
constexpr const char* kProgress = "onFastImageProgress";
constexpr const char* kError = "onFastImageError";
constexpr const char* kLoad = "onFastImageLoad";
constexpr const char* kLoadEnd = "onFastImageLoadEnd";

// Only low and high change the priority; normal falls through to the loader's default.
imageloading::ImageDownloadPriority downloadPriority(FFFPriority priority) {
  switch (priority) {
    case FFFPriority::low: return imageloading::ImageDownloadPriority::Low;
    case FFFPriority::high: return imageloading::ImageDownloadPriority::High;
    case FFFPriority::normal: break;
  }
  return imageloading::ImageDownloadPriority::Default;
}

// Only web and cacheOnly are mapped; immutable falls through to cache-first.
imageloading::ImageCachePolicy cachePolicy(FFFCacheControl control) {
  switch (control) {
    case FFFCacheControl::web: return imageloading::ImageCachePolicy::Revalidate;
    case FFFCacheControl::cacheOnly: return imageloading::ImageCachePolicy::CacheOnly;
    case FFFCacheControl::immutable: break;
  }
  return imageloading::ImageCachePolicy::CacheFirst;
}

}  // namespace

// Parsing is lenient: a non-object gives a source with no url, and unknown priority or cache
// strings keep their defaults. The comparisons are case-sensitive, so "HIGH" stays normal.
FFFastImageSource FFFastImageSource::fromValue(const Value& value) {
  FFFastImageSource source;
  if (!value.is_object()) return source;
  if (value.contains("uri") && value["uri"].is_string()) {
    source.uriText = value["uri"].get<std::string>();
    // url stays null when the text does not parse; uriText is kept so reload can still spot a
    // "data:image" URI by its text.
    source.url = foundation::NSURL::URLWithString(source.uriText);
  }
  if (value.contains("priority") && value["priority"].is_string()) {
    const std::string p = value["priority"];
    if (p == "low") source.priority = FFFPriority::low;
    else if (p == "high") source.priority = FFFPriority::high;
  }
  if (value.contains("cache") && value["cache"].is_string()) {
    const std::string c = value["cache"];
    if (c == "web") source.cacheControl = FFFCacheControl::web;
    else if (c == "cacheOnly") source.cacheControl = FFFCacheControl::cacheOnly;
  }
  if (value.contains("headers") && value["headers"].is_object()) {
    std::map<std::string, std::string> headers;
    for (auto& [name, v] : value["headers"].items()) {
      if (!v.is_string()) {
        // The name only: header values are never logged.
        runtime::logError("Values of HTTP headers passed must be  of type string. Value of header '" + name +
                          "' is not a string.");
        // One non-string header value drops every header, but url, priority, cache and uriText are
        // kept, so the image still loads without headers.
        return FFFastImageSource{source.url, source.priority, std::nullopt, source.cacheControl, source.uriText};
      }
      headers[name] = v.get<std::string>();
    }
    source.headers = std::move(headers);
  }
  return source;
}

FFFastImageView::FFFastImageView(runtime::ViewEventSink events) : events_(std::move(events)) {
  setContentMode(uikit::UIViewContentMode::ScaleAspectFill);
  setClipsToBounds(true);
}

// A handler set to false is kept in the map but counts as absent.
bool FFFastImageView::hasHandler(const std::string& eventName) const {
  auto it = handlers_.find(eventName);
  return it != handlers_.end() && it->second;
}

void FFFastImageView::send(const std::string& eventName, const Value& body) {
  if (hasHandler(eventName) && events_) events_(eventName, body);
}

void FFFastImageView::setSource(std::optional<FFFastImageSource> source) {
  // Every new value from the bundle reloads, also one equal to the last.
  source_ = std::move(source);
  needsReload_ = true;
}

// Compared by pointer: the same image object does not reload, but a new object with equal pixels
// does.
void FFFastImageView::setDefaultSource(std::shared_ptr<uikit::UIImage> image) {
  if (image == defaultSource_) return;
  defaultSource_ = std::move(image);
  needsReload_ = true;
}

void FFFastImageView::setResizeMode(uikit::UIViewContentMode mode) { setContentMode(mode); }

// Only "fade" installs a default-constructed transition.
void FFFastImageView::setAnimation(const std::string& animation) {
  if (animation == animation_) return;
  animation_ = animation;
  // Other values leave an earlier fade in place.
  if (animation == "fade") setTransition(imageloading::ImageTransition{});
}

// A null color is ignored, so a tint already set stays. A new color retints the last image from
// its untinted copy.
void FFFastImageView::setImageColor(std::optional<coregraphics::CGColor> color) {
  if (!color) return;
  imageColor_ = color;
  if (untinted_) setImage(imageToShow(untinted_));
}

// The untinted image is recorded first, so a later color change tints the original and not an
// already tinted image. Each frame of an animated image is tinted on its own and rebuilt with the
// same durations; any frame or result that fails to tint falls back to the untinted one.
std::shared_ptr<uikit::UIImage> FFFastImageView::imageToShow(std::shared_ptr<uikit::UIImage> image) {
  untinted_ = image;
  if (!image || !imageColor_) return image;
  if (!image->images().empty()) {
    std::vector<std::shared_ptr<uikit::UIImage>> frames;
    for (auto& frame : image->images()) {
      auto tinted = uikit::UIImageTintedWithColor(*frame, *imageColor_);
      frames.push_back(tinted ? tinted : frame);
    }
    auto animated = uikit::UIImage::animatedImageWithImagesDurations(std::move(frames), image->frameDurations());
    return animated ? animated : image;
  }
  auto tinted = uikit::UIImageTintedWithColor(*image, *imageColor_);
  return tinted ? tinted : image;
}

// A handler registered after the event already happened gets it at once. For example,
// onFastImageLoad set after a completed load gets the stored width and height.
void FFFastImageView::setHandler(const std::string& eventName, bool set) {
  handlers_[eventName] = set;
  if (!set) return;
  if (eventName == kLoad && hasCompleted_) send(kLoad, onLoadEvent_);
  else if (eventName == kLoadEnd && hasCompleted_) send(kLoadEnd);
  else if (eventName == kError && hasErrored_) send(kError);
  else if (eventName == kLoadStart) {
    // Load start is replayed only when a source exists and no handler has received it yet.
    if (source_ && !hasSentOnLoadStart_) {
      send(kLoadStart);
      hasSentOnLoadStart_ = true;
    } else {
      hasSentOnLoadStart_ = false;
    }
  }
}

void FFFastImageView::didSetProps() {
  if (!needsReload_) return;
  needsReload_ = false;
  reload();
}

// A null image reports 0 by 0. The body is kept so a late onLoad handler gets the same values.
void FFFastImageView::sendLoadEvent(const std::shared_ptr<uikit::UIImage>& image) {
  const auto size = image ? image->size() : coregraphics::CGSize{0, 0};
  onLoadEvent_ = Value{{"width", size.width}, {"height", size.height}};
  send(kLoad, onLoadEvent_);
}

void FFFastImageView::reload() {
  // Bumping the generation makes the completions of earlier loads drop out at the check below.
  ++loadGeneration_;
  hasCompleted_ = false;
  hasErrored_ = false;
  if (!source_) {
    cancelCurrentImageLoad();
    if (defaultSource_) setImage(imageToShow(defaultSource_));
    return;
  }
  // Data URIs skip the loader and its cache.
  if (source_->uriText.rfind("data:image", 0) == 0) return loadDataURI(source_->uriText);

  const bool startHandler = hasHandler(kLoadStart);
  send(kLoadStart);
  // Records whether a handler actually received load start; if not, a later registration still
  // gets it from setHandler.
  hasSentOnLoadStart_ = startHandler;
  // A uri that did not parse ends in error and load end right after the load start just sent.
  if (!source_->url) {
    cancelCurrentImageLoad();
    hasErrored_ = true;
    send(kError);
    send(kLoadEnd);
    return;
  }
  imageloading::ImageLoadOptions options;
  options.priority = downloadPriority(source_->priority);
  options.cachePolicy = cachePolicy(source_->cacheControl);
  options.retryFailed = true;
  options.handleCookies = true;
  if (source_->headers && !source_->headers->empty()) {
    auto headers = *source_->headers;
    options.requestModifier = [headers](const foundation::NSURLRequest& request) {
      foundation::NSMutableURLRequest copy(request);
      for (auto& [name, value] : headers) copy.setValueForHTTPHeaderField(value, name);
      return foundation::NSURLRequest(copy);
    };
    // Loads with the same headers may share a download.
    options.requestModifierIdentity = Value(headers).dump();
  }
  // A weak pointer keeps a pending load from holding a removed view alive.
  std::weak_ptr<FFFastImageView> weak = std::static_pointer_cast<FFFastImageView>(shared_from_this());
  const auto generation = loadGeneration_;
  setImageWithURL(
      *source_->url, defaultSource_, options,
      [weak](std::int64_t received, std::int64_t expected) {
        if (auto self = weak.lock()) self->send(kProgress, Value{{"loaded", received}, {"total", expected}});
      },
      [weak, generation](std::shared_ptr<uikit::UIImage> image, std::optional<foundation::NSError> error) {
        auto self = weak.lock();
        // The view is gone, or a newer reload has started: this result is dropped.
        if (!self || self->loadGeneration_ != generation) return;
        if (error || !image) {
          self->hasErrored_ = true;
          self->send(kError);
        } else {
          self->hasCompleted_ = true;
          self->sendLoadEvent(image);
        }
        self->send(kLoadEnd);
      });
}

void FFFastImageView::loadDataURI(const std::string& text) {
  // Any network load still running is cancelled, so it cannot replace the decoded image.
  cancelCurrentImageLoad();
  const bool startHandler = hasHandler(kLoadStart);
  send(kLoadStart);
  hasSentOnLoadStart_ = startHandler;
  // Decoding is limited to kFastImageMaxDataURIBytes; on a failed decode, image stays null and the
  // error path runs.
  auto uri = foundation::decodeDataURI(text, kFastImageMaxDataURIBytes);
  auto image = uri ? uikit::UIImage::imageWithData(uri->data, {1, imageloading::kImageCacheMaxPixels, true}) : nullptr;
  if (!image) {
    hasErrored_ = true;
    send(kError);
    send(kLoadEnd);
    return;
  }
  setImage(imageToShow(image));
  // Decoding is synchronous, so progress is reported once as 1 of 1.
  send(kProgress, Value{{"loaded", 1}, {"total", 1}});
  hasCompleted_ = true;
  sendLoadEvent(image);
  send(kLoadEnd);
}

FFFastImageViewManager::FFFastImageViewManager() {
  exportViewProperty<FFFastImageView>("source", [](FFFastImageView& view, const Value& value) {
    // A non-object value such as null clears the source; the next reload then cancels loading and
    // shows the default image, if any.
    view.setSource(value.is_object() ? std::optional(FFFastImageSource::fromValue(value)) : std::nullopt);
  });
  exportViewProperty<FFFastImageView>("defaultSource", [](FFFastImageView& view, const Value& value) {
    view.setDefaultSource(runtime::imageFromValue(value));
  });
  exportViewProperty<FFFastImageView>("resizeMode", [](FFFastImageView& view, const Value& value) {
    if (auto mode = runtime::contentModeFromResizeMode(value)) view.setResizeMode(*mode);
  });
  exportViewProperty<FFFastImageView>("animation", [](FFFastImageView& view, const Value& value) {
    if (value.is_string()) view.setAnimation(value.get<std::string>());
  });
  exportViewProperty<FFFastImageView>("tintColor", [](FFFastImageView& view, const Value& value) {
    view.setImageColor(runtime::colorFromValue(value));
  });
  // Each event name is a boolean prop: only true registers a handler, and any other value
  // unregisters it.
  for (const char* name : {kLoadStart, kProgress, kError, kLoad, kLoadEnd}) {
    std::string eventName = name;
    exportViewProperty<FFFastImageView>(eventName, [eventName](FFFastImageView& view, const Value& value) {
      view.setHandler(eventName, value.is_boolean() && value.get<bool>());
    });
  }

  // A non-array argument does nothing; entries whose uri does not parse are skipped.
  exportMethod("preload", [](const Value& args, const std::vector<runtime::Callback>&) {
    const Value& sources = runtime::argument(args, 0);
    if (!sources.is_array()) return;
    for (auto& value : sources) {
      auto source = FFFastImageSource::fromValue(value);
      if (!source.url) continue;
      // A source's headers go on its own prefetch only, never into the shared defaults.
      imageloading::ImagePrefetcher::shared().prefetchURLs({*source.url}, source.headers.value_or(
                                                                               std::map<std::string, std::string>{}));
    }
  });
  // The memory cache is cleared synchronously. The disk cache is cleared on a global queue, and
  // its promise resolves only after that finishes.
  exportPromiseMethod("clearMemoryCache", [](const Value&, const runtime::Promise& promise) {
    imageloading::ImageCache::shared().clearMemory();
    promise.resolve(nullptr);
  });
  exportPromiseMethod("clearDiskCache", [](const Value&, const runtime::Promise& promise) {
    dispatch::Queue::global()->async([promise] {
      imageloading::ImageCache::shared().clearDisk();
      promise.resolve(nullptr);
    });
  });
}

std::shared_ptr<void> FFFastImageViewManager::createView(runtime::ViewEventSink events) {
  // Views are created through make_shared because reload calls shared_from_this on them.
  return std::make_shared<FFFastImageView>(std::move(events));
}

std::shared_ptr<uikit::UIView> FFFastImageViewManager::uiView(const std::shared_ptr<void>& view) {
  return std::static_pointer_cast<FFFastImageView>(view);
}

// Runs after each prop batch, so all of the batch's setters have run before one reload.
void FFFastImageViewManager::batchDidComplete(const std::shared_ptr<void>& view) {
  std::static_pointer_cast<FFFastImageView>(view)->didSetProps();
}
