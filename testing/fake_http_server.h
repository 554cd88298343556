// A scripted HTTP server on 127.0.0.1 for tests that stand in for an outside
// service: it records every request and answers from a script per method and
// path (404 when nothing is scripted).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/mutex.h"
#include "platform/base/result.h"
#include "platform/base/thread_annotations.h"
#include "platform/http/headers.h"
#include "platform/http/server.h"

namespace testing_util {

struct RecordedRequest {
  std::string method;
  std::string path;                                               // decoded, without the query
  std::string query;                                              // raw, after "?"
  std::string target;                                             // the request target exactly as received
  std::vector<std::pair<std::string, std::string>> query_params;  // decoded
  platform::http::Headers headers;
  std::string body;

  std::string Header(std::string_view name) const { return platform::http::HeaderValue(headers, name); }
  // First value of a query parameter, "" when absent.
  std::string QueryParam(std::string_view name) const;
};

struct FakeReply {
  int status = 200;
  platform::http::Headers headers;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};  // waited after recording, before answering
};

// Thread-safe: scripts may change while requests are being served.
class FakeHttpServer {
 public:
  using Responder = std::function<FakeReply(const RecordedRequest&)>;

  FakeHttpServer();
  ~FakeHttpServer();

  // Listens on 127.0.0.1, ephemeral port.
  platform::Status Start();
  // Listens on `host`:`port` (0: ephemeral). kIo when the address is taken;
  // the server may then be started again on another one.
  platform::Status Start(const std::string& host, int port);
  void Stop();
  int port() const;
  // "http://<host>:<port>"
  std::string BaseUrl() const;

  // Every request to method + path (exact, decoded, query ignored) gets
  // `reply`, after any queued AnswerOnce replies are used up.
  void Answer(const std::string& method, const std::string& path, FakeReply reply);
  // Queues a reply for the next single request to method + path.
  void AnswerOnce(const std::string& method, const std::string& path, FakeReply reply);
  // A reply computed from the request, in place of Answer's.
  void AnswerWith(const std::string& method, const std::string& path, Responder responder);
  // A reply for every request to method + a path that starts with `prefix`
  // (routes with an id in the path), used when no exact script matches; the
  // longest matching prefix wins.
  void AnswerPrefix(const std::string& method, const std::string& prefix, Responder responder);

  // Requests in arrival order (all, or those to method + path).
  std::vector<RecordedRequest> Requests() const;
  std::vector<RecordedRequest> RequestsTo(const std::string& method, const std::string& path) const;
  // True once at least n requests arrived; false after `timeout`.
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout) const;
  // True once at least n requests to method + path arrived.
  bool WaitForRequestsTo(const std::string& method, const std::string& path, size_t n,
                         std::chrono::milliseconds timeout) const;
  // The reply to requests nothing is scripted for (a 404 naming the
  // request unless set).
  void SetUnscriptedReply(FakeReply reply);
  // Forgets recorded requests and scripts.
  void Reset();

 private:
  struct Script {
    std::deque<FakeReply> once;
    Responder always;
  };
  FakeReply replyFor(const RecordedRequest& r);

  platform::http::Server server_;
  std::string host_ = "127.0.0.1";
  mutable platform::Mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<RecordedRequest> requests_ GUARDED_BY(mu_);
  std::map<std::pair<std::string, std::string>, Script> scripts_ GUARDED_BY(mu_);
  std::map<std::pair<std::string, std::string>, Responder> prefixes_ GUARDED_BY(mu_);
  std::optional<FakeReply> unscripted_ GUARDED_BY(mu_);
};

}  // namespace testing_util
