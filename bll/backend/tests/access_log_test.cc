// The access-log line over a real request: key order, the forwarded
// client, the failure's text, and readable durations.
#include "bll/backend/access_log.h"

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/http/client.h"
#include "platform/http/server.h"

namespace bll::backend {
namespace {

// Catches: keys out of the console's order, the error text lost, the
// forwarding headers ignored, sizes taken from the wrong side.
TEST(AccessLog, OneLineWithItsKeysInOrder) {
  // Guards line, which the server's log callback writes and the test body reads.
  std::mutex mu;
  std::string line;
  platform::http::Server s;
  s.Root().Post("/x", [](platform::http::Request&, platform::http::Response& res) {
    // This body is 13 bytes long, the value bytes_out is checked against below.
    res.SetBody("{\"errno\":107}", "application/json");
    res.SetStatus(400);
    res.SetError("<Error(http:400 code:107 reason:invalid param)>");
  });
  s.SetAccessLog(
      [&](const platform::http::Request& req, const platform::http::Response& res, std::chrono::nanoseconds took) {
        std::lock_guard lock(mu);
        line = AccessLine(req, res, took, std::chrono::system_clock::now());
      });
  // Port 0 lets the system pick a free port, which Start returns.
  auto port = s.Start("127.0.0.1", 0);
  ASSERT_TRUE(port.ok());
  platform::http::ClientRequest req;
  req.method = "POST";
  req.url = "http://127.0.0.1:" + std::to_string(*port) + "/x?a=1";
  // Five bytes, unlike the 13 of the answer, so swapped sizes would show.
  req.body = "12345";
  req.headers = {{"X-Forwarded-For", "10.1.2.3, 10.0.0.1"}, {"X-Request-ID", "r-1"}, {"User-Agent", "t/1"}};
  ASSERT_TRUE(platform::http::Call(req).ok());
  // Having the answer does not prove that the log callback has run, so the server is stopped
  // before line is read.
  s.Stop();

  std::lock_guard lock(mu);
  // ordered_json keeps the keys as written; plain json would sort them and hide a wrong order.
  auto j = nlohmann::ordered_json::parse(line);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"time", "id", "remote_ip", "host", "method", "uri", "user_agent", "status",
                                            "error", "latency", "latency_human", "bytes_in", "bytes_out"}));
  EXPECT_EQ(j["id"], "r-1");
  EXPECT_EQ(j["remote_ip"], "10.1.2.3");
  EXPECT_EQ(j["method"], "POST");
  EXPECT_EQ(j["uri"], "/x?a=1");
  EXPECT_EQ(j["user_agent"], "t/1");
  EXPECT_EQ(j["status"], 400);
  EXPECT_EQ(j["error"], "<Error(http:400 code:107 reason:invalid param)>");
  EXPECT_EQ(j["bytes_in"], 5);
  EXPECT_EQ(j["bytes_out"], 13);
  EXPECT_TRUE(j["latency"].is_number_integer());
  // The sample has 35 characters. A time ending in "Z" instead of "+00:00" is 5 shorter, so 30 is
  // expected then.
  EXPECT_EQ(j["time"].get<std::string>().size(), std::string("2026-12-16T11:50:00.123456789+00:00").size() -
                                                     (j["time"].get<std::string>().back() == 'Z' ? 5 : 0));
}

// The unit changes at each factor of 1000 and trailing zeros are dropped: 1500 ns reads 1.5µs, and
// 1000000 ns reads 1ms, not 1.000ms.
TEST(AccessLog, HumanDurations) {
  using std::chrono::nanoseconds;
  EXPECT_EQ(HumanDuration(nanoseconds(850)), "850ns");
  EXPECT_EQ(HumanDuration(nanoseconds(1500)), "1.5µs");
  EXPECT_EQ(HumanDuration(nanoseconds(12003000)), "12.003ms");
  EXPECT_EQ(HumanDuration(nanoseconds(2100000000)), "2.1s");
  EXPECT_EQ(HumanDuration(nanoseconds(1000000)), "1ms");
}

}  // namespace
}  // namespace bll::backend
