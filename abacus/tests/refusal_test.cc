// Bodies the data query service's listeners refuse before routing: JSON
// nested far too deeply and bodies over the limit, on the public and the
// internal listener, answered in the service's own shape.
#include <gtest/gtest.h>

#include "abacus/tests/abacus_fixture.h"
#include "platform/http/client.h"
#include "testing/hostile_bodies.h"
#include "testing/raw_http.h"

namespace abacus::testing {
namespace {

platform::http::ClientResponse send(int port, const std::string& method, const std::string& target, std::string body) {
  platform::http::ClientRequest r;
  r.method = method;
  r.url = "http://127.0.0.1:" + std::to_string(port) + target;
  r.body = std::move(body);
  r.headers = {{"Content-Type", "application/json"}};
  r.timeout = std::chrono::seconds(20);
  auto rsp = platform::http::Call(r);
  EXPECT_TRUE(rsp.ok()) << rsp.status().ToString();
  return rsp.ok() ? *rsp : platform::http::ClientResponse{};
}

class RefusalTest : public AbacusTest {};

// Catches: a deeply nested body reaching the handlers or the request log
// (a crash of the process), a body over the limit read whole or answered in
// the framework's shape instead of {"error":158}.
TEST_F(RefusalTest, HostileBodiesOnBothListeners) {
  // A limit above the deepest body, so that the nesting is what refuses it.
  Profile p = DefaultProfile();
  SetKey(p, "http", "max_body_bytes", "1048576");
  WriteProfile(p);
  auto s = StartReady();
  struct Listener {
    int port;
    const char* target;
  } listeners[] = {{s->port(), "/zerin/api/v1/stat/root/daily"},
                   {s->internal_port(), "/abacus_private/api/v1/stat/root/realtime"}};
  for (const auto& l : listeners) {
    for (const char* method : {"POST", "PUT"}) {
      for (const auto& hostile : testing_util::DeepJsonBodies()) {
        auto r = send(l.port, method, l.target, hostile.body);
        EXPECT_EQ(r.status, 400) << l.target << " " << method << " " << hostile.what;
        EXPECT_EQ(r.body, R"({"error":158})") << l.target << " " << hostile.what;
      }
      auto big = send(l.port, method, l.target, std::string((1 << 20) + 1, 'x'));
      EXPECT_EQ(big.status, 413) << l.target << " " << method;
      EXPECT_EQ(big.body, R"({"error":158})") << l.target;
    }
  }
  EXPECT_FALSE(s->process().WaitExit(std::chrono::milliseconds(0)).has_value()) << s->Output();
  auto a = s->Get("/zerin/api/v1/stat/root/sum?dt_start=2019-06-01&dt_end=2019-06-01");
  EXPECT_NE(a.status, 0);
  EXPECT_LT(a.status, 500) << a.body;
}

// Catches: framing refusals answered in the server library's shape (an
// empty 400 on a connection kept for the next bytes) rather than
// {"error":158} with the refusal's status, on either listener.
TEST_F(RefusalTest, FramingRefusalsOnBothListeners) {
  WriteProfile(DefaultProfile());
  auto s = StartReady();
  for (int port : {s->port(), s->internal_port()}) {
    struct Row {
      std::string sent;
      int status;
    } rows[] = {
        {"GET /zerin/api/v1/stat/root/daily HTTP/2.0\r\n\r\n", 400},
        {"GET /zerin/api/v1/stat/root/daily HTTP/1.1\r\nX: a\rb\r\n\r\n", 400},
        {"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", 414},
    };
    for (const Row& r : rows) {
      testing_util::RawReply reply = testing_util::RawSend(port, {r.sent + "GET /index.html HTTP/1.1\r\n\r\n"});
      EXPECT_EQ(reply.status, r.status) << port << " " << reply.bytes.substr(0, 200);
      EXPECT_EQ(reply.body, R"({"error":158})") << port;
      EXPECT_TRUE(reply.closed && reply.says_close) << port;
      EXPECT_EQ(reply.answers, 1) << port;
    }
  }
  EXPECT_FALSE(s->process().WaitExit(std::chrono::milliseconds(0)).has_value()) << s->Output();
}

}  // namespace
}  // namespace abacus::testing
