// The platform back end's zone and node routes, served by the admin
// program as a process: node figures gathered from the real zone program
// (two nodes registered and logged in through its node routes, one made
// offline), zone changes at the management stand-in, and node reads and
// edits passed through to the zone.
#include <ctime>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "admin/profile.h"
#include "admin/tests/admin_harness.h"
#include "infras/repos/tests/rows.h"
#include "platform/jwt/jwt.h"
#include "testing/fake_http_server.h"
#include "testing/manager/stand_in.h"
#include "zone/tests/zone_harness.h"

namespace admin::testing {
namespace {

using nlohmann::json;
namespace rows = infras::repos::rows;

constexpr char kZones[] = "/admin/api/v1/zerin/zones";
constexpr char kManagerCode[] = "admin-manager-code";
constexpr char kDownZone[] = "d0000000000000000000000d";
constexpr char kEmptyZone[] = "e0000000000000000000000e";

// The zone program with its own database and Redis, run beside the admin
// program inside one test.
class ZoneRunner : public zone::testing::ZoneProcessTest {
 public:
  using ZoneProcessTest::AddManageCenter;
  using ZoneProcessTest::Call;
  using ZoneProcessTest::CallAsNode;
  using ZoneProcessTest::DeploymentToken;
  using ZoneProcessTest::kZoneId;
  using ZoneProcessTest::kZoneKey;
  using ZoneProcessTest::Now;
  using ZoneProcessTest::port;
  using ZoneProcessTest::Provision;
  using ZoneProcessTest::RegisterNode;
  using ZoneProcessTest::SetStamp;
  using ZoneProcessTest::SetUp;
  using ZoneProcessTest::StartZone;
  using ZoneProcessTest::TearDown;
  using ZoneProcessTest::WriteProfile;
  using ZoneProcessTest::ZoneLog;
  void TestBody() override {}
};

class ZonesTest : public AdminProcessTest {
 protected:
  void SetUp() override {
    AdminProcessTest::SetUp();
    if (HasFatalFailure()) return;
    rows::Sql(db(testing_util::AdminDb::kAdmin),
              "INSERT INTO `auth_user` (`id`, `username`, `email`, `is_superuser`, `is_active`) "
              "VALUES (1, 'root', 'root@example.com', 1, 1)");
    rows::Sql(zerin(), std::string("UPDATE `server_config` SET `zerin_manager_code` = '") + kManagerCode + "'");
    token_ = Token("1-root", kDefaultKeySuffix, static_cast<int64_t>(std::time(nullptr)) + 1200);
  }
  void TearDown() override {
    if (zone_) zone_->TearDown();
    zone_.reset();
    AdminProcessTest::TearDown();
  }

  platform::db::Db& zerin() { return db(testing_util::AdminDb::kZerin); }

  void AddZone(const std::string& id, const std::string& name, const std::string& host, const std::string& secret,
               int64_t type = 0) {
    auto r = zerin().Exec(
        "INSERT INTO `zone` (`id`, `name`, `host`, `description`, `secret_key`, `type`) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        id, name, host, "about " + name, secret, type);
    ASSERT_TRUE(r.ok()) << r.status().ToString();
  }

  // The real zone with two nodes logged in, the second offline; the
  // admin's zone row points at it.
  void StartRealZone() {
    zone_ = std::make_unique<ZoneRunner>();
    zone_->SetUp();
    if (HasFatalFailure()) return;
    zone_->Provision();
    zone_->AddManageCenter(kManagerCode, "http://127.0.0.1:1");
    zone_->WriteProfile();
    zone_->StartZone();
    if (HasFatalFailure()) return;
    for (int i = 0; i < 2; ++i) {
      zone::testing::NodeCreds node = zone_->RegisterNode();
      nodes_[i] = node.id;
      json report{{"cpu_usage", 10},          {"mem_usage", 20},         {"total_storage_size", 1000},
                  {"free_storage_size", 800}, {"rx_bandwidth_usage", 5}, {"tx_bandwidth_usage", 7},
                  {"upload_tasks_num", 2},    {"download_tasks_num", 3}, {"storages", json::array()}};
      auto r = zone_->CallAsNode(node, "/nodes/keepalive", report.dump());
      EXPECT_EQ(r.status, 200) << r.body;
    }
    zone_->SetStamp(nodes_[1], ZoneRunner::Now() - 600);
    AddZone(ZoneRunner::kZoneId, "real", "http://127.0.0.1:" + std::to_string(zone_->port()), ZoneRunner::kZoneKey);
  }

  // Every answer is kept for the sweep for secrets.
  platform::http::ClientResponse Send(const std::string& method, const std::string& path, const json& body = nullptr) {
    auto r = CallAs(token_, method, path, body);
    answers_.push_back(r.body);
    return r;
  }
  json Get(const std::string& path) {
    auto r = Send("GET", path);
    EXPECT_EQ(r.status, 200) << path << ": " << r.body;
    return json::parse(r.body, nullptr, false);
  }
  void ExpectNoSecretAnswered() {
    for (const auto& body : answers_) EXPECT_EQ(body.find("secret_key"), std::string::npos) << body;
  }

  std::string token_;
  std::unique_ptr<ZoneRunner> zone_;
  std::string nodes_[2];
  std::vector<std::string> answers_;
};

json zoneErrorBody(int64_t code, const std::string& text) { return json{{"errno", code}, {"errmsg", text}}; }

// Catches: figures not summed over the zone's list (or counting offline
// nodes online), a zone that reports no node shown with its list, a zone
// that is down failing the whole list, the single view hiding the zone's
// error, our token refused by the zone, and a secret in any answer.
TEST_F(ZonesTest, FiguresComeFromEachZoneService) {
  StartRealZone();
  if (HasFatalFailure()) return;
  testing_util::FakeHttpServer empty;
  ASSERT_TRUE(empty.Start().ok());
  json listed = json::array({json{{"id", "n1"}, {"is_online", true}, {"total_storage_size", 5}}});
  empty.Answer("GET", "/zone/api/v1/nodes", {200, {}, json{{"total", 0}, {"nodes", listed}}.dump()});
  AddZone(kEmptyZone, "empty", empty.BaseUrl(), "s3cret-e");
  AddZone(kDownZone, "down", "http://127.0.0.1:1", "s3cret-d", 1);
  WriteProfile(ProfileText());
  ASSERT_TRUE(Start()) << Output();

  json list = Get(std::string(kZones) + "?order_by=name");
  ASSERT_EQ(list.value("total", 0), 3) << list;
  ASSERT_EQ(list.at("zones").size(), 3u);
  const json& down = list["zones"][0];
  const json& none = list["zones"][1];
  const json& real = list["zones"][2];
  EXPECT_EQ(down.value("id", ""), kDownZone);
  EXPECT_TRUE(down.at("stat").is_null());
  EXPECT_EQ(none.at("stat"), (json{{"nodes_cnt", 0},
                                   {"online_nodes_cnt", 0},
                                   {"total_storage_size", 0},
                                   {"free_storage_size", 0},
                                   {"rx_bandwidth_usage", 0},
                                   {"tx_bandwidth_usage", 0},
                                   {"upload_tasks_num", 0},
                                   {"download_tasks_num", 0},
                                   {"nodes", nullptr}}));
  const json& stat = real.at("stat");
  ASSERT_TRUE(stat.is_object()) << real << zone_->ZoneLog();
  EXPECT_EQ(stat.value("nodes_cnt", 0), 2);
  EXPECT_EQ(stat.value("online_nodes_cnt", 0), 1);
  // The zone reports the figures of online nodes only.
  EXPECT_EQ(stat.value("total_storage_size", 0), 1000);
  EXPECT_EQ(stat.value("free_storage_size", 0), 800);
  EXPECT_EQ(stat.value("rx_bandwidth_usage", 0), 5);
  EXPECT_EQ(stat.value("download_tasks_num", 0), 3);
  ASSERT_EQ(stat.at("nodes").size(), 2u);
  EXPECT_EQ(real.value("create_at", int64_t{0}), -62135596800);
  EXPECT_NE(Output().find("[GetZones] get nodes error = "), std::string::npos) << Output();

  // Three listed nodes, one online: the count is the zone's, the rest sums.
  json three = json::array();
  for (int i = 0; i < 3; ++i) {
    three.push_back({{"id", "n" + std::to_string(i)},
                     {"is_online", i == 1},
                     {"total_storage_size", 100 << i},
                     {"free_storage_size", 10 << i},
                     {"rx_bandwidth_usage", 1},
                     {"tx_bandwidth_usage", 2},
                     {"upload_tasks_num", i},
                     {"download_tasks_num", 1}});
  }
  empty.Answer("GET", "/zone/api/v1/nodes", {200, {}, json{{"total", 3}, {"nodes", three}}.dump()});
  json sums = Get(std::string(kZones) + "/" + kEmptyZone + "?with_stat=1").at("stat");
  ASSERT_EQ(sums.at("nodes").size(), 3u) << sums;
  EXPECT_EQ(sums["nodes"][2].value("id", ""), "n2");
  EXPECT_TRUE(sums["nodes"][1].value("is_online", false));
  sums.erase("nodes");
  EXPECT_EQ(sums, (json{{"nodes_cnt", 3},
                        {"online_nodes_cnt", 1},
                        {"total_storage_size", 700},
                        {"free_storage_size", 70},
                        {"rx_bandwidth_usage", 3},
                        {"tx_bandwidth_usage", 6},
                        {"upload_tasks_num", 3},
                        {"download_tasks_num", 3}}));

  // The single view: figures only with the flag; the zone's failure is
  // the request's.
  const std::string one = std::string(kZones) + "/" + ZoneRunner::kZoneId;
  EXPECT_TRUE(Get(one + "?with_stat=on").at("stat").is_null());
  // The view's keys in its order, the secret left out.
  std::vector<std::string> keys;
  const auto view = nlohmann::ordered_json::parse(Send("GET", one).body);
  for (const auto& [key, value] : view.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "name", "host", "description", "type", "stat", "create_at", "update_at"}));
  EXPECT_EQ(Get(one + "?with_stat=TRUE").at("stat").value("online_nodes_cnt", 0), 1);
  auto rsp = Send("GET", std::string(kZones) + "/" + kDownZone + "?with_stat=y");
  EXPECT_EQ(rsp.status, 500);
  EXPECT_EQ(json::parse(rsp.body, nullptr, false).value("errno", 0), 100) << rsp.body;
  empty.Answer("GET", "/zone/api/v1/nodes", {401, {}, R"({"errno":101,"errmsg":"token expired"})"});
  rsp = Send("GET", std::string(kZones) + "/" + kEmptyZone + "?with_stat=1");
  EXPECT_EQ(rsp.status, 401);
  EXPECT_EQ(rsp.body, R"({"errno":101,"errmsg":"token expired"})");
  rsp = Send("GET", std::string(kZones) + "/nowhere");
  EXPECT_EQ(rsp.status, 500);
  EXPECT_EQ(json::parse(rsp.body, nullptr, false), zoneErrorBody(151, "not found"));

  // Our token to the fake zone: issuer, audience, expiry.
  auto calls = empty.RequestsTo("GET", "/zone/api/v1/nodes");
  ASSERT_FALSE(calls.empty());
  const std::string auth = calls.back().Header("Authorization");
  ASSERT_EQ(auth.rfind("Bearer ", 0), 0u) << auth;
  platform::jwt::VerifyOptions expect;
  expect.issuer = kManagerCode;
  expect.audience = kEmptyZone;
  expect.require_exp = true;
  auto verified = platform::jwt::VerifyHs256(
      auth.substr(7), std::string(bll::backend::kDefaultZoneTokenKeyPrefix) + "s3cret-e", expect);
  EXPECT_TRUE(verified.ok()) << verified.message;

  // Queries the list refuses, and the type filter.
  EXPECT_EQ(Get(std::string(kZones) + "?type=1").value("total", 0), 1);
  const std::pair<std::string, std::string> bad[] = {
      {"?type=abc", "strconv.ParseInt: parsing \"abc\": invalid syntax"},
      {"?page_size=2", "<Error(http:400 code:107 reason:invalid pagination params)>"},
      {"?order_by=name%3Bdrop", "invalid param"},
  };
  for (const auto& [query, text] : bad) {
    rsp = Send("GET", kZones + query);
    EXPECT_EQ(rsp.status, 400) << query;
    EXPECT_EQ(json::parse(rsp.body, nullptr, false), zoneErrorBody(107, text)) << query;
  }

  // Without a manager code no zone is asked.
  rows::Sql(zerin(), "UPDATE `server_config` SET `zerin_manager_code` = ''");
  ASSERT_TRUE(redis7().Del("serverconfig").ok());
  list = Get(kZones);
  for (const auto& z : list.at("zones")) EXPECT_TRUE(z.at("stat").is_null()) << z;
  rsp = Send("GET", one + "?with_stat=1");
  EXPECT_EQ(json::parse(rsp.body, nullptr, false), zoneErrorBody(100, "should set zerin manager code first"));
  ExpectNoSecretAnswered();
}

// Catches: node records altered on the way, the zone's refusal replaced,
// a check missing, out of order or applied before trimming, absent members
// not sent as null, and the zone changing what the edit left out.
TEST_F(ZonesTest, NodesPassThroughToTheZone) {
  StartRealZone();
  if (HasFatalFailure()) return;
  testing_util::FakeHttpServer fake;
  ASSERT_TRUE(fake.Start().ok());
  fake.Answer("PUT", "/zone/api/v1/nodes/n-1", {200, {}, "{}"});
  AddZone(kEmptyZone, "fake", fake.BaseUrl(), "s3cret-f");
  WriteProfile(ProfileText());
  ASSERT_TRUE(Start()) << Output();

  const std::string real = std::string(kZones) + "/" + ZoneRunner::kZoneId + "/nodes/";
  auto own = zone_->Call("GET", "/nodes/" + nodes_[0], "",
                         {{"Authorization", "Bearer " + zone_->DeploymentToken(kManagerCode)}});
  ASSERT_EQ(own.status, 200) << own.body;
  EXPECT_EQ(Get(real + nodes_[0]), json::parse(own.body));
  auto rsp = Send("GET", real + "nobody");
  EXPECT_EQ(rsp.status, 404);
  EXPECT_EQ(rsp.body, R"({"errno":108,"errmsg":"resouece not found"})");
  rsp = Send("GET", std::string(kZones) + "/nowhere/nodes/" + nodes_[0]);
  EXPECT_EQ(json::parse(rsp.body, nullptr, false), zoneErrorBody(151, "not found"));

  struct Row {
    const char* name;
    json body;
    int status;
    json answer;  // null: the zone's empty success
  };
  const Row table[] = {
      {"256-byte address",
       {{"public_address", std::string(256, '1')}},
       400,
       zoneErrorBody(107, "public_address length exceeded limit.")},
      {"101-byte description",
       {{"description", std::string(101, 'd')}},
       400,
       zoneErrorBody(107, "description length exceeded limit.")},
      {"rx below zero", {{"rx_bandwidth", -1}}, 400, zoneErrorBody(107, "rx_bandwidth must be greater than 0..")},
      {"tx below zero",
       {{"rx_bandwidth", 0}, {"tx_bandwidth", -1}},
       400,
       zoneErrorBody(107, "tx_bandwidth must be greater than 0..")},
      {"address checked before description",
       {{"public_address", std::string(256, '1')}, {"description", std::string(101, 'd')}},
       400,
       zoneErrorBody(107, "public_address length exceeded limit.")},
      {"not an address: the zone's refusal",
       {{"public_address", "not-an-ip"}},
       400,
       zoneErrorBody(107, "invalid param")},
      {"rx zero", {{"rx_bandwidth", 0}}, 200, nullptr},
      {"blanks do not count",
       {{"public_address", "  203.0.113.7  "}, {"description", " " + std::string(100, 'd') + " "}},
       200,
       nullptr},
  };
  for (const auto& r : table) {
    SCOPED_TRACE(r.name);
    rsp = Send("PUT", real + nodes_[0], r.body);
    EXPECT_EQ(rsp.status, r.status) << rsp.body;
    if (!r.answer.is_null()) {
      EXPECT_EQ(json::parse(rsp.body, nullptr, false), r.answer);
    }
  }
  json node = Get(real + nodes_[0]);
  EXPECT_EQ(node.value("public_address", ""), "203.0.113.7");
  EXPECT_EQ(node.value("description", ""), std::string(100, 'd'));
  EXPECT_EQ(node.value("rx_bandwidth", -1), 0);

  // An edit of the description alone leaves the rest.
  ASSERT_EQ(Send("PUT", real + nodes_[0], {{"description", "edge"}}).status, 200);
  node = Get(real + nodes_[0]);
  EXPECT_EQ(node.value("public_address", ""), "203.0.113.7");
  EXPECT_EQ(node.value("description", ""), "edge");

  // What goes out: all four keys, trimmed, the absent ones null.
  rsp =
      Send("PUT", std::string(kZones) + "/" + kEmptyZone + "/nodes/n-1", {{"description", " x "}, {"tx_bandwidth", 9}});
  ASSERT_EQ(rsp.status, 200) << rsp.body;
  auto sent = fake.RequestsTo("PUT", "/zone/api/v1/nodes/n-1");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(json::parse(sent[0].body, nullptr, false),
            (json{{"public_address", nullptr}, {"description", "x"}, {"rx_bandwidth", nullptr}, {"tx_bandwidth", 9}}));
  ExpectNoSecretAnswered();
}

// Catches: a zone change sent without a check or with one that fails
// after the call, an edit that drops members the body left out or lets
// the secret be emptied, headers forwarded, an id split into segments,
// the management service's refusal replaced, and a secret answered.
TEST_F(ZonesTest, ZoneChangesGoToTheManagementService) {
  manager::StandIn stand_in;
  ASSERT_TRUE(stand_in.Start("{}").ok());
  AddZone("z1", "one", "http://127.0.0.1:1", "s3cret-1", 1);
  AddZone("a?b", "odd", "http://127.0.0.1:2", "s3cret-2");
  WriteProfile(ProfileText("[rpc]\nmanager_url = " + stand_in.BaseUrl() + "\n"));
  ASSERT_TRUE(Start()) << Output();

  const json complete{{"name", "new"}, {"host", "http://new.example"}, {"secret_key", "k"}, {"type", 1}};
  for (const char* key : {"name", "host", "secret_key"}) {
    json body = complete;
    body[key] = "";
    auto rsp = Send("POST", kZones, body);
    EXPECT_EQ(rsp.status, 400) << key;
    EXPECT_EQ(json::parse(rsp.body, nullptr, false), zoneErrorBody(107, "host or secretkey or name is empty")) << key;
  }
  EXPECT_TRUE(stand_in.RequestsTo("POST", "/zone").empty());
  auto rsp = Send("POST", kZones, complete);
  ASSERT_EQ(rsp.status, 200) << rsp.body;
  EXPECT_EQ(rsp.body, "");
  auto created = stand_in.RequestsTo("POST", "/zone");
  ASSERT_EQ(created.size(), 1u);
  json body = json::parse(created[0].body, nullptr, false);
  EXPECT_EQ(body.value("secret_key", ""), "k");
  EXPECT_EQ(body.value("zone_type", -1), 1);

  // Edits: present members replace, even with an empty description; {}
  // resends the zone as it is; emptying the secret is refused unsent.
  ASSERT_EQ(Send("PUT", std::string(kZones) + "/z1", {{"description", ""}, {"type", 0}}).status, 200);
  ASSERT_EQ(Send("PUT", std::string(kZones) + "/z1", json::object()).status, 200);
  rsp = Send("PUT", std::string(kZones) + "/z1", {{"secret_key", ""}});
  EXPECT_EQ(rsp.status, 400);
  EXPECT_EQ(json::parse(rsp.body, nullptr, false), zoneErrorBody(107, "host or secretkey or name is empty"));
  auto edits = stand_in.RequestsTo("PUT", "/zone/z1");
  ASSERT_EQ(edits.size(), 2u);
  json first = json::parse(edits[0].body, nullptr, false);
  EXPECT_EQ(first.value("description", "?"), "");
  EXPECT_EQ(first.value("type", -1), 0);
  EXPECT_EQ(first.value("secret_key", ""), "s3cret-1");
  EXPECT_EQ(first.value("host", ""), "http://127.0.0.1:1");
  json second = json::parse(edits[1].body, nullptr, false);
  EXPECT_EQ(second.value("description", "?"), "about one");
  EXPECT_EQ(second.value("type", -1), 1);

  // An id holding "?" stays one escaped segment; nothing is forwarded.
  ASSERT_EQ(Send("PUT", std::string(kZones) + "/a%3Fb", {{"name", "odder"}}).status, 200);
  ASSERT_EQ(Send("DELETE", std::string(kZones) + "/a%3Fb").status, 200);
  std::vector<std::string> targets;
  for (const auto& r : stand_in.Requests()) {
    if (r.path.find("/zone/a") != std::string::npos) targets.push_back(r.method + " " + r.target);
    for (const char* h : {"company_id", "operator_id", "operator_name", "X-Real-IP"}) {
      EXPECT_EQ(r.Header(h), "") << h << " on " << r.method << " " << r.target;
    }
  }
  EXPECT_EQ(targets, (std::vector<std::string>{"PUT /manager_private/api/v1/zone/a%3Fb",
                                               "DELETE /manager_private/api/v1/zone/a%3Fb"}));

  stand_in.RefuseCall("DELETE", "/zone/:id", 2, 500, 299, "zone in use");
  rsp = Send("DELETE", std::string(kZones) + "/z1");
  EXPECT_EQ(rsp.status, 500);
  EXPECT_EQ(rsp.body, R"({"errno":299,"errmsg":"zone in use"})");

  // The zone views never carry the secret.
  Get(kZones);
  Get(std::string(kZones) + "/z1");
  ExpectNoSecretAnswered();
}

}  // namespace
}  // namespace admin::testing
