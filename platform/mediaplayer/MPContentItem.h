/*
 * A plain value holder for one node: the identifier is fixed at construction, while the title,
 * subtitle and the two flags are set afterwards through setters, with no locking or validation.
 */
#pragma once
// One item of the legacy car interface's content tree.
#include <string>

namespace mediaplayer {

class MPContentItem {
 public:
  explicit MPContentItem(std::string identifier) : identifier_(std::move(identifier)) {}
  const std::string& identifier() const { return identifier_; }
  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  const std::string& subtitle() const { return subtitle_; }
  void setSubtitle(std::string subtitle) { subtitle_ = std::move(subtitle); }
  bool isContainer() const { return container_; }
  void setContainer(bool container) { container_ = container; }
  bool isPlayable() const { return playable_; }
  void setPlayable(bool playable) { playable_ = playable; }

 private:
  std::string identifier_;
  std::string title_;
  std::string subtitle_;
  // A new item is neither a container nor playable until its setters say otherwise.
  bool container_ = false;
  bool playable_ = false;
};

}  // namespace mediaplayer
