// Whole files over the WebSocket back end on loopback: the server in this
// process (as the node runs it: accept, wait, statistics, close), the active
// client as a process of its own. Byte-identical transfers both ways with
// encryption types 0, 1 and 5, resume after kill -9 of the sender and of the
// receiving client, the rate limit, receive flow control under slow storage,
// authorisation refusal and checkpoints of another file size. Built twice: the default program moves
// 64 MiB per case, KESTO_WS_HEAVY builds the 1 GiB cases (run with
// KESTO_HEAVY=1). KESTO_WS_PEER_LOG=<0..4> sets the peer's library log level.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kesto/bitmap.h"
#include "kesto/checkpoint.h"
#include "kesto/kesto.h"
#include "kesto/tests/peer_addr.h"
#include "kesto/tests/upload_bounds.h"
#include "kesto/tests/ws_test_util.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int64_t kMiB = 1048576;

#ifdef KESTO_WS_HEAVY
constexpr int64_t kBothWaysBytes = 1024 * kMiB;
#else
constexpr int64_t kBothWaysBytes = 64 * kMiB;
#endif

// What serving one connection left.
struct Served {
  bool accepted = false;
  int wait = 0;
  int lastError = 0;
  SessionStatistics stats{};
};

class WsTransfer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kesto_global_init(); }

  void SetUp() override {
    StdStorageInfo info{};
    std::snprintf(info.path, sizeof info.path, "%s", serverDir_.path().c_str());
    serverOps_ = std_storage_new(&info);
    ASSERT_NE(serverOps_, nullptr);
  }
  void TearDown() override {
    if (server_) {
      EXPECT_EQ(kesto_close(server_), 0);
    }
    for (pid_t p : running_) {
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
    std_storage_free(serverOps_);
    std_storage_free(wholeOps_);
  }

  void startServer(const kesto_test::WsServerConfig& config, const IOUtilOps* ops = nullptr) {
    server_ = kesto_test::StartWsServer(ops ? ops : serverOps_, config);
    ASSERT_NE(server_, nullptr);
    port_ = kesto_test::WsListenPort(server_);
  }

  // Starts the peer program; its result line goes to `out`.
  pid_t spawnPeer(const std::string& verb, const std::string& name, int enc,
                  const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {KESTO_WS_PEER, verb, "--port", std::to_string(port_), "--dir", clientDir_.path(),
                                     "--name",      name, "--enc",  std::to_string(enc),   "--out", out()};
    args.insert(args.end(), extra.begin(), extra.end());
    if (const char* level = std::getenv("KESTO_WS_PEER_LOG")) {
      args.push_back("--log");
      args.push_back(level);
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, KESTO_WS_PEER, nullptr, nullptr, argv.data(), environ) != 0) return -1;
    running_.push_back(pid);
    return pid;
  }
  // Waits for a peer; its exit status, -1 when killed.
  int reap(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    running_.erase(std::remove(running_.begin(), running_.end(), pid), running_.end());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string out() const { return clientDir_.path() + "/peer.out"; }

  // Serves one connection the way the node does; `during` runs while the
  // wait blocks (with the accepted handle).
  // A peer process that moves `name` (`verb` "put" or "get") and the
  // server's side of it; the peer's exit status must be 0.
  Served moveOne(const std::string& verb, const std::string& name) {
    pid_t peer = spawnPeer(verb, name, 0);
    Served s = serveOne();
    EXPECT_EQ(reap(peer), 0);
    EXPECT_EQ(s.wait, 1);
    return s;
  }

  Served serveOne(const std::function<void(KestoHandle)>& during = {}) {
    Served s;
    KestoHandle c = kesto_accept(server_, 20000000);
    if (!c) return s;
    s.accepted = true;
    std::thread side;
    if (during) side = std::thread(during, c);
    s.wait = kesto_wait(c);
    if (side.joinable()) side.join();
    s.lastError = kesto_getLastError(c);
    kesto_getOpt(c, KESTO_OPT_STATISTICS, &s.stats, sizeof s.stats);
    EXPECT_EQ(kesto_close(c), 0);
    return s;
  }

  std::string serverFile(const std::string& name) const { return serverDir_.File(name); }
  std::string clientFile(const std::string& name) const { return clientDir_.File(name); }

  testing_util::TempDir serverDir_, clientDir_;
  IOUtilOps* serverOps_ = nullptr;
  IOUtilOps* wholeOps_ = nullptr;  // a test's other storage, freed after the server
  KestoHandle server_ = nullptr;
  uint16_t port_ = 0;
  std::vector<pid_t> running_;
};

struct Direction {
  int upload;  // 1 upload, 0 download
  int encryption;
};

class WsBothWays : public WsTransfer, public ::testing::WithParamInterface<Direction> {};

// Catches lost, reordered or wrongly deciphered bytes (blocks cut
// differently at the two ends, a cipher fed the wrong key), and statistics
// that do not add up to the file.
TEST_P(WsBothWays, FileArrivesByteIdentical) {
#ifdef KESTO_WS_HEAVY
  if (!std::getenv("KESTO_HEAVY")) GTEST_SKIP() << "set KESTO_HEAVY=1 for the 1 GiB cases";
#endif
  const Direction d = GetParam();
  ASSERT_NO_FATAL_FAILURE(startServer({d.encryption, 0, true}));
  const std::string name = "file-" + std::to_string(d.encryption);
  const std::string from = d.upload ? clientFile(name) : serverFile(name);
  const std::string to = d.upload ? serverFile(name) : clientFile(name);
  ASSERT_TRUE(kesto_test::WritePatternFile(from, kBothWaysBytes, 17 + d.encryption));
  pid_t peer = spawnPeer(d.upload ? "put" : "get", name, d.encryption);
  ASSERT_GT(peer, 0);
  Served s = serveOne();
  ASSERT_TRUE(s.accepted);
  EXPECT_EQ(reap(peer), 0);
  EXPECT_EQ(s.wait, 1);
  EXPECT_EQ(s.stats.totalBytes, kBothWaysBytes);
  EXPECT_EQ(s.stats.totalPayload, kBothWaysBytes);
  kesto_test::PeerResult r = kesto_test::ReadPeerResult(out());
  ASSERT_TRUE(r.ran);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.totalBytes, kBothWaysBytes);
  EXPECT_EQ(kesto_test::FileSize(to), kBothWaysBytes);
  EXPECT_EQ(kesto_test::FirstDifference(from, to), -1);
  EXPECT_FALSE(testing_util::TempDir::Read(serverDir_.File("." + name + ".cbm")).size() > 0);
  std::printf("%s enc %d: %lld ms, peer cpu %lld ms\n", d.upload ? "upload" : "download", d.encryption,
              static_cast<long long>(r.ms), static_cast<long long>(r.cpuMs));
}

#ifdef KESTO_WS_HEAVY
#define KESTO_WS_SIZE_PREFIX Gib
#else
#define KESTO_WS_SIZE_PREFIX Ws
#endif
INSTANTIATE_TEST_SUITE_P(KESTO_WS_SIZE_PREFIX, WsBothWays,
                         ::testing::Values(Direction{1, 0}, Direction{1, 1}, Direction{1, 5}, Direction{0, 0},
                                           Direction{0, 1}, Direction{0, 5}),
                         [](const ::testing::TestParamInfo<Direction>& i) {
                           return std::string(i.param.upload ? "Upload" : "Download") + "Enc" +
                                  std::to_string(i.param.encryption);
                         });

#ifndef KESTO_WS_HEAVY

// Catches a checkpoint that is not saved when the sender dies, one that
// records more than was written, or a resume that does not start there.
TEST_F(WsTransfer, KilledSenderResumesAtTheCheckpoint) {
  ASSERT_NO_FATAL_FAILURE(startServer({1, 0, true}));
  const int64_t size = 24 * kMiB;
  ASSERT_TRUE(kesto_test::WritePatternFile(clientFile("kill-1"), size, 99));
  pid_t peer = spawnPeer("put", "kill-1", 1, {"--rate", "40000000"});
  ASSERT_GT(peer, 0);
  int64_t seen = 0;
  Served first = serveOne([&](KestoHandle c) {
    for (auto until = Clock::now() + std::chrono::seconds(30); Clock::now() < until;) {
      SessionStatistics st{};
      kesto_getOpt(c, KESTO_OPT_STATISTICS, &st, sizeof st);
      if (st.totalBytes >= 3 * kMiB) {
        seen = st.totalBytes;
        kill(peer, SIGKILL);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  ASSERT_TRUE(first.accepted);
  EXPECT_EQ(reap(peer), -1);
  ASSERT_GE(seen, 3 * kMiB);
  EXPECT_EQ(first.wait, 2);
  EXPECT_EQ(first.lastError, -499);
  const int64_t received = first.stats.totalBytes;
  ASSERT_GE(received, seen);
  ASSERT_LT(received, size);
  kesto::BitmapList* cbm = kesto::LoadCBMFile(serverOps_, "kill-1", 0, 0);
  ASSERT_NE(cbm, nullptr);
  const int64_t resume = received - received % 992;
  EXPECT_EQ(cbm->offset, resume);
  EXPECT_EQ(cbm->fileSize, size);
  kesto::DestroyBitmapList(cbm);
  int64_t differ = kesto_test::FirstDifference(clientFile("kill-1"), serverFile("kill-1"));
  EXPECT_GE(differ, received);  // everything counted is in the file
  EXPECT_LT(differ, received + 64);

  peer = spawnPeer("put", "kill-1", 1);
  Served second = serveOne();
  ASSERT_TRUE(second.accepted);
  EXPECT_EQ(reap(peer), 0);
  EXPECT_EQ(second.wait, 1);
  EXPECT_EQ(second.stats.totalBytes, size);
  EXPECT_EQ(second.stats.totalPayload, size - resume);
  EXPECT_EQ(kesto_test::FirstDifference(clientFile("kill-1"), serverFile("kill-1")), -1);
  EXPECT_EQ(kesto::LoadCBMFile(serverOps_, "kill-1", 0, 0), nullptr);
}

// Catches a receiver that saves its checkpoint only when its session ends
// (a kill -9 never lets it), or one whose offset runs ahead of the file: the
// downloading process is killed once its checkpoint exists; the file holds
// the sent bytes up to the checkpoint's offset and the next download sends
// only the rest.
TEST_F(WsTransfer, KilledReceiverResumesFromPeriodicCheckpoint) {
  ASSERT_NO_FATAL_FAILURE(startServer({1, 16000000, true}));  // 2 MB/s
  const int64_t size = 24 * kMiB;
  ASSERT_TRUE(kesto_test::WritePatternFile(serverFile("kill-2"), size, 98));
  pid_t peer = spawnPeer("get", "kill-2", 1);
  ASSERT_GT(peer, 0);
  bool saved = false;
  Served first = serveOne([&](KestoHandle) {
    struct stat st {};
    for (auto until = Clock::now() + std::chrono::seconds(30); Clock::now() < until && !saved;) {
      saved = ::stat(clientFile(".kill-2.cbm").c_str(), &st) == 0;
      if (!saved) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(peer, SIGKILL);
  });
  ASSERT_TRUE(first.accepted);
  EXPECT_EQ(reap(peer), -1);
  ASSERT_TRUE(saved) << "no checkpoint while receiving";
  StdStorageInfo info{};
  std::snprintf(info.path, sizeof info.path, "%s", clientDir_.path().c_str());
  IOUtilOps* clientOps = std_storage_new(&info);
  ASSERT_NE(clientOps, nullptr);
  kesto::BitmapList* cbm = kesto::LoadCBMFile(clientOps, "kill-2", 0, 0);
  std_storage_free(clientOps);
  ASSERT_NE(cbm, nullptr);
  const int64_t resume = cbm->offset;
  kesto::DestroyBitmapList(cbm);
  ASSERT_GT(resume, 0);
  ASSERT_LT(resume, size);
  EXPECT_GE(kesto_test::FirstDifference(serverFile("kill-2"), clientFile("kill-2")), resume);

  EXPECT_EQ(kesto_close(server_), 0);
  server_ = nullptr;
  ASSERT_NO_FATAL_FAILURE(startServer({1, 0, true}));
  peer = spawnPeer("get", "kill-2", 1);
  Served second = serveOne();
  ASSERT_TRUE(second.accepted);
  EXPECT_EQ(reap(peer), 0);
  EXPECT_EQ(second.wait, 1);
  EXPECT_EQ(second.stats.totalPayload, size - resume);
  EXPECT_EQ(kesto_test::FirstDifference(serverFile("kill-2"), clientFile("kill-2")), -1);
  EXPECT_FALSE(std::ifstream(clientFile(".kill-2.cbm")).good());
}

// Catches a limit that the sender does not keep (the bucket refilled too
// fast or never drained) on the node's download path.
TEST_F(WsTransfer, RateLimitIsKept) {
  ASSERT_NO_FATAL_FAILURE(startServer({0, 50000000, true}));
  const int64_t size = 24 * kMiB;
  ASSERT_TRUE(kesto_test::WritePatternFile(serverFile("rate-1"), size, 5));
  pid_t peer = spawnPeer("get", "rate-1", 0);
  Served s = serveOne();
  ASSERT_TRUE(s.accepted);
  EXPECT_EQ(reap(peer), 0);
  EXPECT_EQ(s.wait, 1);
  kesto_test::PeerResult r = kesto_test::ReadPeerResult(out());
  ASSERT_TRUE(r.ran);
  ASSERT_EQ(r.result, 0);
  double bps = static_cast<double>(size) * 8 * 1000 / static_cast<double>(r.ms);
  std::printf("measured %.1f Mbit/s over %lld ms\n", bps / 1e6, static_cast<long long>(r.ms));
  EXPECT_GT(bps, 45e6);
  EXPECT_LT(bps, 55e6);
  EXPECT_EQ(kesto_test::FirstDifference(serverFile("rate-1"), clientFile("rate-1")), -1);
}

// Catches a receive queue that grows without bound under slow storage, or
// that resumes before it has drained to 20 MiB. The disk stalls until
// receiving has paused, so the queue fills however slowly the peer sends
// (a slow peer would otherwise never get ahead of a slow disk).
TEST_F(WsTransfer, SlowStoragePausesAndResumesReceiving) {
  kesto_test::SlowStorage slow(serverDir_.path(), 3000);  // about 21 MB/s in 64 KiB writes
  slow.hold();
  ASSERT_NO_FATAL_FAILURE(startServer({0, 0, true}, slow.ops()));
  const int64_t size = 96 * kMiB;
  ASSERT_TRUE(kesto_test::WritePatternFile(clientFile("slow-1"), size, 3));
  pid_t peer = spawnPeer("put", "slow-1", 0);
  int64_t peak = 0, pausedAt = 0, resumedAt = -1;
  int pauses = 0;
  bool pausedAtEnd = true;
  Served s = serveOne([&](KestoHandle c) {
    kesto::ws::WsClient* client = kesto_test::WsClientOf(c);
    for (auto until = Clock::now() + std::chrono::seconds(60); Clock::now() < until;) {
      kesto::ws::WsSession* session;
      {
        std::lock_guard<std::mutex> g(client->sessionLock);
        session = client->sessionHead;
      }
      if (session) {
        std::lock_guard<std::mutex> g(session->recvLock);
        peak = std::max(peak, session->recvQueue->bytes);
        pauses = session->rxPauses;
        pausedAt = session->rxPausedAt;
        resumedAt = session->rxResumedAt;
        pausedAtEnd = session->rxPaused;
        if (pauses >= 1) slow.release();
        if (session->endState.load() != 0) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    slow.release();  // never paused: let the transfer end, the checks below fail
  });
  ASSERT_TRUE(s.accepted);
  EXPECT_EQ(reap(peer), 0);
  EXPECT_EQ(s.wait, 1);
  EXPECT_EQ(kesto_test::FirstDifference(clientFile("slow-1"), serverFile("slow-1")), -1);
  EXPECT_GE(pauses, 1);
  EXPECT_FALSE(pausedAtEnd);
  EXPECT_GT(pausedAt, 50 * kMiB);
  EXPECT_LE(pausedAt, 50 * kMiB + 65536);
  EXPECT_GE(resumedAt, 0);
  EXPECT_LE(resumedAt, 20 * kMiB);
  // At most what one service buffer held when receiving paused came after.
  EXPECT_LE(peak, 51 * kMiB + 65540);
  std::printf("paused %d times, at %lld, resumed at %lld, peak %lld\n", pauses, static_cast<long long>(pausedAt),
              static_cast<long long>(resumedAt), static_cast<long long>(peak));
}

// Catches an authorize callback that cannot see the size an upload
// declares: an upload's size reaches it, a download declares none, and
// outside a handshake the server handle has none.
TEST_F(WsTransfer, AuthorizeReadsTheDeclaredSize) {
  kesto_test::WsServerConfig config;
  config.authorizeFn = &kesto_test::RecordDeclaredSize;
  ASSERT_NO_FATAL_FAILURE(startServer(config));
  ASSERT_TRUE(kesto_test::WritePatternFile(clientFile("size-1"), 123457, 3));
  moveOne("put", "size-1");
  EXPECT_EQ(kesto_test::g_declaredResult.load(), 0);
  EXPECT_EQ(kesto_test::g_declaredSize.load(), 123457);

  ASSERT_TRUE(kesto_test::WritePatternFile(serverFile("size-2"), 5000, 4));
  moveOne("get", "size-2");
  EXPECT_EQ(kesto_test::g_declaredResult.load(), KESTO_ERR_NOT_SUPPORTED);
  EXPECT_EQ(kesto_test::g_declaredSize.load(), -7);

  int64_t v = 1;
  int small = 0;
  EXPECT_EQ(kesto_setOpt(server_, KESTO_OPT_DECLARED_SIZE, &v, sizeof v), KESTO_ERR_NO_OPERATION);
  EXPECT_EQ(kesto_getOpt(server_, KESTO_OPT_DECLARED_SIZE, &small, sizeof small), KESTO_ERR_INVALID);
  EXPECT_EQ(kesto_getOpt(server_, KESTO_OPT_DECLARED_SIZE, &v, sizeof v), KESTO_ERR_NOT_SUPPORTED);
}

// Catches an authorize callback that cannot see where a connection came
// from: the peer's address reaches it, and outside a handshake the server
// handle has none.
TEST_F(WsTransfer, AuthorizeReadsThePeerAddress) {
  kesto_test::WsServerConfig config;
  config.authorizeFn = &kesto_test::RecordPeerAddr;
  ASSERT_NO_FATAL_FAILURE(startServer(config));
  ASSERT_TRUE(kesto_test::WritePatternFile(clientFile("peer-1"), 5000, 3));
  const std::string got = moveOne("put", "peer-1").wait == 1 ? kesto_test::PeerAddr() : "not served";
  EXPECT_EQ(kesto_test::g_peerResult.load(), 0);
  EXPECT_TRUE(got == "127.0.0.1" || got == "::ffff:127.0.0.1") << got;

  char addr[KESTO_PEER_ADDR_LEN] = {};
  EXPECT_EQ(kesto_setOpt(server_, KESTO_OPT_PEER_ADDR, addr, sizeof addr), KESTO_ERR_NO_OPERATION);
  EXPECT_EQ(kesto_getOpt(server_, KESTO_OPT_PEER_ADDR, addr, sizeof addr - 1), KESTO_ERR_INVALID);
  EXPECT_EQ(kesto_getOpt(server_, KESTO_OPT_PEER_ADDR, addr, sizeof addr), KESTO_ERR_NOT_SUPPORTED);
}

// Catches an upload that declares more than its segment of a whole file
// and overwrites the next segment (it was stored and reported as success):
// declared = segment, segment + 1 block, 2 x segment; only the first is
// stored, and the neighbouring segments' bytes never change.
TEST_F(WsTransfer, WholeFileUploadStaysInsideItsSegment) {
  const int64_t seg = kesto_test::kSegmentBytes;
  wholeOps_ = kesto_test::WholeFileStorage(serverDir_.path(), seg, 3);
  kesto_test::WsServerConfig config;
  config.authorizeFn = &kesto_test::RecordDeclaredSize;
  ASSERT_NO_FATAL_FAILURE(startServer(config, wholeOps_));
  const std::string name = kesto_test::WholeFileSegment(2);
  int i = 0;
  for (const kesto_test::UploadBoundsCase& c : kesto_test::kUploadBoundsCases) {
    ASSERT_TRUE(kesto_test::WritePatternFile(serverFile("whole"), 3 * seg, 50 + i));
    ASSERT_TRUE(kesto_test::WritePatternFile(clientFile(name), c.declared, 60 + i++));
    const std::string before = testing_util::TempDir::Read(serverFile("whole"));
    pid_t peer = spawnPeer("put", name, 0);
    // Served as the node serves: a failed write ends the wait, the close
    // ends the peer (a refused handshake leaves nothing to accept).
    KestoHandle accepted = kesto_accept(server_, 10000000);
    if (accepted) {
      EXPECT_EQ(kesto_wait(accepted), c.stored ? 1 : 2) << c.declared;
      EXPECT_EQ(kesto_close(accepted), 0);
    } else {
      EXPECT_FALSE(c.stored);
    }
    // The uploader ends with its last byte sent: the WebSocket protocol
    // carries no end result, so only the server's wait tells a refused write.
    int peerExit = reap(peer);
    EXPECT_EQ(kesto_test::g_declaredSize.load(), c.declared);
    const std::string after = testing_util::TempDir::Read(serverFile("whole"));
    EXPECT_TRUE(kesto_test::NeighboursKept(before, after)) << c.declared;
    if (c.stored) {
      EXPECT_EQ(peerExit, 0);
      EXPECT_EQ(after.substr(seg, seg), testing_util::TempDir::Read(clientFile(name)));
    }
  }
}

// Catches a refused authorisation that the client reports as anything else.
TEST_F(WsTransfer, AuthorisationRefusalReachesTheClient) {
  ASSERT_NO_FATAL_FAILURE(startServer({0, 0, true}));
  ASSERT_TRUE(kesto_test::WritePatternFile(clientFile("auth-1"), 100000, 1));
  pid_t peer = spawnPeer("put", "auth-1", 0, {"--auth", "bad"});
  EXPECT_EQ(reap(peer), 1);
  kesto_test::PeerResult r = kesto_test::ReadPeerResult(out());
  ASSERT_TRUE(r.ran);
  EXPECT_EQ(r.result, -479);
  EXPECT_EQ(kesto_accept(server_, 100000), nullptr);
}

// Catches a resume from a checkpoint made for a file of another size: on
// either side it would keep stale bytes before the resume point.
TEST_F(WsTransfer, CheckpointOfAnotherSizeIsIgnored) {
  ASSERT_NO_FATAL_FAILURE(startServer({0, 0, true}));
  const int64_t size = 8 * kMiB;
  auto staleCheckpoint = [](const IOUtilOps* ops, const std::string& name) {
    kesto::BitmapList* l = kesto::CreateBitmapList(20 * kMiB, 3 * kMiB, 992, 0);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(kesto::SaveCBMFile(l, ops, name.c_str()), 0);
    kesto::DestroyBitmapList(l);
  };
  // Passive receiver: the server holds a stale checkpoint of the name.
  ASSERT_TRUE(kesto_test::WritePatternFile(clientFile("up-2"), size, 8));
  ASSERT_TRUE(kesto_test::WritePatternFile(serverFile("up-2"), size, 9));  // old content
  staleCheckpoint(serverOps_, "up-2");
  pid_t peer = spawnPeer("put", "up-2", 0);
  Served up = serveOne();
  EXPECT_EQ(reap(peer), 0);
  EXPECT_EQ(up.wait, 1);
  EXPECT_EQ(up.stats.totalPayload, size);
  EXPECT_EQ(kesto_test::FirstDifference(clientFile("up-2"), serverFile("up-2")), -1);

  // Active receiver: the client holds a stale checkpoint and sends its offset.
  ASSERT_TRUE(kesto_test::WritePatternFile(serverFile("down-2"), size, 10));
  ASSERT_TRUE(kesto_test::WritePatternFile(clientFile("down-2"), size, 11));
  StdStorageInfo info{};
  std::snprintf(info.path, sizeof info.path, "%s", clientDir_.path().c_str());
  IOUtilOps* clientOps = std_storage_new(&info);
  staleCheckpoint(clientOps, "down-2");
  std_storage_free(clientOps);
  peer = spawnPeer("get", "down-2", 0);
  Served down = serveOne();
  EXPECT_EQ(reap(peer), 0);
  EXPECT_EQ(down.wait, 1);
  EXPECT_EQ(down.stats.totalPayload, size);
  EXPECT_EQ(kesto_test::FirstDifference(serverFile("down-2"), clientFile("down-2")), -1);
}

// Catches a download that does not resume from the client's own checkpoint.
TEST_F(WsTransfer, DownloadResumesFromTheClientCheckpoint) {
  ASSERT_NO_FATAL_FAILURE(startServer({5, 0, true}));
  const int64_t size = 8 * kMiB;
  ASSERT_TRUE(kesto_test::WritePatternFile(serverFile("down-3"), size, 12));
  // The client holds the first 3 MiB and a checkpoint saying so.
  std::string content = testing_util::TempDir::Read(serverFile("down-3"));
  content.replace(3 * kMiB, std::string::npos, std::string(size - 3 * kMiB, '\0'));
  clientDir_.Write("down-3", content);
  StdStorageInfo info{};
  std::snprintf(info.path, sizeof info.path, "%s", clientDir_.path().c_str());
  IOUtilOps* clientOps = std_storage_new(&info);
  kesto::BitmapList* l = kesto::CreateBitmapList(size, 3 * kMiB, 992, 0);
  ASSERT_EQ(kesto::SaveCBMFile(l, clientOps, "down-3"), 0);
  kesto::DestroyBitmapList(l);
  pid_t peer = spawnPeer("get", "down-3", 5);
  Served s = serveOne();
  EXPECT_EQ(reap(peer), 0);
  EXPECT_EQ(s.wait, 1);
  const int64_t resume = 3 * kMiB - (3 * kMiB) % 992;
  EXPECT_EQ(s.stats.totalPayload, size - resume);
  EXPECT_EQ(kesto_test::FirstDifference(serverFile("down-3"), clientFile("down-3")), -1);
  EXPECT_EQ(kesto::LoadCBMFile(clientOps, "down-3", 0, 0), nullptr);
  std_storage_free(clientOps);
}

#endif  // KESTO_WS_HEAVY

}  // namespace
