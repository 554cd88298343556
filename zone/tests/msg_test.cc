// The node messages are the protocol between zone and node programs: their
// keys are pinned to exact texts, keepalive bodies must tell a report from
// the short {} keepalive, edits must refuse out-of-range values, and the
// logged form of any body must never show a secret.
#include <gtest/gtest.h>

#include <string>

#include "zone/api/http_io.h"
#include "zone/api/msg/admin_msg.h"
#include "zone/api/msg/node_msg.h"
#include "zone/service/node_record.h"

namespace zone::msg {
namespace {

// Catches a renamed or missing key in what nodes send and read.
TEST(ZoneNodeMsg, GoldenTexts) {
  NodeLoginRsp rsp{"tok", "z1", "k1"};
  EXPECT_EQ(Encode(rsp), R"({"Token":"tok","api_key":"k1","zone_id":"z1"})");

  NodeRegisterReq reg;
  reg.priority = 2;
  reg.type = "common";
  EXPECT_EQ(Encode(reg), R"({"priority":2,"register_secret":"","type":"common"})");
  reg.aws = {{"instance-id", "i-1"}};
  EXPECT_EQ(Encode(reg), R"({"aws":{"instance-id":"i-1"},"priority":2,"register_secret":"","type":"common"})");

  NodeInfo info;
  info.cpu_usage = 1;
  info.storages.push_back(StorageInfo{"s3", "b", 1, 2, 3, 4});
  EXPECT_EQ(Encode(info),
            R"({"cpu_usage":1,"download_tasks_num":0,"free_storage_size":0,"mem_usage":0,"rx_bandwidth_usage":0,)"
            R"("storages":[{"cache_total_size":3,"cache_used_size":4,"free_size":2,"name":"b","total_size":1,)"
            R"("type":"s3"}],"total_storage_size":0,"tx_bandwidth_usage":0,"upload_tasks_num":0})");

  NodeLoginReq login;
  ASSERT_TRUE(Decode(R"({"id":"n","password":"p","interface_addrs":["a","b"],"storages":[{"type":"fs","name":"d",)"
                     R"("free_size":9}],"kesto_version":"3","os":"x","version":"1"})",
                     &login)
                  .ok());
  EXPECT_EQ(login.id, "n");
  EXPECT_EQ(login.interface_addrs.size(), 2u);
  ASSERT_EQ(login.storages.size(), 1u);
  EXPECT_EQ(login.storages[0].free_size, 9u);
  EXPECT_EQ(login.kesto_version, "3");
}

// Catches a keepalive {} wiping the last report, or a partial report merged
// into the old one instead of replacing it.
TEST(ZoneNodeMsg, KeepaliveReport) {
  struct Case {
    const char* body;
    bool ok;
    bool report;
  };
  const Case cases[] = {
      {"{}", true, false},
      {R"({"cpu_usage":null})", true, false},
      {R"({"unrelated":1})", true, false},
      {R"({"cpu_usage":5})", true, true},
      {R"({"storages":[]})", true, true},
      {R"({"cpu_usage":"high"})", false, false},
      {R"({"free_storage_size":-1})", false, false},
      {"[]", false, false},
      {"null", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    NodeKeepaliveReq req;
    platform::Status s = Decode(c.body, &req);
    EXPECT_EQ(s.ok(), c.ok) << c.body << ": " << s.ToString();
    if (s.ok()) {
      EXPECT_EQ(req.report.has_value(), c.report) << c.body;
    }
  }
  NodeKeepaliveReq req;
  ASSERT_TRUE(Decode(R"({"cpu_usage":5})", &req).ok());
  EXPECT_EQ(req.report->cpu_usage, 5);
  EXPECT_EQ(req.report->mem_usage, 0);
  EXPECT_TRUE(req.report->storages.empty());
}

// Catches an edit that turns a negative or mistyped number into a huge
// bandwidth, or a null member that clears a column.
TEST(ZoneAdminMsg, NodeEditDecoding) {
  struct Case {
    const char* body;
    bool ok;
  };
  const Case cases[] = {
      {"{}", true},
      {"null", true},
      {R"({"description":null,"rx_bandwidth":null})", true},
      {R"({"rx_bandwidth":-1})", false},
      {R"({"tx_bandwidth":1.5})", false},
      {R"({"public_address":7})", false},
      {R"({"description":["x"]})", false},
      {"[1]", false},
      {"{", false},
  };
  for (const auto& c : cases) {
    NodeEdit e;
    EXPECT_EQ(Decode(c.body, &e).ok(), c.ok) << c.body;
  }
  NodeEdit e;
  ASSERT_TRUE(Decode(R"({"description":null,"rx_bandwidth":5,"public_address":""})", &e).ok());
  EXPECT_FALSE(e.description);
  EXPECT_EQ(e.rx_bandwidth, 5u);
  EXPECT_EQ(e.public_address, "");
  EXPECT_FALSE(e.tx_bandwidth);
}

// Catches a secret reaching a level-7 log line, at the top or nested.
TEST(ZoneHttpIo, MaskSecrets) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {R"({"id":"n","password":"p4ss"})", R"({"id":"n","password":"***"})"},
      {R"({"Token":"t","zone_id":"z","api_key":"k"})", R"({"Token":"***","api_key":"***","zone_id":"z"})"},
      {R"({"register_secret":"s","type":"aws"})", R"({"register_secret":"***","type":"aws"})"},
      {R"([{"a":{"Secret_Key":"x"}}])", R"([{"a":{"Secret_Key":"***"}}])"},
      {R"({"password":null})", R"({"password":null})"},
      {"null", "null"},
      {"password=p4ss", "(13 bytes, not JSON)"},
  };
  for (const auto& c : cases) EXPECT_EQ(api::MaskSecrets(c.in), c.out) << c.in;
}

// Catches the record's keys drifting (other zone processes and the
// external scheduler read them) and the API key showing in logs.
TEST(ZoneNodeRecord, RoundTripAndMask) {
  service::NodeRecord r;
  r.version = "6.1";
  r.interface_addrs = {"10.0.0.1"};
  r.info = NodeInfo{};
  r.info->cpu_usage = 3;
  r.update_timestamp = 1700000000;
  r.api_key = "feed";
  const std::string text = service::EncodeNodeRecord(r);
  EXPECT_NE(text.find(R"("UpdateTimestamp":1700000000)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("InterfaceAddrs":["10.0.0.1"])"), std::string::npos) << text;
  service::NodeRecord back;
  ASSERT_TRUE(service::DecodeNodeRecord(text, &back).ok());
  EXPECT_EQ(back.version, "6.1");
  ASSERT_TRUE(back.info);
  EXPECT_EQ(back.info->cpu_usage, 3);
  EXPECT_EQ(back.api_key, "feed");
  EXPECT_EQ(service::MaskedNodeRecordText(text).find("feed"), std::string::npos);

  service::NodeRecord empty, fresh;
  ASSERT_TRUE(service::DecodeNodeRecord(service::EncodeNodeRecord(empty), &fresh).ok());
  EXPECT_FALSE(fresh.info);
  EXPECT_FALSE(service::DecodeNodeRecord("[]", &fresh).ok());
}

}  // namespace
}  // namespace zone::msg
