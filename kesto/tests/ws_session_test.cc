// WebSocket session message handling without a connection: what an active
// session does with handshake answers, and which messages any session
// refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kesto/encryption.h"
#include "kesto/kesto.h"
#include "kesto/tests/golden_keys.h"
#include "kesto/tests/memory_storage.h"
#include "kesto/ws_client.h"
#include "kesto/ws_session.h"

namespace kesto::ws {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint64_t kMiB = 1048576;

// An answer to a handshake request: status 0 and the passive side's body.
Bytes answer(int method, uint64_t fileSize, uint64_t offset) {
  Bytes m(kMaxMessage, 0);
  uint8_t req[kReqHeaderBytes];
  msg_build_req(req, kCmdHandshake, 0);
  msg_build_header(m.data(), kMsgResponse);
  msg_build_rsp(m.data() + kMsgHeaderBytes, req, 0);
  WsHandshakeInfo h{};
  h.method = method;
  h.fileSize = fileSize;
  h.offset = offset;
  int n = handshake_build(&h, m.data() + 10, kMaxMessage - 10);
  m.resize(10 + static_cast<size_t>(n));
  return m;
}

class WsSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kesto_global_init(); }
  void SetUp() override {
    client_ = client_new(nullptr);
    ASSERT_NE(client_, nullptr);
    client_->ioOps = *storage_.ops();
    std::strcpy(client_->name, "dl-1");
    client_->method.store(0);
    session_ = session_new(client_);
    ASSERT_NE(session_, nullptr);
    session_->connected.store(1);
    session_->hs.method = 0;
    std::strcpy(session_->hs.name, "dl-1");
  }
  void TearDown() override {
    // Ends a worker that waits for data, as a closed connection does.
    session_->connected.store(0);
    { std::lock_guard<std::mutex> g(session_->recvLock); }
    session_->recvCond.notify_all();
    session_free(session_);
    client_->sessionHead = nullptr;
    client_free(client_);
  }
  int feed(const Bytes& m) { return session_process_message(session_, m.data(), static_cast<int>(m.size())); }

  kesto_test::MemoryStorage storage_;
  WsClient* client_ = nullptr;
  WsSession* session_ = nullptr;
};

// Catches a key taken other than a peer derives it: this back end keys
// every type with the raw digest, zero bytes included. Golden keys for
// digests with a first and an inner zero byte.
TEST(WsCipher, KeysTheRawDigest) {
  kesto_global_init();
  const uint8_t* plain = kesto_test::kGoldenPlain;
  for (const kesto_test::GoldenKey& g : kesto_test::kGoldenKeys) {
    WsClient* c = client_new(nullptr);
    ASSERT_NE(c, nullptr);
    std::strcpy(c->name, g.name);
    c->encryptionType.store(static_cast<uint32_t>(g.type));
    WsSession* s = session_new(c);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(client_add_session(c, s), 0);
    PayloadCipher cipher;  // as the transfer workers key it
    ASSERT_EQ(PayloadCipherInit(&cipher, g.type, s->key, s->iv, kEvpEncrypt), 0);
    std::vector<uint8_t> got(16);
    ASSERT_EQ(PayloadCipherApply(&cipher, plain, 16, got.data()), 16);
    EXPECT_EQ(got, kesto_test::ReferenceBlock(g.wsKey, plain)) << g.name << " type " << g.type;
    PayloadCipherReset(&cipher);
    client_free(c);
  }
}

// Catches a download that resumes from its checkpoint inside a file of
// another size: the first bytes on disk would belong to the old file.
TEST_F(WsSessionTest, AnswerResumingAnotherFileFails) {
  session_->hs.fileSize = 20 * kMiB;  // from the checkpoint
  session_->hs.offset = 3 * kMiB;
  EXPECT_EQ(feed(answer(1, 8 * kMiB, 3 * kMiB)), -494);
  EXPECT_EQ(client_->handshakeResult.load(), -494);
  EXPECT_EQ(session_->handshaked.load(), 0);
}

// Catches an answer whose start lies past the end of the file.
TEST_F(WsSessionTest, AnswerOffsetPastTheEndFails) {
  EXPECT_EQ(feed(answer(1, 10, 11)), -494);
  EXPECT_EQ(client_->handshakeResult.load(), -494);
}

// Catches a download that does not take the answer's size and start, does
// not send its pending limit (0 for a client without one), or does not
// prepare its file.
TEST_F(WsSessionTest, AnswerStartsTheDownload) {
  session_->hs.fileSize = 8 * kMiB;
  session_->hs.offset = 3 * kMiB;
  ASSERT_EQ(feed(answer(1, 8 * kMiB, 0)), 0);  // the server ignored our offset
  EXPECT_EQ(session_->handshaked.load(), 1);
  EXPECT_EQ(session_->hs.offset, 0u);
  EXPECT_EQ(session_->hs.fileSize, 8 * kMiB);
  EXPECT_EQ(client_->sessionHead, session_);
  EXPECT_TRUE(storage_.Has("dl-1"));
  std::lock_guard<std::mutex> g(session_->sendLock);
  MsgBuffer* req = buffer_queue_peek(session_->sendQueue);
  ASSERT_NE(req, nullptr);
  EXPECT_EQ(req->length, 20);
  EXPECT_EQ(req->data[4], kCmdAdjustBitrate);
  EXPECT_EQ(ReqValue(req->data + 4), 0);
}

// Catches messages that a session must refuse being taken.
TEST_F(WsSessionTest, RefusedMessages) {
  const Bytes data = {'Z', 1, 3, 0, 1, 2, 3};
  EXPECT_EQ(feed(data), -500);  // no handshake yet
  EXPECT_EQ(feed({'Z', 1, 9, 0, 0}), -494);
  EXPECT_EQ(feed({'Z', 1, 1, 0}), -494);
  Bytes secondHandshake(20, 0);
  msg_build_header(secondHandshake.data(), kMsgRequest);
  msg_build_req(secondHandshake.data() + 4, kCmdHandshake, 1);
  EXPECT_EQ(feed(secondHandshake), -500);  // an active side is never asked to handshake
  session_->handshaked.store(1);
  session_->hs.method = 1;
  EXPECT_EQ(feed(data), -500);              // data sent to the sending side
  EXPECT_EQ(feed(answer(1, 10, 0)), -500);  // a second answer
}

}  // namespace
}  // namespace kesto::ws
