// Bodies the data query service's listeners refuse before routing: JSON
// nested far too deeply and bodies over the limit, on the public and the
// internal listener, answered in the service's own shape.
#include <gtest/gtest.h>

#include "abacus/tests/abacus_fixture.h"
#include "platform/http/client.h"
#include "testing/hostile_bodies.h"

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

}  // namespace
}  // namespace abacus::testing
