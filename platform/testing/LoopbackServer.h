#pragma once
// A real HTTP (or HTTPS) server on 127.0.0.1 with an ephemeral port, run on its own
// threads, for tests of code that loads URLs. Routes are matched by path alone (the
// query is ignored); every request is recorded. Slow and stalled answers are
// bounded in time and end at once when the server stops.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvi_testing {

struct RecordedRequest {
  std::string method;
  std::string path;   // decoded, without the query
  std::string query;  // the raw text after "?", or empty
  std::string target;  // as sent: path and query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The client's end of the connection: requests with the same port came on one connection.
  int remotePort = 0;

  // The first value of a header (names compare without regard to case).
  std::optional<std::string> header(const std::string& name) const;
};

// A body that the test writes piece by piece while the server sends it. Thread-safe;
// its waits are bounded and end when the client goes away or the server stops.
class LoopbackFeed {
 public:
  void write(const std::string& bytes);
  // The body is complete: the answer ends once everything written is sent.
  void finish();
  // Bytes handed to the connection so far.
  size_t bytesSent() const;
  // True once the client closed its connection before the body ended.
  bool clientClosed() const;
  // Waits in real time until the client has closed (true) or `bound` passed (false).
  bool waitForClientClose(std::chrono::milliseconds bound = std::chrono::seconds(10));
  // Waits in real time until `count` bytes are sent (true), the client closed or `bound` passed.
  bool waitForBytesSent(size_t count, std::chrono::milliseconds bound = std::chrono::seconds(10));

 private:
  friend class LoopbackServer;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string pending_;
  size_t sent_ = 0;
  bool finished_ = false;
  bool closed_ = false;
};

// What the server answers on a route.
struct LoopbackResponse {
  LoopbackResponse() = default;
  // The common answer in one expression; every other field keeps its default.
  LoopbackResponse(int status, std::string body = {}, std::string contentType = "application/octet-stream",
                   std::vector<std::pair<std::string, std::string>> headers = {})
      : status(status), body(std::move(body)), contentType(std::move(contentType)), headers(std::move(headers)) {}

  int status = 200;
  std::string body;
  std::string contentType = "application/octet-stream";
  std::vector<std::pair<std::string, std::string>> headers;
  // Answer a single "Range: bytes=..." with 206 and Content-Range (416 when unsatisfiable).
  bool honourRange = false;
  // Send the body without Content-Length, in chunked encoding.
  bool chunked = false;
  // Wait this long before answering at all (bounded by the server's life).
  std::chrono::milliseconds delayBeforeHeaders{0};
  // Send the body in pieces of this size with a pause between them (0: all at once).
  size_t pieceSize = 0;
  std::chrono::milliseconds pieceInterval{0};
  // After this many body bytes, stall for `stallFor` (then send the rest).
  std::optional<size_t> stallAfter;
  std::chrono::milliseconds stallFor{0};
  // With a gate name, the stall also ends as soon as the test opens that gate.
  std::string gate;
  // The body comes from this feed instead of `body`: chunked when `chunked` is set,
  // otherwise with `feedLength` as its Content-Length.
  std::shared_ptr<LoopbackFeed> feed;
  size_t feedLength = 0;
  // Announce this Content-Length, send the body, and end the connection there
  // (a body cut short on the way when the length is larger).
  std::optional<size_t> announcedLength;
};

class LoopbackServer {
 public:
  struct Options {
    // Serve HTTPS with a fresh self-signed certificate (which clients must refuse).
    bool tls = false;
  };
  using Handler = std::function<LoopbackResponse(const RecordedRequest&)>;

  LoopbackServer();
  explicit LoopbackServer(Options options);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by the path (which may carry a query).
  std::string url(const std::string& pathAndQuery) const;

  // Any method on this path gets the answer the handler makes.
  void handle(const std::string& path, Handler handler);
  void respond(const std::string& path, LoopbackResponse response);
  // A static body: 200, Range honoured.
  void serve(const std::string& path, std::string body, std::string contentType = "application/octet-stream");
  void serveFile(const std::string& path, const std::string& filePath,
                 std::string contentType = "application/octet-stream");
  void respondWithStatus(const std::string& path, int status, std::string body = {});
  void redirect(const std::string& path, const std::string& location, int status = 302);
  // Accepts the request and answers nothing for `bound`, then an empty 200.
  void stall(const std::string& path, std::chrono::milliseconds bound = std::chrono::seconds(10));

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requestsFor(const std::string& path) const;
  size_t requestCount() const;
  void clearRequests();

  // Ends the stalls that wait for this gate, now and later.
  void openGate(const std::string& gate);

  // Waits in real time, ending early when the server stops; false when stopped.
  bool pause(std::chrono::milliseconds duration);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  std::string scheme_;
};

}  // namespace quorvi_testing
