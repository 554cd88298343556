// WebSocket server against a bare peer on loopback: handshake answers and
// status codes on the wire, grouping by name, the handshake deadline, data
// before the handshake, overruns, bit-rate requests and flow of messages in
// pieces.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kesto/kesto.h"
#include "kesto/tests/memory_storage.h"
#include "kesto/tests/ws_raw_client.h"
#include "kesto/tests/ws_test_util.h"
#include "kesto/ws_message.h"

namespace {

using kesto_test::RawWsClient;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

std::string authOf(const std::string& name) {
  char text[41];
  kesto_gen_auth(name.c_str(), text);
  return std::string(text, 40);
}

class WsServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kesto_global_init(); }
  void SetUp() override {
    server_ = kesto_test::StartWsServer(storage_.ops(), config_);
    ASSERT_NE(server_, nullptr);
    port_ = kesto_test::WsListenPort(server_);
    ASSERT_GT(port_, 0);
  }
  void TearDown() override {
    if (server_) {
      EXPECT_EQ(kesto_close(server_), 0);
    }
  }

  // A connected peer whose handshake (method 1 = it uploads) was answered.
  bool handshaked(RawWsClient* peer, int method, const std::string& name, uint64_t size, Bytes* answer,
                  uint32_t maxBitrate = 0) {
    if (!peer->Connect(port_)) return false;
    if (!peer->Send(kesto_test::HandshakeRequest(method, name, size, 1024, maxBitrate, authOf(name)))) {
      return false;
    }
    return peer->Receive(answer, 5000) == RawWsClient::Got::kMessage;
  }
  // The next message of `type`, skipping data messages.
  static bool nextOfType(RawWsClient* peer, uint8_t type, Bytes* m) {
    for (;;) {
      if (peer->Receive(m, 5000) != RawWsClient::Got::kMessage) return false;
      if (m->size() >= 4 && (*m)[2] == type) return true;
    }
  }

  kesto_test::MemoryStorage storage_;
  kesto_test::WsServerConfig config_;
  KestoHandle server_ = nullptr;
  uint16_t port_ = 0;
};

// Catches an answer that does not echo the request's header and sequence,
// or a passive body other than method, file size and offset.
TEST_F(WsServer, UploadHandshakeAnswerIsGolden) {
  RawWsClient peer;
  Bytes answer;
  ASSERT_TRUE(handshaked(&peer, 1, "up-1", 10, &answer));
  const Bytes want = {
      'Z',  1,    2,    0,    1, 0, 0, 0, 0, 0,         // response to command 1, status 0
      0x00, 0x01, 0x00, 0x04, 0, 0, 0, 0,               // method 0: the server receives
      0x00, 0x03, 0x00, 0x08, 0, 0, 0, 0, 0, 0, 0, 10,  // file size 10
  };
  EXPECT_EQ(answer, want);
  EXPECT_TRUE(storage_.Has("up-1"));  // created for the upload
  KestoHandle c = kesto_accept(server_, 2000000);
  ASSERT_NE(c, nullptr);
  char name[16];
  EXPECT_EQ(kesto_getName(c, name, 5), 0);
  EXPECT_STREQ(name, "up-1");
  EXPECT_EQ(kesto_getName(c, name, 4), -500);
  EXPECT_EQ(kesto_getName(server_, name, sizeof name), 0);
  EXPECT_STREQ(name, "up-1");
  peer.Close();
  EXPECT_EQ(kesto_wait(c), 2);  // closed before any byte
  EXPECT_EQ(kesto_getLastError(c), -499);
  EXPECT_EQ(kesto_close(c), 0);
}

// Catches refusal codes that do not travel as signed 16-bit little-endian
// statuses, a refused answer that carries a body, or a refused connection
// that is dropped before its handshake deadline.
TEST_F(WsServer, RefusalsTravelAsStatus) {
  struct Case {
    const char* what;
    int method;
    std::string auth;
    uint8_t lo, hi;
  } cases[] = {
      {"wrong auth", 1, std::string(40, 'x'), 0x21, 0xFE},        // -479
      {"missing file to send", 0, authOf("gone-1"), 0x13, 0xFE},  // -493
  };
  for (const Case& c : cases) {
    RawWsClient peer;
    ASSERT_TRUE(peer.Connect(port_));
    auto start = Clock::now();
    ASSERT_TRUE(peer.Send(kesto_test::HandshakeRequest(c.method, "gone-1", 10, 1024, 0, c.auth)));
    Bytes answer;
    ASSERT_EQ(peer.Receive(&answer, 5000), RawWsClient::Got::kMessage) << c.what;
    const Bytes want = {'Z', 1, 2, 0, 1, 0, 0, 0, c.lo, c.hi};
    EXPECT_EQ(answer, want) << c.what;
    EXPECT_TRUE(peer.WaitClosed(8000)) << c.what;
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(4000)) << c.what;
  }
  EXPECT_FALSE(storage_.Has("gone-1"));
  EXPECT_EQ(kesto_accept(server_, 1000), nullptr);
}

// Catches a handshake that fails its checks but still gets an answer or
// keeps the connection.
TEST_F(WsServer, BadHandshakesCloseWithoutAnswer) {
  struct Case {
    const char* what;
    Bytes message;
  } cases[] = {
      {"offset past the file", kesto_test::HandshakeRequest(1, "bad-1", 10, 1024, 0, authOf("bad-1"), 11)},
      {"no MTU", kesto_test::HandshakeRequest(1, "bad-1", 10, 0, 0, authOf("bad-1"))},
      {"no name", kesto_test::HandshakeRequest(1, "", 10, 1024)},
      {"unknown command", kesto_test::AdjustRequest(0, 5)},
      {"not a message", {'Y', 1, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    RawWsClient peer;
    ASSERT_TRUE(peer.Connect(port_));
    ASSERT_TRUE(peer.Send(c.message));
    Bytes m;
    EXPECT_EQ(peer.Receive(&m, 3000), RawWsClient::Got::kClosed) << c.what;
  }
  EXPECT_FALSE(storage_.Has("bad-1"));
}

// Catches bytes written to storage for a connection that never handshaked.
TEST_F(WsServer, DataBeforeHandshakeClosesTheConnection) {
  RawWsClient peer;
  ASSERT_TRUE(peer.Connect(port_));
  ASSERT_TRUE(peer.Send(kesto_test::DataMessage(Bytes(1000, 7))));
  Bytes m;
  EXPECT_EQ(peer.Receive(&m, 3000), RawWsClient::Got::kClosed);
  EXPECT_TRUE(storage_.Calls().empty());
  EXPECT_EQ(kesto_accept(server_, 200000), nullptr);
}

// Catches a connection that may stay without handshaking, holding a session.
TEST_F(WsServer, SilentConnectionClosedAfterFiveSeconds) {
  RawWsClient peer;
  ASSERT_TRUE(peer.Connect(port_));
  auto start = Clock::now();
  EXPECT_TRUE(peer.WaitClosed(9000));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(4500));
}

// Catches a second client object (and a second accept) for a name that is
// already being moved.
TEST_F(WsServer, SameNameGivesOneAccept) {
  RawWsClient a, b;
  Bytes answer;
  ASSERT_TRUE(handshaked(&a, 1, "same-1", 1000, &answer));
  ASSERT_TRUE(handshaked(&b, 1, "same-1", 1000, &answer));
  KestoHandle c = kesto_accept(server_, 2000000);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(kesto_test::WsSessionCount(c), 2);
  auto start = Clock::now();
  EXPECT_EQ(kesto_accept(server_, 2000000), nullptr);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1900));
  a.Close();
  b.Close();
  EXPECT_EQ(kesto_wait(c), 2);
  EXPECT_EQ(kesto_close(c), 0);
}

// Catches a receive that writes past the file's end or reports it as
// complete: a segment's neighbour would be overwritten.
TEST_F(WsServer, OverrunEndsWithFailure) {
  RawWsClient peer;
  Bytes answer;
  ASSERT_TRUE(handshaked(&peer, 1, "over-1", 100, &answer));
  Bytes payload(150);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i);
  ASSERT_TRUE(peer.Send(kesto_test::DataMessage(payload)));
  KestoHandle c = kesto_accept(server_, 2000000);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(kesto_wait(c), 2);
  EXPECT_EQ(kesto_getLastError(c), -494);
  EXPECT_EQ(storage_.Get("over-1"), std::string(payload.begin(), payload.begin() + 100));
  EXPECT_FALSE(storage_.Has(".over-1.cbm"));
  EXPECT_EQ(kesto_close(c), 0);
}

// Catches a sending limit raised by the peer, a request left unanswered, or
// a response that does not echo the request's sequence.
TEST_F(WsServer, AdjustBitrateLowersNeverRaises) {
  storage_.Put("down-1", std::string(200000, 'd'));
  RawWsClient peer;
  Bytes answer;
  ASSERT_TRUE(handshaked(&peer, 0, "down-1", 0, &answer, 40000000));
  ASSERT_GE(answer.size(), 10u);
  EXPECT_EQ(answer[8], 0);
  KestoHandle c = kesto_accept(server_, 2000000);
  ASSERT_NE(c, nullptr);
  int32_t rate = 0;
  ASSERT_EQ(kesto_getOpt(c, KESTO_OPT_MAX_BITRATE, &rate, 4), 0);
  EXPECT_EQ(rate, 40000000);  // announced in the handshake, lower than none
  struct Step {
    int32_t asked, after;
  } steps[] = {{80000000, 40000000}, {0, 40000000}, {-5, 40000000}, {20000000, 20000000}};
  uint16_t seq = 1;
  for (const Step& s : steps) {
    ASSERT_TRUE(peer.Send(kesto_test::AdjustRequest(seq, s.asked)));
    Bytes rsp;
    ASSERT_TRUE(nextOfType(&peer, kesto::ws::kMsgResponse, &rsp));
    const Bytes want = {'Z', 1, 2, 0, 3, 0, static_cast<uint8_t>(seq), 0, 0, 0};
    EXPECT_EQ(rsp, want) << s.asked;
    ASSERT_EQ(kesto_getOpt(c, KESTO_OPT_MAX_BITRATE, &rate, 4), 0);
    EXPECT_EQ(rate, s.after) << s.asked;
    ++seq;
  }
  // Data sent to the sending side is refused with the connection.
  ASSERT_TRUE(peer.Send(kesto_test::DataMessage(Bytes(10, 1))));
  EXPECT_TRUE(peer.WaitClosed(3000));
  EXPECT_EQ(kesto_close(c), 0);
}

// Catches a receiving connection whose new limit is not sent to the peer,
// once per call.
TEST_F(WsServer, ReceiverSendsItsLimitToThePeer) {
  RawWsClient peer;
  Bytes answer;
  ASSERT_TRUE(handshaked(&peer, 1, "lim-1", 1000, &answer));
  KestoHandle c = kesto_accept(server_, 2000000);
  ASSERT_NE(c, nullptr);
  for (int32_t rate : {30000000, 10000000}) {
    ASSERT_EQ(kesto_setOpt(c, KESTO_OPT_MAX_BITRATE, &rate, 4), 0);
    Bytes req;
    ASSERT_TRUE(nextOfType(&peer, kesto::ws::kMsgRequest, &req));
    ASSERT_EQ(req.size(), 20u);
    EXPECT_EQ(req[4], kesto::ws::kCmdAdjustBitrate);
    EXPECT_EQ(kesto::ws::ReqValue(req.data() + 4), rate);
  }
  peer.Close();
  EXPECT_EQ(kesto_close(c), 0);
}

// Catches a message that arrives in several frames being taken for several
// messages, and a complete upload not reported as such.
TEST_F(WsServer, MessagesInPiecesAreWhole) {
  RawWsClient peer;
  ASSERT_TRUE(peer.Connect(port_));
  ASSERT_TRUE(peer.Send(kesto_test::HandshakeRequest(1, "piece-1", 3000, 1024, 0, authOf("piece-1")), 3));
  Bytes answer;
  ASSERT_EQ(peer.Receive(&answer, 5000), RawWsClient::Got::kMessage);
  ASSERT_GE(answer.size(), 10u);
  EXPECT_EQ(answer[8], 0);
  Bytes payload(3000);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(peer.Send(kesto_test::DataMessage(payload), 4));
  KestoHandle c = kesto_accept(server_, 2000000);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(kesto_wait(c), 1);
  EXPECT_EQ(storage_.Get("piece-1"), std::string(payload.begin(), payload.end()));
  SessionStatistics st{};
  ASSERT_EQ(kesto_getOpt(c, KESTO_OPT_STATISTICS, &st, sizeof st), 0);
  EXPECT_EQ(st.totalBytes, 3000);
  EXPECT_EQ(st.totalPayload, 3000);
  EXPECT_EQ(kesto_close(c), 0);
}

// Catches an accept that returns before its time-out without a connection.
TEST_F(WsServer, AcceptTimesOut) {
  auto start = Clock::now();
  EXPECT_EQ(kesto_accept(server_, 2000000), nullptr);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1900));
}

// Catches a server close that frees a client the caller still holds: with
// a client accepted and not closed it returns -486 and changes nothing;
// after the client's close it closes.
TEST_F(WsServer, CloseRefusedWhileAnAcceptedClientIsOpen) {
  RawWsClient peer;
  Bytes answer;
  ASSERT_TRUE(handshaked(&peer, 1, "held-1", 1000, &answer));
  KestoHandle c = kesto_accept(server_, 2000000);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(kesto_close(server_), KESTO_ERR_ALREADY);
  EXPECT_EQ(kesto_test::WsSessionCount(c), 1);
  peer.Close();
  EXPECT_EQ(kesto_wait(c), 2);
  EXPECT_EQ(kesto_close(c), 0);
  EXPECT_EQ(kesto_close(server_), 0);
  server_ = nullptr;
}

// Catches a server close that hangs on (or leaks) a client that was never
// accepted while its connection is still open.
TEST_F(WsServer, CloseEndsPendingClients) {
  RawWsClient peer;
  Bytes answer;
  ASSERT_TRUE(handshaked(&peer, 1, "pend-1", 1000, &answer));
  EXPECT_EQ(kesto_close(server_), 0);
  server_ = nullptr;
  EXPECT_TRUE(peer.WaitClosed(3000));
}

}  // namespace
