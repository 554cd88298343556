// UDP session through the public handle calls: options, channel limit,
// listen, wait, statistics, the ring of ACK send times and session ids.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "kesto/kesto.h"
#include "kesto/tests/golden_keys.h"
#include "kesto/v2_session.h"

namespace kesto::v2 {
namespace {

class V2Session : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kesto_global_init(); }
  void SetUp() override { h_ = kesto_open(KESTO_ROLE_CLIENT, KESTO_BACKEND_UDP); }
  void TearDown() override { EXPECT_EQ(kesto_close(h_), 0); }
  Session* session() { return static_cast<Session*>(reinterpret_cast<KestoHandleRec*>(h_)->object); }
  int set(unsigned id, int v) { return kesto_setOpt(h_, id, &v, sizeof v); }
  KestoHandle h_ = nullptr;
};

// Catches option rules that accept what peers cannot use or change the
// session on a refusal: rates of less than a byte per second, block sizes
// outside 16..1324, encryption types outside 0..5, negative buckets or one
// of a single block (every upload then failed).
TEST_F(V2Session, OptionTable) {
  struct Case {
    unsigned id;
    int value;
    int result;
  } cases[] = {
      {KESTO_OPT_MAX_BITRATE, 7, KESTO_ERR_INVALID},
      {KESTO_OPT_MAX_BITRATE, 8, 0},
      {KESTO_OPT_INITIAL_BITRATE, 0, KESTO_ERR_INVALID},
      {KESTO_OPT_BLOCK_SIZE, 15, KESTO_ERR_INVALID},
      {KESTO_OPT_BLOCK_SIZE, 16, 0},
      {KESTO_OPT_BLOCK_SIZE, 1324, 0},
      {KESTO_OPT_BLOCK_SIZE, 1325, KESTO_ERR_INVALID},
      {KESTO_OPT_BLOCK_SIZE, 0, KESTO_ERR_INVALID},
      {KESTO_OPT_ENCRYPTION, 6, KESTO_ERR_NO_OPERATION},
      {KESTO_OPT_ENCRYPTION, -1, KESTO_ERR_NO_OPERATION},
      {KESTO_OPT_ENCRYPTION, 5, 0},
      {KESTO_OPT_BLOCKS_PER_BUCKET, -1, KESTO_ERR_INVALID},
      {KESTO_OPT_BLOCKS_PER_BUCKET, 1, KESTO_ERR_INVALID},  // a block never fits its bucket
      {KESTO_OPT_BLOCKS_PER_BUCKET, 0, 0},
      {KESTO_OPT_BLOCKS_PER_BUCKET, 2, 0},
      {10, 123, 0},
      {2, 1, KESTO_ERR_NOT_SUPPORTED},
      {3, 1, KESTO_ERR_NOT_SUPPORTED},
      {12, 1, KESTO_ERR_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    int before = 0;
    ASSERT_EQ(kesto_getOpt(h_, KESTO_OPT_BLOCK_SIZE, &before, sizeof before), 0);
    EXPECT_EQ(set(c.id, c.value), c.result) << c.id << "=" << c.value;
    int after = 0;
    ASSERT_EQ(kesto_getOpt(h_, KESTO_OPT_BLOCK_SIZE, &after, sizeof after), 0);
    if (c.result != 0 || c.id != KESTO_OPT_BLOCK_SIZE) {
      EXPECT_EQ(after, before) << c.id;
    } else {
      EXPECT_EQ(after, c.value);
    }
  }
  EXPECT_EQ(ld(session()->maxRate), 1);
  EXPECT_EQ(ld(session()->initialRate), 1);
  EXPECT_EQ(session()->encryptionType, 5);
}

// Catches an MTU table that leaves block sizes peers do not expect.
TEST_F(V2Session, MtuSetsBlockSize) {
  for (auto [mtu, block] : {std::pair{1500, 1316}, {1024, 992}, {1052, 980}, {0, 1316}}) {
    ASSERT_EQ(set(KESTO_OPT_MTU, mtu), 0);
    int b = 0;
    ASSERT_EQ(kesto_getOpt(h_, KESTO_OPT_BLOCK_SIZE, &b, sizeof b), 0);
    EXPECT_EQ(b, block) << mtu;
  }
}

// Catches auth records of 0 or 129 bytes being stored or clobbering the
// earlier one.
TEST_F(V2Session, AuthDataLength) {
  KestoAuthData a{};
  std::memset(a.data, 'x', sizeof a.data);
  a.len = 40;
  ASSERT_EQ(kesto_setOpt(h_, KESTO_OPT_AUTH_DATA, &a, sizeof a), 0);
  for (int bad : {0, 129, -1}) {
    KestoAuthData b{};
    b.len = bad;
    EXPECT_EQ(kesto_setOpt(h_, KESTO_OPT_AUTH_DATA, &b, sizeof b), KESTO_ERR_INVALID) << bad;
  }
  EXPECT_EQ(session()->authLen, 40);
  EXPECT_EQ(session()->authData[39], 'x');
}

// Catches a 17th channel being made (the handshake can carry 16).
TEST_F(V2Session, SixteenChannels) {
  for (int i = 0; i < 16; ++i) ASSERT_EQ(kesto_bind(h_, "127.0.0.1", 0), 0) << i;
  EXPECT_EQ(kesto_bind(h_, "127.0.0.1", 0), KESTO_ERR_NO_MEMORY);
  EXPECT_EQ(ld(session()->channelCount), 16);
}

// Catches a wait that hangs or reports success for a stopped session, and
// statistics that claim bytes without a bitmap.
TEST_F(V2Session, StopWaitStatistics) {
  SessionStatistics st{};
  st.totalBytes = 99;
  ASSERT_EQ(kesto_getOpt(h_, KESTO_OPT_STATISTICS, &st, sizeof st), 0);
  EXPECT_EQ(st.totalBytes, 0);
  EXPECT_EQ(kesto_stopPutFile(h_), 0);
  EXPECT_EQ(kesto_getLastError(h_), KESTO_ERR_STOPPED);
  EXPECT_EQ(kesto_wait(h_), KESTO_WAIT_FAILURE);
  EXPECT_EQ(kesto_wait(h_), KESTO_WAIT_FAILURE);  // the event stands
}

// Catches a session reported complete with fewer bytes than the file.
TEST_F(V2Session, CompletedReportsFileSize) {
  st(session()->fileSize, 5000);
  session()->completed.store(true);
  session()->state.store(kStateEnded);
  SessionStatistics s{};
  ASSERT_EQ(kesto_getOpt(h_, KESTO_OPT_STATISTICS, &s, sizeof s), 0);
  EXPECT_EQ(s.totalBytes, 5000);
  EXPECT_EQ(kesto_wait(h_), KESTO_WAIT_SUCCESS);
}

// Catches a second end event overriding the first.
TEST_F(V2Session, EndEventOnce) {
  EXPECT_EQ(SessionEndWithEvent(session(), kEventFailure), 0);
  EXPECT_EQ(SessionEndWithEvent(session(), kEventSuccess), KESTO_ERR_ALREADY);
  EXPECT_EQ(kesto_wait(h_), KESTO_WAIT_FAILURE);
}

// Catches listen on a listener being accepted, and listen before bind.
TEST(V2Listener, ListenOnce) {
  kesto_global_init();
  KestoHandle l = kesto_open(KESTO_ROLE_SERVER, KESTO_BACKEND_UDP);
  EXPECT_EQ(kesto_listen(l, 5), KESTO_ERR_INVALID);  // no socket yet
  ASSERT_EQ(kesto_bind(l, "127.0.0.1", 0), 0);
  EXPECT_EQ(kesto_bind(l, "127.0.0.1", 0), KESTO_ERR_BIND);
  ASSERT_EQ(kesto_listen(l, 5), 0);
  EXPECT_EQ(kesto_listen(l, 5), KESTO_ERR_ALREADY);
  EXPECT_EQ(kesto_accept(l, 1000), nullptr);
  EXPECT_EQ(kesto_close(l), 0);
}

// Catches a ring that keeps more than 128 entries or finds evicted ones.
TEST(V2AckRing, KeepsNewest128) {
  AckRing r;
  initAckBuf(&r);
  uint32_t t = 0;
  EXPECT_EQ(getAckSendTime(&r, 0, &t), KESTO_ERR_NOT_SUPPORTED);
  for (int i = 0; i < 129; ++i) appendAckRec(&r, static_cast<uint16_t>(0xFFC0 + i), 1000 + i);
  EXPECT_EQ(getAckSendTime(&r, 0xFFC0, &t), KESTO_ERR_INVALID);  // before the oldest
  ASSERT_EQ(getAckSendTime(&r, 0xFFC1, &t), 0);
  EXPECT_EQ(t, 1001u);
  ASSERT_EQ(getAckSendTime(&r, static_cast<uint16_t>(0xFFC0 + 128), &t), 0);  // wrapped past 0
  EXPECT_EQ(t, 1128u);
  EXPECT_EQ(getAckSendTime(&r, static_cast<uint16_t>(0xFFC0 + 129), &t), KESTO_ERR_NOT_SUPPORTED);
}

// Catches a key taken other than a peer derives it: the low-level types
// (1, 2) key with the digest read as text, cut at its first zero byte (a
// leading zero gives the all-zero key), the EVP type (5) with its raw bytes.
// Golden keys for digests with a first and an inner zero byte.
TEST(V2Cipher, LowLevelTypesKeyTheDigestAsText) {
  kesto_global_init();
  const uint8_t* plain = kesto_test::kGoldenPlain;
  for (const kesto_test::GoldenKey& g : kesto_test::kGoldenKeys) {
    Session* s = CreateSession(kRoleClient);
    ASSERT_EQ(kesto_generate_encrypt_key(g.type, g.name, s->key, s->iv), 0);
    s->encryptionType = g.type;
    ASSERT_EQ(PrepareCipher(s, kEvpEncrypt), 0);
    std::vector<uint8_t> got(16);
    ASSERT_EQ(PayloadCipherApply(&s->cipher, plain, 16, got.data()), 16);
    EXPECT_EQ(got, kesto_test::ReferenceBlock(g.udpKey, plain)) << g.name << " type " << g.type;
    CloseSession(s);
  }
}

// Catches time-seeded session ids, which repeat for sessions made in the
// same microsecond and let a peer guess a live id.
TEST(V2SessionId, DistinctAndNonZero) {
  std::set<uint32_t> ids;
  for (int i = 0; i < 2000; ++i) {
    uint32_t id = NewSessionId();
    EXPECT_NE(id, 0u);
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 2000u);
}

}  // namespace
}  // namespace kesto::v2
