// The parameter rules, the root user of a token, the zone offset, the day
// filling and the reply shape, in-process.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "abacus/common/call.h"
#include "abacus/common/caller.h"
#include "abacus/common/params.h"
#include "abacus/common/reply.h"
#include "abacus/common/settings.h"
#include "abacus/models/day_fill.h"
#include "abacus/models/records.h"
#include "abacus/models/report.h"
#include "platform/http/client.h"
#include "platform/http/server.h"

namespace abacus {
namespace {

// Catches a token split that accepts the wrong number of parts, or an auth
// type that is not 1 or 2 giving an id.
TEST(RootUser, FromToken) {
  struct Case {
    int64_t type;
    std::string token, id;
  } cases[] = {
      {1, "u1_abc", "u1"},   {1, "u1_a_b", ""},  {1, "u1", ""},         {1, "", ""},
      {2, "r1_a_b_c", "r1"}, {2, "r1_a", ""},    {2, "r1_a_b_c_d", ""}, {0, "u1_abc", ""},
      {3, "u1_abc", ""},     {-1, "u1_abc", ""}, {1, "_abc", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RootUserIdByToken(c.type, c.token), c.id) << c.type << " " << c.token;
  }
}

// Catches loose dates kept as typed, impossible days let through, and long
// or oddly separated texts accepted.
TEST(Params, Dates) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"2019-6-1", "2019-06-01"},   {"2019-06-01", "2019-06-01"},
      {"2020-02-29", "2020-02-29"}, {"2019/06/01", std::nullopt},
      {"2019-13-01", std::nullopt}, {"2019-02-30", std::nullopt},
      {"", std::nullopt},           {"2019-06-001", std::nullopt},
      {"2019-06", std::nullopt},    {"2019-06-01-1", std::nullopt},
      {"2019-00-10", std::nullopt}, {"2019-01-32", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(NormaliseDate(c.in), c.out) << c.in;
}

TEST(Params, IntegersAndZones) {
  EXPECT_EQ(ReadInt("x"), 0);
  EXPECT_EQ(ReadInt(""), 0);
  EXPECT_EQ(ReadInt("-8"), -8);
  EXPECT_EQ(ReadInt("5x"), 0);
  EXPECT_EQ(ReadInt("+5"), 5);
  EXPECT_EQ(ReadInt("+-5"), 0);
  EXPECT_EQ(ReadInt("99999999999999999999"), 0);
  for (int64_t tz : {-12, 0, 12}) EXPECT_TRUE(ValidTimeZone(tz));
  for (int64_t tz : {-13, 13, 20}) EXPECT_FALSE(ValidTimeZone(tz));
  EXPECT_EQ(DaysBetween("2019-06-01", "2019-06-07"), 6);
  EXPECT_EQ(DaysBetween("2019-06-02", "2019-06-01"), -1);
  EXPECT_EQ(DaysBetween("2019-03-01", "2019-04-01"), 31);
}

// Catches the offset written with the sign of time_zone instead of the
// local zone's, or without its padding.
TEST(Report, ZoneText) {
  EXPECT_EQ(models::GetZoneStr(8), "-08:00");
  EXPECT_EQ(models::GetZoneStr(-8), "+08:00");
  EXPECT_EQ(models::GetZoneStr(0), "+00:00");
  EXPECT_EQ(models::GetZoneStr(-12), "+12:00");
  EXPECT_EQ(models::GetZoneStr(12), "-12:00");
  EXPECT_EQ(models::GetZoneStr(13), "");
  models::RangeRequest r{"2019-06-01", "2019-06-07", "u1", -8};
  EXPECT_EQ(models::RangeKey("ab_rd__", r), "ab_rd__2019-06-01_2019-06-08_u1_-8");
}

// Catches days missing or out of order, entries of other days kept, and a
// reversed range filled.
TEST(Report, DayFilling) {
  std::vector<models::ZerinData> list(3);
  list[0].dt = "2019-06-05";
  list[0].figures[0] = 5;
  list[1].dt = "2019-06-02";
  list[1].figures[0] = 2;
  list[2].dt = "2019-07-01";  // outside
  auto out = models::DailyPatch(models::kProjectFamily, {"2019-06-01", "2019-06-07", "p1", 0}, list);
  ASSERT_EQ(out.size(), 7u);
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].dt, "2019-06-0" + std::to_string(i + 1));
    EXPECT_EQ(out[i].figures[0], i == 1 ? 2 : i == 4 ? 5 : 0);
  }
  EXPECT_EQ(out[0].project_id, "p1");
  EXPECT_EQ(out[0].user_id, "");
  EXPECT_TRUE(models::DailyPatch(models::kRootFamily, {"2019-06-02", "2019-06-01", "u1", 0}, list).empty());
}

// Catches data members answered beside an error, and a later status
// replacing the first one set.
TEST(ReplyShape, ErrorAlone) {
  Reply r;
  r.Set("zerin_data", 1);
  EXPECT_EQ(r.Body().dump(), R"({"error":0,"zerin_data":1})");
  r.Fail(kErrQuery, 500);
  r.Fail(kErrInternal, 400);
  EXPECT_EQ(r.Body().dump(), R"({"error":182})");
  EXPECT_EQ(r.status(), 500);
}

// Catches a reply text that differs from the JSON writer's form of the
// same object (member order, escapes, non-ASCII text, invalid bytes), and
// a whole answer or a member text not answered as given.
TEST(ReplyShape, TextIsTheJsonWritersForm) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  list.push_back(nlohmann::ordered_json{{"traffic_up", 5}, {"dt", "2019-06-01"}, {"user_id", "\u00fc\"q\\"}});
  list.push_back(nlohmann::ordered_json{{"user_id", std::string("bad\xff")}});
  Reply r;
  r.Set("zerin_data_list", list);
  r.Set("dt_start", "");
  nlohmann::ordered_json same{{"error", 0}, {"zerin_data_list", list}, {"dt_start", ""}};
  EXPECT_EQ(r.Text(), same.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  r.SetText("zerin_data_list", "[ 1 ]");
  EXPECT_EQ(r.Text(), R"({"error":0,"zerin_data_list":[ 1 ],"dt_start":""})");
  r.SetWhole(R"({"error":0, "x":1})");
  EXPECT_EQ(r.Text(), R"({"error":0, "x":1})");
  r.Fail(kErrQuery, 500);
  EXPECT_EQ(r.Text(), R"({"error":199})");
}

TEST(Settings, ListenAddr) {
  EXPECT_EQ(SplitListenAddr(":8090", 80).value(), std::make_pair(std::string("0.0.0.0"), 8090));
  EXPECT_EQ(SplitListenAddr("127.0.0.1:0", 80).value(), std::make_pair(std::string("127.0.0.1"), 0));
  EXPECT_EQ(SplitListenAddr("10.0.0.1", 80).value(), std::make_pair(std::string("10.0.0.1"), 80));
  EXPECT_FALSE(SplitListenAddr("h:x", 80).ok());
  EXPECT_FALSE(SplitListenAddr("h:70000", 80).ok());
}

TEST(Records, CachedFormsRoundTrip) {
  models::ZerinData d;
  d.figures[6] = 500;
  d.dt = "2019-06-01";
  d.user_id = "u1";
  auto back = models::ZerinDataFrom(nlohmann::json(models::ToJson(d)));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->figures[6], 500);
  EXPECT_EQ(back->user_id, "u1");
  EXPECT_FALSE(models::ZerinDataFrom(nlohmann::json::parse(R"({"traffic_up":"1"})")));
  EXPECT_EQ(models::FigureOf("123.00"), 123);
  EXPECT_EQ(models::FigureOf(""), 0);
  EXPECT_EQ(models::FigureOf("-5"), -5);
}

}  // namespace
}  // namespace abacus

namespace abacus {
namespace {

// Catches a fault in a handler escaping the reply writer (the server's own
// 500 page) or stopping the listener, and a status set before it replaced.
TEST(ReplyWriter, FaultAnswers182) {
  App app;
  app.auth_mode = false;
  platform::http::Server server;
  server.Root().Get("/boom", [&app](platform::http::Request& req, platform::http::Response& res) {
    Serve(app, req, res, [](Call&) { throw std::runtime_error("boom"); });
  });
  server.Root().Get("/late", [&app](platform::http::Request& req, platform::http::Response& res) {
    Serve(app, req, res, [](Call& c) {
      c.reply().SetRspCode(400);
      throw std::runtime_error("late");
    });
  });
  server.Root().Get("/ok", [&app](platform::http::Request& req, platform::http::Response& res) {
    Serve(app, req, res, [](Call& c) { c.reply().Set("real_time", 1); });
  });
  auto port = server.Start("127.0.0.1", 0);
  ASSERT_TRUE(port.ok());
  auto get = [&](const std::string& path) {
    platform::http::ClientRequest r;
    r.url = "http://127.0.0.1:" + std::to_string(*port) + path;
    auto a = platform::http::Call(r);
    EXPECT_TRUE(a.ok());
    return a.ok() ? std::to_string(a->status) + " " + a->body : std::string();
  };
  EXPECT_EQ(get("/boom"), R"(500 {"error":182})");
  EXPECT_EQ(get("/late"), R"(400 {"error":182})");
  EXPECT_EQ(get("/ok"), R"(200 {"error":0,"real_time":1})");
}

}  // namespace
}  // namespace abacus
