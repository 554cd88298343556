// HTTP(S) server with our own router: route groups with prefixes and
// middleware chains, ":param" and "*rest" path segments, static files, a
// central error handler and an access-log hook. One Server is one listener;
// a process may run several.
//
// Pipeline of every request, in this order:
//   1. trailing-slash rule (ServerOptions::trailing_slash);
//   2. routing on path and method; a static segment wins over ":param",
//      which wins over "*rest"; HEAD falls back to the GET route;
//   3. the global middlewares (Server::Use), for every request, also those
//      that match no route;
//   4. the middlewares of the matched route's groups, outermost group first;
//   5. the handler, or the not-found handler: status 404 for an unknown path
//      and, unless ServerOptions::method_not_allowed is set, also for a known
//      path with another method (405 with an "Allow" header otherwise);
//   6. if anything in 3-5 threw: the error handler (default: 500,
//      {"message":"Internal Server Error"}); the server keeps serving;
//   7. the access-log hook, with the final answer and the duration.
// Before step 1 a request may be refused (Server::SetRefusalHandler): a body
// over its route's limit (RouteGroup::SetBodyLimit) is answered 413 as soon
// as its head has come, before the body is read; a body whose JSON nests
// deeper than ServerOptions::max_json_depth is answered 400 before any
// middleware, handler or hook but the access log sees it; framing that
// cannot be read or trusted, a head or body too slow, a request line or
// head too long and a body over the body budget are answered before
// anything is parsed, and the connection closed.
// One thread reads every connection until a whole request is there; then
// it is served on a pool of worker threads (ServerOptions::threads),
// so handlers, middlewares and hooks run concurrently and must be
// thread-safe; each Request and Response is used by one thread only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/json_depth.h"
#include "platform/base/result.h"
#include "platform/http/body_budget.h"
#include "platform/http/headers.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace platform::http {

using Handler = std::function<void(Request&, Response&)>;
// Runs the rest of the chain. A middleware that does not call it answers the
// request itself and stops the chain; calling it more than once has no
// further effect.
using Next = std::function<void()>;
using Middleware = std::function<void(Request&, Response&, const Next& next)>;
// Answers a request whose chain threw; `what` is the exception's text. The
// response holds whatever the chain had set (headers are kept, body cleared
// and status 500 already set).
using ErrorHandler = std::function<void(Request&, Response&, std::string_view what)>;
// Called once per request after the answer is final (before it is written).
// `duration` runs from the start of routing to the end of the chain.
using AccessLogHook = std::function<void(const Request&, const Response&, std::chrono::nanoseconds duration)>;

// Why a request was refused before routing.
enum class Refusal {
  kBodyTooLarge,  // status 413; the body was not read
  kJsonTooDeep,   // status 400; the body nests deeper than max_json_depth
  kBadFraming,    // status 400; a request line, line end, length, chunk or
                  // field the server cannot read or could read two ways
  kTimeout,       // status 408; the head or the body came too slowly
  kUriTooLong,    // status 414; a request line over 8 KiB
  kHeadTooLarge,  // status 431; a header line over 8 KiB or a head over 64 KiB
  kBusy,          // status 503; the body did not fit in the body budget
};
// Writes the program's own answer to a refused request. The response comes
// with the status above, a default JSON body ({"message":"<reason>"}) and
// Response::error set; the request has the head only for kBodyTooLarge and
// kBusy, and for the others what could be read of the head (maybe nothing:
// no method, no path). The connection is closed after every answer but
// kJsonTooDeep's whatever the handler sets.
using RefusalHandler = std::function<void(Request&, Response&, Refusal why)>;
// The status's reason phrase: "Payload Too Large", "Bad Request", "Request
// Timeout", "URI Too Long", "Request Header Fields Too Large", "Service
// Unavailable".
std::string_view RefusalReason(Refusal why);

enum class TrailingSlash {
  kRedirect,  // "/a/" with only "/a" routed (or the reverse): 301 for GET and
              // HEAD, 307 otherwise, to the other form, query kept
  kStrip,     // one trailing "/" is removed before routing, no redirect
  kStrict,    // the paths are different routes
};

// ServerOptions::body_budget when a program sets none: four bodies of the
// largest record routes at once.
inline constexpr size_t kDefaultBodyBudgetBytes = size_t{128} << 20;

// Worker threads when ServerOptions::threads is 0: four per core (handlers
// wait on databases and other services more than they compute), at least 8.
int DefaultServerThreads();

struct ServerOptions {
  // A request's head must have arrived head_timeout after its first byte,
  // a second later for every head_min_rate bytes of it (0: no later), and
  // at the latest head_max_timeout after it; a client too slow for that is
  // answered 408 and closed.
  std::chrono::milliseconds head_timeout{20000};
  std::chrono::milliseconds head_max_timeout{40000};
  size_t head_min_rate = 500;
  // A body may take as long as it keeps coming: it is answered 408 only
  // when no byte of it came for body_idle_timeout, or when it is not all
  // there body_grace after its head plus a second for every body_min_rate
  // bytes that came (0: no rate asked).
  std::chrono::milliseconds body_idle_timeout{20000};
  std::chrono::milliseconds body_grace{20000};
  size_t body_min_rate = 500;
  // Request-body bytes buffered, from their arrival until their request
  // has been served, across every server given the same budget (copies of
  // these options share it); a body that does not fit is refused with
  // Refusal::kBusy, so that clients cannot hold more memory than this.
  // Null: no bound.
  std::shared_ptr<BodyBudget> body_budget = std::make_shared<BodyBudget>(kDefaultBodyBudgetBytes);
  // For writing one whole answer.
  std::chrono::milliseconds write_timeout{5000};
  // An open connection with no request under way is closed after this.
  std::chrono::milliseconds keep_alive_timeout{5000};
  // Worker threads; each serves one whole request at a time. Waiting for a
  // request's bytes never takes one. 0: DefaultServerThreads().
  int threads = 0;
  // Pending connections the kernel holds before they are accepted.
  int listen_backlog = 1024;
  // Open connections beyond this are answered 503 and closed at once.
  size_t max_connections = 4096;
  TrailingSlash trailing_slash = TrailingSlash::kRedirect;
  bool method_not_allowed = false;  // 405 instead of 404 for a known path
  // Largest request body read for a route whose groups set no limit of
  // their own (RouteGroup::SetBodyLimit) and for paths without a route; a
  // longer one is answered 413 before any handler or middleware runs,
  // without holding it in memory. 0: no limit.
  size_t max_body_bytes = size_t{64} << 20;
  // Request bodies whose arrays and objects nest deeper than this (outside
  // strings, whatever the Content-Type) are refused, Refusal::kJsonTooDeep,
  // so nothing that recurses per level ever walks them. 0: no check.
  size_t max_json_depth = kMaxJsonDepth;
  // Header values that Request::MaskedHeaders hides.
  std::vector<std::string> masked_headers = DefaultSensitiveHeaders();
  // Both set: serve HTTPS with this PEM certificate (chain) and key. HTTPS
  // connections are served by the library's own loop, one worker thread per
  // connection, with head_timeout as a per-read time-out; the connection
  // cap, the deadlines and the body budget hold for plain HTTP only.
  std::string tls_cert_file;
  std::string tls_key_file;
};

class Server;

// A handle on a group of routes under a common prefix. Cheap to copy; valid
// as long as its Server. Routes and middlewares are added before Start() and
// never after (REQUIRES). A middleware added to a group applies to all of
// the group's routes and those of its subgroups, whenever they were added.
class RouteGroup {
 public:
  // A subgroup under prefix() + prefix; "" gives a group with the same
  // prefix and a chain of its own.
  RouteGroup Group(std::string_view prefix) const;
  void Use(Middleware middleware) const;
  // The largest body of the group's routes and of its subgroups that set
  // none of their own, over ServerOptions::max_body_bytes; 0: no limit.
  // Before Start() only (REQUIRES).
  void SetBodyLimit(size_t bytes) const;

  // `path` is relative to the group, starts with "/" (or is "" for the
  // prefix itself), and its segments may be ":name" (one non-empty segment)
  // or, last, "*name" (the rest of the path, maybe empty). A malformed or
  // duplicate route makes Server::Start fail with kInvalid.
  void Handle(std::string method, std::string_view path, Handler handler) const;
  void Get(std::string_view path, Handler h) const { Handle("GET", path, std::move(h)); }
  void Post(std::string_view path, Handler h) const { Handle("POST", path, std::move(h)); }
  void Put(std::string_view path, Handler h) const { Handle("PUT", path, std::move(h)); }
  void Delete(std::string_view path, Handler h) const { Handle("DELETE", path, std::move(h)); }
  void Patch(std::string_view path, Handler h) const { Handle("PATCH", path, std::move(h)); }
  void Options(std::string_view path, Handler h) const { Handle("OPTIONS", path, std::move(h)); }

  // GET url_prefix and url_prefix + "/..." serve the files below `dir`. The
  // decoded rest of the path is cleaned of "." and ".." as an absolute path
  // before it is joined to `dir`, so no request names a file outside it
  // (symbolic links inside `dir` are followed). A directory is answered with
  // its "index.html"; anything missing goes to the not-found handler.
  void Static(std::string_view url_prefix, std::string dir) const;

  const std::string& prefix() const;

  struct Node;  // the group's record inside the server; internal

 private:
  friend class Server;
  RouteGroup(Server* server, Node* node) : server_(server), node_(node) {}
  Server* server_;
  Node* node_;
};

class Server {
 public:
  explicit Server(ServerOptions options = {});
  ~Server();  // Stop()s
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The group with prefix "" (its middlewares apply to routed requests only).
  RouteGroup Root();
  RouteGroup Group(std::string_view prefix) { return Root().Group(prefix); }
  // A global middleware, run for every request (step 3 above).
  void Use(Middleware middleware);
  // Replace the defaults of steps 5 and 6.
  void SetNotFoundHandler(Handler handler);
  void SetErrorHandler(ErrorHandler handler);
  void SetAccessLog(AccessLogHook hook);
  // Replaces the default answers of refused requests (see Refusal).
  void SetRefusalHandler(RefusalHandler handler);

  // Binds host:port (port 0: an ephemeral port) and serves on background
  // threads. Returns the bound port. kInvalid for a bad route table or a
  // second Start, kIo when the address cannot be bound or the TLS files
  // cannot be loaded. REQUIRES: routes and handlers are all set.
  Result<int> Start(const std::string& host, int port);
  // Stops accepting, finishes the requests in progress and joins the
  // threads. Idempotent; safe from any thread but a handler's.
  void Stop();
  // Blocks until the server has stopped. Ok after Stop(); kIo when the
  // listener failed on its own.
  Status Wait();
  // The bound port; 0 before Start.
  int port() const;

 private:
  friend class RouteGroup;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::http
