#include "platform/testing/LoopbackServer.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cctype>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace quorvi_testing {
namespace {

// Used for header lookup, so that a client's "range" matches "Range".
bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// Pseudo headers that httplib adds for the handler; no client sent them.
bool isPseudoHeader(const std::string& name) {
  // These are the connection addresses and ports that httplib adds; they are dropped from the
  // recorded headers.
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

struct ByteRange {
  size_t first = 0;
  size_t last = 0;
};

// One "bytes=a-b", "bytes=a-" or "bytes=-n" range over a body of `size` bytes.
// Nullopt in `range` with true: unsatisfiable. False: not a single byte range (ignored).
bool parseRange(const std::string& header, size_t size, std::optional<ByteRange>& range) {
  range.reset();
  const std::string prefix = "bytes=";
  // Only the "bytes=" unit is understood; anything else is ignored, and the full body is sent.
  if (header.rfind(prefix, 0) != 0) return false;
  std::string spec = header.substr(prefix.size());
  // Several ranges are not supported and are treated as no range at all.
  if (spec.find(',') != std::string::npos) return false;
  size_t dash = spec.find('-');
  if (dash == std::string::npos) return false;
  std::string from = spec.substr(0, dash), to = spec.substr(dash + 1);
  auto digits = [](const std::string& text) {
    // At most 18 digits, so stoull cannot overflow size_t.
    return !text.empty() && text.size() < 19 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
  };
  // Suffix form over a 10-byte body: "bytes=-3" gives 7-9, and "bytes=-20" is clamped to 0-9; "-0"
  // or an empty body is unsatisfiable.
  if (from.empty()) {
    if (!digits(to)) return false;
    size_t suffix = std::stoull(to);
    if (suffix == 0 || size == 0) return true;
    range = ByteRange{size - std::min(suffix, size), size - 1};
    return true;
  }
  if (!digits(from) || (!to.empty() && !digits(to))) return false;
  size_t first = std::stoull(from);
  // An open end runs to the last byte; "bytes=4-" over 10 bytes gives 4-9.
  size_t last = to.empty() ? size - 1 : std::stoull(to);
  // A reversed range such as "bytes=5-3" is ignored rather than answered with 416.
  if (!to.empty() && last < first) return false;
  // A start past the body ("bytes=12-" over 10 bytes) is unsatisfiable. This check comes before
  // last is used, so the size - 1 of an empty body is never read.
  if (first >= size) return true;
  // An end past the body is clamped: "bytes=4-100" over 10 bytes gives 4-9.
  range = ByteRange{first, std::min(last, size - 1)};
  return true;
}

// A self-signed certificate for 127.0.0.1, valid for a day.
std::pair<X509*, EVP_PKEY*> makeSelfSignedCertificate() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* certificate = X509_new();
  if (!key || !certificate) throw std::runtime_error("cannot make a test certificate");
  // Version field 2 means an X.509 v3 certificate, which is needed for the extension below.
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  // Valid from an hour ago until a day from now.
  X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                             0);
  // The issuer is the subject, so the certificate signs itself with its own key.
  X509_set_issuer_name(certificate, name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  if (X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1")) {
    X509_add_ext(certificate, san, -1);
    X509_EXTENSION_free(san);
  }
  X509_sign(certificate, key, EVP_sha256());
  return {certificate, key};
}

// The server's socket of the connection from `remotePort` to `localPort`, or -1.
int findConnection(int localPort, int remotePort) {
  // Searches this process's open descriptors on Linux for the IPv4 socket whose local and peer
  // ports match. Descriptors 0 to 2 and non-numeric names (atoi gives 0) are skipped, and
  // non-sockets fail getsockname.
  DIR* fds = ::opendir("/proc/self/fd");
  if (!fds) return -1;
  int found = -1;
  while (dirent* entry = ::readdir(fds)) {
    int fd = std::atoi(entry->d_name);
    if (fd <= 2) continue;
    sockaddr_in local{}, peer{};
    socklen_t localSize = sizeof local, peerSize = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 || local.sin_family != AF_INET)
      continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0) continue;
    if (ntohs(local.sin_port) == localPort && ntohs(peer.sin_port) == remotePort) {
      found = fd;
      break;
    }
  }
  ::closedir(fds);
  return found;
}

// True when the client has closed the connection (or reset it).
bool peerClosed(int fd) {
  if (fd < 0) return false;
  // A poll with a zero timeout never blocks; POLLRDHUP catches a half-close by the client.
  pollfd entry{fd, static_cast<short>(POLLIN | POLLRDHUP), 0};
  if (::poll(&entry, 1, 0) <= 0) return false;
  if (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) return true;
  char byte;
  // When the socket is readable, a peek that returns 0 means end of stream; peeking leaves any
  // request bytes in place.
  return (entry.revents & POLLIN) && ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

}  // namespace

// Adds to what the pump sends next and wakes it.
void LoopbackFeed::write(const std::string& bytes) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ += bytes;
  }
  changed_.notify_all();
}

// Lets a chunked answer end cleanly; a fixed-length answer instead stops short of its length.
void LoopbackFeed::finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
  }
  changed_.notify_all();
}

size_t LoopbackFeed::bytesSent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sent_;
}

bool LoopbackFeed::clientClosed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

// False when the bound passed before the pump saw the client close.
bool LoopbackFeed::waitForClientClose(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, bound, [&] { return closed_; });
}

bool LoopbackFeed::waitForBytesSent(size_t count, std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Also wakes when the client has closed, so the wait does not last the whole bound; the answer
  // is still whether count bytes were handed to the connection.
  changed_.wait_for(lock, bound, [&] { return closed_ || sent_ >= count; });
  return sent_ >= count;
}

// The first matching header wins, compared without regard to case.
std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  for (auto& [key, value] : headers)
    if (equalsIgnoringCase(key, name)) return value;
  return std::nullopt;
}

// The mutex guards stopped, routes, requests and openGates. stopping is signalled on shutdown and
// whenever a gate opens. listenReturned lets the constructor stop spinning if listening ended
// before the server reported that it was running.
struct LoopbackServer::Impl {
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  mutable std::mutex mutex;
  std::condition_variable stopping;
  bool stopped = false;
  std::map<std::string, Handler> routes;
  std::vector<RecordedRequest> requests;
  std::atomic<bool> listenReturned{false};
  std::set<std::string> openGates;

  // False when the server stopped during the wait.
  bool pause(std::chrono::milliseconds duration, const std::string& gate = {}) {
    std::unique_lock<std::mutex> lock(mutex);
    // Ends early only on shutdown or when the named gate is open; an empty gate name never ends
    // the wait early, and an opened gate stays open.
    stopping.wait_for(lock, duration, [&] { return stopped || (!gate.empty() && openGates.count(gate) > 0); });
    return !stopped;
  }

  void answer(const httplib::Request& request, httplib::Response& response);
  void answerFromFeed(const httplib::Request& request, const LoopbackResponse& answer, httplib::Response& response);
  bool isStopped() {
    std::lock_guard<std::mutex> lock(mutex);
    return stopped;
  }
  int port = 0;
};

void LoopbackServer::Impl::answerFromFeed(const httplib::Request& request, const LoopbackResponse& answer,
                                          httplib::Response& response) {
  response.status = answer.status;
  for (auto& [name, value] : answer.headers) response.set_header(name.c_str(), value);
  auto feed = answer.feed;
  // The client's port, from httplib's pseudo header, identifies the connection for close
  // detection.
  int remotePort = std::atoi(request.get_header_value("REMOTE_PORT").c_str());
  // -2 means not searched yet; after the search it is the descriptor, or -1 when none was found,
  // which peerClosed treats as still open.
  auto connection = std::make_shared<int>(-2);  // found on first use, in the provider's thread
  // One piece per call: whatever the test has written, or the end; false ends the answer.
  auto pump = [this, feed, remotePort, connection](httplib::DataSink& sink, bool chunked) -> bool {
    for (;;) {
      std::string piece;
      bool finished;
      {
        std::unique_lock<std::mutex> lock(feed->mutex_);
        feed->changed_.wait_for(lock, std::chrono::milliseconds(10),
                                [&] { return !feed->pending_.empty() || feed->finished_; });
        // Takes everything written so far in one go, leaving pending_ empty for the next write.
        piece.swap(feed->pending_);
        finished = feed->finished_;
      }
      if (isStopped()) return false;
      auto closeFeed = [&] {
        {
          std::lock_guard<std::mutex> lock(feed->mutex_);
          feed->closed_ = true;
        }
        feed->changed_.notify_all();
        return false;
      };
      if (!piece.empty()) {
        // A failed write means the client went away; the feed is marked closed, which wakes any
        // waiter.
        if (!sink.write(piece.data(), piece.size())) return closeFeed();
        {
          std::lock_guard<std::mutex> lock(feed->mutex_);
          // Counted only after the sink accepted the bytes, so waitForBytesSent reflects what was
          // actually handed to the connection.
          feed->sent_ += piece.size();
        }
        feed->changed_.notify_all();
        return true;
      }
      if (finished) {
        if (!chunked) return false;  // shorter than its length: the client sees the cut
        sink.done();
        return true;
      }
      // Looked up lazily, on the provider's thread, only once there is nothing to send.
      if (*connection == -2) *connection = findConnection(port, remotePort);
      if (peerClosed(*connection)) return closeFeed();
    }
  };
  if (answer.chunked) {
    response.set_chunked_content_provider(answer.contentType,
                                          [pump](size_t, httplib::DataSink& sink) { return pump(sink, true); });
  } else {
    // feedLength is the announced Content-Length, whatever the test later writes.
    response.set_content_provider(answer.feedLength, answer.contentType,
                                  [pump](size_t, size_t, httplib::DataSink& sink) { return pump(sink, false); });
  }
}

void LoopbackServer::Impl::answer(const httplib::Request& request, httplib::Response& response) {
  RecordedRequest recorded;
  recorded.method = request.method;
  recorded.path = request.path;
  recorded.target = request.target;
  size_t question = request.target.find('?');
  // The query is the text after the first '?' of the request target.
  if (question != std::string::npos) recorded.query = request.target.substr(question + 1);
  for (auto& [name, value] : request.headers)
    if (!isPseudoHeader(name)) recorded.headers.emplace_back(name, value);
  recorded.body = request.body;
  recorded.remotePort = request.remote_port;
  // httplib would cut every body by the request's Range; only routes that ask for it honour it here.
  const_cast<httplib::Request&>(request).ranges.clear();

  Handler handler;
  {
    // Recorded before the route lookup, so requests to unknown paths show up too.
    std::lock_guard<std::mutex> lock(mutex);
    requests.push_back(recorded);
    auto it = routes.find(request.path);
    if (it != routes.end()) handler = it->second;
  }
  if (!handler) {
    response.status = 404;
    response.set_content("Not Found", "text/plain");
    return;
  }
  // Called outside the lock, so a handler may itself call server methods that take the mutex.
  LoopbackResponse answer = handler(recorded);
  if (answer.feed) {
    answerFromFeed(request, answer, response);
    return;
  }
  // If the server shuts down during the delay, the answer is 503 instead of the configured reply.
  if (answer.delayBeforeHeaders.count() > 0 && !pause(answer.delayBeforeHeaders)) {
    response.status = 503;
    return;
  }
  response.status = answer.status;
  for (auto& [name, value] : answer.headers) response.set_header(name.c_str(), value);
  std::string body = std::move(answer.body);
  if (answer.honourRange) {
    response.set_header("Accept-Ranges", "bytes");
    std::optional<ByteRange> range;
    auto rangeHeader = recorded.header("Range");
    // Ranges apply only to 200 answers; an ignored Range header leaves the full body at 200.
    if (answer.status == 200 && rangeHeader && parseRange(*rangeHeader, body.size(), range)) {
      if (range) {
        // For a 10-byte body and "bytes=2-5": 206, "Content-Range: bytes 2-5/10", and 4 bytes of
        // body.
        response.status = 206;
        response.set_header("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                 std::to_string(range->last) + "/" + std::to_string(body.size()));
        body = body.substr(range->first, range->last - range->first + 1);
      } else {
        response.status = 416;
        response.set_header("Content-Range", "bytes */" + std::to_string(body.size()));
        body.clear();
      }
    }
  }
  // Any pacing, stall or declared length needs a content provider; otherwise the body is sent
  // whole.
  const bool slow = answer.pieceSize > 0 || answer.stallAfter.has_value() || answer.announcedLength.has_value();
  if (!slow && !answer.chunked) {
    response.set_content(body, answer.contentType.c_str());
    return;
  }
  auto shared = std::make_shared<std::string>(std::move(body));
  auto stalled = std::make_shared<bool>(false);
  // How much to send from `offset`, after any pause that is due there; nullopt when the server stopped.
  auto next = [this, shared, stalled, answer](size_t offset) -> std::optional<size_t> {
    if (answer.stallAfter && !*stalled && offset >= *answer.stallAfter) {
      *stalled = true;
      if (!pause(answer.stallFor, answer.gate)) return std::nullopt;
    } else if (answer.pieceSize > 0 && offset > 0) {
      if (!pause(answer.pieceInterval)) return std::nullopt;
    }
    size_t count = shared->size() - offset;
    if (answer.pieceSize > 0) count = std::min(count, answer.pieceSize);
    // Before the stall, a piece never crosses the stall point, so the pause happens exactly at
    // stallAfter.
    if (answer.stallAfter && !*stalled) count = std::min(count, *answer.stallAfter - offset);
    return count;
  };
  if (answer.chunked) {
    response.set_chunked_content_provider(answer.contentType, [shared, next](size_t offset, httplib::DataSink& sink) {
      // The chunked stream ends cleanly once the whole body has been sent.
      if (offset >= shared->size()) {
        sink.done();
        return true;
      }
      auto count = next(offset);
      if (!count) return false;
      return sink.write(shared->data() + offset, *count);
    });
  } else {
    response.set_content_provider(answer.announcedLength.value_or(shared->size()), answer.contentType,
                                  [shared, next](size_t offset, size_t length, httplib::DataSink& sink) {
                                    // Past the real body: the connection ends short of the announced length.
                                    if (offset >= shared->size()) return false;
                                    auto count = next(offset);
                                    if (!count) return false;
                                    // httplib's length caps the write, so a piece never goes past
                                    // what the provider was asked for.
                                    return sink.write(shared->data() + offset, std::min(*count, length));
                                  });
  }
}

LoopbackServer::LoopbackServer() : LoopbackServer(Options{}) {}

LoopbackServer::LoopbackServer(Options options) : impl_(std::make_unique<Impl>()) {
  if (options.tls) {
    auto [certificate, key] = makeSelfSignedCertificate();
    // TLS uses the generated certificate and key; the scheme decides what url() returns.
    impl_->server = std::make_unique<httplib::SSLServer>(certificate, key);
    X509_free(certificate);
    EVP_PKEY_free(key);
    scheme_ = "https";
  } else {
    impl_->server = std::make_unique<httplib::Server>();
    scheme_ = "http";
  }
  httplib::Server& server = *impl_->server;
  // Sixteen worker threads, so a stalled or slow answer does not hold up other requests.
  server.new_task_queue = [] { return new httplib::ThreadPool(16); };
  server.set_keep_alive_timeout(1);
  Impl* impl = impl_.get();
  // Captures the raw Impl, which owns the server and outlives it, since the destructor stops the
  // server and joins its thread before Impl goes away.
  auto route = [impl](const httplib::Request& request, httplib::Response& response) { impl->answer(request, response); };
  const char* any = ".*";
  // Every path matches here; the real routing by exact path happens in answer.
  server.Get(any, route);
  server.Post(any, route);
  server.Put(any, route);
  server.Patch(any, route);
  server.Delete(any, route);
  server.Options(any, route);
  // Binds an ephemeral port on loopback only; a failed bind throws.
  port_ = server.bind_to_any_port("127.0.0.1");
  impl_->port = port_;
  if (port_ <= 0) throw std::runtime_error("the loopback server cannot bind");
  // The accept loop runs on its own thread until stop().
  impl_->thread = std::thread([impl] {
    impl->server->listen_after_bind();
    impl->listenReturned.store(true);
  });
  // A stop() that comes before the accept loop runs would be lost, and the loop would never end.
  while (!server.is_running() && !impl_->listenReturned.load()) std::this_thread::yield();
}

LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stopped = true;
  }
  impl_->stopping.notify_all();
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string LoopbackServer::url(const std::string& pathAndQuery) const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
}

// A later handler replaces the one already registered for the same path.
void LoopbackServer::handle(const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->routes[path] = std::move(handler);
}

void LoopbackServer::respond(const std::string& path, LoopbackResponse response) {
  // Each request gets its own copy of the fixed response.
  handle(path, [response](const RecordedRequest&) { return response; });
}

void LoopbackServer::serve(const std::string& path, std::string body, std::string contentType) {
  LoopbackResponse response;
  response.body = std::move(body);
  response.contentType = std::move(contentType);
  // Static bodies answer Range requests with 206 or 416.
  response.honourRange = true;
  respond(path, std::move(response));
}

void LoopbackServer::serveFile(const std::string& path, const std::string& filePath, std::string contentType) {
  std::ifstream in(filePath, std::ios::binary);
  // A missing file throws at setup rather than serving an empty body.
  if (!in) throw std::runtime_error("no file to serve: " + filePath);
  std::stringstream buffer;
  buffer << in.rdbuf();
  serve(path, buffer.str(), std::move(contentType));
}

void LoopbackServer::respondWithStatus(const std::string& path, int status, std::string body) {
  LoopbackResponse response;
  response.status = status;
  response.body = std::move(body);
  response.contentType = "text/plain";
  respond(path, std::move(response));
}

void LoopbackServer::redirect(const std::string& path, const std::string& location, int status) {
  LoopbackResponse response;
  response.status = status;
  response.headers.emplace_back("Location", location);
  response.contentType = "text/plain";
  respond(path, std::move(response));
}

void LoopbackServer::stall(const std::string& path, std::chrono::milliseconds bound) {
  LoopbackResponse response;
  // Only the delay before headers is set; everything else stays at the response's defaults.
  response.delayBeforeHeaders = bound;
  respond(path, std::move(response));
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->requests;
}

std::vector<RecordedRequest> LoopbackServer::requestsFor(const std::string& path) const {
  std::vector<RecordedRequest> matching;
  std::lock_guard<std::mutex> lock(impl_->mutex);
  for (auto& request : impl_->requests)
    if (request.path == path) matching.push_back(request);
  return matching;
}

size_t LoopbackServer::requestCount() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->requests.size();
}

void LoopbackServer::clearRequests() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // Clears only the record; the registered routes stay.
  impl_->requests.clear();
}

void LoopbackServer::openGate(const std::string& gate) {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->openGates.insert(gate);
  }
  // Wakes every waiting pause, so stalls that wait on this gate end at once.
  impl_->stopping.notify_all();
}

// A pause from the test side that ends early, returning false, when the server is destroyed.
bool LoopbackServer::pause(std::chrono::milliseconds duration) { return impl_->pause(duration); }

}  // namespace quorvi_testing
