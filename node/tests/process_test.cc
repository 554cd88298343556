// The node program as a real process, against a scripted zone: start-up
// errors, the order the INI files merge in, the account written back after
// the first registration, and the API behind the zone's token.
#include <sys/stat.h>

#include <ctime>
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "child_process.h"
#include "platform/http/client.h"
#include "platform/ini/ini.h"
#include "platform/jwt/jwt.h"
#include "testing/fake_http_server.h"
#include "testing/temp_dir.h"

namespace {

using nlohmann::json;
using nodetest::ChildProcess;
using testing_util::FakeHttpServer;
using testing_util::FakeReply;
using testing_util::TempDir;
using namespace std::chrono_literals;

constexpr char kRegister[] = "/zone/api/v1/nodes/register";
constexpr char kLogin[] = "/zone/api/v1/nodes/login";
constexpr char kKeepalive[] = "/zone/api/v1/nodes/keepalive";
constexpr char kApiKey[] = "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90";

// INI text from ordered sections of ordered keys.
struct Ini {
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> sections;

  void Set(const std::string& section, const std::string& key, const std::string& value) {
    for (auto& [name, keys] : sections) {
      if (name != section) continue;
      for (auto& kv : keys) {
        if (kv.first == key) {
          kv.second = value;
          return;
        }
      }
      keys.emplace_back(key, value);
      return;
    }
    sections.push_back({section, {{key, value}}});
  }
  void Remove(const std::string& section) {
    std::erase_if(sections, [&](const auto& s) { return s.first == section; });
  }
  std::string Text() const {
    std::string t;
    for (const auto& [name, keys] : sections) {
      t += "[" + name + "]\n";
      for (const auto& [k, v] : keys) t += k + " = " + v + "\n";
    }
    return t;
  }
};

class NodeProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(zone_.Start().ok());
    zone_.Answer("POST", kRegister, FakeReply{200, {}, R"({"node_id":"node-7","password":"pw-secret-7"})"});
    zone_.Answer("POST", kLogin,
                 FakeReply{200, {}, json{{"Token", "tok-secret-7"}, {"zone_id", "zone-3"}, {"api_key", kApiKey}}.dump()});
    zone_.Answer("POST", kKeepalive, FakeReply{200, {}, "{}"});
    profile_.Set("log", "level", "7");
    profile_.Set("log.syslog", "enable", "false");
    profile_.Set("global", "type", "common");
    profile_.Set("global", "zone_url", zone_.BaseUrl());
    profile_.Set("global", "auto_iptables", "false");
    profile_.Set("account", "register_secret", "reg-secret-7");
    profile_.Set("db", "driver", "sqlite3");
    profile_.Set("db", "source", dir_.File("node.db"));
    profile_.Set("kesto", "port_range", "40000,40100");
    profile_.Set("kesto", "tcp_port_range", "41000,41100");
    profile_.Set("storage", "entries", "data1");
    profile_.Set("data1", "type", "fs");
    profile_.Set("data1", "mnt_path", dir_.File("data1"));
    profile_.Set("api", "addr", "127.0.0.1:0");
  }

  std::unique_ptr<ChildProcess> start(std::vector<std::string> extra = {}) {
    if (!profile_.sections.empty()) dir_.Write("conf/profile.ini", profile_.Text());
    cwd_.Write(".keep", "");
    std::vector<std::string> argv = {NODE_BINARY, "--conf-dir", dir_.File("conf")};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto p = std::make_unique<ChildProcess>(argv, cwd_.path(), dir_.File("out-" + std::to_string(++runs_) + ".log"));
    EXPECT_TRUE(p->started());
    return p;
  }
  // The API port the running node logged.
  static int apiPort(ChildProcess& p) {
    if (!p.WaitForOutput("Listening and serving HTTP on", 20s)) return 0;
    std::smatch m;
    std::string out = p.Output();
    if (!std::regex_search(out, m, std::regex("Listening and serving HTTP on 127\\.0\\.0\\.1:(\\d+)"))) return 0;
    return std::stoi(m[1]);
  }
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

  TempDir dir_;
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
      {"no profile", [](Ini& i) { i.sections.clear(); }, 2, "/conf/profile.ini: "},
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
    if (profile_.sections.empty()) ::unlink(dir_.File("conf/profile.ini").c_str());
    auto p = start();
    auto status = p->WaitExit(20s);
    ASSERT_TRUE(status.has_value()) << c.what;
    EXPECT_EQ(*status, c.status) << c.what << "\n" << p->Output();
    EXPECT_NE(p->Output().find(c.text), std::string::npos) << c.what << "\n" << p->Output();
  }
  EXPECT_TRUE(zone_.RequestsTo("POST", kLogin).empty());
}

// Catches: the files merged in another order: ./profile.ini must win over
// the fixed profile, config.ini over both.
TEST_F(NodeProcessTest, ConfigFilesMergeInOrder) {
  profile_.Set("kesto", "port_range", "5,5");                      // broken, fixed by ./profile.ini
  cwd_.Write("profile.ini", "[kesto]\nport_range = 40000,40100\n[global]\nzone_url = http://127.0.0.1:1\n");
  dir_.Write("conf/config.ini", "[global]\nzone_url = " + zone_.BaseUrl() + "\n");  // wins over ./profile.ini
  profile_.Set("account", "node_id", "node-7");
  profile_.Set("account", "password", "pw-secret-7");
  auto p = start();
  ASSERT_NE(apiPort(*p), 0) << p->Output();
  EXPECT_EQ(zone_.RequestsTo("POST", kLogin).size(), 1u);
}

// Catches: [account] not written back (or readable by others) after the
// first registration, a second registration at the next start, secrets in
// the log, and the API open without the zone's token.
TEST_F(NodeProcessTest, FirstRegistrationIsSavedAndReused) {
  dir_.Write("conf/config.ini", "; written by the node\n[global]\nauto_iptables = false\n");
  {
    auto p = start();
    int port = apiPort(*p);
    ASSERT_NE(port, 0) << p->Output();
    EXPECT_EQ(apiStatus(port, zoneToken("node-7")), 200);
    EXPECT_EQ(apiStatus(port, ""), 401);
    EXPECT_EQ(apiStatus(port, zoneToken("node-8")), 401);
    ASSERT_TRUE(zone_.WaitForRequests(3, 5s));  // register, login, first keepalive
    auto reg = json::parse(zone_.RequestsTo("POST", kRegister).at(0).body);
    EXPECT_EQ(reg["register_secret"], "reg-secret-7");
    const std::string out = p->Output();
    for (const char* secret : {"pw-secret-7", "tok-secret-7", kApiKey, "reg-secret-7"}) {
      EXPECT_EQ(out.find(secret), std::string::npos) << secret << " in the log";
    }
    EXPECT_NE(out.find("Add storage entry: <FSEntry(data1 "), std::string::npos);
  }
  const std::string config = dir_.File("conf/config.ini");
  struct stat st{};
  ASSERT_EQ(::stat(config.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto doc = platform::ini::Document::ParseFile(config);
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc->GetString("account", "node_id"), "node-7");
  EXPECT_EQ(doc->GetString("account", "password"), "pw-secret-7");
  EXPECT_EQ(doc->GetString("global", "auto_iptables"), "false");

  auto again = start();
  ASSERT_NE(apiPort(*again), 0) << again->Output();
  EXPECT_EQ(zone_.RequestsTo("POST", kRegister).size(), 1u);
  auto logins = zone_.RequestsTo("POST", kLogin);
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_EQ(json::parse(logins[1].body)["id"], "node-7");
  EXPECT_EQ(json::parse(logins[1].body)["password"], "pw-secret-7");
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
  auto reg = json::parse(zone_.RequestsTo("POST", kRegister).at(0).body);
  EXPECT_EQ(reg["aws"]["instance-id"], "i-07");
  EXPECT_EQ(::access(dir_.File("conf/config.ini").c_str(), F_OK), -1);
}

}  // namespace
