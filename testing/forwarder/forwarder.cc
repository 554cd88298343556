// Round-robin forwarding over httplib: every request goes out on a new
// connection to the next backend; a refused connection moves on.
#include "testing/forwarder/forwarder.h"

#include <httplib.h>

#include <strings.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace testing_util {
namespace {

// Copies an incoming request into an httplib one, sends it to the backends in turn and copies the
// first reply back. Start parses the backend list, registers one handler for several methods,
// binds the port and leaves a thread listening; Stop ends that thread. Requests can run at the
// same time on httplib's worker threads, so what they change in common, the turn counter and the
// answer counts, is atomic.
struct Backend {
  std::string host;
  int port = 0;
  std::atomic<int> answered{0};
};

// Hop-by-hop headers and those httplib sets itself are not passed on.
bool passed(const std::string& name) {
  for (const char* skip : {"Connection", "Keep-Alive", "Transfer-Encoding", "Host", "Content-Length", "Upgrade",
                           "Proxy-Connection", "TE", "Trailer"}) {
    if (::strcasecmp(name.c_str(), skip) == 0) return false;
  }
  return true;
}

}  // namespace

struct Forwarder::State {
  // Held by pointer because the atomic in Backend makes it unmovable, and a growing vector has to
  // move its elements.
  std::vector<std::unique_ptr<Backend>> backends;
  std::atomic<size_t> next{0};
  httplib::Server server;
  std::thread thread;
  int port = 0;

  void forward(const httplib::Request& in, httplib::Response& out) {
    httplib::Request req;
    req.method = in.method;
    // target still has the query string, which path has lost.
    req.path = in.target.empty() ? in.path : in.target;
    for (const auto& [k, v] : in.headers) {
      if (passed(k)) req.headers.emplace(k, v);
    }
    // Headers is a multimap: an X-Forwarded-For that came in stays, and this adds another.
    req.headers.emplace("X-Forwarded-For", in.remote_addr);
    req.body = in.body;
    // Taken once per request, however many backends are tried. With three backends and first = 4
    // the order is 1, 2, 0.
    const size_t first = next.fetch_add(1);
    for (size_t i = 0; i < backends.size(); ++i) {
      Backend& b = *backends[(first + i) % backends.size()];
      httplib::Client cli(b.host, b.port);
      cli.set_connection_timeout(std::chrono::seconds(2));
      cli.set_read_timeout(std::chrono::seconds(60));
      cli.set_write_timeout(std::chrono::seconds(60));
      auto res = cli.send(req);
      if (!res) {
        // Nothing was sent yet, so another backend can be tried without serving the request twice.
        if (res.error() == httplib::Error::Connection) continue;
        out.status = 502;
        out.set_content("{\"errno\":502,\"errmsg\":\"backend dropped the request\"}", "application/json");
        return;
      }
      b.answered.fetch_add(1);
      out.status = res->status;
      std::string type;
      for (const auto& [k, v] : res->headers) {
        // Kept apart because set_content below writes Content-Type itself.
        if (::strcasecmp(k.c_str(), "Content-Type") == 0) {
          type = v;
        } else if (passed(k)) {
          out.headers.emplace(k, v);
        }
      }
      out.set_content(res->body, type.empty() ? "text/plain" : type.c_str());
      return;
    }
    out.status = 502;
    out.set_content("{\"errno\":502,\"errmsg\":\"no backend accepts connections\"}", "application/json");
  }
};

Forwarder::Forwarder() : state_(std::make_unique<State>()) {}

Forwarder::~Forwarder() { Stop(); }

platform::Status Forwarder::Start(const std::vector<std::string>& backends) {
  if (backends.empty()) return platform::Status(platform::Code::kInvalid, "no backend");
  for (const auto& url : backends) {
    constexpr char kScheme[] = "http://";
    const size_t colon = url.rfind(':');
    if (url.rfind(kScheme, 0) != 0 || colon == std::string::npos || colon < sizeof kScheme)
      return platform::Status(platform::Code::kInvalid, "backend not http://host:port: " + url);
    auto b = std::make_unique<Backend>();
    b->host = url.substr(sizeof kScheme - 1, colon - (sizeof kScheme - 1));
    b->port = std::atoi(url.c_str() + colon + 1);
    if (b->port <= 0) return platform::Status(platform::Code::kInvalid, "backend without a port: " + url);
    state_->backends.push_back(std::move(b));
  }
  State* s = state_.get();
  // Routes rather than the pre-routing hook: that one runs before the body
  // has been read.
  auto handler = [s](const httplib::Request& req, httplib::Response& res) { s->forward(req, res); };
  s->server.Get(".*", handler);
  s->server.Post(".*", handler);
  s->server.Put(".*", handler);
  s->server.Patch(".*", handler);
  s->server.Delete(".*", handler);
  s->server.Options(".*", handler);
  // Bound before the thread starts, so that a failure can be returned and port() is right as soon
  // as Start returns.
  s->port = s->server.bind_to_any_port("127.0.0.1");
  if (s->port <= 0) return platform::Status(platform::Code::kIo, "forwarder cannot listen on 127.0.0.1");
  s->thread = std::thread([s] { s->server.listen_after_bind(); });
  return {};
}

void Forwarder::Stop() {
  // Not joinable before a successful Start or after an earlier Stop, so the destructor can call
  // Stop again.
  if (!state_->thread.joinable()) return;
  state_->server.stop();
  state_->thread.join();
}

int Forwarder::port() const { return state_->port; }

std::string Forwarder::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

std::vector<int> Forwarder::Answered() const {
  std::vector<int> out;
  for (const auto& b : state_->backends) out.push_back(b->answered.load());
  return out;
}

}  // namespace testing_util
