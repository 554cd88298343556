// A fake node on its own loopback address.
#include "zone/tests/fake_node.h"

#include <unistd.h>

#include <atomic>
#include <thread>

namespace zone::testing {

namespace {

platform::http::ServerOptions nodeOptions() {
  platform::http::ServerOptions o;
  o.trailing_slash = platform::http::TrailingSlash::kStrict;
  o.threads = 8;
  return o;
}

// The next address to try in this process: processes start apart, so
// parallel tests seldom meet on one address (a taken one is skipped).
std::atomic<int>& nextAddress() {
  static std::atomic<int> next{static_cast<int>(::getpid() % 200)};
  return next;
}

}  // namespace

FakeNode::FakeNode() : server_(nodeOptions()) {
  server_.SetNotFoundHandler([this](platform::http::Request& req, platform::http::Response& res) {
    testing_util::RecordedRequest r;
    r.method = req.Method();
    r.path = req.Path();
    r.query = req.QueryString();
    r.headers = req.AllHeaders();
    r.body = req.Body();
    Responder responder;
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(r);
      auto it = responders_.find({r.method, r.path});
      if (it != responders_.end()) responder = it->second;
    }
    cv_.notify_all();
    testing_util::FakeReply reply;
    if (responder) {
      reply = responder(r);
    } else {
      reply.status = 404;
      reply.body = R"({"errno":108,"errmsg":"resouece not found"})";
    }
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    res.SetStatus(reply.status);
    res.SetBody(reply.body, reply.content_type);
  });
}

FakeNode::~FakeNode() { Stop(); }

platform::Status FakeNode::Start(int port) {
  platform::Status last(platform::Code::kIo, "no loopback address free");
  for (int tries = 0; tries < 253; ++tries) {
    const int n = 2 + nextAddress().fetch_add(1) % 253;
    const std::string addr = "127.0.0." + std::to_string(n);
    auto bound = server_.Start(addr, port);
    if (bound.ok()) {
      addr_ = addr;
      return platform::Status::Ok();
    }
    last = bound.status();
    if (last.code() != platform::Code::kIo) return last;
  }
  return last;
}

void FakeNode::Stop() { server_.Stop(); }

void FakeNode::AnswerWith(const std::string& method, const std::string& path, Responder responder) {
  std::lock_guard<std::mutex> lock(mu_);
  responders_[{method, path}] = std::move(responder);
}

void FakeNode::Answer(const std::string& method, const std::string& path, testing_util::FakeReply reply) {
  AnswerWith(method, path, [reply = std::move(reply)](const testing_util::RecordedRequest&) { return reply; });
}

std::vector<testing_util::RecordedRequest> FakeNode::RequestsTo(const std::string& method,
                                                                const std::string& path) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<testing_util::RecordedRequest> out;
  for (const auto& r : requests_) {
    if (r.method == method && r.path == path) out.push_back(r);
  }
  return out;
}

bool FakeNode::WaitFor(const std::string& method, const std::string& path, size_t n,
                       std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] {
    size_t count = 0;
    for (const auto& r : requests_) count += (r.method == method && r.path == path) ? 1 : 0;
    return count >= n;
  });
}

}  // namespace zone::testing
