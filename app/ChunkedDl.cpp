/*
 * Validates a script's download options and runs one Downloader per job id. download checks each
 * option in turn and rejects the promise with the first failure. It then resolves the output path
 * into one of the app's four folders, and registers and starts the job. The other three methods
 * look up a job by id and always resolve true, whether or not the job is found. downloaders_ owns
 * the jobs by id, while started_ only watches them weakly, so invalidate can cancel every job
 * still alive.
 */
#include "app/ChunkedDl.h"

#include <cmath>
#include <filesystem>
#include <limits>

#include "app/ChunkedDlHandler.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/NSURL.h"
#include "runtime/ModuleRegistry.h"

using runtime::argument;
using runtime::Promise;
using runtime::Value;

QUORVI_EXPORT_MODULE(ChunkedDl, "", false);

namespace fs = std::filesystem;

namespace {

// A whole number that fits in 64 bits (an integral double counts).
std::optional<std::int64_t> wholeNumber(const Value& value) {
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    // Unsigned values above the largest int64 are refused rather than wrapped.
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    double d = value.get<double>();
    // A double counts only when it is finite, integral and at most 2^53 in magnitude, where every
    // whole number is still exact: 3.0 gives 3, while 3.5, NaN and 1e16 give nullopt.
    if (!std::isfinite(d) || std::floor(d) != d || std::fabs(d) > 9.007199254740992e15) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

bool isInside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  // Compares component by component: /a/b/c lies inside /a/b, while /a/bc does not, since "bc"
  // differs from "b". The root itself fails the final check.
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return p != path.end();  // strictly below the root
}

void refuse(const Promise& promise, const std::string& message) { promise.reject("err", message); }

}  // namespace

ChunkedDl::ChunkedDl() {
  exportPromiseMethod("download", [this](const Value& args, const Promise& p) { download(argument(args, 0), p); });
  exportPromiseMethod("stopDownload", [this](const Value& args, const Promise& p) {
    auto id = wholeNumber(argument(args, 0));
    if (id) {
      auto it = downloaders_.find(*id);
      if (it != downloaders_.end()) {
        // The job is copied out before its map entry is erased, so it stays alive through stop().
        auto job = it->second;
        downloaders_.erase(it);
        job->stop();
        ChunkedDlHandler::removeUuidForJobId(*id);
      }
    }
    p.resolve(true);
  });
  exportPromiseMethod("suspendDownload", [this](const Value& args, const Promise& p) {
    if (auto found = job(argument(args, 0))) found->suspend();
    p.resolve(true);
  });
  exportPromiseMethod("resumeDownload", [this](const Value& args, const Promise& p) {
    if (auto found = job(argument(args, 0))) found->resume();
    p.resolve(true);
  });
}

std::shared_ptr<Downloader> ChunkedDl::job(const Value& jobId) const {
  auto id = wholeNumber(jobId);
  if (!id) return nullptr;
  auto it = downloaders_.find(*id);
  return it == downloaders_.end() ? nullptr : it->second;
}

std::optional<std::string> ChunkedDl::resolveOutputPath(const std::string& text) {
  // Text with an embedded NUL is refused, since C file calls would read the path only up to the
  // NUL.
  if (text.empty() || text.find('\0') != std::string::npos) return std::nullopt;
  fs::path path(text);
  if (!path.is_absolute()) return std::nullopt;
  fs::path name = path.filename();
  // A path that ends in a separator has an empty file name, so /tmp/ is refused, as are the names
  // . and ..
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::error_code ec;
  // The folder and any link, the file itself included, resolved before the check.
  fs::path resolved = fs::weakly_canonical(path, ec);
  if (ec) return std::nullopt;
  // The error-code form keeps a failed check from throwing. A file that does not exist yet is not
  // a directory, so a new output file passes.
  if (fs::is_directory(resolved, ec)) return std::nullopt;
  for (const std::string& root :
       {foundation::NSSearchPathForDirectoriesInDomains(foundation::NSSearchPathDirectory::NSDocumentDirectory,
                                                        foundation::NSSearchPathDomainMask::NSUserDomainMask, true),
        foundation::DeviceHome::applicationSupport(), foundation::DeviceHome::caches(),
        foundation::DeviceHome::temporary()}) {
    std::error_code rootError;
    // Each root is canonicalized too, so both sides of the comparison have their links resolved; a
    // root that fails to resolve is skipped.
    fs::path canonicalRoot = fs::weakly_canonical(root, rootError);
    if (!rootError && isInside(resolved, canonicalRoot)) return resolved.string();
  }
  return std::nullopt;
}

void ChunkedDl::download(const Value& options, const Promise& promise) {
  if (!options.is_object()) return refuse(promise, "download takes a dictionary of options");
  auto field = [&](const char* key) -> const Value& {
    static const Value null;
    // A missing key yields a static null Value, so the checks below treat absent and null options
    // alike.
    return options.contains(key) ? options[key] : null;
  };

  Downloader::Options job;
  auto jobId = wholeNumber(field("jobId"));
  if (!jobId) return refuse(promise, "The option \"jobId\" must be an integer");
  job.jobId = *jobId;

  const Value& url = field("url");
  std::optional<foundation::NSURL> parsed;
  if (url.is_string()) parsed = foundation::NSURL::URLWithString(url.get<std::string>());
  // Chunks are requested by appending "&range=start-end" to the URL, so the URL must already carry
  // a query, have no fragment, and still parse once such a suffix is added.
  if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https") || parsed->host().empty() ||
      parsed->query().empty() || !parsed->fragment().empty() ||
      !foundation::NSURL::URLWithString(url.get<std::string>() + "&range=0-1"))
    return refuse(promise, "The option \"url\" must be an http or https URL with a query");
  job.url = url.get<std::string>();

  const Value& toFile = field("toFile");
  if (!toFile.is_string() || toFile.get<std::string>().empty())
    return refuse(promise, "The option \"toFile\" must be a file path");

  auto length = wholeNumber(field("contentLength"));
  // Past 2^53 - 1 a script's number no longer holds every whole number.
  constexpr std::int64_t kMaxLength = 9'007'199'254'740'991;
  if (!length || *length < 1 || *length > kMaxLength)
    return refuse(promise, "The option \"contentLength\" must be a whole number from 1 to 9007199254740991");
  job.contentLength = *length;

  const Value& headers = field("headers");
  if (!headers.is_null()) {
    if (!headers.is_object()) return refuse(promise, "The option \"headers\" must map header names to strings");
    for (const auto& [name, value] : headers.items()) {
      if (!value.is_string()) return refuse(promise, "The option \"headers\" must map header names to strings");
      job.headers[name] = value.get<std::string>();
    }
  }

  auto chunkSize = wholeNumber(field("chunkSize"));
  // A missing, malformed or non-positive chunkSize falls back to the default instead of refusing
  // the job.
  job.chunkSize = chunkSize && *chunkSize >= 1 ? *chunkSize : Downloader::kDefaultChunkSize;

  auto filepath = resolveOutputPath(toFile.get<std::string>());
  if (!filepath)
    return refuse(promise,
                  "The option \"toFile\" must name a file in the app's Documents, Library/Application Support, "
                  "Library/Caches or tmp folder");
  job.filepath = *filepath;

  const std::int64_t id = job.jobId;
  auto downloader = std::make_shared<Downloader>(std::move(job), promise, weak_from_this());
  // A second download with the same jobId replaces the earlier entry in the map.
  downloaders_[id] = downloader;
  // Entries whose job is gone or settled are pruned first, so started_ grows only with jobs that
  // are still running.
  std::erase_if(started_, [](const std::weak_ptr<Downloader>& entry) {
    auto live = entry.lock();
    return !live || live->isSettled();
  });
  started_.push_back(downloader);
  downloader->start();
}

void ChunkedDl::invalidate() {
  // Only jobs still alive are cancelled; both tables are then emptied.
  for (auto& entry : started_)
    if (auto job = entry.lock()) job->cancel();
  started_.clear();
  downloaders_.clear();
}
