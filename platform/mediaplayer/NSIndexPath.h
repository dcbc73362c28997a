#pragma once
// A path of indexes into a tree, as the playable-content data source receives it.
#include <climits>
#include <initializer_list>
#include <vector>

namespace mediaplayer {

// The platform's "no such index".
inline constexpr long NSNotFound = LONG_MAX;

class NSIndexPath {
 public:
  NSIndexPath() = default;
  NSIndexPath(std::initializer_list<long> indexes) : indexes_(indexes) {}
  explicit NSIndexPath(std::vector<long> indexes) : indexes_(std::move(indexes)) {}

  size_t length() const { return indexes_.size(); }
  // NSNotFound for a position past the end.
  long indexAtPosition(size_t position) const {
    return position < indexes_.size() ? indexes_[position] : NSNotFound;
  }
  NSIndexPath indexPathByAddingIndex(long index) const {
    auto longer = indexes_;
    longer.push_back(index);
    return NSIndexPath(std::move(longer));
  }
  bool operator==(const NSIndexPath&) const = default;

 private:
  std::vector<long> indexes_;
};

}  // namespace mediaplayer
