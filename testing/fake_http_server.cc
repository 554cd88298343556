// The scripted HTTP server: every request lands in the not-found handler of
// a server without routes, which records it and plays the script.
#include "testing/fake_http_server.h"

#include <thread>

#include "platform/http/url.h"

namespace testing_util {
namespace {

platform::http::ServerOptions fakeOptions() {
  platform::http::ServerOptions o;
  o.trailing_slash = platform::http::TrailingSlash::kStrict;
  o.threads = 16;  // delayed replies hold a thread each
  return o;
}

}  // namespace

std::string RecordedRequest::QueryParam(std::string_view name) const {
  // The first of several equal names wins. A missing parameter and an empty one both give "".
  for (const auto& [k, v] : query_params)
    if (k == name) return v;
  return "";
}

FakeHttpServer::FakeHttpServer() : server_(fakeOptions()) {
  // Runs on the server's threads, so mu_ guards what it shares with the test. The request is
  // recorded before its reply is chosen, so a test can wait for a request whose delayed reply is
  // still pending.
  server_.SetNotFoundHandler([this](platform::http::Request& req, platform::http::Response& res) {
    RecordedRequest r;
    r.method = req.Method();
    r.path = req.Path();
    r.query = req.QueryString();
    r.target = req.Target();
    r.query_params = platform::http::ParseUrlEncoded(r.query);
    r.headers = req.AllHeaders();
    r.body = req.Body();
    FakeReply reply;
    {
      platform::MutexLock lk(mu_);
      requests_.push_back(r);
      cv_.notify_all();
    }
    // Called after the block above has released mu_, since replyFor() locks it itself.
    reply = replyFor(r);
    // Sleeps without the lock, so other requests are still recorded and answered meanwhile.
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    res.SetStatus(reply.status);
    for (auto& [name, value] : reply.headers) res.AddHeader(name, value);
    res.SetBody(reply.body, reply.content_type);
  });
}

// Stops the server while the members its handler reaches through `this` still exist.
FakeHttpServer::~FakeHttpServer() { Stop(); }

platform::Status FakeHttpServer::Start() { return Start("127.0.0.1", 0); }

platform::Status FakeHttpServer::Start(const std::string& host, int port) {
  auto bound = server_.Start(host, port);
  if (!bound.ok()) return bound.status();
  // Kept only after a successful start, for BaseUrl(). The port is asked from server_ instead, as
  // port 0 leaves the choice to the system.
  host_ = host;
  return platform::Status::Ok();
}

void FakeHttpServer::Stop() { server_.Stop(); }
int FakeHttpServer::port() const { return server_.port(); }
std::string FakeHttpServer::BaseUrl() const { return "http://" + host_ + ":" + std::to_string(server_.port()); }

void FakeHttpServer::Answer(const std::string& method, const std::string& path, FakeReply reply) {
  // The responder returns a copy of the captured reply, so the same answer serves any number of
  // requests.
  AnswerWith(method, path, [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void FakeHttpServer::AnswerOnce(const std::string& method, const std::string& path, FakeReply reply) {
  platform::MutexLock lk(mu_);
  // Queued replies go out in the order they were added, one per request, ahead of a lasting answer
  // for the same method and path.
  scripts_[{method, path}].once.push_back(std::move(reply));
}

void FakeHttpServer::AnswerWith(const std::string& method, const std::string& path, Responder responder) {
  platform::MutexLock lk(mu_);
  // Replaces an earlier lasting answer but leaves queued one-time replies in place.
  scripts_[{method, path}].always = std::move(responder);
}

void FakeHttpServer::AnswerPrefix(const std::string& method, const std::string& prefix, Responder responder) {
  platform::MutexLock lk(mu_);
  prefixes_[{method, prefix}] = std::move(responder);
}

// Looks in this order: a queued one-time reply, the lasting responder of the exact path, the
// longest matching prefix, the unscripted reply, and last a 404 that names the request.
FakeReply FakeHttpServer::replyFor(const RecordedRequest& r) {
  Responder responder;
  {
    platform::MutexLock lk(mu_);
    auto it = scripts_.find({r.method, r.path});
    if (it != scripts_.end()) {
      if (!it->second.once.empty()) {
        FakeReply reply = std::move(it->second.once.front());
        it->second.once.pop_front();
        return reply;
      }
      responder = it->second.always;
    }
    // Also reached when the path has an entry whose queue is used up and which has no lasting
    // responder; such a request falls through to the prefixes.
    if (!responder) {
      size_t longest = 0;
      for (const auto& [key, fn] : prefixes_) {
        // For /api/v1/x, the prefix /api/v1 beats /api whatever the map order. The >= lets an
        // empty prefix match while longest is still 0.
        if (key.first == r.method && r.path.rfind(key.second, 0) == 0 && key.second.size() >= longest) {
          longest = key.second.size();
          // A copy, so it can be called after the lock is gone even if the script is replaced or
          // reset meanwhile.
          responder = fn;
        }
      }
    }
  }
  if (responder) return responder(r);  // outside the lock: it may call back in
  {
    platform::MutexLock lk(mu_);
    if (unscripted_) return *unscripted_;
  }
  FakeReply none;
  none.status = 404;
  none.body = R"({"message":"nothing scripted for )" + r.method + " " + r.path + R"("})";
  return none;
}

std::vector<RecordedRequest> FakeHttpServer::Requests() const {
  platform::MutexLock lk(mu_);
  return requests_;
}

std::vector<RecordedRequest> FakeHttpServer::RequestsTo(const std::string& method, const std::string& path) const {
  platform::MutexLock lk(mu_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_)
    if (r.method == method && r.path == path) out.push_back(r);
  return out;
}

bool FakeHttpServer::WaitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  platform::MutexLock lk(mu_);
  // Counts every request since construction or the last Reset(), so it returns at once when n have
  // already arrived, and false when the timeout passes first.
  return cv_.wait_for(lk.native(), timeout, [&]() REQUIRES(mu_) { return requests_.size() >= n; });
}

bool FakeHttpServer::WaitForRequestsTo(const std::string& method, const std::string& path, size_t n,
                                       std::chrono::milliseconds timeout) const {
  platform::MutexLock lk(mu_);
  return cv_.wait_for(lk.native(), timeout, [&]() REQUIRES(mu_) {
    // Counted anew at each wake-up, because the handler notifies for every request, whatever its
    // path.
    size_t count = 0;
    for (const auto& r : requests_) count += (r.method == method && r.path == path) ? 1 : 0;
    return count >= n;
  });
}

void FakeHttpServer::SetUnscriptedReply(FakeReply reply) {
  platform::MutexLock lk(mu_);
  unscripted_ = std::move(reply);
}

// Clears the record and the scripts, so the wait functions count from zero again. The reply set by
// SetUnscriptedReply() stays.
void FakeHttpServer::Reset() {
  platform::MutexLock lk(mu_);
  requests_.clear();
  scripts_.clear();
  prefixes_.clear();
}

}  // namespace testing_util
