#pragma once
// The legacy car interface's content source: the manager asks its data source
// for the tree of items and tells its delegate about playback requests.
#include <memory>
#include <mutex>

#include "platform/mediaplayer/MPContentItem.h"
#include "platform/mediaplayer/NSIndexPath.h"

namespace mediaplayer {

class MPPlayableContentDataSource {
 public:
  virtual ~MPPlayableContentDataSource() = default;
  virtual long numberOfChildItemsAtIndexPath(const NSIndexPath& indexPath) = 0;
  virtual std::shared_ptr<MPContentItem> contentItemAtIndexPath(const NSIndexPath& indexPath) = 0;
};

// Every request is optional.
class MPPlayableContentDelegate {
 public:
  virtual ~MPPlayableContentDelegate() = default;
};

class MPPlayableContentManager {
 public:
  static MPPlayableContentManager& sharedContentManager();

  // Both held weakly, as the system does.
  std::shared_ptr<MPPlayableContentDataSource> dataSource() const;
  void setDataSource(const std::shared_ptr<MPPlayableContentDataSource>& dataSource);
  std::shared_ptr<MPPlayableContentDelegate> delegate() const;
  void setDelegate(const std::shared_ptr<MPPlayableContentDelegate>& delegate);
  // Asks the data source for its tree again.
  void reloadData();
  int reloadCount() const;

  static void resetForNewProcess();

 private:
  mutable std::mutex mutex_;
  std::weak_ptr<MPPlayableContentDataSource> dataSource_;
  std::weak_ptr<MPPlayableContentDelegate> delegate_;
  int reloads_ = 0;
};

}  // namespace mediaplayer
