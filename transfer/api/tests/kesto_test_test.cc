// The transfer-protocol test routes through the running program, with a
// fake zone and management service.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/jwt/jwt.h"
#include "transfer/api/tests/transfer_harness.h"

namespace transfer::api::testing {
namespace {

using nlohmann::json;

class TransferKestoTest : public TransferProcessTest {
 protected:
  // The tables, the scripted answers and the profile must be in place before StartTransfer, as the
  // program reads its configuration once at start. `with_zone` false leaves the zone table empty.
  void start(bool with_zone = true) {
    ProvisionManaged(kCodename, with_zone);
    ScriptManageDefaults();
    WriteProfile();
    StartTransfer();
  }
  void scriptZone(const json& answer) { zone_.Answer("POST", "/zone/api/v1/kesto_test", {200, {}, answer.dump()}); }
};

// The zone answers with numbers and its own field names: operation 2 is the download, and
// `max_bitrate` comes back to the client as `limit_bps`. `max_bytes` is 0 so that its omission can
// be checked.
const json kAnswer{{"task_id", "t-1"},    {"host", "10.1.2.3"}, {"port", 7001},   {"kesto_backend", 1},
                   {"max_bitrate", 5000}, {"operation", 2},     {"max_bytes", 0}, {"max_duration", 30}};

// Catches: the operation text not turned into its number, the transport or
// rate not passed on, an unsigned request, or "max_bytes" 0 sent back.
TEST_F(TransferKestoTest, DownloadOverWebSocketReachesTheZone) {
  start();
  ASSERT_FALSE(HasFatalFailure());
  scriptZone(kAnswer);
  auto r = Call("POST", "/zerin/api/v1/kesto_test/transfer",
                R"({"zone_id":"5a0000000000000000000001","operation":"download","kesto_backend":1,)"
                R"("limit_bps":5000,"max_bytes":0,"max_duration":30})",
                {{"x-us-authtype", "app"}, {"x-us-token", "u1_tok"}, {"X-Forwarded-For", "203.0.113.9, 10.0.0.1"}});
  ASSERT_EQ(r.status, 200) << r.body;
  auto body = json::parse(r.body);
  EXPECT_EQ(body["operation"], "download");
  EXPECT_EQ(body["limit_bps"], 5000);
  EXPECT_EQ(body["port"], 7001);
  // The first address of X-Forwarded-For is taken, not the last hop, 10.0.0.1.
  EXPECT_EQ(body["peer_ip"], "203.0.113.9");
  // A zero limit is left out of the answer, while the nonzero `max_duration` stays.
  EXPECT_FALSE(body.contains("max_bytes"));
  EXPECT_EQ(body["max_duration"], 30);

  auto sent = zone_.RequestsTo("POST", "/zone/api/v1/kesto_test");
  ASSERT_EQ(sent.size(), 1u);
  auto req = json::parse(sent[0].body);
  // The client's "download" and `limit_bps` must reach the zone as 2 and `max_bitrate`.
  EXPECT_EQ(req["operation"], 2);
  EXPECT_EQ(req["kesto_backend"], 1);
  EXPECT_EQ(req["max_bitrate"], 5000);
  EXPECT_EQ(req["manage_center_codename"], kCodename);
  EXPECT_EQ(req["user_id"], "");
  // The client sends no task id, so the service has to make one of 24 characters for the zone.
  EXPECT_EQ(req["task_id"].get<std::string>().size(), 24u);
  const std::string auth = sent[0].Header("Authorization");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // prefix has 7 characters, which substr(7) skips below.
  ASSERT_EQ(auth.rfind("Bearer ", 0), 0u);
  platform::jwt::VerifyOptions opt;
  opt.issuer = kCodename;
  opt.audience = kZoneId;
  // The token must be issued by the code name for this one zone and signed with the key prefix
  // followed by the zone's secret; a token made for another zone fails on the audience.
  EXPECT_TRUE(platform::jwt::VerifyHs256(auth.substr(7), std::string(kKeyPrefix) + kZoneSecret, opt).ok());
}

// Catches: validation answered with the shared 107 instead of 106 and the
// field's text, or a zone neither source knows not named.
TEST_F(TransferKestoTest, Refusals) {
  start();
  ASSERT_FALSE(HasFatalFailure());
  // The id of the last case below: the management service answers 404 and the zone table has no
  // such row, so both sources fail.
  manage_.Answer("GET", "/manager_private/api/v1/zones/5a00000000000000000000ff",
                 {404, {}, R"({"errno":108,"errmsg":"x"})"});
  struct Case {
    const char* body;
    int status;
    std::string want;
  } cases[] = {
      {R"({"zone_id":"z","operation":"Upload"})", 400, R"({"errmsg":"Invalid operation field","errno":106})"},
      {R"({"zone_id":"z","operation":"upload","kesto_backend":3})", 400,
       R"({"errmsg":"Invalid kesto backend field","errno":106})"},
      {R"({"operation":"upload"})", 400, R"({"errmsg":"zone id is empty","errno":106})"},
      {R"({"zone_id":1})", 400, R"({"errmsg":"invalid param","errno":107})"},
      {R"({"zone_id":"5a00000000000000000000ff","operation":"upload"})", 500,
       R"({"errmsg":"zone(5a00000000000000000000ff) info not found","errno":100})"},
  };
  // "Upload" with a capital is refused, so operation names are case-sensitive. A numeric `zone_id`
  // already fails in decoding and gets 107, while values that decode but do not fit get 106 with
  // their own text. Only the last case gets as far as the zone lookup, hence its 500.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = CallAsUser("u1", "POST", "/zerin/api/v1/kesto_test/transfer", c.body);
    EXPECT_EQ(r.status, c.status);
    // Parsing without exceptions turns a body that is not JSON into a failed comparison instead of
    // ending the test, and comparing parsed values ignores the order of the keys.
    EXPECT_EQ(json::parse(r.body, nullptr, false), json::parse(c.want));
  }
  // A zone error passes through unchanged.
  zone_.Answer("POST", "/zone/api/v1/kesto_test", {500, {}, R"({"errno":148,"errmsg":"node not found"})"});
  auto r = CallAsUser("u1", "POST", "/zerin/api/v1/kesto_test/transfer",
                      R"({"zone_id":"5a0000000000000000000001","operation":"upload"})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(json::parse(r.body)["errno"], 148);
  // Unauthenticated callers are refused.
  EXPECT_EQ(Call("GET", "/zerin/api/v1/kesto_test/zones").status, 401);
}

// Catches: the local zone row not used when the management service does not
// know the zone.
TEST_F(TransferKestoTest, LocalZoneRowWhenTheManagementServiceFails) {
  start();
  ASSERT_FALSE(HasFatalFailure());
  // The management service fails for the very zone that has a local row, so a 200 can only come
  // from that row.
  manage_.Answer("GET", "/manager_private/api/v1/zones/" + std::string(kZoneId), {500, {}, "{}"});
  scriptZone(kAnswer);
  auto r = CallAsUser("u1", "POST", "/zerin/api/v1/kesto_test/transfer",
                      R"({"zone_id":"5a0000000000000000000001","operation":"upload"})");
  EXPECT_EQ(r.status, 200) << r.body;
  // The request must have gone out to the zone once, using what the local row holds.
  EXPECT_EQ(zone_.RequestsTo("POST", "/zone/api/v1/kesto_test").size(), 1u);
  auto zones = CallAsUser("u1", "GET", "/zerin/api/v1/kesto_test/zones");
  EXPECT_EQ(json::parse(zones.body),
            json::parse(R"([{"id":"5a0000000000000000000001","name":"zone one","description":"the test zone"}])"));
  // The zone list is given to clients, so the zone's secret must not appear anywhere in its text.
  EXPECT_EQ(zones.body.find(kZoneSecret), std::string::npos);
}

// Catches: an empty zone table answered as [] instead of null.
TEST_F(TransferKestoTest, EmptyZoneTableIsNull) {
  start(false);
  ASSERT_FALSE(HasFatalFailure());
  auto zones = CallAsUser("u1", "GET", "/zerin/api/v1/kesto_test/zones");
  EXPECT_EQ(zones.status, 200);
  EXPECT_EQ(zones.body, "null");
}

// Catches: the answer log line not cut at 256 bytes.
TEST_F(TransferKestoTest, ShownAnswersAreCut) {
  // start() is not used, because the rows must be changed after provisioning and the profile needs
  // `show_rsp`.
  ProvisionManaged(kCodename, true);
  ASSERT_TRUE(db().Exec("UPDATE `zone` SET `description` = ?", std::string(90, 'd')).ok());
  // Nine zones with descriptions of 90 bytes make at least 810 bytes of answer, well past the cut.
  // The single digit keeps the ids at one length.
  for (int i = 2; i <= 9; ++i) {
    ASSERT_TRUE(db().Exec("INSERT INTO `zone` (`id`, `name`, `description`) VALUES (?, 'z', ?)",
                          "5a000000000000000000000" + std::to_string(i), std::string(90, 'd'))
                    .ok());
  }
  ScriptManageDefaults();
  WriteProfile("[api]\nshow_rsp = true\n");
  StartTransfer();
  ASSERT_FALSE(HasFatalFailure());
  auto zones = CallAsUser("u1", "GET", "/zerin/api/v1/kesto_test/zones");
  ASSERT_EQ(zones.status, 200);
  // Makes sure the answer is long enough to be cut; a short one would prove nothing about the
  // limit.
  ASSERT_GT(zones.body.size(), 800u);
  const std::string log = Log();
  size_t at = log.find("[http rsp]: {\"Error\":null,\"Result\":[");
  ASSERT_NE(at, std::string::npos) << log;
  size_t start = at + std::string("[http rsp]: ").size();
  size_t end = log.find(" ...\n", start);
  ASSERT_NE(end, std::string::npos);
  // Counted from after the label to the " ..." mark, so the 256 bytes include the Error and Result
  // wrapper around the zones.
  EXPECT_EQ(end - start, 256u);
}

}  // namespace
}  // namespace transfer::api::testing
