// Whole transfers between a UDP listener and clients in one process, over
// real loopback sockets: every encryption type both ways, block sizes,
// a peer with the original rate control, refused peers, the session limit,
// an upload that goes on while another handshake is answered, a wildcard listener reached at two
// addresses, forged datagrams, stops, failing storage, checkpoints of
// another transfer, resuming, and resuming after the receiving process was
// killed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kesto/checkpoint.h"
#include "kesto/coding.h"
#include "kesto/v2_session.h"
#include "peer_addr.h"
#include "testing/temp_dir.h"
#include "upload_bounds.h"
#include "v2_test_util.h"

namespace kesto::v2 {
namespace {

using kesto_test::DirStorage;
using kesto_test::FailingStorage;
using kesto_test::OpenClient;
using kesto_test::Pattern;
using kesto_test::ServedSession;
using kesto_test::TestServer;
using testing_util::TempDir;

Session* sessionOf(KestoHandle h) { return static_cast<Session*>(reinterpret_cast<KestoHandleRec*>(h)->object); }

int setInt(KestoHandle h, unsigned id, int v) { return kesto_setOpt(h, id, &v, sizeof v); }

class V2Transfer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kesto_global_init(); }
  void SetUp() override {
    serverOps_ = DirStorage(serverDir_.path());
    clientOps_ = DirStorage(clientDir_.path());
  }
  void TearDown() override {
    std_storage_free(serverOps_);
    std_storage_free(clientOps_);
  }

  int put(uint16_t port, const std::string& name, int channels = 2, int enc = 0, int maxBitrate = 0,
          const std::string& auth = "-", KestoHandle* out = nullptr) {
    KestoHandle h = OpenClient(clientOps_, channels, enc, auth == "-" ? name : auth);
    if (maxBitrate > 0) setInt(h, KESTO_OPT_MAX_BITRATE, maxBitrate);
    if (out) *out = h;
    int r = kesto_putFile(h, "127.0.0.1", port, name.c_str(), 0, 0);
    if (!out) kesto_close(h);
    return r;
  }
  int get(uint16_t port, const std::string& name, int channels = 2, int enc = 0, const IOUtilOps* ops = nullptr) {
    KestoHandle h = OpenClient(ops ? ops : clientOps_, channels, enc, name);
    int r = kesto_getFile(h, "127.0.0.1", port, name.c_str(), 0, 0);
    kesto_close(h);
    return r;
  }

  TempDir serverDir_, clientDir_;
  IOUtilOps* serverOps_ = nullptr;
  IOUtilOps* clientOps_ = nullptr;
};

// Catches a cipher, key or block-size disagreement between the two sides
// and lost or torn blocks: a file goes up and comes back identical for
// every encryption type, and with the smallest and largest block sizes.
TEST_F(V2Transfer, RoundTripEveryEncryptionType) {
  struct Case {
    int enc;
    int block;
    size_t size;
  } cases[] = {{0, 992, 2 << 20}, {1, 992, 2 << 20},  {2, 992, 2 << 20}, {3, 992, 2 << 20}, {4, 992, 2 << 20},
               {5, 992, 2 << 20}, {2, 1316, 1 << 20}, {5, 16, 100000},   {0, 992, 2000},    {1, 980, 981}};
  int i = 0;
  for (const Case& c : cases) {
    TestServer::Config cfg;
    cfg.encryption = c.enc;
    TestServer server(serverOps_, cfg);
    std::string name = "f" + std::to_string(i++);
    std::string data = Pattern(c.size, i);
    clientDir_.Write(name, data);
    KestoHandle h = OpenClient(clientOps_, 2, c.enc, name);
    ASSERT_EQ(setInt(h, KESTO_OPT_BLOCK_SIZE, c.block), 0);
    ASSERT_EQ(kesto_putFile(h, "127.0.0.1", server.port(), name.c_str(), 0, 0), 0) << c.enc;
    kesto_close(h);
    EXPECT_EQ(TempDir::Read(serverDir_.File(name)), data) << "upload " << c.enc << "/" << c.block;

    std::string back = name + "b";
    serverDir_.Write(back, data);
    h = OpenClient(clientOps_, 3, c.enc, back);
    ASSERT_EQ(setInt(h, KESTO_OPT_BLOCK_SIZE, c.block), 0);
    ASSERT_EQ(kesto_getFile(h, "127.0.0.1", server.port(), back.c_str(), 0, 0), 0) << c.enc;
    kesto_close(h);
    EXPECT_EQ(TempDir::Read(clientDir_.File(back)), data) << "download " << c.enc << "/" << c.block;
    std::vector<ServedSession> done = server.WaitSessions(2);
    ASSERT_EQ(done.size(), 2u);
    for (const ServedSession& s : done) EXPECT_EQ(s.wait, KESTO_WAIT_SUCCESS) << s.name;
    EXPECT_FALSE(std::ifstream(serverDir_.File("." + name + ".cbm")).good());
  }
}

// Catches a rate control that only works with itself: a peer that runs the
// original rate control (original estimators, each sender path starting at
// the whole initial rate) completes uploads and downloads with ours both
// ways, 1 and 4 channels, files identical.
TEST_F(V2Transfer, PeerWithTheOriginalRateControl) {
  struct Case {
    bool originalServer;  // else the client runs it
    int channels;
  } cases[] = {{true, 4}, {false, 4}, {true, 1}, {false, 1}};
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.originalServer ? "original server" : "original client") + ", " +
                 std::to_string(c.channels) + " channels");
    TestServer server(serverOps_, TestServer::Config{});
    if (c.originalServer) {
      ASSERT_TRUE(UseOriginalRateControl(sessionOf(server.listener())));
    }
    std::string name = "orig" + std::to_string(i++);
    std::string data = Pattern(8 << 20, i);
    clientDir_.Write(name, data);
    KestoHandle h = OpenClient(clientOps_, c.channels, 0, name);
    if (!c.originalServer) {
      ASSERT_TRUE(UseOriginalRateControl(sessionOf(h)));
    }
    ASSERT_EQ(kesto_putFile(h, "127.0.0.1", server.port(), name.c_str(), 0, 0), 0);
    kesto_close(h);
    EXPECT_EQ(TempDir::Read(serverDir_.File(name)), data) << "upload";

    std::string back = name + "b";
    serverDir_.Write(back, data);
    h = OpenClient(clientOps_, c.channels, 0, back);
    if (!c.originalServer) {
      ASSERT_TRUE(UseOriginalRateControl(sessionOf(h)));
    }
    ASSERT_EQ(kesto_getFile(h, "127.0.0.1", server.port(), back.c_str(), 0, 0), 0);
    kesto_close(h);
    EXPECT_EQ(TempDir::Read(clientDir_.File(back)), data) << "download";
    std::vector<ServedSession> done = server.WaitSessions(2);
    ASSERT_EQ(done.size(), 2u);
    for (const ServedSession& s : done) EXPECT_EQ(s.wait, KESTO_WAIT_SUCCESS) << s.name;
  }
}

// Catches a listener bound to every address that answers from the
// kernel's choice of source (127.0.0.1) a client whose sockets are
// connected to another of the host's addresses: the client drops every
// handshake reply, ACK and DATA datagram and fails. Uploads and downloads
// (DATA in batches and offloaded runs) through 127.0.0.2 and 127.0.0.1 of
// one wildcard listener end identical.
TEST_F(V2Transfer, WildcardListenerAnswersFromTheAddressReached) {
  TestServer::Config cfg;
  cfg.bindIp = "0.0.0.0";
  TestServer server(serverOps_, cfg);
  int sessions = 0;
  for (const char* ip : {"127.0.0.2", "127.0.0.1"}) {
    SCOPED_TRACE(ip);
    const std::string name = std::string("wild-") + ip;
    std::string data = Pattern(2 << 20, ++sessions);
    clientDir_.Write(name, data);
    KestoHandle h = OpenClient(clientOps_, 2, 0, name);
    EXPECT_EQ(kesto_putFile(h, ip, server.port(), name.c_str(), 0, 0), 0);
    kesto_close(h);
    EXPECT_TRUE(TempDir::Read(serverDir_.File(name)) == data) << "upload";

    const std::string back = name + "-back";
    serverDir_.Write(back, data);
    h = OpenClient(clientOps_, 3, 0, back);
    EXPECT_EQ(kesto_getFile(h, ip, server.port(), back.c_str(), 0, 0), 0);
    kesto_close(h);
    EXPECT_TRUE(TempDir::Read(clientDir_.File(back)) == data) << "download";
    ++sessions;
  }
  std::vector<ServedSession> done = server.WaitSessions(4);
  ASSERT_EQ(done.size(), 4u);
  for (const ServedSession& s : done) EXPECT_EQ(s.wait, KESTO_WAIT_SUCCESS) << s.name;
}

// Catches channels from a second local address being lost: the server
// refused a channel whose host differs from the first path's, and the
// client gave up the handshake at that refusal (one channel, or -396 by
// reply order). With channels on 127.0.0.1 and 127.0.0.2, both carry DATA
// of an upload and of a download, and the files end identical.
TEST_F(V2Transfer, ChannelsFromTwoLocalAddressesBothCarryData) {
  TestServer server(serverOps_);
  auto twoHostClient = [this](const std::string& name) {
    KestoHandle h = OpenClient(clientOps_, 0, 0, name);
    EXPECT_EQ(kesto_bind(h, "127.0.0.1", 0), 0);
    EXPECT_EQ(kesto_bind(h, "127.0.0.2", 0), 0);
    EXPECT_EQ(setInt(h, KESTO_OPT_MAX_BITRATE, 40000000), 0);  // per path today
    return h;
  };
  const std::string data = Pattern(4 << 20, 9);
  clientDir_.Write("two-up", data);
  KestoHandle h = twoHostClient("two-up");
  EXPECT_EQ(kesto_putFile(h, "127.0.0.1", server.port(), "two-up", 0, 0), 0);
  for (int c = 0; c < 2; ++c) EXPECT_GT(ld(sessionOf(h)->channels[c].bytesSent), 0) << c;
  kesto_close(h);
  EXPECT_TRUE(TempDir::Read(serverDir_.File("two-up")) == data);

  serverDir_.Write("two-down", data);
  h = twoHostClient("two-down");
  EXPECT_EQ(kesto_getFile(h, "127.0.0.1", server.port(), "two-down", 0, 0), 0);
  for (int c = 0; c < 2; ++c) EXPECT_GT(ld(sessionOf(h)->paths[c].rxPackets), 0) << c;
  kesto_close(h);
  EXPECT_TRUE(TempDir::Read(clientDir_.File("two-down")) == data);
}

// Catches an authorize callback that cannot see the size an upload
// declares (the server could not refuse a size before storage is made):
// an upload's size reaches it, a download declares none, and the option
// cannot be set.
TEST_F(V2Transfer, AuthorizeReadsTheDeclaredSize) {
  TestServer server(serverOps_, TestServer::Config{.authorize = &kesto_test::RecordDeclaredSize});
  clientDir_.Write("up", Pattern(123457, 3));
  ASSERT_EQ(put(server.port(), "up"), 0);
  EXPECT_EQ(kesto_test::g_declaredResult.load(), 0);
  EXPECT_EQ(kesto_test::g_declaredSize.load(), 123457);

  serverDir_.Write("down", Pattern(5000, 4));
  ASSERT_EQ(get(server.port(), "down"), 0);
  EXPECT_EQ(kesto_test::g_declaredResult.load(), KESTO_ERR_NOT_SUPPORTED);
  EXPECT_EQ(kesto_test::g_declaredSize.load(), -7);  // nothing written

  int64_t v = 1;
  int small = 0;
  EXPECT_EQ(kesto_setOpt(server.listener(), KESTO_OPT_DECLARED_SIZE, &v, sizeof v), KESTO_ERR_NOT_SUPPORTED);
  EXPECT_EQ(kesto_getOpt(server.listener(), KESTO_OPT_DECLARED_SIZE, &small, sizeof small), KESTO_ERR_INVALID);
  EXPECT_EQ(kesto_getOpt(server.listener(), KESTO_OPT_DECLARED_SIZE, &v, sizeof v), KESTO_ERR_NOT_SUPPORTED);
}

// An authorize callback that holds the handshake of "slow" until released.
std::mutex g_slowLock;
std::condition_variable g_slowWake;
bool g_slowHeld = false, g_slowReleased = false;
int HoldSlowHandshake(KestoHandle, const void* data, int len) {
  char slow[64] = {};
  kesto_gen_auth("slow", slow);
  if (len != 40 || std::memcmp(data, slow, 40) != 0) return 0;
  std::unique_lock<std::mutex> g(g_slowLock);
  g_slowHeld = true;
  g_slowWake.notify_all();
  g_slowWake.wait_for(g, std::chrono::seconds(20), [] { return g_slowReleased; });
  return 0;
}

// Catches a listener that reads no datagram while it answers a handshake:
// a new session's storage and authorisation (milliseconds, more on a busy
// host; here held until released) stalled every running session's DATA,
// which read as a queue and overflowed the socket. An upload that runs
// while another client's handshake is held completes before it is let go.
TEST_F(V2Transfer, UploadGoesOnWhileAnotherHandshakeIsAnswered) {
  TestServer server(serverOps_, TestServer::Config{.authorize = &HoldSlowHandshake});
  const std::string fast = Pattern(2000000, 5);
  clientDir_.Write("fast", fast);
  clientDir_.Write("slow", Pattern(50000, 6));
  KestoHandle h = nullptr;
  std::future<int> up =
      std::async(std::launch::async, [&] { return put(server.port(), "fast", 1, 0, 8000000, "-", &h); });
  {
    // The upload runs (its first blocks stored) before the other handshake.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    struct stat st {};
    while (std::chrono::steady_clock::now() < deadline &&
           !(stat(serverDir_.File("fast").c_str(), &st) == 0 && st.st_size > 0)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::future<int> held = std::async(std::launch::async, [&] { return put(server.port(), "slow", 1); });
  {
    std::unique_lock<std::mutex> g(g_slowLock);
    ASSERT_TRUE(g_slowWake.wait_for(g, std::chrono::seconds(10), [] { return g_slowHeld; }));
  }
  const bool done = up.wait_for(std::chrono::seconds(15)) == std::future_status::ready;
  {
    std::lock_guard<std::mutex> g(g_slowLock);
    g_slowReleased = true;
  }
  g_slowWake.notify_all();
  ASSERT_TRUE(done) << "the upload waited on another client's handshake";
  EXPECT_EQ(up.get(), 0);
  kesto_close(h);
  EXPECT_EQ(held.get(), 0);
  server.WaitSessions(2);
  EXPECT_EQ(TempDir::Read(serverDir_.File("fast")), fast);
}

// Catches an authorize callback that cannot see where a handshake came
// from (a server could not keep a transfer to the address it granted it
// to): each handshake's source address reaches it, it is unknown outside a
// handshake, and the option cannot be set.
TEST_F(V2Transfer, AuthorizeReadsThePeerAddress) {
  TestServer server(serverOps_, TestServer::Config{.authorize = &kesto_test::RecordPeerAddr});
  for (const char* source : {"127.0.0.2", "127.0.0.1"}) {
    const std::string name = std::string("peer-") + source;
    clientDir_.Write(name, Pattern(5000, 5));
    KestoHandle h = OpenClient(clientOps_, 0, 0, name);
    ASSERT_EQ(kesto_bind(h, source, 0), 0);
    EXPECT_EQ(kesto_putFile(h, "127.0.0.1", server.port(), name.c_str(), 0, 0), 0);
    kesto_close(h);
    EXPECT_EQ(kesto_test::g_peerResult.load(), 0);
    EXPECT_EQ(kesto_test::PeerAddr(), source);
  }
  char addr[KESTO_PEER_ADDR_LEN] = {};
  EXPECT_EQ(kesto_setOpt(server.listener(), KESTO_OPT_PEER_ADDR, addr, sizeof addr), KESTO_ERR_NOT_SUPPORTED);
  EXPECT_EQ(kesto_getOpt(server.listener(), KESTO_OPT_PEER_ADDR, addr, sizeof addr - 1), KESTO_ERR_INVALID);
  EXPECT_EQ(kesto_getOpt(server.listener(), KESTO_OPT_PEER_ADDR, addr, sizeof addr), KESTO_ERR_NOT_SUPPORTED);
}

// Catches an upload that declares more than its segment of a whole file
// and overwrites the next segment (it was stored and reported as success):
// declared = segment, segment + 1 block, 2 x segment; only the first is
// stored, and the neighbouring segments' bytes never change.
TEST_F(V2Transfer, WholeFileUploadStaysInsideItsSegment) {
  const int64_t seg = kesto_test::kSegmentBytes;
  IOUtilOps* whole = kesto_test::WholeFileStorage(serverDir_.path(), seg, 3);
  {
    TestServer server(whole, TestServer::Config{.authorize = &kesto_test::RecordDeclaredSize});
    const std::string name = kesto_test::WholeFileSegment(2);
    int i = 0;
    for (const kesto_test::UploadBoundsCase& c : kesto_test::kUploadBoundsCases) {
      const std::string before = Pattern(static_cast<size_t>(3 * seg), 50 + i);
      const std::string data = Pattern(static_cast<size_t>(c.declared), 60 + i++);
      serverDir_.Write("whole", before);
      clientDir_.Write(name, data);
      int r = put(server.port(), name);
      EXPECT_EQ(kesto_test::g_declaredSize.load(), c.declared);
      const std::string after = TempDir::Read(serverDir_.File("whole"));
      EXPECT_TRUE(kesto_test::NeighboursKept(before, after)) << c.declared;
      if (c.stored) {
        EXPECT_EQ(r, 0);
        EXPECT_EQ(after.substr(seg, seg), data);
      } else {
        EXPECT_NE(r, 0) << c.declared;
      }
    }
  }
  std_storage_free(whole);
}

// Catches bucket sizes that break transfers (one block per bucket made every
// upload fail) and an unbuffered receiver that loses bytes: with 0 and 2
// blocks per bucket on both ends a file goes up and comes back identical.
TEST_F(V2Transfer, UnbufferedAndSmallestBuckets) {
  for (int blocks : {0, 2}) {
    SCOPED_TRACE(blocks);
    TestServer server(serverOps_);
    ASSERT_EQ(setInt(server.listener(), KESTO_OPT_BLOCKS_PER_BUCKET, blocks), 0);
    const std::string name = "bucket" + std::to_string(blocks);
    const std::string data = Pattern(992 * 500 + 3, 20 + blocks);
    clientDir_.Write(name, data);
    KestoHandle h = OpenClient(clientOps_, 2, 0, name);
    ASSERT_EQ(setInt(h, KESTO_OPT_BLOCKS_PER_BUCKET, blocks), 0);
    EXPECT_EQ(kesto_putFile(h, "127.0.0.1", server.port(), name.c_str(), 0, 0), 0);
    kesto_close(h);
    EXPECT_TRUE(TempDir::Read(serverDir_.File(name)) == data);

    const std::string back = name + "b";
    serverDir_.Write(back, data);
    h = OpenClient(clientOps_, 2, 0, back);
    ASSERT_EQ(setInt(h, KESTO_OPT_BLOCKS_PER_BUCKET, blocks), 0);
    EXPECT_EQ(kesto_getFile(h, "127.0.0.1", server.port(), back.c_str(), 0, 0), 0);
    kesto_close(h);
    EXPECT_TRUE(TempDir::Read(clientDir_.File(back)) == data);
  }
}

// Catches a refused peer that still gets a session or a registered
// channel: the client sees -396 and the listener holds nothing.
TEST_F(V2Transfer, RefusedAuthorisation) {
  TestServer server(serverOps_);
  clientDir_.Write("f", Pattern(10000, 1));
  EXPECT_EQ(put(server.port(), "f", 2, 0, 0, "other"), KESTO_ERR_REFUSED_AUTH);
  EXPECT_EQ(put(server.port(), "f", 1, 0, 0, ""), KESTO_ERR_REFUSED_AUTH);
  Session* l = sessionOf(server.listener());
  std::lock_guard<std::mutex> g(l->listLock);
  EXPECT_TRUE(list_empty(&l->readyList));
  EXPECT_TRUE(list_empty(&l->acceptedList));
}

// Catches a listener that takes more sessions than allowed, or refuses
// with the wrong code: the sixth client of a limit of five sees -397.
TEST_F(V2Transfer, SessionLimit) {
  TestServer::Config cfg;
  cfg.maxSessions = 5;
  cfg.accept = false;
  TestServer server(serverOps_, cfg);
  std::vector<KestoHandle> clients(5);
  std::vector<std::future<int>> runs;
  for (int i = 0; i < 5; ++i) {
    std::string name = "s" + std::to_string(i);
    clientDir_.Write(name, Pattern(1 << 20, i));
    clients[i] = OpenClient(clientOps_, 1, 0, name);
    runs.push_back(std::async(std::launch::async, [&, i, name] {
      return kesto_putFile(clients[i], "127.0.0.1", server.port(), name.c_str(), 0, 0);
    }));
  }
  Session* l = sessionOf(server.listener());
  for (int tries = 0; tries < 2000; ++tries) {
    int n = 0;
    {
      std::lock_guard<std::mutex> g(l->listLock);
      for (ListNode* x = l->readyList.next; x != &l->readyList; x = x->next) ++n;
    }
    if (n == 5) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  clientDir_.Write("s5", Pattern(1000, 5));
  EXPECT_EQ(put(server.port(), "s5"), KESTO_ERR_REFUSED_BUSY);
  for (KestoHandle h : clients) kesto_stopPutFile(h);
  for (auto& r : runs) EXPECT_NE(r.get(), 0);
  for (KestoHandle h : clients) kesto_close(h);
}

// A slow upload with its accepted session on the server.
struct SlowUpload {
  KestoHandle client = nullptr;
  std::future<int> result;
  KestoHandle served = nullptr;
};

SlowUpload startSlow(V2Transfer* t, TestServer& server, const IOUtilOps* ops, const std::string& name, int bitrate) {
  SlowUpload u;
  u.client = OpenClient(ops, 1, 0, name);
  setInt(u.client, KESTO_OPT_MAX_BITRATE, bitrate);
  KestoHandle c = u.client;
  uint16_t port = server.port();
  u.result = std::async(std::launch::async,
                        [c, port, name] { return kesto_putFile(c, "127.0.0.1", port, name.c_str(), 0, 0); });
  for (int tries = 0; tries < 2000 && !u.served; ++tries) {
    std::vector<KestoHandle> r = server.Running();
    if (!r.empty()) u.served = r[0];
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  (void)t;
  return u;
}

int udpSocket(const char* ip = "127.0.0.1") {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, ip, &a.sin_addr);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return fd;
}

void sendTo(int fd, uint16_t port, const uint8_t* d, int n) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sendto(fd, d, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// Catches a session that takes DATA or a handshake from an address its
// handshake did not register: forged DATA for the last block would make
// the real one a duplicate (and the file corrupt); a handshake with the live
// id but without the auth string, from the same host or another, would add
// a channel. Refusals echo the request and tell nothing.
TEST_F(V2Transfer, ForgedDatagramsFromOtherAddresses) {
  TestServer server(serverOps_);
  const int blocks = 2000;
  std::string data = Pattern(992 * blocks, 7);
  clientDir_.Write("f", data);
  SlowUpload u = startSlow(this, server, clientOps_, "f", 8000000);
  ASSERT_NE(u.served, nullptr);
  Session* s = sessionOf(u.served);
  int forger = udpSocket();
  uint8_t d[kMaxDatagram];
  DataFields f;
  f.channel = 0;
  f.sessionId = s->sessionId;
  f.blockNumber = blocks - 1;
  f.payloadLength = 992;
  f.rateTag = 1;
  EncodeDataHeader(f, d);
  std::memset(d + kHeaderBytes, 0x5A, 992);
  for (int i = 0; i < 10; ++i) sendTo(forger, server.port(), d, kHeaderBytes + 992);

  HandshakeFields hf;
  hf.direction = 1;
  hf.fileSize = 992 * blocks;
  hf.blockSize = 992;
  hf.name = "f";
  EncodeHandshakeHeader(s->sessionId, 1, 1, d);
  int n = kHeaderBytes + GenerateHandshake(hf, d + kHeaderBytes, kRequestRoom, 0);
  int otherHost = udpSocket("127.0.0.2");
  for (int fd : {forger, otherHost}) {
    sendTo(fd, server.port(), d, n);
    uint8_t reply[2048];
    pollfd pfd{fd, POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 10000), 1);
    ssize_t got = recv(fd, reply, sizeof reply, 0);
    ASSERT_GT(got, kReplyCodeOffset);
    EXPECT_EQ(reply[kReplyCodeOffset], 5);                       // refused
    EXPECT_EQ(got, n);                                           // the request echoed, nothing of the session
    EXPECT_EQ(recv(fd, reply, sizeof reply, MSG_DONTWAIT), -1);  // no answer to the DATA
  }
  EXPECT_EQ(s->pathCount.load(), 1);
  close(forger);
  close(otherHost);

  EXPECT_EQ(u.result.get(), 0);
  kesto_close(u.client);
  std::vector<ServedSession> done = server.WaitSessions(1);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].wait, KESTO_WAIT_SUCCESS);
  EXPECT_EQ(TempDir::Read(serverDir_.File("f")), data);
}

// Catches a stopped server session that still lets the client finish (or
// report success): the client's call fails and the session reports failure.
TEST_F(V2Transfer, ServerStopFailsUpload) {
  TestServer server(serverOps_);
  clientDir_.Write("f", Pattern(4 << 20, 3));
  SlowUpload u = startSlow(this, server, clientOps_, "f", 8000000);
  ASSERT_NE(u.served, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(kesto_stopPutFile(u.served), 0);
  EXPECT_EQ(u.result.get(), KESTO_ERR_SEND);  // reset, not a time-out
  kesto_close(u.client);
  std::vector<ServedSession> done = server.WaitSessions(1);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].wait, KESTO_WAIT_FAILURE);
  EXPECT_EQ(done[0].error, KESTO_ERR_STOPPED);
}

// Catches a listener close that frees the socket and locks its accepted
// sessions still use: with a session accepted and running it returns -486
// and changes nothing, the upload still ends complete, and once the
// session is closed the listener closes. Also catches a served upload that
// ends only when its client closes (here after the wait: it hung there).
TEST_F(V2Transfer, ListenerCloseWaitsForAcceptedSessions) {
  KestoHandle l = kesto_open(KESTO_ROLE_SERVER, KESTO_BACKEND_UDP);
  ASSERT_EQ(kesto_setCallbacks(l, serverOps_), 0);
  ASSERT_EQ(kesto_bind(l, "127.0.0.1", 0), 0);
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ASSERT_EQ(getsockname(sessionOf(l)->sock, reinterpret_cast<sockaddr*>(&a), &len), 0);
  ASSERT_EQ(kesto_listen(l, 4), 0);
  const std::string data = Pattern(1 << 20, 11);
  clientDir_.Write("held", data);
  KestoHandle c = OpenClient(clientOps_, 1, 0, "held");
  ASSERT_EQ(setInt(c, KESTO_OPT_MAX_BITRATE, 16000000), 0);
  const uint16_t port = ntohs(a.sin_port);
  std::future<int> up =
      std::async(std::launch::async, [c, port] { return kesto_putFile(c, "127.0.0.1", port, "held", 0, 0); });
  KestoHandle served = kesto_accept(l, 10000000);
  ASSERT_NE(served, nullptr);
  EXPECT_EQ(kesto_close(l), KESTO_ERR_ALREADY);
  EXPECT_EQ(up.get(), 0);
  // The client is still open: its FIN at completion ends the served session,
  // not the receive time-out (which, once every block was held, never came).
  EXPECT_EQ(kesto_wait(served), KESTO_WAIT_SUCCESS);
  EXPECT_EQ(kesto_getLastError(served), KESTO_ERR_STOPPED);
  EXPECT_EQ(kesto_close(served), 0);
  EXPECT_EQ(kesto_close(l), 0);
  kesto_close(c);
  EXPECT_TRUE(TempDir::Read(serverDir_.File("held")) == data);
}

// The reply code the listener gives a hand-made request payload.
int replyCodeFor(uint16_t port, const std::vector<uint8_t>& payload) {
  int fd = udpSocket();
  uint8_t d[kMaxDatagram];
  EncodeHandshakeHeader(NewSessionId(), 0, 1, d);
  std::memcpy(d + kHeaderBytes, payload.data(), payload.size());
  sendTo(fd, port, d, kHeaderBytes + static_cast<int>(payload.size()));
  uint8_t reply[2048];
  pollfd pfd{fd, POLLIN, 0};
  int code = -1;
  if (poll(&pfd, 1, 10000) == 1 && recv(fd, reply, sizeof reply, 0) > kReplyCodeOffset) {
    code = reply[kReplyCodeOffset];
  }
  close(fd);
  return code;
}

std::vector<uint8_t> request(int direction, int64_t size, int block, const std::string& name, int64_t bitmapPos = -1) {
  HandshakeFields f;
  f.direction = direction;
  f.fileSize = size;
  f.blockSize = block;
  f.name = name.c_str();
  std::vector<uint8_t> p(kRequestRoom);
  p.resize(GenerateHandshake(f, p.data(), kRequestRoom, 0));
  if (name.size() > kMaxName) {  // the writer cuts names; this one says all
    p.resize(kHandshakeFixed);
    p.insert(p.end(), {kItemName, 0, static_cast<uint8_t>(name.size() >> 8), static_cast<uint8_t>(name.size())});
    p.insert(p.end(), name.begin(), name.end());
  }
  if (bitmapPos >= 0) {
    uint8_t item[12] = {kItemBitmap, 0, 0, 8};
    PutU64BE(item + 4, static_cast<uint64_t>(bitmapPos));
    p.insert(p.end(), item, item + 12);
  }
  return p;
}

// Catches handshake input the listener serves although it cannot: block
// sizes outside 16..1324, names of 256 bytes, a resume position off a block
// boundary or past the file. Each is refused with reply code 6 and leaves
// no session; well-formed requests are served.
TEST_F(V2Transfer, HandshakeBounds) {
  TestServer::Config cfg;
  cfg.checkAuth = false;
  cfg.accept = false;
  TestServer server(serverOps_, cfg);
  serverDir_.Write("f", Pattern(992 * 10, 1));
  struct Case {
    const char* what;
    std::vector<uint8_t> payload;
    int code;
  } cases[] = {
      {"block 8", request(1, 1000, 8, "u"), 6},
      {"block 1325", request(1, 1000, 1325, "u"), 6},
      {"download block 0", request(0, 0, 0, "f"), 6},
      {"name 256", request(1, 1000, 992, std::string(256, 'n')), 6},
      {"position off a block", request(0, 0, 992, "f", 991), 6},
      {"position past the file", request(0, 0, 992, "f", 992 * 10), 6},
      {"missing file", request(0, 0, 992, "nope"), 1},
      {"download", request(0, 0, 992, "f", 992 * 8), 0},
      {"upload", request(1, 1000, 16, "u"), 0},
  };
  int served = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(replyCodeFor(server.port(), c.payload), c.code) << c.what;
    if (c.code == 0) ++served;
  }
  Session* l = sessionOf(server.listener());
  int n = 0;
  {
    std::lock_guard<std::mutex> g(l->listLock);
    for (ListNode* x = l->readyList.next; x != &l->readyList; x = x->next) ++n;
  }
  EXPECT_EQ(n, served);
}

// Every block a checkpoint claims holds the source's bytes in `file`.
void expectClaimsWritten(const IOUtilOps* ops, const std::string& name, const std::string& file,
                         const std::string& source, int64_t* claimed) {
  BitmapList* l = LoadCBMFile(ops, name.c_str(), 0, 0);
  ASSERT_NE(l, nullptr) << "no checkpoint";
  const int bs = l->blockSize;
  int64_t n = 0;
  auto check = [&](int64_t b) {
    int64_t off = b * bs;
    int64_t len = std::min<int64_t>(bs, static_cast<int64_t>(source.size()) - off);
    ASSERT_GE(static_cast<int64_t>(file.size()), off + len) << "block " << b;
    EXPECT_EQ(file.compare(off, len, source, off, len), 0) << "block " << b;
    ++n;
  };
  for (int64_t b = 0; b < l->firstBlock; ++b) check(b);
  for (unsigned i = 0; i < l->totalBits; ++i) {
    if (l->data[i / 8] & (0x80 >> (i % 8))) check(l->firstBlock + i);
  }
  *claimed = n;
  DestroyBitmapList(l);
}

// The datagrams a raw client gets within `ms` after sending `d`: each one's
// type and, for an ACK, the rate its path 0 entry advises (-1 for none).
struct Answer {
  int type = -1;
  int64_t rate = -1;
};
std::vector<Answer> answersTo(int fd, uint16_t port, const uint8_t* d, int n, int ms) {
  sendTo(fd, port, d, n);
  std::vector<Answer> got;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (got.size() < 2) {
    const int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
    pollfd pfd{fd, POLLIN, 0};
    if (left <= 0 || poll(&pfd, 1, left) != 1) break;
    uint8_t buf[2048];
    const ssize_t len = recv(fd, buf, sizeof buf, 0);
    Header h;
    if (len <= 0 || DecodeHeader(buf, static_cast<int>(len), &h) < 0) continue;
    Answer a;
    a.type = h.type;
    AckView v;
    if (h.type == kTypeAck && ParseAck(buf, static_cast<int>(len), &v) == 0) {
      for (int i = 0; i < v.entryCount; ++i) {
        AckPathValues pv;
        if (v.entries[i].type != kEntryPath) continue;
        DecodeAckPath(v.entries[i], &pv);
        if (pv.channel == 0) a.rate = pv.rate;
      }
    }
    got.push_back(a);
  }
  return got;
}

// Catches an accepted upload that leaves its sender at the whole initial
// rate until its first window closed (sixteen clients that start together
// then offer sixteen times the initial rate, and lose most of it at the
// link's queue), and a first advice that overtakes the handshake reply (a
// client still waiting for its reply drops it): right after its reply, and
// before any DATA, each upload is advised an even share of the initial rate
// among the listener's uploads, from one address or several.
TEST_F(V2Transfer, AcceptedUploadIsAdvisedItsShareBeforeData) {
  TestServer::Config cfg;
  cfg.checkAuth = false;
  TestServer server(serverOps_, cfg);
  struct Case {
    const char* what;
    const char* ip;
    int64_t rate;
  } cases[] = {
      {"alone: the initial rate", "127.0.0.1", kDefaultInitialRate},
      {"a second from the same address: half", "127.0.0.1", kDefaultInitialRate / 2},
      {"a third from another address: a third", "127.0.0.2", kDefaultInitialRate / 3},
  };
  std::vector<int> fds;
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = udpSocket(c.ip);
    fds.push_back(fd);
    uint8_t d[kMaxDatagram];
    HandshakeFields hf;
    hf.direction = 1;
    hf.fileSize = 992 * 1000;
    hf.blockSize = 992;
    const std::string name = "up" + std::to_string(k++);
    hf.name = name.c_str();
    EncodeHandshakeHeader(NewSessionId(), 0, 1, d);
    const int n = kHeaderBytes + GenerateHandshake(hf, d + kHeaderBytes, kRequestRoom, 0);
    std::vector<Answer> got = answersTo(fd, server.port(), d, n, 5000);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].type, kTypeHandshake) << "the reply first";
    EXPECT_EQ(got[1].type, kTypeAck);
    EXPECT_EQ(got[1].rate, c.rate);
    // Each later session is counted by the listener from its acceptance.
    for (int tries = 0; tries < 500 && server.Running().size() < fds.size(); ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  for (KestoHandle h : server.Running()) kesto_stopGetFile(h);
  server.WaitSessions(fds.size());
  for (int fd : fds) close(fd);
}

// Catches success reported by either side when storage fails at 90 %, and
// a checkpoint that claims blocks storage never got: uploads and downloads.
TEST_F(V2Transfer, StorageFailsAtNinetyPercent) {
  const size_t size = 8 << 20;
  std::string data = Pattern(size, 9);
  {
    FailingStorage failing(serverOps_, size * 9 / 10);
    TestServer server(failing.ops());
    clientDir_.Write("up", data);
    EXPECT_LT(put(server.port(), "up", 2), 0);
    std::vector<ServedSession> done = server.WaitSessions(1);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].wait, KESTO_WAIT_FAILURE);
    EXPECT_GT(failing.failures(), 0);
    int64_t claimed = 0;
    expectClaimsWritten(serverOps_, "up", TempDir::Read(serverDir_.File("up")), data, &claimed);
    EXPECT_LE(claimed * 992, static_cast<int64_t>(size * 9 / 10));
  }
  {
    FailingStorage failing(clientOps_, size * 9 / 10);
    TestServer server(serverOps_);
    serverDir_.Write("down", data);
    EXPECT_LT(get(server.port(), "down", 2, 0, failing.ops()), 0);
    std::vector<ServedSession> done = server.WaitSessions(1, 20000);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].wait, KESTO_WAIT_FAILURE);
    int64_t claimed = 0;
    expectClaimsWritten(clientOps_, "down", TempDir::Read(clientDir_.File("down")), data, &claimed);
    EXPECT_LE(claimed * 992, static_cast<int64_t>(size * 9 / 10));
  }
}

// Catches a sender that sends what it did not read: the storage says the
// file is longer than it is, the reads at its end come back short, and the
// session ends with a storage failure instead of sending stale bytes.
TEST_F(V2Transfer, ShortReadEndsDownload) {
  std::string data = Pattern(992 * 1000, 13);
  serverDir_.Write("f", data);
  FailingStorage lying(serverOps_, INT64_MAX);
  lying.OverstateSize(992 * 200);
  TestServer server(lying.ops());
  EXPECT_LT(get(server.port(), "f", 2), 0);
  std::vector<ServedSession> done = server.WaitSessions(1, 20000);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].wait, KESTO_WAIT_FAILURE);
  EXPECT_EQ(done[0].error, KESTO_ERR_STORAGE);
  int64_t claimed = 0;
  expectClaimsWritten(clientOps_, "f", TempDir::Read(clientDir_.File("f")), data, &claimed);
  EXPECT_LE(claimed, 1000);
}

// A checkpoint image for `name` of a transfer of fileSize bytes claiming
// every block of its bitmap.
void plantCheckpoint(const TempDir& dir, const std::string& name, int64_t fileSize) {
  BitmapList* l = CreateBitmapList(fileSize, 0, 992, 0);
  for (unsigned b = 0; b < l->totalBits; ++b) BitmapListSetBit(l, b);
  l->posFirst = 0;  // keep every byte in the image
  std::vector<uint8_t> image;
  ASSERT_EQ(BuildCBMImage(l, &image), 0);
  dir.Write("." + name + ".cbm", std::string(image.begin(), image.end()));
  DestroyBitmapList(l);
}

// Catches a checkpoint of another file size being resumed: its blocks
// would count as held and never be sent. Server side (upload) and client
// side (download) both start over and end identical.
TEST_F(V2Transfer, CheckpointOfAnotherSizeNotResumed) {
  std::string data = Pattern(992 * 300 + 5, 4);
  TestServer server(serverOps_);
  clientDir_.Write("up", data);
  serverDir_.Write("up", std::string(data.size(), '\0'));
  plantCheckpoint(serverDir_, "up", static_cast<int64_t>(data.size()) + 992);
  ASSERT_EQ(put(server.port(), "up"), 0);
  EXPECT_EQ(TempDir::Read(serverDir_.File("up")), data);

  serverDir_.Write("down", data);
  clientDir_.Write("down", std::string(1000, '\0'));
  plantCheckpoint(clientDir_, "down", 1000);
  ASSERT_EQ(get(server.port(), "down"), 0);
  EXPECT_EQ(TempDir::Read(clientDir_.File("down")), data);
}

// Catches a download broken by a stale checkpoint of the client: one of
// another file size at a non-zero offset made the first download time out
// (the server sent from the stale position), one past the server's end was
// refused on every attempt. Same size or another, offset 0, inside, past
// the end (only another size can lie past it): one getFile returns 0, the
// file is identical and no checkpoint is left.
TEST_F(V2Transfer, StaleDownloadCheckpointIsDropped) {
  const int64_t size = 992 * 300 + 5;
  const std::string data = Pattern(static_cast<size_t>(size), 7);
  TestServer server(serverOps_);
  struct Case {
    int64_t checkpointSize;
    int64_t offset;  // bytes held before the first bitmap block
    int heldBits;    // blocks marked held after it
  } cases[] = {
      {size, 0, 40},
      {size, 992 * 100, 20},
      {2 * size, 0, 40},
      {2 * size, 992 * 100, 20},
      {2 * size, size + 992 * 10 - size % 992, 5},
      {size - 992 * 7, 992 * 50, 0},
  };
  int i = 0;
  for (const Case& c : cases) {
    const std::string name = "stale" + std::to_string(i++);
    serverDir_.Write(name, data);
    // What an earlier download left: the right bytes where the checkpoint
    // matches the server's file, other bytes beyond and for another size.
    std::string local = c.checkpointSize == size ? data : Pattern(c.checkpointSize, 100 + i);
    const size_t good = static_cast<size_t>(c.offset + 992 * c.heldBits);
    if (c.checkpointSize == size) local.replace(good, std::string::npos, Pattern(size - good, 200));
    clientDir_.Write(name, local);
    BitmapList* l = CreateBitmapList(c.checkpointSize, c.offset, 992, 0);
    ASSERT_NE(l, nullptr) << name;
    for (int b = 0; b < c.heldBits; ++b) BitmapListSetBit(l, c.offset / 992 + b);
    ASSERT_EQ(SaveCBMFile(l, clientOps_, name.c_str()), 0);
    DestroyBitmapList(l);

    EXPECT_EQ(get(server.port(), name), 0) << name;
    EXPECT_TRUE(TempDir::Read(clientDir_.File(name)) == data) << name;
    EXPECT_FALSE(std::ifstream(clientDir_.File("." + name + ".cbm")).good()) << name;
  }
}

// Catches a resumed upload that sends what the server already holds, or a
// checkpoint not kept after an interrupted one: the second upload moves
// well under the whole file and the result is identical.
TEST_F(V2Transfer, ResumeAfterInterruptedUpload) {
  const size_t size = 6 << 20;
  std::string data = Pattern(size, 11);
  clientDir_.Write("f", data);
  TestServer server(serverOps_);
  SlowUpload u = startSlow(this, server, clientOps_, "f", 16000000);  // 2 MB/s
  ASSERT_NE(u.served, nullptr);
  for (int tries = 0; tries < 1000; ++tries) {
    SessionStatistics st{};
    kesto_getOpt(u.client, KESTO_OPT_STATISTICS, &st, sizeof st);
    if (st.totalBytes >= static_cast<int64_t>(size * 4 / 10)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kesto_stopPutFile(u.client);
  EXPECT_NE(u.result.get(), 0);
  kesto_close(u.client);  // its FIN ends the server session
  std::vector<ServedSession> done = server.WaitSessions(1);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].wait, KESTO_WAIT_FAILURE);
  int64_t claimed = 0;
  expectClaimsWritten(serverOps_, "f", TempDir::Read(serverDir_.File("f")), data, &claimed);
  EXPECT_GT(claimed, static_cast<int64_t>(size / 992 / 4));

  KestoHandle h = nullptr;
  ASSERT_EQ(put(server.port(), "f", 2, 0, 0, "-", &h), 0);
  SessionStatistics st{};
  kesto_getOpt(h, KESTO_OPT_STATISTICS, &st, sizeof st);
  kesto_close(h);
  done = server.WaitSessions(2);
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[1].wait, KESTO_WAIT_SUCCESS);
  // Only the missing blocks were stored; the held ones never went again
  // (what goes again is the unacknowledged tail while the final ACK comes).
  EXPECT_EQ(done[1].stats.totalPayload, static_cast<int64_t>(size) - claimed * 992);
  EXPECT_LT(st.totalTraffic, static_cast<int64_t>(size));
  EXPECT_EQ(TempDir::Read(serverDir_.File("f")), data);
  EXPECT_FALSE(std::ifstream(serverDir_.File(".f.cbm")).good());
}

// A forked child running `body` with a pipe from the parent and one to it;
// it ends with _exit(0) when body returns. Fork before this process starts
// any thread of its own.
struct Child {
  pid_t pid = -1;
  int fromChild = -1;
  int toChild = -1;
};

Child forkChild(const std::function<void(int fromParent, int toParent)>& body) {
  int down[2], up[2];
  if (pipe(down) != 0 || pipe(up) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(down[1]);
    close(up[0]);
    body(down[0], up[1]);
    _exit(0);
  }
  close(down[0]);
  close(up[1]);
  return Child{pid, up[0], down[1]};
}

bool sendPort(int fd, uint16_t port) { return write(fd, &port, sizeof port) == sizeof port; }
uint16_t readPort(int fd) {
  uint16_t port = 0;
  return read(fd, &port, sizeof port) == sizeof port ? port : 0;
}

// Waits until `path` exists while the child lives: false when the child
// ended first or after 60 s.
bool waitForFileWhileAlive(const std::string& path, pid_t child) {
  for (int i = 0; i < 3000; ++i) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return true;
    if (waitpid(child, nullptr, WNOHANG) == child) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void killChild(Child& c) {
  kill(c.pid, SIGKILL);
  waitpid(c.pid, nullptr, 0);
  close(c.fromChild);
  close(c.toChild);
}

// Catches a receiver that leaves no checkpoint when its process dies
// (kill -9 lets no session end), and a periodic checkpoint that claims
// blocks still in the write-behind buffer or the DATA path: the receiving
// process, on a slow disk, is killed once its checkpoint exists while blocks
// keep arriving;
// every block the checkpoint claims holds the sent bytes, and the next
// transfer of the name sends less than the whole file and ends identical.
// Upload (the killed process is the listener) and download (the killed one
// is the client).
TEST_F(V2Transfer, ReceiverKilledMidTransferResumesFromPeriodicCheckpoint) {
  const size_t size = 16 << 20;
  const int slow = 8000000;  // 1 MB/s: the first checkpoint comes well before the end
  struct Case {
    const char* name;
    bool upload;
  };
  for (const Case c : {Case{"killed-up", true}, Case{"killed-down", false}}) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    std::string data = Pattern(size, c.upload ? 21 : 22);
    const TempDir& receiverDir = c.upload ? serverDir_ : clientDir_;
    const IOUtilOps* receiverOps = c.upload ? serverOps_ : clientOps_;
    (c.upload ? clientDir_ : serverDir_).Write(name, data);

    Child child;
    // The receiving process writes to a disk at half the network's rate, so
    // blocks it holds in its bitmap wait in the write-behind buffer when it
    // dies.
    const IOUtilOps* inner = receiverOps;
    auto slowDisk = [inner] {
      auto* disk = new FailingStorage(inner, INT64_MAX);  // lives until the kill
      disk->LimitWriteRate(slow / 8 / 2);
      return disk->ops();
    };
    if (c.upload) {
      child = forkChild([slowDisk](int, int out) {
        auto* server = new TestServer(slowDisk());  // lives until the kill
        if (!sendPort(out, server->port())) return;
        for (;;) pause();
      });
    } else {
      child = forkChild([slowDisk, name](int in, int) {
        uint16_t port = readPort(in);
        KestoHandle h = OpenClient(slowDisk(), 2, 0, name);
        (void)kesto_getFile(h, "127.0.0.1", port, name.c_str(), 0, 0);
      });
    }
    ASSERT_GT(child.pid, 0);

    if (c.upload) {
      uint16_t port = readPort(child.fromChild);
      ASSERT_NE(port, 0);
      KestoHandle h = OpenClient(clientOps_, 1, 0, name);
      setInt(h, KESTO_OPT_MAX_BITRATE, slow);
      std::future<int> up = std::async(
          std::launch::async, [h, port, name] { return kesto_putFile(h, "127.0.0.1", port, name.c_str(), 0, 0); });
      bool saved = waitForFileWhileAlive(receiverDir.File("." + name + ".cbm"), child.pid);
      killChild(child);
      kesto_stopPutFile(h);
      EXPECT_NE(up.get(), 0);
      kesto_close(h);
      ASSERT_TRUE(saved) << "the receiving process ended or saved no checkpoint";
    } else {
      TestServer::Config cfg;
      cfg.maxBitrate = slow;
      TestServer server(serverOps_, cfg);
      ASSERT_TRUE(sendPort(child.toChild, server.port()));
      bool saved = waitForFileWhileAlive(receiverDir.File("." + name + ".cbm"), child.pid);
      killChild(child);
      ASSERT_TRUE(saved) << "the receiving process ended or saved no checkpoint";
      std::vector<ServedSession> done = server.WaitSessions(1, 20000);
      ASSERT_EQ(done.size(), 1u);
      EXPECT_EQ(done[0].wait, KESTO_WAIT_FAILURE);
    }
    int64_t claimed = 0;
    expectClaimsWritten(receiverOps, name, TempDir::Read(receiverDir.File(name)), data, &claimed);
    ASSERT_GT(claimed, 0);
    ASSERT_LT(claimed * 992, static_cast<int64_t>(size));

    // The next transfer of the name, unlimited, in this process.
    TestServer server(serverOps_);
    int64_t sent = 0;
    if (c.upload) {
      KestoHandle h = nullptr;
      ASSERT_EQ(put(server.port(), name, 2, 0, 0, "-", &h), 0);
      SessionStatistics st{};
      kesto_getOpt(h, KESTO_OPT_STATISTICS, &st, sizeof st);
      kesto_close(h);
      sent = st.totalTraffic;
      ASSERT_EQ(server.WaitSessions(1).size(), 1u);
    } else {
      ASSERT_EQ(get(server.port(), name), 0);
      std::vector<ServedSession> done = server.WaitSessions(1);
      ASSERT_EQ(done.size(), 1u);
      EXPECT_EQ(done[0].wait, KESTO_WAIT_SUCCESS);
      sent = done[0].stats.totalTraffic;
    }
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, static_cast<int64_t>(size)) << "the resumed transfer sent the whole file";
    EXPECT_TRUE(TempDir::Read(receiverDir.File(name)) == data) << "the file differs";
    EXPECT_FALSE(std::ifstream(receiverDir.File("." + name + ".cbm")).good());
  }
}

}  // namespace
}  // namespace kesto::v2
