// The node program as a real process serving tasks whose requests name the
// client's address: a client from another loopback address (127.0.0.2)
// that knows the port and the segment name is refused on both back ends,
// replayed handshakes get no session and reopen nothing, the owner resumes
// from a new port after being killed, and with the setting off any address
// is served as before.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kesto/kesto.h"
#include "kesto_client.h"
#include "node_program.h"
#include "node_test_util.h"
#include "platform/http/client.h"
#include "platform/jwt/jwt.h"
#include "source_relay.h"
#include "testing/fake_http_server.h"
#include "testing/temp_dir.h"

namespace {

using nlohmann::json;
using nodetest::ChildProcess;
using nodetest::ClientTransfer;
using nodetest::SourceRelay;
using testing_util::FakeHttpServer;
using testing_util::FakeReply;
using testing_util::TempDir;
using namespace std::chrono_literals;

constexpr char kApiKey[] = "c1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f91";
constexpr char kFileId[] = "5f0c1a2b3c4d5e6f70819a0c";
constexpr char kPkg[] = "66aa00bb11cc22dd33ee44f0";
constexpr char kOwner[] = "127.0.0.1";
constexpr char kIntruder[] = "127.0.0.2";
constexpr uint64_t kSegBytes = 4u << 20;  // long enough at kOwnerRate to be open for a while
constexpr int kOwnerRate = 16'000'000;    // bits/s: about 2 s per segment
// Wire facts of a UDP handshake: the session id in header bytes 16..19, the
// reply code two bytes into the payload after the 32-byte header.
constexpr size_t kSessionIdAt = 16;
constexpr size_t kReplyCodeAt = 34;
constexpr uint8_t kReplyBusy = 4;
constexpr uint8_t kReplyUnauthorized = 5;

std::string seg(int n) { return std::string(kFileId) + "-" + std::to_string(n); }

class PeerCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kesto_global_init();
    ASSERT_TRUE(zone_.Start().ok());
    zone_.Answer("POST", nodetest::kZoneLogin,
                 FakeReply{200, {}, json{{"Token", "tok-9"}, {"zone_id", "zone-9"}, {"api_key", kApiKey}}.dump()});
    zone_.Answer("POST", nodetest::kZoneKeepalive, FakeReply{200, {}, "{}"});
    zone_.Answer("POST", nodetest::kZoneStates, FakeReply{200, {}, "{}"});
    profile_ = nodetest::NodeProfile(zone_.BaseUrl(), "reg-9", dir_);
    profile_.Set("account", "node_id", "node-9");
    profile_.Set("account", "password", "pw-9");
  }

  // Starts the node; `check` is [kesto] check_client_ip.
  void startNode(bool check = true) {
    profile_.Set("kesto", "check_client_ip", check ? "true" : "false");
    node_ = nodetest::StartNode(profile_, conf_, cwd_.path(), dir_.File("node.log"));
    ASSERT_TRUE(node_->started());
    api_ = nodetest::ApiPort(*node_);
    ASSERT_NE(api_, 0) << node_->Output();
  }

  // A task for the file of `segs` segments of kSegBytes; the task's port.
  uint16_t task(const std::string& kind, const std::string& id, int segs, int backend,
                const std::string& client_ip = kOwner) {
    json names = json::array();
    for (int i = 1; i <= segs; ++i) names.push_back(seg(i));
    json body = {{"task_id", id},
                 {"manage_center_codename", "mc-9"},
                 {"segments", names},
                 {"Size", kSegBytes * segs},
                 {"kesto_backend", backend},
                 {"file",
                  {{"Id", kFileId},
                   {"PackageId", kPkg},
                   {"name", "a.bin"},
                   {"size", kSegBytes * segs},
                   {"NumSegs", segs},
                   {"SegAvgSize", kSegBytes},
                   {"SegStartNo", 1},
                   {"StorageMode", 0}}}};
    if (kind == "download") body["file"]["Storage"] = std::string("fs://zone-9/node-9/data1/") + kPkg + "/" + kFileId;
    if (!client_ip.empty()) body["client_ip"] = client_ip;
    platform::jwt::Claims c;
    const int64_t now = std::time(nullptr);
    c.Set("iss", "zone-9").Set("aud", "node-9").Set("iat", now).Set("exp", now + 300);
    platform::http::ClientRequest r;
    r.method = "POST";
    r.url = "http://127.0.0.1:" + std::to_string(api_) + "/node/api/v1/" + kind;
    r.headers.emplace("Authorization", "Bearer " + *platform::jwt::SignHs256(c, kApiKey));
    r.headers.emplace("Content-Type", "application/json");
    r.body = body.dump();
    auto rsp = platform::http::Call(r);
    if (!rsp.ok() || rsp->status != 200) {
      ADD_FAILURE() << (rsp.ok() ? rsp->body : rsp.status().message());
      return 0;
    }
    const auto port = static_cast<uint16_t>(json::parse(rsp->body)["port"].get<int>());
    EXPECT_TRUE(nodetest::WaitPortHeld(backend, port));
    return port;
  }

  std::string storedPath(int n) const { return dir_.File(std::string("data1/") + kPkg + "/" + kFileId + "/" + seg(n)); }
  std::string stored(int n) const { return nodetest::ReadAll(storedPath(n)); }

  // The segment states the node reported for `task_id`, in order.
  std::vector<std::pair<std::string, int>> segmentStates(const std::string& task_id) const {
    std::vector<std::pair<std::string, int>> out;
    for (const auto& req : zone_.RequestsTo("POST", nodetest::kZoneStates)) {
      for (const auto& s : json::parse(req.body)) {
        if (s["task_id"] == task_id && !s.value("segment_id", "").empty())
          out.emplace_back(s["segment_id"], s["state"]);
      }
    }
    return out;
  }

  // Waits until the node reported `task_id` started (its first session is
  // being served).
  bool waitStarted(const std::string& task_id) const {
    return waitReport([&](const json& s) { return s["task_id"] == task_id && s.value("segment_id", "").empty(); });
  }
  // Waits until the node reported `segment` of `task_id` in `state`.
  bool waitSegment(const std::string& task_id, const std::string& segment, int state) const {
    return waitReport([&](const json& s) {
      return s["task_id"] == task_id && s.value("segment_id", "") == segment && s["state"] == state;
    });
  }
  bool waitReport(const std::function<bool(const json&)>& match) const {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& req : zone_.RequestsTo("POST", nodetest::kZoneStates)) {
        for (const auto& s : json::parse(req.body)) {
          if (match(s)) return true;
        }
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // A client transfer from `source` (UDP binds it; WebSocket goes through a
  // relay that connects from it).
  nodetest::ClientResult transferFrom(bool put, int backend, uint16_t port, const std::string& dir,
                                      const std::string& name, const std::string& source, int rate = 0) {
    ClientTransfer t{backend, port, dir, name};
    t.max_bitrate = rate;
    std::unique_ptr<SourceRelay> relay;
    if (source != kOwner) {
      if (backend == KESTO_BACKEND_UDP) {
        t.source_ip = source;
      } else {
        relay = std::make_unique<SourceRelay>(SourceRelay::Proto::kTcp, port, source);
        EXPECT_TRUE(relay->ok());
        t.port = relay->port();
      }
    }
    return put ? nodetest::KestoPut(t) : nodetest::KestoGet(t);
  }

  TempDir dir_;
  TempDir conf_;
  TempDir cwd_;
  TempDir owner_;
  TempDir intruder_;
  FakeHttpServer zone_;
  nodetest::Ini profile_;
  std::unique_ptr<ChildProcess> node_;
  int api_ = 0;
};

struct Case {
  const char* what;
  int backend;
  bool upload;
};

class IntruderTest : public PeerCheckTest, public ::testing::WithParamInterface<Case> {};

// Before and while the owner moves a segment, a client from another
// address that knows the node, the port and the segment name (and so its
// auth string) tries the same segment: it is refused, gets no byte and makes
// no storage; an upload keeps the owner's bytes, which the recipient then
// downloads; the refused address is logged once. Catches: a task's
// connections taken from any address (an upload written with the
// intruder's bytes, a download read by anyone), on either back end.
TEST_P(IntruderTest, RefusedWhileTheOwnerCompletes) {
  const Case& c = GetParam();
  startNode();
  const std::string name = seg(1);
  ASSERT_TRUE(nodetest::WritePattern(owner_.File(name), kSegBytes, 0x0a));
  const std::string mine = nodetest::ReadAll(owner_.File(name));
  if (c.upload) {
    ASSERT_TRUE(nodetest::WritePattern(intruder_.File(name), kSegBytes, 0xee));
  } else {
    ASSERT_EQ(::system(("mkdir -p " + dir_.File(std::string("data1/") + kPkg + "/" + kFileId)).c_str()), 0);
    ASSERT_TRUE(
        nodetest::WritePattern(dir_.File(std::string("data1/") + kPkg + "/" + kFileId + "/" + name), kSegBytes, 0x0a));
    ::unlink(owner_.File(name).c_str());
  }
  const uint16_t port = task(c.upload ? "upload" : "download", "t-own", 1, c.backend);
  ASSERT_NE(port, 0);
  // Before the owner comes, nothing else would stop it.
  const auto first = transferFrom(c.upload, c.backend, port, intruder_.path(), name, kIntruder);
  EXPECT_NE(first.result, 0);
  EXPECT_EQ(first.stats.totalBytes, 0);
  if (c.upload) {
    EXPECT_FALSE(nodetest::Exists(storedPath(1))) << "storage made for the intruder";
  }
  nodetest::ClientResult own;
  std::thread owner([&] { own = transferFrom(c.upload, c.backend, port, owner_.path(), name, kOwner, kOwnerRate); });
  ASSERT_TRUE(waitStarted("t-own")) << node_->Output();
  std::this_thread::sleep_for(100ms);
  const auto theirs = transferFrom(c.upload, c.backend, port, intruder_.path(), name, kIntruder);
  owner.join();
  EXPECT_NE(theirs.result, 0);
  EXPECT_EQ(theirs.stats.totalBytes, 0);
  EXPECT_EQ(own.result, 0) << node_->Output();
  if (c.upload) {
    EXPECT_TRUE(stored(1) == mine) << "the stored segment is not the owner's";
    const uint16_t down = task("download", "t-recipient", 1, c.backend);
    ASSERT_EQ(transferFrom(false, c.backend, down, cwd_.path(), name, kOwner).result, 0);
    EXPECT_TRUE(nodetest::ReadAll(cwd_.File(name)) == mine) << "the recipient did not get the owner's bytes";
  } else {
    EXPECT_TRUE(nodetest::ReadAll(owner_.File(name)) == mine);
    EXPECT_TRUE(nodetest::ReadAll(intruder_.File(name)).empty()) << "the intruder received bytes";
  }
  // One log line per refused address and task, naming both addresses.
  const std::string log = node_->Output();
  const std::string granted = std::string(": the task is granted to ") + kOwner;
  const size_t at = log.find(granted);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_NE(log.rfind(kIntruder, at), std::string::npos) << log;
  EXPECT_EQ(log.find(granted, at + 1), std::string::npos) << "logged more than once: " << log;
}

INSTANTIATE_TEST_SUITE_P(Table, IntruderTest,
                         ::testing::Values(Case{"UdpUpload", KESTO_BACKEND_UDP, true},
                                           Case{"UdpDownload", KESTO_BACKEND_UDP, false},
                                           Case{"WsUpload", KESTO_BACKEND_WS, true},
                                           Case{"WsDownload", KESTO_BACKEND_WS, false}),
                         [](const auto& info) { return std::string(info.param.what); });

// A UDP socket on `source` that sends `request` with session id `id` to
// the port and returns the reply's code (-1 when none came within 2 s).
int replay(const std::string& request, uint32_t id, uint16_t port, const std::string& source) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  (void)inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  (void)inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    if (fd >= 0) ::close(fd);
    return -2;
  }
  std::string d = request;
  for (int i = 0; i < 4; ++i) d[kSessionIdAt + i] = static_cast<char>(id >> (24 - 8 * i));
  (void)::send(fd, d.data(), d.size(), 0);
  timeval tv{2, 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[2048];
  const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  ::close(fd);
  return n > static_cast<ssize_t>(kReplyCodeAt) ? static_cast<uint8_t>(buf[kReplyCodeAt]) : -1;
}

// The owner's handshake for segment 1, captured on its way to the node,
// is sent again with new session ids from 20 ports of the owner's own
// address (what the address check cannot tell apart) while the segment
// runs and after it ended: each is refused (busy while a live session holds
// the segment, unauthorised once it is complete), none is served or
// reopens the segment, and the owner's next segment is admitted at once.
// Catches: replays that take session slots, reopen storage of a finished
// segment, or make the owner's next segment wait busy.
TEST_F(PeerCheckTest, ReplayedHandshakesTakeNothing) {
  startNode();
  for (int i = 1; i <= 2; ++i) ASSERT_TRUE(nodetest::WritePattern(owner_.File(seg(i)), kSegBytes, 0x10 + i));
  const uint16_t port = task("upload", "t-replay", 2, KESTO_BACKEND_UDP);
  ASSERT_NE(port, 0);
  SourceRelay wire(SourceRelay::Proto::kUdp, port, kOwner);
  ASSERT_TRUE(wire.ok());
  nodetest::ClientResult own;
  std::thread owner([&] {
    ClientTransfer t{KESTO_BACKEND_UDP, wire.port(), owner_.path(), seg(1)};
    t.max_bitrate = kOwnerRate;
    own = nodetest::KestoPut(t);
  });
  ASSERT_TRUE(waitStarted("t-replay")) << node_->Output();
  const auto captured = wire.FirstDatagrams();
  ASSERT_FALSE(captured.empty());
  const std::string hs = captured.front();
  ASSERT_GT(hs.size(), kReplyCodeAt);
  for (uint32_t i = 0; i < 20; ++i) {
    EXPECT_EQ(replay(hs, 0x7e570000u + i, port, kOwner), kReplyBusy) << "replay " << i << " while it runs";
  }
  owner.join();
  ASSERT_EQ(own.result, 0) << node_->Output();
  ASSERT_TRUE(waitSegment("t-replay", seg(1), 2)) << node_->Output();
  for (uint32_t i = 0; i < 20; ++i) {
    EXPECT_EQ(replay(hs, 0x7e571000u + i, port, kOwner), kReplyUnauthorized) << "replay " << i << " after the end";
  }
  EXPECT_EQ(nodetest::KestoPut({KESTO_BACKEND_UDP, port, owner_.path(), seg(2)}).result, 0) << node_->Output();
  EXPECT_TRUE(stored(1) == nodetest::ReadAll(owner_.File(seg(1))));
  EXPECT_TRUE(stored(2) == nodetest::ReadAll(owner_.File(seg(2))));
  // Segment 1 was served once: one running report and its end, nothing failed.
  int ends = 0;
  for (const auto& [id, state] : segmentStates("t-replay")) {
    EXPECT_NE(state, 3) << id << " failed";
    if (id == seg(1) && state == 2) ++ends;
  }
  EXPECT_LE(ends, 1);
  EXPECT_FALSE(nodetest::Exists(dir_.File(std::string("data1/") + kPkg + "/" + kFileId + "/." + seg(1) + ".cbm")));
}

// With check_client_ip off a task's segment is served to a client of any
// address, as before the check existed, and a request without client_ip is
// served to any address whatever the setting. Catches: the setting ignored,
// or requests from transfer services that send no address refused.
TEST_F(PeerCheckTest, OffOrWithoutAddressServesAnyAddress) {
  for (bool check : {false, true}) {
    SCOPED_TRACE(check ? "request without client_ip" : "setting off");
    startNode(check);
    ASSERT_TRUE(nodetest::WritePattern(intruder_.File(seg(1)), kSegBytes, 0x33));
    const uint16_t port = task("upload", check ? "t-none" : "t-off", 1, KESTO_BACKEND_UDP, check ? "" : kOwner);
    ASSERT_NE(port, 0);
    EXPECT_EQ(transferFrom(true, KESTO_BACKEND_UDP, port, intruder_.path(), seg(1), kIntruder).result, 0)
        << node_->Output();
    EXPECT_TRUE(stored(1) == nodetest::ReadAll(intruder_.File(seg(1))));
    node_.reset();
    ::unlink(storedPath(1).c_str());
  }
}

#ifdef KESTO_XFER_BINARY
// The owner's client is killed (SIGKILL) part way through an upload and
// started again from a new port on the same address: the node ends the
// silent session, the new one resumes from what the old one stored, and the
// segment is byte-identical. Catches: a resumption refused while the dead
// client's session stays open, or resumed from a stale checkpoint with two
// sessions writing one file.
TEST_F(PeerCheckTest, OwnerResumesFromANewPortAfterAKill) {
  startNode();
  const std::string name = seg(1);
  ASSERT_TRUE(nodetest::WritePattern(owner_.File(name), kSegBytes, 0x44));
  const uint16_t port = task("upload", "t-resume", 1, KESTO_BACKEND_UDP);
  ASSERT_NE(port, 0);
  auto put = [&](const std::string& log) {
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{KESTO_XFER_BINARY, "put", "--host", "127.0.0.1", "--port", std::to_string(port),
                                 "--file", owner_.File(name), "--rate", std::to_string(kOwnerRate / 2)},
        cwd_.path(), cwd_.File(log));
  };
  auto first = put("first.log");
  ASSERT_TRUE(waitStarted("t-resume")) << node_->Output();
  std::this_thread::sleep_for(1600ms);  // about 40 % at the rate above
  first->Kill();
  // Long enough for the node to hear nothing from the dead client.
  std::this_thread::sleep_for(1000ms);
  auto second = put("second.log");
  const auto status = second->WaitExit(60s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << second->Output() << node_->Output();
  EXPECT_TRUE(stored(1) == nodetest::ReadAll(owner_.File(name))) << "the resumed segment differs";
  // It started from what the killed session had stored and sent the rest:
  // the old session's bitmap, not a checkpoint from before it.
  std::smatch m;
  const std::string out = second->Output();
  ASSERT_TRUE(std::regex_search(out, m, std::regex("resumed=(\\d+) .* payload_bytes=(\\d+)"))) << out;
  const double resumed = std::stod(m[1]), payload = std::stod(m[2]);
  EXPECT_GT(resumed, 0.2 * kSegBytes) << out;
  EXPECT_LT(resumed + payload, 1.1 * kSegBytes) << out;
}
#endif

}  // namespace
