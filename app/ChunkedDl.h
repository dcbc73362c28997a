#pragma once
// "ChunkedDl": downloads one large remote file into a local file as a series of
// range-limited chunks ("&range=start-end" on the URL's query), each on its own
// background URL session. Jobs live in memory only.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/Downloader.h"
#include "runtime/NativeModule.h"

class ChunkedDl : public runtime::NativeModule {
 public:
  ChunkedDl();
  // A reload: every job this instance started ends; none appends again.
  void invalidate() override;

  // The output file for "toFile", resolved, when it lies in the app's Documents,
  // Library/Application Support, Library/Caches or tmp and is not a folder.
  static std::optional<std::string> resolveOutputPath(const std::string& path);

 private:
  void download(const runtime::Value& options, const runtime::Promise& promise);
  std::shared_ptr<Downloader> job(const runtime::Value& jobId) const;

  // Only touched on the module queue. Finished jobs stay until stopDownload names them.
  std::map<std::int64_t, std::shared_ptr<Downloader>> downloaders_;
  std::vector<std::weak_ptr<Downloader>> started_;
};
