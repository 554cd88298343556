// The node program as a real process, against a scripted zone: start-up
// errors, the order the INI files merge in, the account written back after
// the first registration, and the API behind the zone's token.
#include <sys/stat.h>

#include <signal.h>

#include <atomic>
#include <ctime>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kesto/kesto.h"
#include "kesto_client.h"
#include "node_program.h"
#include "node_test_util.h"
#include "platform/http/client.h"
#include "platform/ini/ini.h"
#include "platform/jwt/jwt.h"
#include "testing/fake_http_server.h"
#include "testing/temp_dir.h"

namespace {

using nlohmann::json;
using nodetest::ChildProcess;
using nodetest::Ini;
using testing_util::FakeHttpServer;
using testing_util::FakeReply;
using testing_util::TempDir;
using namespace std::chrono_literals;

constexpr char kApiKey[] = "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90";

class NodeProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(zone_.Start().ok());
    zone_.Answer("POST", nodetest::kZoneRegister,
                 FakeReply{200, {}, R"({"node_id":"node-7","password":"pw-secret-7"})"});
    zone_.Answer(
        "POST", nodetest::kZoneLogin,
        FakeReply{200, {}, json{{"Token", "tok-secret-7"}, {"zone_id", "zone-3"}, {"api_key", kApiKey}}.dump()});
    zone_.Answer("POST", nodetest::kZoneKeepalive, FakeReply{200, {}, "{}"});
    profile_ = nodetest::NodeProfile(zone_.BaseUrl(), "reg-secret-7", dir_);
  }

  std::unique_ptr<ChildProcess> start(std::vector<std::string> extra = {}) {
    auto p =
        nodetest::StartNode(profile_, conf_, cwd_.path(), dir_.File("out-" + std::to_string(++runs_) + ".log"), extra);
    EXPECT_TRUE(p->started());
    return p;
  }
  static int apiPort(ChildProcess& p) { return nodetest::ApiPort(p); }
  static int apiStatus(int port, const std::string& bearer) {
    platform::http::ClientRequest r;
    r.method = "DELETE";
    r.url = "http://127.0.0.1:" + std::to_string(port) + "/node/api/v1/packages/p1";
    if (!bearer.empty()) r.headers.emplace("Authorization", "Bearer " + bearer);
    auto rsp = platform::http::Call(r);
    return rsp.ok() ? rsp->status : -1;
  }
  static std::string zoneToken(const std::string& node_id) {
    platform::jwt::Claims c;
    const int64_t now = std::time(nullptr);
    c.Set("iss", "zone-3").Set("aud", node_id).Set("iat", now).Set("exp", now + 300);
    return *platform::jwt::SignHs256(c, kApiKey);
  }

  // The zone's upload request for a file of one segment, `size` bytes.
  static platform::Result<platform::http::ClientResponse> postUpload(int port, const std::string& task,
                                                                     const std::string& pkg, const std::string& file_id,
                                                                     const std::string& name, uint64_t size) {
    json body = {{"task_id", task},
                 {"manage_center_codename", "mc-1"},
                 {"segments", {file_id + "-1"}},
                 {"Size", size},
                 {"file",
                  {{"Id", file_id},
                   {"PackageId", pkg},
                   {"name", name},
                   {"size", size},
                   {"NumSegs", 1},
                   {"SegAvgSize", size},
                   {"SegStartNo", 1},
                   {"StorageMode", 0}}}};
    platform::http::ClientRequest r;
    r.method = "POST";
    r.url = "http://127.0.0.1:" + std::to_string(port) + "/node/api/v1/upload";
    r.headers.emplace("Authorization", "Bearer " + zoneToken("node-7"));
    r.headers.emplace("Content-Type", "application/json");
    r.body = body.dump();
    return platform::http::Call(r);
  }

  TempDir dir_;
  TempDir conf_;
  TempDir cwd_;
  FakeHttpServer zone_;
  Ini profile_;
  int runs_ = 0;
};

// Each start-up error: its text and exit status (2 before logging is set
// up, 1 after). Catches: a configuration error that starts the node anyway,
// and the wrong message or status.
TEST_F(NodeProcessTest, StartupErrors) {
  struct Case {
    const char* what;
    std::function<void(Ini&)> edit;
    int status;
    std::string text;
  } cases[] = {
      {"no profile", [](Ini& i) { i.sections.clear(); }, 2, "/profile.ini: No such file"},
      {"no [log]", [](Ini& i) { i.Remove("log"); }, 2, "[log]"},
      {"syslog without tag",
       [](Ini& i) {
         i.Set("log.syslog", "enable", "true");
         i.Set("log.syslog", "facility", "1");
       },
       2, "no tag defines in syslog"},
      {"empty zone url", [](Ini& i) { i.Set("global", "zone_url", ""); }, 1, "empty zone url"},
      {"no [account]", [](Ini& i) { i.Remove("account"); }, 1, "[account]"},
      {"db driver", [](Ini& i) { i.Set("db", "driver", "mysql"); }, 1, "unsupported db driver 'mysql'"},
      {"equal ports", [](Ini& i) { i.Set("kesto", "port_range", "40000,40000"); }, 1, "Invalid port range: "},
      {"port 0", [](Ini& i) { i.Set("kesto", "port_range", "0,40000"); }, 1, "Invalid port range: "},
      {"tcp not a number", [](Ini& i) { i.Set("kesto", "tcp_port_range", "abc,41100"); }, 1,
       "Invalid tcp port range: "},
      {"no [storage]", [](Ini& i) { i.Remove("storage"); }, 1, "No storage section in config"},
      {"no entry", [](Ini& i) { i.Set("storage", "entries", "nope"); }, 1, "No storage entry(s) defined!"},
      {"no mnt_path", [](Ini& i) { i.Remove("data1"), i.Set("data1", "type", "fs"); }, 1,
       "FS storage entry data1 should define 'mnt_path'"},
      {"no [api]", [](Ini& i) { i.Remove("api"); }, 1, "[api]"},
  };
  const Ini base = profile_;
  for (auto& c : cases) {
    profile_ = base;
    c.edit(profile_);
    if (profile_.sections.empty()) ::unlink(conf_.File("profile.ini").c_str());
    auto p = start();
    auto status = p->WaitExit(20s);
    ASSERT_TRUE(status.has_value()) << c.what;
    EXPECT_EQ(*status, c.status) << c.what << "\n" << p->Output();
    EXPECT_NE(p->Output().find(c.text), std::string::npos) << c.what << "\n" << p->Output();
  }
  EXPECT_TRUE(zone_.RequestsTo("POST", nodetest::kZoneLogin).empty());
}

// Catches: the files merged in another order: ./profile.ini must win over
// the fixed profile, config.ini over both.
TEST_F(NodeProcessTest, ConfigFilesMergeInOrder) {
  profile_.Set("kesto", "port_range", "5,5");  // broken, fixed by ./profile.ini
  cwd_.Write("profile.ini", "[kesto]\nport_range = 40000,40100\n[global]\nzone_url = http://127.0.0.1:1\n");
  conf_.Write("config.ini", "[global]\nzone_url = " + zone_.BaseUrl() + "\n");  // wins over ./profile.ini
  profile_.Set("account", "node_id", "node-7");
  profile_.Set("account", "password", "pw-secret-7");
  auto p = start();
  ASSERT_NE(apiPort(*p), 0) << p->Output();
  EXPECT_EQ(zone_.RequestsTo("POST", nodetest::kZoneLogin).size(), 1u);
}

// Catches: [account] not written back (or readable by others) after the
// first registration, a second registration at the next start, secrets in
// the log, and the API open without the zone's token.
TEST_F(NodeProcessTest, FirstRegistrationIsSavedAndReused) {
  conf_.Write("config.ini", "; written by the node\n[global]\nauto_iptables = false\n");
  {
    auto p = start();
    int port = apiPort(*p);
    ASSERT_NE(port, 0) << p->Output();
    EXPECT_EQ(apiStatus(port, zoneToken("node-7")), 200);
    EXPECT_EQ(apiStatus(port, ""), 401);
    EXPECT_EQ(apiStatus(port, zoneToken("node-8")), 401);
    ASSERT_TRUE(zone_.WaitForRequests(3, 20s));  // register, login, first keepalive
    auto reg = json::parse(zone_.RequestsTo("POST", nodetest::kZoneRegister).at(0).body);
    EXPECT_EQ(reg["register_secret"], "reg-secret-7");
    const std::string out = p->Output();
    for (const char* secret : {"pw-secret-7", "tok-secret-7", kApiKey, "reg-secret-7"}) {
      EXPECT_EQ(out.find(secret), std::string::npos) << secret << " in the log";
    }
    EXPECT_NE(out.find("Add storage entry: <FSEntry(data1 "), std::string::npos);
  }
  const std::string config = conf_.File("config.ini");
  struct stat st {};
  ASSERT_EQ(::stat(config.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto doc = platform::ini::Document::ParseFile(config);
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc->GetString("account", "node_id"), "node-7");
  EXPECT_EQ(doc->GetString("account", "password"), "pw-secret-7");
  EXPECT_EQ(doc->GetString("global", "auto_iptables"), "false");

  auto again = start();
  ASSERT_NE(apiPort(*again), 0) << again->Output();
  EXPECT_EQ(zone_.RequestsTo("POST", nodetest::kZoneRegister).size(), 1u);
  auto logins = zone_.RequestsTo("POST", nodetest::kZoneLogin);
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_EQ(json::parse(logins[1].body)["id"], "node-7");
  EXPECT_EQ(json::parse(logins[1].body)["password"], "pw-secret-7");
}

// The program serves a task end to end: the zone's upload request under its
// signed token, the client's segment through the transfer library, the
// reports back at the zone, the segment in the entry. Catches: the program
// started without its task layer, or with reports that never reach the
// zone.
TEST_F(NodeProcessTest, ServesAnUploadTask) {
  kesto_global_init();
  zone_.Answer("POST", nodetest::kZoneStates, FakeReply{200, {}, "{}"});
  profile_.Set("account", "node_id", "node-7");
  profile_.Set("account", "password", "pw-secret-7");
  auto p = start();
  const int port = apiPort(*p);
  ASSERT_NE(port, 0) << p->Output();

  const std::string file_id = "5f0c1a2b3c4d5e6f70819a0b", pkg = "66aa00bb11cc22dd33ee44ff";
  const std::string seg = file_id + "-1";
  const uint64_t size = 300000;
  ASSERT_TRUE(nodetest::WritePattern(cwd_.File(seg), size, 7));
  auto rsp = postUpload(port, "t-proc", pkg, file_id, "a.bin", size);
  ASSERT_TRUE(rsp.ok());
  ASSERT_EQ(rsp->status, 200) << rsp->body;
  auto answer = json::parse(rsp->body);
  EXPECT_EQ(answer["storage_url"], "fs://zone-3/node-7/data1/" + pkg + "/" + file_id);
  const auto task_port = static_cast<uint16_t>(answer["port"].get<int>());
  ASSERT_TRUE(nodetest::WaitPortHeld(0, task_port));
  EXPECT_EQ(nodetest::KestoPut({0, task_port, cwd_.path(), seg}).result, 0);

  auto taskEnd = [&]() -> int {
    for (const auto& req : zone_.RequestsTo("POST", nodetest::kZoneStates)) {
      for (const auto& s : json::parse(req.body)) {
        if (s["task_id"] == "t-proc" && s.value("segment_id", "").empty() && s["state"] != 1) return s["state"];
      }
    }
    return 0;
  };
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (taskEnd() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(taskEnd(), 2) << p->Output();
  EXPECT_TRUE(nodetest::ReadAll(dir_.File("data1/" + pkg + "/" + file_id + "/" + seg)) ==
              nodetest::ReadAll(cwd_.File(seg)));
}

// Catches: a node that ends at once on SIGTERM (its running segment's and
// task's ends never reach the zone, so the transfer service waits out its
// silence watch), a stop that answers the zone's requests already taken
// with 5xx, and one that does not end, or ends with another status, within
// its bound. A client uploads an 8 MiB segment at 4 Mbit/s while a caller
// of the API keeps asking; SIGTERM lands mid-segment.
TEST_F(NodeProcessTest, SigtermReportsTheRunningSegmentsAndExitsWithinTheBound) {
  kesto_global_init();
  zone_.Answer("POST", nodetest::kZoneStates, FakeReply{200, {}, "{}"});
  profile_.Set("account", "node_id", "node-7");
  profile_.Set("account", "password", "pw-secret-7");
  constexpr auto kStopBound = 15s;
  profile_.Set("api", "stop_timeout", std::to_string(kStopBound.count()));
  auto p = start();
  const int port = apiPort(*p);
  ASSERT_NE(port, 0) << p->Output();

  const std::string file_id = "5f0c1a2b3c4d5e6f70819a0c", pkg = "66aa00bb11cc22dd33ee4400";
  const std::string seg = file_id + "-1";
  const uint64_t size = 8 << 20;
  ASSERT_TRUE(nodetest::WritePattern(cwd_.File(seg), size, 9));
  auto rsp = postUpload(port, "t-stop", pkg, file_id, "b.bin", size);
  ASSERT_TRUE(rsp.ok());
  ASSERT_EQ(rsp->status, 200) << rsp->body;
  const auto task_port = static_cast<uint16_t>(json::parse(rsp->body)["port"].get<int>());
  ASSERT_TRUE(nodetest::WaitPortHeld(0, task_port));
  std::thread client([&] {
    nodetest::ClientTransfer t{0, task_port, cwd_.path(), seg};
    t.max_bitrate = 4'000'000;
    (void)nodetest::KestoPut(t);
  });
  std::atomic<bool> quit{false};
  std::atomic<int> answered{0};
  std::vector<int> bad;  // written by the caller thread only, read after its join
  std::thread caller([&] {
    while (!quit.load()) {
      const int status = apiStatus(port, zoneToken("node-7"));
      if (status < 0) return;  // the listener is closed: not taken
      ++answered;
      if (status >= 500) bad.push_back(status);
    }
  });
  // The states of t-stop the zone got: of its segment (`segment`) or of the
  // task itself, running (1) or ended (any other).
  auto states = [&](bool ended, bool segment) {
    std::vector<int> found;
    for (const auto& req : zone_.RequestsTo("POST", nodetest::kZoneStates)) {
      for (const auto& st : json::parse(req.body)) {
        if (st["task_id"] != "t-stop") continue;
        if ((st["state"] != 1) == ended && st.value("segment_id", "").empty() != segment) found.push_back(st["state"]);
      }
    }
    return found;
  };
  // A report of the running segment shows that bytes move.
  const auto moving = std::chrono::steady_clock::now() + 20s;
  while (states(false, true).empty() && std::chrono::steady_clock::now() < moving) std::this_thread::sleep_for(50ms);
  ASSERT_FALSE(states(false, true).empty()) << p->Output();
  std::this_thread::sleep_for(500ms);

  const auto signalled = std::chrono::steady_clock::now();
  p->Signal(SIGTERM);
  const auto status = p->WaitExit(kStopBound + 10s);
  const auto took = std::chrono::steady_clock::now() - signalled;
  quit = true;
  caller.join();
  client.join();
  ASSERT_TRUE(status.has_value()) << p->Output();
  EXPECT_EQ(*status, 0) << p->Output();
  EXPECT_LT(took, kStopBound) << p->Output();
  EXPECT_GT(answered.load(), 0);
  EXPECT_TRUE(bad.empty()) << bad.size() << " answers of 5xx, first " << bad.front();
  // Stopped (3), not finished: the signal landed mid-segment.
  EXPECT_EQ(states(true, true), std::vector<int>{3}) << "the running segment's end\n" << p->Output();
  EXPECT_EQ(states(true, false), std::vector<int>{3}) << "the task's end\n" << p->Output();
}

// Catches: an aws node writing [account] or registering without metadata.
TEST_F(NodeProcessTest, AwsNodeRegistersWithMetadataAndWritesNothing) {
  FakeHttpServer meta;
  ASSERT_TRUE(meta.Start().ok());
  for (auto [key, value] : {std::pair{"instance-type", "c5.large"}, std::pair{"instance-id", "i-07"},
                            std::pair{"local-ipv4", "10.1.2.3"}, std::pair{"public-ipv4", "3.4.5.6"}}) {
    meta.Answer("GET", std::string("/latest/meta-data/") + key, FakeReply{200, {}, value, "text/plain"});
  }
  profile_.Set("global", "type", "aws");
  auto p = start({"--metadata-url", meta.BaseUrl()});
  ASSERT_NE(apiPort(*p), 0) << p->Output();
  auto reg = json::parse(zone_.RequestsTo("POST", nodetest::kZoneRegister).at(0).body);
  EXPECT_EQ(reg["aws"]["instance-id"], "i-07");
  EXPECT_EQ(::access(conf_.File("config.ini").c_str(), F_OK), -1);
}

}  // namespace
