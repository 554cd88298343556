// The server: our connection loop reads whole requests, cpp-httplib parses
// them; every request goes to one catch-all handler per method, and our
// router, chains and error handling take over from there.
#include "platform/http/server.h"

#include <httplib.h>

#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"
#include "platform/http/connection_loop.h"
#include "platform/http/refused_request.h"
#include "platform/http/request_data.h"
#include "platform/http/router.h"
#include "platform/http/static_files.h"

namespace platform::http {
namespace {

constexpr char kNotFoundBody[] = R"({"message":"Not Found"})";
constexpr char kMethodNotAllowedBody[] = R"({"message":"Method Not Allowed"})";
constexpr char kInternalErrorBody[] = R"({"message":"Internal Server Error"})";
constexpr char kTooLargeBody[] = R"({"message":"Payload Too Large"})";
constexpr char kBadRequestBody[] = R"({"message":"Bad Request"})";

// Set by the connection loop's worker for the request it serves: the loop
// found its body over the route's limit (a chunked one, which has no
// Content-Length to tell).
thread_local bool t_body_too_large = false;
// Set while the worker serves a request: the answer ends its connection
// (a refusal after the parser had begun, whose state is then unknown).
thread_local bool t_close_after = false;
// Set once the request has reached routing; an error answer before that is
// the parser's own.
thread_local bool t_routed = false;
// Set once the program's refusal handler has shaped the answer, which the
// parser's error hook must then leave alone.
thread_local bool t_shaped = false;

struct RefusalText {
  Refusal why;
  int status;
  const char* body;
  const char* error;  // for the access log
};
// The loop's refusals by their status.
constexpr RefusalText kLoopRefusals[] = {
    {Refusal::kBadFraming, 400, R"({"message":"Bad Request"})", "request framing not readable or ambiguous"},
    {Refusal::kTimeout, 408, R"({"message":"Request Timeout"})", "request head or body too slow"},
    {Refusal::kUriTooLong, 414, R"({"message":"URI Too Long"})", "request line over 8192 bytes"},
    {Refusal::kHeadTooLarge, 431, R"({"message":"Request Header Fields Too Large"})", "request head over its bound"},
    {Refusal::kBusy, 503, R"({"message":"Service Unavailable"})", "request body over the body budget"},
};

const RefusalText& loopRefusal(int status) {
  for (const RefusalText& r : kLoopRefusals)
    if (r.status == status) return r;
  return kLoopRefusals[0];
}

const char* defaultBody(Refusal why) {
  if (why == Refusal::kBodyTooLarge) return kTooLargeBody;
  for (const RefusalText& r : kLoopRefusals)
    if (r.why == why) return r.body;
  return kBadRequestBody;
}

// httplib adds these to the request headers; they are not the client's.
bool isPseudoHeader(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

std::string joinPath(std::string_view prefix, std::string_view path) {
  std::string full(prefix);
  full.append(path);
  return full.empty() ? "/" : full;
}

std::string trimTrailingSlash(std::string_view prefix) {
  std::string p(prefix);
  while (!p.empty() && p.back() == '/') p.pop_back();
  return p;
}

void runChain(const std::vector<const Middleware*>& chain, size_t i, Request& req, Response& res, const Handler& last) {
  if (i == chain.size()) {
    last(req, res);
    return;
  }
  bool called = false;
  Next next = [&, i] {
    if (called) return;
    called = true;
    runChain(chain, i + 1, req, res, last);
  };
  (*chain[i])(req, res, next);
}

// Our answer into the parser's, which writes it.
void copyAnswer(const Response& res, httplib::Response& hres) {
  hres.status = res.status();
  for (const auto& [name, value] : res.headers()) hres.set_header(name.c_str(), value);
  if (!res.content_type().empty())
    hres.set_content(res.body(), res.content_type().c_str());
  else
    hres.body = res.body();
}

template <class Duration>
void splitSeconds(Duration d, time_t* sec, time_t* usec) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  *sec = static_cast<time_t>(us / 1000000);
  *usec = static_cast<time_t>(us % 1000000);
}

// httplib's request handling without its sockets: the connection loop has
// already read the whole request.
class Engine : public httplib::Server {
 public:
  bool ServeOne(httplib::Stream& strm, bool close_connection, bool& connection_closed) {
    return process_request(strm, close_connection, connection_closed, nullptr);
  }
};

// The request bytes a connection has buffered, and its socket for the
// answer, which is written in one go when the request is done. httplib reads
// only the bytes the loop framed as this request: it would take a body
// without a length to run to the end of the input, and so eat the next
// request (which the loop then served again).
class BufferedStream : public httplib::Stream {
 public:
  explicit BufferedStream(Connection& conn) : conn_(conn), end_(std::min(conn.request_length(), conn.input().size())) {}
  bool is_readable() const override { return pos_ < end_; }
  bool is_writable() const override { return !failed_; }
  ssize_t read(char* ptr, size_t size) override {
    size_t n = std::min(size, end_ - pos_);
    std::memcpy(ptr, conn_.input().data() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    std::string_view data(ptr, size);
    // The body is already here, so an interim "100 Continue" is of no use
    // (the loop sent one while it waited for the body, if asked).
    if (out_.empty() && !wrote_ && data.rfind("HTTP/1.1 100 ", 0) == 0) return static_cast<ssize_t>(size);
    out_.append(data);
    if (out_.size() >= kFlushBytes) flush();
    return failed_ ? -1 : static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = conn_.peer_addr();
    port = conn_.peer_port();
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = conn_.local_addr();
    port = conn_.local_port();
  }
  socket_t socket() const override { return conn_.fd(); }
  // Sends what is left and drops the request's bytes from the input: all
  // that the loop framed as this request, whether or not httplib read it
  // (it reads no body of a GET, whose bytes would otherwise be taken for
  // the next request on a kept-alive connection).
  bool Finish() {
    flush();
    conn_.input().erase(0, end_);
    return !failed_;
  }

 private:
  static constexpr size_t kFlushBytes = 64 * 1024;
  void flush() {
    if (out_.empty() || failed_) return;
    failed_ = !conn_.Write(out_);
    wrote_ = true;
    out_.clear();
  }
  Connection& conn_;
  const size_t end_;
  size_t pos_ = 0;
  std::string out_;
  bool wrote_ = false;
  bool failed_ = false;
};

}  // namespace

std::string_view RefusalReason(Refusal why) {
  switch (why) {
    case Refusal::kBodyTooLarge: return "Payload Too Large";
    case Refusal::kJsonTooDeep:
    case Refusal::kBadFraming: return "Bad Request";
    case Refusal::kTimeout: return "Request Timeout";
    case Refusal::kUriTooLong: return "URI Too Long";
    case Refusal::kHeadTooLarge: return "Request Header Fields Too Large";
    case Refusal::kBusy: return "Service Unavailable";
  }
  return "Bad Request";
}

int DefaultServerThreads() {
  unsigned cores = std::thread::hardware_concurrency();
  return std::max(8, static_cast<int>(cores) * 4);
}

struct Server::Impl {
  ServerOptions options;
  std::vector<std::unique_ptr<RouteGroup::Node>> nodes;
  Router router;
  std::vector<std::string> route_errors;
  std::vector<Middleware> global;
  Handler not_found;
  ErrorHandler on_error;
  AccessLogHook access_log;
  RefusalHandler refused;

  platform::Mutex stop_mu;  // serialises Start and Stop
  std::unique_ptr<httplib::Server> svr;
  std::unique_ptr<ConnectionLoop> loop;  // plain HTTP; svr parses for it
  std::thread thread;
  int port = 0;

  platform::Mutex state_mu;
  std::condition_variable state_cv;
  bool done GUARDED_BY(state_mu) = false;      // the listener has returned
  bool stopping GUARDED_BY(state_mu) = false;  // Stop() was called
  bool failed GUARDED_BY(state_mu) = false;    // it returned on its own

  // `body`, when given, is moved into the request instead of hreq.body.
  void serve(const httplib::Request& hreq, httplib::Response& hres, std::string* body = nullptr);
  void readAndServe(const httplib::Request& hreq, httplib::Response& hres, const httplib::ContentReader& reader);
  void tooLarge(const httplib::Request& hreq, httplib::Response& hres, size_t limit);
  void refuse(Request& req, Response& res, Refusal why);
  // Answers a request the connection loop refused (Connection::refused()).
  void answerLoopRefusal(Connection& conn);
  // Answers in the program's shape the parser's own refusal of a request
  // the loop framed; the connection then closes.
  void parserRefusal(const httplib::Request& hreq, httplib::Response& hres);
  // The body limit of the route that serves method and (decoded) path.
  size_t bodyLimit(std::string_view method, std::string path) const;
  size_t largestBodyLimit() const;
  void logAccess(const Request& req, const Response& res, std::chrono::steady_clock::time_point start);
  std::unique_ptr<Request::Data> intake(const httplib::Request& hreq, std::string path, std::string* body = nullptr);
  void fail(Request& req, Response& res, std::string_view what);
  void serveStatic(const std::string& dir, Request& req, Response& res);
};

// ---- RouteGroup ----

RouteGroup RouteGroup::Group(std::string_view prefix) const {
  auto node = std::make_unique<Node>();
  node->prefix = trimTrailingSlash(node_->prefix + std::string(prefix));
  node->parent = node_;
  Node* raw = node.get();
  server_->impl_->nodes.push_back(std::move(node));
  return RouteGroup(server_, raw);
}

void RouteGroup::Use(Middleware middleware) const { node_->middlewares.push_back(std::move(middleware)); }

void RouteGroup::SetBodyLimit(size_t bytes) const { node_->body_limit = bytes; }

void RouteGroup::Handle(std::string method, std::string_view path, Handler handler) const {
  Status s = server_->impl_->router.Add(std::move(method), joinPath(node_->prefix, path), std::move(handler), node_);
  if (!s.ok()) server_->impl_->route_errors.push_back(s.message());
}

void RouteGroup::Static(std::string_view url_prefix, std::string dir) const {
  Server::Impl* impl = server_->impl_.get();
  Handler h = [impl, dir = std::move(dir)](Request& req, Response& res) { impl->serveStatic(dir, req, res); };
  std::string prefix = trimTrailingSlash(url_prefix);
  Handle("GET", prefix, h);
  Handle("GET", prefix + "/*filepath", h);
}

const std::string& RouteGroup::prefix() const { return node_->prefix; }

// ---- Server ----

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->nodes.push_back(std::make_unique<RouteGroup::Node>());
  impl_->not_found = [](Request&, Response& res) {
    res.SetStatus(404);
    res.SetBody(kNotFoundBody, std::string(kJsonContentType));
  };
  impl_->on_error = [](Request&, Response& res, std::string_view) {
    res.SetStatus(500);
    res.SetBody(kInternalErrorBody, std::string(kJsonContentType));
  };
}

Server::~Server() { Stop(); }

RouteGroup Server::Root() { return RouteGroup(this, impl_->nodes.front().get()); }
void Server::Use(Middleware middleware) { impl_->global.push_back(std::move(middleware)); }
void Server::SetNotFoundHandler(Handler handler) { impl_->not_found = std::move(handler); }
void Server::SetErrorHandler(ErrorHandler handler) { impl_->on_error = std::move(handler); }
void Server::SetAccessLog(AccessLogHook hook) { impl_->access_log = std::move(hook); }
void Server::SetRefusalHandler(RefusalHandler handler) { impl_->refused = std::move(handler); }
int Server::port() const { return impl_->port; }

Result<int> Server::Start(const std::string& host, int port) {
  Impl& m = *impl_;
  platform::MutexLock guard(m.stop_mu);
  if (m.svr) return Status(Code::kInvalid, "server already started");
  if (!m.route_errors.empty()) {
    std::string all;
    for (const auto& e : m.route_errors) all += (all.empty() ? "" : "; ") + e;
    return Status(Code::kInvalid, all);
  }
  const ServerOptions& o = m.options;
  const bool tls = !o.tls_cert_file.empty() || !o.tls_key_file.empty();
  std::unique_ptr<httplib::Server> svr;
  if (tls) {
    svr = std::make_unique<httplib::SSLServer>(o.tls_cert_file.c_str(), o.tls_key_file.c_str());
    if (!svr->is_valid())
      return Status(Code::kIo, "cannot load TLS certificate " + o.tls_cert_file + " or key " + o.tls_key_file);
  } else {
    svr = std::make_unique<Engine>();
  }
  const int threads = o.threads > 0 ? o.threads : DefaultServerThreads();
  const size_t largest = m.largestBodyLimit();
  if (largest > 0) svr->set_payload_max_length(largest);
  // httplib answers an over-long body itself (413) without calling a route.
  // The parser's own error answers (a request line or head it cannot read)
  // come out in the program's shape too.
  svr->set_error_handler(
      httplib::Server::HandlerWithResponse([impl = &m](const httplib::Request& req, httplib::Response& res) {
        if (t_shaped || !res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        if (res.status == 413) {
          impl->tooLarge(req, res, impl->bodyLimit(req.method, req.path));
        } else if (!t_routed) {
          impl->parserRefusal(req, res);
        } else {
          return httplib::Server::HandlerResponse::Unhandled;
        }
        return httplib::Server::HandlerResponse::Handled;
      }));
  // Called after every answer: the next request on this thread starts
  // afresh (the library's own TLS loop serves many on one thread).
  svr->set_logger([](const httplib::Request&, const httplib::Response&) { t_routed = t_shaped = false; });
  // A body over its route's limit is refused on its head, before it is read.
  svr->set_pre_routing_handler([impl = &m](const httplib::Request& req, httplib::Response& res) {
    t_routed = true;
    const size_t limit = impl->bodyLimit(req.method, req.path);
    bool over = t_body_too_large;
    if (!over && limit > 0 && req.has_header("Content-Length")) {
      const std::string declared = req.get_header_value("Content-Length");
      over = std::strtoull(declared.c_str(), nullptr, 10) > limit;
    }
    if (!over) return httplib::Server::HandlerResponse::Unhandled;
    impl->tooLarge(req, res, limit);
    return httplib::Server::HandlerResponse::Handled;
  });

  auto handler = [impl = &m](const httplib::Request& req, httplib::Response& res) { impl->serve(req, res); };
  // Methods with a body read it here, so the limit holds for chunked
  // bodies too (httplib only checks a declared Content-Length).
  httplib::Server::HandlerWithContentReader reading = [impl = &m](const httplib::Request& req, httplib::Response& res,
                                                                  const httplib::ContentReader& reader) {
    impl->readAndServe(req, res, reader);
  };
  const std::string any = ".*";
  svr->Get(any, handler);  // also HEAD
  svr->Post(any, reading);
  svr->Put(any, reading);
  svr->Delete(any, reading);
  svr->Patch(any, reading);
  svr->Options(any, handler);

  if (!tls) {
    LoopOptions lo;
    lo.backlog = o.listen_backlog;
    lo.head_timeout = o.head_timeout;
    lo.head_max_timeout = o.head_max_timeout;
    lo.head_min_rate = o.head_min_rate;
    lo.body_idle_timeout = o.body_idle_timeout;
    lo.body_grace = o.body_grace;
    lo.body_min_rate = o.body_min_rate;
    lo.body_budget = o.body_budget;
    lo.idle_timeout = o.keep_alive_timeout;
    lo.write_timeout = o.write_timeout;
    lo.max_connections = std::max<size_t>(1, o.max_connections);
    lo.threads = threads;
    lo.max_body_bytes = o.max_body_bytes;
    lo.body_limit = [impl = &m](std::string_view line) {
      // "METHOD target HTTP/1.1"; the limit of the path the target routes to.
      size_t sp = line.find(' ');
      if (sp == std::string_view::npos) return impl->options.max_body_bytes;
      std::string_view method = line.substr(0, sp);
      std::string_view target = line.substr(sp + 1);
      target = target.substr(0, target.find(' '));
      target = target.substr(0, target.find('?'));
      return impl->bodyLimit(method, UrlDecode(target, false));
    };
    auto* engine = static_cast<Engine*>(svr.get());
    auto loop = std::make_unique<ConnectionLoop>(lo, [engine, impl = &m](Connection& conn, bool closing) {
      if (conn.refused()) {
        impl->answerLoopRefusal(conn);
        return false;
      }
      BufferedStream strm(conn);
      bool closed = false;
      t_body_too_large = conn.too_large();
      t_close_after = t_routed = t_shaped = false;
      bool ok = engine->ServeOne(strm, closing, closed);
      t_body_too_large = false;
      ok = strm.Finish() && ok;
      return ok && !closed && !t_close_after;
    });
    Result<int> bound = loop->Start(host, port);
    if (!bound.ok()) return bound.status();
    {
      platform::MutexLock lk(m.state_mu);
      m.done = m.stopping = m.failed = false;
    }
    m.svr = std::move(svr);
    m.loop = std::move(loop);
    m.port = *bound;
    return *bound;
  }

  time_t sec, usec;
  splitSeconds(o.head_timeout, &sec, &usec);
  svr->set_read_timeout(sec, usec);
  splitSeconds(o.write_timeout, &sec, &usec);
  svr->set_write_timeout(sec, usec);
  svr->set_keep_alive_timeout(static_cast<time_t>(
      std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::seconds>(o.keep_alive_timeout).count())));
  svr->new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  // SO_REUSEADDR only: httplib's default also sets SO_REUSEPORT, which lets a
  // second process bind the same port and silently take half the traffic.
  // The socket is kept to widen its backlog after the bind: the library's
  // compiled-in one is 5.
  socket_t listening = INVALID_SOCKET;
  svr->set_socket_options([&listening](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listening = sock;
  });

  errno = 0;
  int bound = port == 0 ? svr->bind_to_any_port(host) : (svr->bind_to_port(host, port) ? port : -1);
  if (bound < 0) {
    std::string why = errno ? std::strerror(errno) : "bind failed";
    return Status(Code::kIo, "cannot listen on " + host + ":" + std::to_string(port) + ": " + why);
  }
  if (listening != INVALID_SOCKET) ::listen(listening, std::max(1, o.listen_backlog));
  svr->set_socket_options([](socket_t) {});
  {
    platform::MutexLock lk(m.state_mu);
    m.done = m.stopping = m.failed = false;
  }
  m.svr = std::move(svr);
  m.port = bound;
  m.thread = std::thread([&m] {
    bool ok = m.svr->listen_after_bind();
    platform::MutexLock lk(m.state_mu);
    m.done = true;
    m.failed = !ok && !m.stopping;
    m.state_cv.notify_all();
  });
  // stop() only takes effect once the listener runs; wait for that.
  while (!m.svr->is_running()) {
    platform::MutexLock lk(m.state_mu);
    if (m.done) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return bound;
}

void Server::Stop() {
  Impl& m = *impl_;
  platform::MutexLock guard(m.stop_mu);
  if (!m.svr) return;
  {
    platform::MutexLock lk(m.state_mu);
    m.stopping = true;
  }
  if (m.loop) {
    m.loop->Stop();
    return;
  }
  m.svr->stop();
  if (m.thread.joinable()) m.thread.join();
}

Status Server::Wait() {
  Impl& m = *impl_;
  {
    platform::MutexLock guard(m.stop_mu);
    if (!m.svr) return Status(Code::kInvalid, "server not started");
  }
  if (m.loop) {
    if (!m.loop->Wait().ok()) return Status(Code::kIo, "listener on port " + std::to_string(m.port) + " failed");
    return Status::Ok();
  }
  platform::MutexLock lk(m.state_mu);
  m.state_cv.wait(lk.native(), [&m]() REQUIRES(m.state_mu) { return m.done; });
  if (m.failed) return Status(Code::kIo, "listener on port " + std::to_string(m.port) + " failed");
  return Status::Ok();
}

// ---- one request ----

std::unique_ptr<Request::Data> Server::Impl::intake(const httplib::Request& hreq, std::string path, std::string* body) {
  auto d = std::make_unique<Request::Data>();
  d->method = hreq.method;
  d->path = std::move(path);
  d->target = hreq.target;
  size_t q = hreq.target.find('?');
  if (q != std::string::npos) d->query_string = hreq.target.substr(q + 1);
  d->query = ParseUrlEncoded(d->query_string);
  for (const auto& [name, value] : hreq.headers)
    if (!isPseudoHeader(name)) d->headers.emplace(name, value);
  d->body = body ? std::move(*body) : hreq.body;
  if (startsWithNoCase(hreq.get_header_value("Content-Type"), "application/x-www-form-urlencoded"))
    d->form = ParseUrlEncoded(d->body);
  for (const auto& [name, part] : hreq.files) {
    if (part.filename.empty())
      d->form.emplace_back(part.name, part.content);
    else
      d->files.push_back({part.name, part.filename, part.content_type, part.content});
  }
  d->remote_addr = hreq.remote_addr;
  d->remote_port = hreq.remote_port;
  d->masked_headers = &options.masked_headers;
  return d;
}

void Server::Impl::fail(Request& req, Response& res, std::string_view what) {
  res.SetStatus(500);
  res.SetBody("", "");
  res.SetError(std::string(what));
  try {
    on_error(req, res, what);
  } catch (...) {
    res.SetStatus(500);
    res.SetBody(kInternalErrorBody, std::string(kJsonContentType));
  }
}

void Server::Impl::serveStatic(const std::string& dir, Request& req, Response& res) {
  std::optional<std::string> file = ResolveStaticFile(dir, req.Param("filepath"));
  std::string content;
  if (file) {
    std::ifstream in(*file, std::ios::binary);
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad() || !in.is_open()) file.reset();
    content = std::move(buf).str();
  }
  if (!file) {
    not_found(req, res);
    return;
  }
  res.SetStatus(200);
  res.SetBody(std::move(content), std::string(ContentTypeOf(*file)));
}

void Server::Impl::serve(const httplib::Request& hreq, httplib::Response& hres, std::string* body) {
  auto start = std::chrono::steady_clock::now();
  std::string path = hreq.path;
  if (options.trailing_slash == TrailingSlash::kStrip && path.size() > 1 && path.back() == '/') path.pop_back();
  Router::Match match = router.Find(hreq.method, path);
  Response res;

  bool redirected = false;
  if (!match.route && match.allowed.empty() && options.trailing_slash == TrailingSlash::kRedirect && path.size() > 1) {
    std::string other = path.back() == '/' ? path.substr(0, path.size() - 1) : path + "/";
    if (router.Find(hreq.method, other).route) {
      std::string raw = hreq.target.substr(0, hreq.target.find('?'));
      if (!raw.empty() && raw.back() == '/')
        raw.pop_back();
      else
        raw.push_back('/');
      // Never answer a location that a browser would read as another host.
      if (raw.rfind("//", 0) != 0) {
        size_t q = hreq.target.find('?');
        if (q != std::string::npos) raw += hreq.target.substr(q);
        bool get = hreq.method == "GET" || hreq.method == "HEAD";
        res.SetStatus(get ? 301 : 307);
        res.SetHeader("Location", raw);
        redirected = true;
      }
    }
  }

  auto data = intake(hreq, std::move(path), body);
  data->params = std::move(match.params);
  Request req(std::move(data));

  if (!redirected && options.max_json_depth > 0 && !JsonDepthWithin(req.Body(), options.max_json_depth)) {
    res.SetStatus(400);
    res.SetError("request body nested deeper than " + std::to_string(options.max_json_depth) + " levels");
    res.SetBody(kBadRequestBody, std::string(kJsonContentType));
    refuse(req, res, Refusal::kJsonTooDeep);
  } else if (!redirected) {
    std::vector<const Middleware*> chain;
    for (const auto& mw : global) chain.push_back(&mw);
    Handler method_not_allowed;
    const Handler* last = &not_found;
    if (match.route) {
      std::vector<const RouteGroup::Node*> groups;
      for (const RouteGroup::Node* g = match.route->group; g; g = g->parent) groups.push_back(g);
      for (auto it = groups.rbegin(); it != groups.rend(); ++it)
        for (const auto& mw : (*it)->middlewares) chain.push_back(&mw);
      last = &match.route->handler;
    } else if (!match.allowed.empty() && options.method_not_allowed) {
      std::string allow;
      for (const auto& m : match.allowed) allow += (allow.empty() ? "" : ", ") + m;
      method_not_allowed = [allow](Request&, Response& r) {
        r.SetStatus(405);
        r.SetHeader("Allow", allow);
        r.SetBody(kMethodNotAllowedBody, std::string(kJsonContentType));
      };
      last = &method_not_allowed;
    }
    try {
      runChain(chain, 0, req, res, *last);
    } catch (const std::exception& e) {
      fail(req, res, e.what());
    } catch (...) {
      fail(req, res, "unknown exception");
    }
  }

  logAccess(req, res, start);
  copyAnswer(res, hres);
}

void Server::Impl::readAndServe(const httplib::Request& hreq, httplib::Response& hres,
                                const httplib::ContentReader& reader) {
  httplib::Request full = hreq;
  const size_t limit = bodyLimit(hreq.method, hreq.path);
  size_t total = 0;
  bool over = false;
  auto room = [&](size_t n) {
    total += n;
    over = limit > 0 && total > limit;
    return !over;
  };
  bool read;
  if (hreq.is_multipart_form_data()) {
    httplib::MultipartFormData* part = nullptr;
    read = reader(
        [&](const httplib::MultipartFormData& header) {
          part = &full.files.emplace(header.name, header)->second;
          return true;
        },
        [&](const char* data, size_t n) {
          if (!room(n)) return false;
          if (part) part->content.append(data, n);
          return true;
        });
  } else {
    read = reader([&](const char* data, size_t n) {
      if (!room(n)) return false;
      full.body.append(data, n);
      return true;
    });
  }
  if (over || hres.status == 413) {
    tooLarge(hreq, hres, limit);
    return;
  }
  if (!read) {
    // A body cut short or malformed (trailer fields, which the parser does
    // not read): nothing to route, and the connection's state is unknown.
    parserRefusal(hreq, hres);
    return;
  }
  serve(full, hres, &full.body);
}

void Server::Impl::tooLarge(const httplib::Request& hreq, httplib::Response& hres, size_t limit) {
  auto start = std::chrono::steady_clock::now();
  httplib::Request head = hreq;
  head.body.clear();
  head.files.clear();
  Request req(intake(head, hreq.path));
  Response res;
  res.SetStatus(413);
  res.SetError("request body over " + std::to_string(limit) + " bytes");
  res.SetBody(kTooLargeBody, std::string(kJsonContentType));
  refuse(req, res, Refusal::kBodyTooLarge);
  logAccess(req, res, start);
  copyAnswer(res, hres);
  hres.set_header("Connection", "close");
  t_shaped = t_close_after = true;
}

void Server::Impl::parserRefusal(const httplib::Request& hreq, httplib::Response& hres) {
  auto start = std::chrono::steady_clock::now();
  httplib::Request head = hreq;
  head.body.clear();
  head.files.clear();
  Request req(intake(head, hreq.path));
  const RefusalText& r = loopRefusal(hres.status == 414 ? 414 : 400);
  Response res;
  res.SetStatus(r.status);
  res.SetError(std::string("the parser refused the request (") + std::to_string(hres.status) + ")");
  res.SetBody(r.body, std::string(kJsonContentType));
  refuse(req, res, r.why);
  logAccess(req, res, start);
  hres.headers.clear();
  copyAnswer(res, hres);
  hres.set_header("Connection", "close");
  t_shaped = t_close_after = true;
}

void Server::Impl::answerLoopRefusal(Connection& conn) {
  auto start = std::chrono::steady_clock::now();
  const RefusalText& r = loopRefusal(conn.refused());
  auto data = ReadRefusedHead(conn.input());
  data->remote_addr = conn.peer_addr();
  data->remote_port = conn.peer_port();
  data->masked_headers = &options.masked_headers;
  Request req(std::move(data));
  Response res;
  res.SetStatus(r.status);
  res.SetError(r.error);
  res.SetBody(r.body, std::string(kJsonContentType));
  refuse(req, res, r.why);
  logAccess(req, res, start);
  (void)conn.Write(RefusalAnswerBytes(res));
  conn.input().clear();
}

void Server::Impl::refuse(Request& req, Response& res, Refusal why) {
  if (!refused) return;
  const int status = res.status();
  const std::string error = res.error();
  try {
    refused(req, res, why);
  } catch (...) {
    res.SetStatus(status);
    res.SetBody(defaultBody(why), std::string(kJsonContentType));
  }
  if (res.error().empty()) res.SetError(error);
}

size_t Server::Impl::bodyLimit(std::string_view method, std::string path) const {
  if (options.trailing_slash == TrailingSlash::kStrip && path.size() > 1 && path.back() == '/') path.pop_back();
  Router::Match match = router.Find(method, path);
  if (!match.route) return options.max_body_bytes;
  for (const RouteGroup::Node* g = match.route->group; g; g = g->parent)
    if (g->body_limit) return *g->body_limit;
  return options.max_body_bytes;
}

size_t Server::Impl::largestBodyLimit() const {
  size_t largest = options.max_body_bytes;
  for (const auto& node : nodes) {
    if (!node->body_limit) continue;
    if (*node->body_limit == 0) return 0;
    largest = largest == 0 ? 0 : std::max(largest, *node->body_limit);
  }
  return largest;
}

void Server::Impl::logAccess(const Request& req, const Response& res, std::chrono::steady_clock::time_point start) {
  if (!access_log) return;
  try {
    access_log(req, res, std::chrono::steady_clock::now() - start);
  } catch (...) {
    // A failing log hook must not cost the client its answer.
  }
}

}  // namespace platform::http
