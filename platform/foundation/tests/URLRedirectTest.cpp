// Redirects as the session follows them itself: which fields go to which origin,
// how the method changes, the bound, and what a delegate may make of a redirect.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/NSURLError.h"
#include "platform/foundation/NSURLSession.h"
#include "platform/foundation/URLTransfer.h"
#include "platform/testing/LoopbackServer.h"
#include "platform/testing/TestEnvironment.h"

using namespace foundation;
using quorvi_testing::LoopbackResponse;
using quorvi_testing::LoopbackServer;
using quorvi_testing::RecordedRequest;

namespace {

// Copies the bytes of an NSData into a string so bodies can be compared with text.
std::string text(const NSData& data) { return std::string(data.begin(), data.end()); }

// Collects the completion handler's arguments. done is set last, so waiting on it sees every other
// field filled.
struct Result {
  bool done = false;
  std::optional<NSData> data;
  NSURLResponsePtr response;
  std::optional<NSError> error;
  // 0 when asHTTPURLResponse gives no HTTP response.
  long status() const {
    auto http = asHTTPURLResponse(response);
    return http ? http->statusCode() : 0;
  }
};

// A redirect answer that carries a body. An empty location is allowed and gives the "/nowhere"
// case.
LoopbackResponse redirectWithBody(const std::string& location, int status, std::string body) {
  LoopbackResponse response;
  response.status = status;
  response.body = std::move(body);
  response.headers = {{"Location", location}};
  return response;
}

// Answers redirects as the test says and records what it was offered.
class RedirectDelegate : public NSURLSessionDelegate {
 public:
  // Left empty, the proposed request is followed unchanged; returning nullopt refuses the
  // redirect.
  std::function<std::optional<NSURLRequest>(const NSURLRequest&)> decide;
  // One entry per redirect offered to the delegate, in order; the tests expect exactly one.
  std::vector<long> redirectStatuses;
  std::vector<NSURLRequest> offered;
  NSData received;
  NSURLResponsePtr response;
  std::optional<NSError> error;
  bool completed = false;

  void URLSessionTaskWillPerformHTTPRedirectionNewRequestCompletionHandler(
      const Session&, const std::shared_ptr<NSURLSessionTask>&, const NSURLResponsePtr& redirect,
      const NSURLRequest& request, std::function<void(std::optional<NSURLRequest>)> completionHandler) override {
    // Records the redirect's status (0 if it is not HTTP) and the proposed request before
    // answering through the handler.
    auto http = asHTTPURLResponse(redirect);
    redirectStatuses.push_back(http ? http->statusCode() : 0);
    offered.push_back(request);
    completionHandler(decide ? decide(request) : std::optional<NSURLRequest>(request));
  }
  void URLSessionDataTaskDidReceiveResponseCompletionHandler(
      const Session&, const std::shared_ptr<NSURLSessionDataTask>&, const NSURLResponsePtr& r,
      std::function<void(NSURLSessionResponseDisposition)> completionHandler) override {
    response = r;
    // Always allows the response so that its body reaches the data callback.
    completionHandler(NSURLSessionResponseDisposition::NSURLSessionResponseAllow);
  }
  void URLSessionDataTaskDidReceiveData(const Session&, const std::shared_ptr<NSURLSessionDataTask>&,
                                        const NSData& data) override {
    // The body may arrive in several pieces; each is appended.
    received.insert(received.end(), data.begin(), data.end());
  }
  void URLSessionTaskDidCompleteWithError(const Session&, const std::shared_ptr<NSURLSessionTask>&,
                                          const std::optional<NSError>& e) override {
    // completed is set after error, so the wait loop sees both together.
    error = e;
    completed = true;
  }
};

class URLRedirectTest : public quorvi_testing::TestEnvironment {
 protected:
  // Starts a data task on the given session (the shared one by default) and runs the loop until
  // the completion handler has fired. If the wait gives up, a failed expectation is recorded and a
  // partly empty Result comes back.
  Result load(const NSURLRequest& request, std::shared_ptr<NSURLSession> session = NSURLSession::sharedSession()) {
    Result result;
    session
        ->dataTaskWithRequest(request,
                              [&result](const std::optional<NSData>& data, const NSURLResponsePtr& response,
                                        const std::optional<NSError>& error) {
                                result.data = data;
                                result.response = response;
                                result.error = error;
                                result.done = true;
                              })
        ->resume();
    EXPECT_TRUE(runUntil([&] { return result.done; }));
    return result;
  }

  // One custom header and two credential headers, used to see which of them cross a redirect. The
  // value comes first and the field name second.
  NSMutableURLRequest requestWithSecrets(const std::string& url) {
    NSMutableURLRequest request(*NSURL::URLWithString(url));
    request.setValueForHTTPHeaderField("source-secret", "X-Source-Token");
    request.setValueForHTTPHeaderField("Bearer abc", "Authorization");
    request.setValueForHTTPHeaderField("session=42", "Cookie");
    return request;
  }

  // Two ports on one address are two origins.
  LoopbackServer origin;
  // The second origin, on another port.
  LoopbackServer other;
};

TEST_F(URLRedirectTest, RequestFieldsStayWithinTheirOrigin) {
  origin.serve("/land", "origin landed");
  other.serve("/land", "other landed");
  // The relative location resolves against the origin that sent it.
  origin.redirect("/same", "/land", 302);
  origin.redirect("/away", other.url("/land"), 302);
  // A 307 to the other origin, whose 301 then points back to the first.
  origin.redirect("/away-and-back", other.url("/back"), 307);
  other.redirect("/back", origin.url("/land"), 301);

  auto configuration = NSURLSessionConfiguration::defaultSessionConfiguration();
  // Session-wide headers: X-App is expected on every hop, but the session's Authorization must
  // also vanish once the redirect leaves the origin.
  configuration.HTTPAdditionalHeaders = {{"X-App", "quorvi"}, {"Authorization", "Basic session"}};
  auto session = NSURLSession::sessionWithConfiguration(configuration);

  struct Case {
    std::string start;
    LoopbackServer* lands;
    // Whether the landing request still carries the request's own headers.
    bool keepsFields;
  } cases[] = {
      {"/same", &origin, true},
      {"/away", &other, false},
      {"/away-and-back", &origin, false},  // once it left, it does not win them back
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    // Recorded requests are cleared for each case, so at(0) below is this case's request.
    origin.clearRequests();
    other.clearRequests();
    Result result = load(requestWithSecrets(origin.url(c.start)), session);
    ASSERT_FALSE(result.error) << result.error->localizedDescription();
    EXPECT_EQ(text(*result.data), c.lands == &origin ? "origin landed" : "other landed");
    // The final response names the landing URL, not the starting one.
    EXPECT_EQ(asHTTPURLResponse(result.response)->URL().absoluteString(), c.lands->url("/land"));

    // The first hop always carries every header the request was given.
    RecordedRequest first = origin.requestsFor(c.start).at(0);
    EXPECT_EQ(first.header("X-Source-Token"), "source-secret");
    EXPECT_EQ(first.header("Cookie"), "session=42");

    RecordedRequest landed = c.lands->requestsFor("/land").at(0);
    EXPECT_EQ(landed.header("X-App"), "quorvi") << "the session's own fields go everywhere";
    if (c.keepsFields) {
      EXPECT_EQ(landed.header("X-Source-Token"), "source-secret");
      EXPECT_EQ(landed.header("Authorization"), "Bearer abc");
      EXPECT_EQ(landed.header("Cookie"), "session=42");
    } else {
      EXPECT_FALSE(landed.header("X-Source-Token"));
      EXPECT_FALSE(landed.header("Authorization")) << "neither the request's nor the session's";
      EXPECT_FALSE(landed.header("Cookie"));
    }
  }
}

TEST_F(URLRedirectTest, SeeOtherAndPostRedirectsBecomeGetWithoutBody) {
  origin.serve("/land", "landed");
  // Registers "/r301" to "/r308", each redirecting to "/land" on the same origin.
  for (int status : {301, 302, 303, 307, 308}) origin.redirect("/r" + std::to_string(status), "/land", status);

  struct Case {
    std::string method;
    int status;
    std::string expectMethod;
    bool keepsBody;
  } cases[] = {
      {"POST", 303, "GET", false}, {"PUT", 303, "GET", false},  {"POST", 301, "GET", false},
      {"POST", 302, "GET", false}, {"PUT", 302, "PUT", true},   {"POST", 307, "POST", true},
      {"POST", 308, "POST", true}, {"GET", 303, "GET", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + std::to_string(c.status));
    origin.clearRequests();
    NSMutableURLRequest request(*NSURL::URLWithString(origin.url("/r" + std::to_string(c.status))));
    request.setHTTPMethod(c.method);
    // A GET is sent with neither a body nor Content-Type.
    if (c.method != "GET") {
      request.setHTTPBody(std::string("payload=1"));
      request.setValueForHTTPHeaderField("application/x-www-form-urlencoded", "Content-Type");
    }
    // Checks that a same-origin redirect keeps the request's fields even when the method changes.
    request.setValueForHTTPHeaderField("kept", "X-Same-Origin");
    Result result = load(request);
    ASSERT_FALSE(result.error) << result.error->localizedDescription();
    EXPECT_EQ(result.status(), 200);

    RecordedRequest landed = origin.requestsFor("/land").at(0);
    EXPECT_EQ(landed.method, c.expectMethod);
    EXPECT_EQ(landed.body, c.keepsBody ? "payload=1" : "");
    EXPECT_EQ(landed.header("Content-Type").has_value(), c.keepsBody);
    EXPECT_EQ(landed.header("X-Same-Origin"), "kept");
  }
}

TEST_F(URLRedirectTest, RedirectLoopsEndWithAnErrorAfterTheBound) {
  // Two origins that redirect to each other forever.
  origin.redirect("/ping", other.url("/pong"), 302);
  other.redirect("/pong", origin.url("/ping"), 302);

  Result result = load(NSURLRequest(*NSURL::URLWithString(origin.url("/ping"))));
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->domain, NSURLErrorDomain);
  EXPECT_EQ(result.error->code, NSURLErrorHTTPTooManyRedirects);
  // A redirect failure delivers no data at all.
  EXPECT_FALSE(result.data);
  // The first request plus each followed redirect reaches a server. If the bound were 3, four
  // requests would be counted before the error.
  EXPECT_EQ(origin.requestCount() + other.requestCount(), size_t(kURLTransferMaximumRedirects + 1));
}

TEST_F(URLRedirectTest, RedirectBodiesAreDroppedEvenWhenLong) {
  origin.serve("/land", "landed");
  origin.respond("/short", redirectWithBody("/land", 302, "moved"));
  // Four times the redirect-body limit; the redirect must still be followed, not failed.
  origin.respond("/long", redirectWithBody("/land", 302, std::string(4 * kURLTransferMaximumRedirectBody, 'x')));
  // A 302 with an empty location.
  origin.respond("/nowhere", redirectWithBody("", 302, "no location"));
  struct Case {
    std::string path;
    long status;
    std::string body;
  } cases[] = {
      {"/short", 200, "landed"},
      {"/long", 200, "landed"},
      {"/nowhere", 302, "no location"},  // nothing to follow: the answer is the response
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Result result = load(NSURLRequest(*NSURL::URLWithString(origin.url(c.path))));
    ASSERT_FALSE(result.error) << result.error->localizedDescription();
    EXPECT_EQ(result.status(), c.status);
    EXPECT_EQ(text(*result.data), c.body);
  }
}

TEST_F(URLRedirectTest, DelegateSeesTheProposedRequestAndMayChangeOrRefuseIt) {
  origin.respond("/away", redirectWithBody(other.url("/land"), 303, "see other"));
  other.serve("/land", "landed");

  struct Case {
    std::string name;
    std::function<std::optional<NSURLRequest>(const NSURLRequest&)> decide;
    long status;
    std::string body;
    std::optional<std::string> otherSees;  // X-Other at the other origin; none: no request there
  } cases[] = {
      {"as proposed", nullptr, 200, "landed", ""},
      {"changed",
       [](const NSURLRequest& proposed) {
         NSMutableURLRequest changed(proposed);
         changed.setValueForHTTPHeaderField("for-other", "X-Other");
         return std::optional<NSURLRequest>(changed);
       },
       200, "landed", "for-other"},
      {"refused", [](const NSURLRequest&) { return std::optional<NSURLRequest>(); }, 303, "see other", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    other.clearRequests();
    // A new delegate and session for each case, so offered requests and received bytes do not
    // carry over.
    auto delegate = std::make_shared<RedirectDelegate>();
    delegate->decide = c.decide;
    auto session = NSURLSession::sessionWithConfiguration(NSURLSessionConfiguration::defaultSessionConfiguration(),
                                                          delegate, nullptr);
    NSMutableURLRequest request = requestWithSecrets(origin.url("/away"));
    request.setHTTPMethod("POST");
    request.setHTTPBody(std::string("form"));
    // With no completion handler, the results arrive only through the delegate's callbacks.
    session->dataTaskWithRequest(request)->resume();
    ASSERT_TRUE(runUntil([&] { return delegate->completed; }));
    ASSERT_FALSE(delegate->error) << delegate->error->localizedDescription();

    // The delegate is offered a request to which the 303 rule and the cross-origin stripping are
    // already applied: GET, no body, no headers.
    ASSERT_EQ(delegate->offered.size(), 1u);
    EXPECT_EQ(delegate->redirectStatuses, std::vector<long>{303});
    const NSURLRequest& offered = delegate->offered[0];
    EXPECT_EQ(offered.URL()->absoluteString(), other.url("/land"));
    EXPECT_EQ(offered.HTTPMethod(), "GET");
    EXPECT_TRUE(offered.HTTPBody().empty());
    EXPECT_TRUE(offered.allHTTPHeaderFields().empty()) << "another origin gets none of the request's fields";

    EXPECT_EQ(asHTTPURLResponse(delegate->response)->statusCode(), c.status);
    EXPECT_EQ(text(delegate->received), c.body);
    auto seen = other.requestsFor("/land");
    if (!c.otherSees) {
      EXPECT_TRUE(seen.empty());
    } else {
      ASSERT_EQ(seen.size(), 1u);
      // A header the delegate adds does reach the other origin, but Authorization does not come
      // back with it.
      EXPECT_EQ(seen[0].header("X-Other").value_or(""), *c.otherSees);
      EXPECT_FALSE(seen[0].header("Authorization"));
    }
    // Ends each case's session so it does not outlive its delegate's case.
    session->invalidateAndCancel();
  }
}

}  // namespace
