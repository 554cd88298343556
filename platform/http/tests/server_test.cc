// The server over real loopback sockets: routing, chains, faults, binding,
// static files and listeners.
#include "platform/http/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/http/client.h"
#include "platform/http/tests/raw_socket.h"
#include "testing/temp_dir.h"

namespace platform::http {
namespace {

using nlohmann::json;

// Starts `server` on an ephemeral loopback port and calls it.
class Running {
 public:
  explicit Running(Server& s) : server_(s) {
    auto port = s.Start("127.0.0.1", 0);
    EXPECT_TRUE(port.ok()) << port.status().ToString();
    port_ = port.value_or(0);
  }
  ClientResponse Call(const std::string& method, const std::string& target, std::string body = "",
                      Headers headers = {}) const {
    ClientRequest r;
    r.method = method;
    r.url = "http://127.0.0.1:" + std::to_string(port_) + target;
    r.body = std::move(body);
    r.headers = std::move(headers);
    auto rsp = platform::http::Call(r);
    EXPECT_TRUE(rsp.ok()) << rsp.status().ToString();
    return rsp.ok() ? *rsp : ClientResponse{};
  }
  int port() const { return port_; }

 private:
  Server& server_;
  int port_ = 0;
};

Handler echoParams(std::vector<std::string> names) {
  return [names](Request& req, Response& res) {
    json j = json::object();
    for (const auto& n : names) j[n] = req.Param(n);
    res.SetJson(200, j);
  };
}

// Catches: parameters swapped or lost when a route has two of them, a
// parameter route shadowing a static one registered after it, "*rest"
// losing its slashes.
TEST(ServerRouting, PathParametersAndPrecedence) {
  Server s;
  RouteGroup v1 = s.Group("/zerin/api/v1");
  v1.Get("/packages/:id/files/:fid", echoParams({"id", "fid"}));
  v1.Get("/users/:id", echoParams({"id"}));
  v1.Get("/users/blacklist", [](Request&, Response& res) { res.SetJson(200, "blacklist"); });
  v1.Get("/any/*rest", echoParams({"rest"}));
  Running r(s);

  struct Case {
    std::string target;
    json want;
  } cases[] = {
      {"/zerin/api/v1/packages/p1/files/f2", {{"id", "p1"}, {"fid", "f2"}}},
      {"/zerin/api/v1/packages/a%20b/files/c?x=1", {{"id", "a b"}, {"fid", "c"}}},
      {"/zerin/api/v1/users/u7", {{"id", "u7"}}},
      {"/zerin/api/v1/users/blacklist", "blacklist"},
      {"/zerin/api/v1/any/a/b/c", {{"rest", "a/b/c"}}},
  };
  for (const auto& c : cases) {
    ClientResponse rsp = r.Call("GET", c.target);
    EXPECT_EQ(rsp.status, 200) << c.target;
    EXPECT_EQ(json::parse(rsp.body), c.want) << c.target;
    EXPECT_EQ(rsp.Header("content-type"), kJsonContentType);
  }
}

// Catches: middlewares run out of order, outer group's chain not applied to
// subgroups, a short-circuiting middleware still reaching the handler, the
// global chain skipped for unrouted requests.
TEST(ServerMiddleware, RunInOrderAndShortCircuit) {
  Server s;
  std::mutex mu;
  std::vector<std::string> trace;
  auto mark = [&](std::string name) {
    return [&, name](Request& req, Response& res, const Next& next) {
      {
        std::lock_guard<std::mutex> lk(mu);
        trace.push_back(name);
      }
      if (req.Header("x-stop-at") == name) {
        res.SetJson(401, {{"stopped_by", name}});
        return;
      }
      req.SetValue("last", name);
      next();
    };
  };
  s.Use(mark("global"));
  RouteGroup outer = s.Group("/o");
  outer.Use(mark("outer"));
  RouteGroup inner = outer.Group("/i");
  inner.Get("/x", [&](Request& req, Response& res) {
    std::lock_guard<std::mutex> lk(mu);
    trace.push_back("handler");
    const std::string* last = req.ValueAs<std::string>("last");
    res.SetJson(200, last ? *last : "none");
  });
  inner.Use(mark("inner"));  // added after the route: still applies
  Running r(s);

  struct Case {
    std::string stop_at;
    int status;
    std::vector<std::string> trace;
  } cases[] = {
      {"", 200, {"global", "outer", "inner", "handler"}},
      {"outer", 401, {"global", "outer"}},
      {"inner", 401, {"global", "outer", "inner"}},
  };
  for (const auto& c : cases) {
    trace.clear();
    Headers h;
    if (!c.stop_at.empty()) h.emplace("X-Stop-At", c.stop_at);
    ClientResponse rsp = r.Call("GET", "/o/i/x", "", h);
    EXPECT_EQ(rsp.status, c.status) << c.stop_at;
    EXPECT_EQ(trace, c.trace) << c.stop_at;
    if (c.status == 200) {
      EXPECT_EQ(json::parse(rsp.body), "inner");
    }
  }

  trace.clear();
  EXPECT_EQ(r.Call("GET", "/nowhere").status, 404);
  EXPECT_EQ(trace, std::vector<std::string>{"global"});
}

// Catches: a throwing handler killing the worker or the server, an error
// answer without the JSON body, the access log missing the failure.
TEST(ServerErrors, ThrowingHandlerAnswers500AndServerGoesOn) {
  Server s;
  std::mutex mu;
  std::vector<std::string> log;
  s.SetAccessLog([&](const Request& req, const Response& res, std::chrono::nanoseconds d) {
    std::lock_guard<std::mutex> lk(mu);
    EXPECT_GE(d.count(), 0);
    log.push_back(req.Method() + " " + req.Path() + " " + std::to_string(res.status()) + " " + res.error() + " " +
                  req.RemoteAddr());
  });
  s.Root().Get("/boom", [](Request&, Response& res) {
    res.SetHeader("X-Kept", "1");
    res.SetBody("partial", "text/plain");
    throw std::runtime_error("disk on fire");
  });
  s.Root().Get("/ok", [](Request&, Response& res) { res.SetJson(200, "fine"); });
  Running r(s);

  ClientResponse boom = r.Call("GET", "/boom");
  EXPECT_EQ(boom.status, 500);
  EXPECT_EQ(json::parse(boom.body), json({{"message", "Internal Server Error"}}));
  EXPECT_EQ(boom.Header("X-Kept"), "1");
  EXPECT_EQ(r.Call("GET", "/ok").status, 200);

  std::lock_guard<std::mutex> lk(mu);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "GET /boom 500 disk on fire 127.0.0.1");
  EXPECT_EQ(log[1], "GET /ok 200  127.0.0.1");
}

// Catches: tokens reaching request logs in clear.
TEST(ServerErrors, MaskedHeadersHideSecrets) {
  Server s;
  Headers seen;
  s.Root().Get("/x", [&](Request& req, Response&) { seen = req.MaskedHeaders(); });
  Running r(s);
  r.Call("GET", "/x", "", {{"x-us-token", "u1_secret"}, {"Authorization", "Bearer abc"}, {"X-Other", "plain"}});
  EXPECT_EQ(HeaderValue(seen, "X-US-TOKEN"), "***");
  EXPECT_EQ(HeaderValue(seen, "authorization"), "***");
  EXPECT_EQ(HeaderValue(seen, "x-other"), "plain");
}

// Catches: wrong status for unknown paths or methods, a custom error handler
// not used, 405 without its Allow header.
TEST(ServerErrors, NotFoundMethodNotAllowedAndCustomErrorHandler) {
  for (bool use405 : {false, true}) {
    ServerOptions o;
    o.method_not_allowed = use405;
    Server s(o);
    s.Root().Get("/thing", [](Request&, Response& res) { res.SetStatus(204); });
    s.Root().Put("/thing", [](Request&, Response& res) { res.SetStatus(204); });
    s.Root().Get("/throw", [](Request&, Response&) { throw 42; });
    s.SetErrorHandler([](Request&, Response& res, std::string_view what) {
      res.SetJson(500, {{"errno", 100}, {"errmsg", std::string(what)}});
    });
    Running r(s);
    EXPECT_EQ(r.Call("GET", "/thing").status, 204);
    EXPECT_EQ(r.Call("HEAD", "/thing").status, 204);  // HEAD served by GET route
    EXPECT_EQ(r.Call("GET", "/nothing").status, 404);
    ClientResponse wrong = r.Call("DELETE", "/thing");
    EXPECT_EQ(wrong.status, use405 ? 405 : 404);
    if (use405) {
      EXPECT_EQ(wrong.Header("Allow"), "GET, PUT");
    }
    ClientResponse thrown = r.Call("GET", "/throw");
    EXPECT_EQ(thrown.status, 500);
    EXPECT_EQ(json::parse(thrown.body), json({{"errno", 100}, {"errmsg", "unknown exception"}}));
  }
}

// Catches: each trailing-slash mode answering the wrong way, and a redirect
// dropping the query.
TEST(ServerRouting, TrailingSlashModes) {
  struct Case {
    TrailingSlash mode;
    std::string method, target;
    int status;
    std::string location;
  } cases[] = {
      {TrailingSlash::kRedirect, "GET", "/list/?a=1", 301, "/list?a=1"},
      {TrailingSlash::kRedirect, "POST", "/list/", 307, "/list"},
      {TrailingSlash::kRedirect, "GET", "/dir", 301, "/dir/"},
      {TrailingSlash::kRedirect, "GET", "/list", 200, ""},
      {TrailingSlash::kStrip, "GET", "/list/?a=1", 200, ""},
      {TrailingSlash::kStrip, "GET", "/", 404, ""},
      {TrailingSlash::kStrict, "GET", "/list/", 404, ""},
  };
  for (const auto& c : cases) {
    ServerOptions o;
    o.trailing_slash = c.mode;
    Server s(o);
    s.Root().Get("/list", [](Request& req, Response& res) { res.SetJson(200, req.Path()); });
    s.Root().Post("/list", [](Request& req, Response& res) { res.SetJson(200, req.Path()); });
    s.Root().Get("/dir/", [](Request& req, Response& res) { res.SetJson(200, req.Path()); });
    Running r(s);
    ClientResponse rsp = r.Call(c.method, c.target);
    EXPECT_EQ(rsp.status, c.status) << c.target;
    EXPECT_EQ(rsp.Header("Location"), c.location) << c.target;
    if (c.status == 200) {
      EXPECT_EQ(json::parse(rsp.body), "/list") << c.target;
    }
  }
}

// A multipart/form-data body with two text fields and one file.
std::string multipartBody(const std::string& boundary) {
  std::string b;
  auto part = [&](const std::string& disposition, const std::string& type, const std::string& content) {
    b += "--" + boundary + "\r\nContent-Disposition: form-data; " + disposition + "\r\n";
    if (!type.empty()) b += "Content-Type: " + type + "\r\n";
    b += "\r\n" + content + "\r\n";
  };
  part("name=\"pic_type\"", "", "avatar");
  part("name=\"tag\"", "", "t1");
  part("name=\"pic\"; filename=\"me.png\"", "image/png", std::string("\x89PNG\0\r\n", 7));
  b += "--" + boundary + "--\r\n";
  return b;
}

// Catches: query and form values mixed up or losing repeats, JSON parse
// errors not reported as values, multipart fields and files confused,
// headers compared with case, the peer address missing.
TEST(ServerBinding, QueryHeadersJsonFormMultipart) {
  Server s;
  s.Root().Post("/bind", [](Request& req, Response& res) {
    json j;
    j["q"] = req.Query("q");
    j["qs"] = req.QueryValues("q");
    j["has_flag"] = req.HasQuery("flag");
    j["missing"] = req.Query("missing");
    j["hdr"] = req.Header("x-mixed-case");
    j["form"] = req.FormValues("f");
    j["form_q"] = req.FormValue("q");
    j["pic_type"] = req.FormValue("pic_type");
    auto file = req.File("pic");
    j["file"] = file ? json{file->filename, file->content_type, file->content.size()} : json();
    j["remote"] = req.RemoteAddr();
    j["remote_port_set"] = req.RemotePort() > 0;
    auto body = req.JsonBody();
    j["json_ok"] = body.ok();
    j["json"] = body.ok() ? *body : json(body.status().message());
    res.SetJson(200, j);
  });
  Running r(s);

  ClientResponse q = r.Call("POST", "/bind?q=a%26b&q=two+words&flag", R"({"k":[1,2]})",
                            {{"X-MIXED-CASE", "v"}, {"Content-Type", "application/json"}});
  json j = json::parse(q.body);
  EXPECT_EQ(j["q"], "a&b");
  EXPECT_EQ(j["qs"], json({"a&b", "two words"}));
  EXPECT_EQ(j["has_flag"], true);
  EXPECT_EQ(j["missing"], "");
  EXPECT_EQ(j["hdr"], "v");
  EXPECT_EQ(j["json_ok"], true);
  EXPECT_EQ(j["json"], json({{"k", {1, 2}}}));
  EXPECT_EQ(j["remote"], "127.0.0.1");
  EXPECT_EQ(j["remote_port_set"], true);
  EXPECT_EQ(j["form"], json::array());  // a JSON body has no form fields

  for (std::string bad : {R"({"k":)", ""}) {
    json e = json::parse(r.Call("POST", "/bind", bad, {{"Content-Type", "application/json"}}).body);
    EXPECT_EQ(e["json_ok"], false) << bad;
    EXPECT_FALSE(e["json"].get<std::string>().empty()) << bad;
  }

  json f = json::parse(r.Call("POST", "/bind?q=fromquery", "f=1&f=x%20y&q=fromform",
                              {{"Content-Type", "application/x-www-form-urlencoded"}})
                           .body);
  EXPECT_EQ(f["form"], json({"1", "x y"}));
  EXPECT_EQ(f["form_q"], "fromform");
  EXPECT_EQ(f["q"], "fromquery");

  json m = json::parse(
      r.Call("POST", "/bind", multipartBody("XyZ"), {{"Content-Type", "multipart/form-data; boundary=XyZ"}}).body);
  EXPECT_EQ(m["pic_type"], "avatar");
  EXPECT_EQ(m["file"], json({"me.png", "image/png", 7}));
  EXPECT_EQ(m["form"], json::array());
}

// Catches: "..", encoded or not, leaving the static directory; directory
// index and content type.
TEST(ServerStatic, ServesFilesOnlyInsideTheDirectory) {
  testing_util::TempDir tmp;
  tmp.Write("secret.txt", "outside");
  tmp.Write("www/app.js", "let a;");
  tmp.Write("www/sub/index.html", "<p>hi</p>");
  Server s;
  RouteGroup g = s.Group("/admin/api/v1");
  g.Static("/static", tmp.File("www"));
  Running r(s);

  ClientResponse js = r.Call("GET", "/admin/api/v1/static/app.js");
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.body, "let a;");
  EXPECT_EQ(js.Header("Content-Type"), "text/javascript; charset=utf-8");
  ClientResponse idx = r.Call("GET", "/admin/api/v1/static/sub");
  EXPECT_EQ(idx.status, 200);
  EXPECT_EQ(idx.body, "<p>hi</p>");
  EXPECT_EQ(r.Call("GET", "/admin/api/v1/static/none.js").status, 404);
  EXPECT_EQ(r.Call("GET", "/admin/api/v1/static").status, 404);  // no index.html at the top

  for (std::string path : {"/admin/api/v1/static/../secret.txt", "/admin/api/v1/static/../../../../secret.txt",
                           "/admin/api/v1/static/%2e%2e/secret.txt", "/admin/api/v1/static/..%2fsecret.txt",
                           "/admin/api/v1/static/sub/../../secret.txt"}) {
    std::string answer =
        http_test::RawExchange(r.port(), "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_NE(http_test::RawStatus(answer), 0) << path;
    EXPECT_EQ(answer.find("outside"), std::string::npos) << path;
  }
}

// Catches: a bad route table accepted, a busy port not reported, listeners
// of one process interfering, Stop() not ending Wait().
// Catches: a body of any size read into memory before the routes' own
// checks (one client could exhaust the service), a 413 without the JSON
// error body or missing from the access log, a refused body that leaves
// the server unable to answer the next request.
TEST(ServerErrors, OverlongBodyIsRefusedBeforeAnyHandler) {
  ServerOptions o;
  o.max_body_bytes = 1024;
  Server s(o);
  std::atomic<int> handled{0};
  std::mutex mu;
  std::vector<std::string> log;
  s.SetAccessLog([&](const Request& req, const Response& res, std::chrono::nanoseconds) {
    std::lock_guard<std::mutex> lk(mu);
    log.push_back(req.Method() + " " + req.Path() + " " + std::to_string(res.status()));
  });
  s.Use([&](Request&, Response&, const Next& next) {
    ++handled;
    next();
  });
  s.Root().Post("/in", [](Request& req, Response& res) { res.SetJson(200, req.Body().size()); });
  Running r(s);

  EXPECT_EQ(r.Call("POST", "/in", std::string(1024, 'x')).body, "1024");
  ClientResponse big = r.Call("POST", "/in", std::string(1025, 'x'));
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(json::parse(big.body), json({{"message", "Payload Too Large"}}));

  // Without a length up front: chunks that add up to more than the limit.
  std::string chunk(600, 'y');
  std::string chunked = "POST /in HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  for (int i = 0; i < 2; ++i) chunked += "258\r\n" + chunk + "\r\n";
  chunked += "0\r\n\r\n";
  EXPECT_EQ(http_test::RawStatus(http_test::RawExchange(r.port(), chunked)), 413);

  EXPECT_EQ(r.Call("POST", "/in", "small").body, "5");
  EXPECT_EQ(handled.load(), 2);
  std::lock_guard<std::mutex> lk(mu);
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[1], "POST /in 413");
}

TEST(ServerLifecycle, StartErrorsSeveralListenersAndStop) {
  {
    Server s;
    s.Root().Get("/a/:x", [](Request&, Response&) {});
    s.Root().Get("/a/:y", [](Request&, Response&) {});
    s.Root().Get("/b/*r/c", [](Request&, Response&) {});
    auto port = s.Start("127.0.0.1", 0);
    ASSERT_FALSE(port.ok());
    EXPECT_EQ(port.status().code(), Code::kInvalid);
    EXPECT_NE(port.status().message().find("duplicates"), std::string::npos);
    EXPECT_NE(port.status().message().find("must be last"), std::string::npos);
  }
  Server a, b;
  a.Root().Get("/who", [](Request&, Response& res) { res.SetJson(200, "a"); });
  b.Root().Get("/who", [](Request&, Response& res) { res.SetJson(200, "b"); });
  Running ra(a), rb(b);
  ASSERT_NE(ra.port(), rb.port());
  EXPECT_EQ(ra.Call("GET", "/who").body, R"("a")");
  EXPECT_EQ(rb.Call("GET", "/who").body, R"("b")");
  EXPECT_EQ(a.Start("127.0.0.1", 0).status().code(), Code::kInvalid);  // already started

  Server busy;
  auto taken = busy.Start("127.0.0.1", ra.port());
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.status().code(), Code::kIo);

  std::thread stopper([&] { a.Stop(); });
  EXPECT_TRUE(a.Wait().ok());
  stopper.join();
  EXPECT_EQ(rb.Call("GET", "/who").status, 200);
}

}  // namespace
}  // namespace platform::http
