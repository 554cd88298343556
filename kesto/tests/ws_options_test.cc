// Options of WebSocket handles and the operations that do not fit a handle's
// object type, through the public kesto_ calls.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "kesto/kesto.h"
#include "testing/temp_dir.h"

namespace {

class WsOptions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kesto_global_init(); }
  void SetUp() override {
    client_ = kesto_open(KESTO_ROLE_CLIENT, KESTO_BACKEND_WS);
    server_ = kesto_open(KESTO_ROLE_SERVER, KESTO_BACKEND_WS);
    ASSERT_NE(client_, nullptr);
    ASSERT_NE(server_, nullptr);
  }
  void TearDown() override {
    EXPECT_EQ(kesto_close(client_), 0);
    EXPECT_EQ(kesto_close(server_), 0);
  }
  static int set(KestoHandle h, unsigned opt, int32_t v) { return kesto_setOpt(h, opt, &v, 4); }
  static int32_t get(KestoHandle h, unsigned opt) {
    int32_t v = -12345;
    EXPECT_EQ(kesto_getOpt(h, opt, &v, 4), 0) << opt;
    return v;
  }

  KestoHandle client_ = nullptr;
  KestoHandle server_ = nullptr;
};

// Catches a block size that does not follow the MTU, so that the two ends
// would cut cipher blocks differently.
TEST_F(WsOptions, MtuSetsTheBlockSize) {
  EXPECT_EQ(get(client_, KESTO_OPT_MTU), 1024);
  EXPECT_EQ(get(client_, KESTO_OPT_BLOCK_SIZE), 992);
  struct Case {
    int32_t mtu, block;
  } cases[] = {{1052, 980}, {1500, 1316}, {1024, 992}, {0, 1316}};
  for (const Case& c : cases) {
    ASSERT_EQ(set(client_, KESTO_OPT_MTU, c.mtu), 0);
    EXPECT_EQ(get(client_, KESTO_OPT_MTU), c.mtu);
    EXPECT_EQ(get(client_, KESTO_OPT_BLOCK_SIZE), c.block) << c.mtu;
  }
  ASSERT_EQ(set(client_, KESTO_OPT_BLOCK_SIZE, 980), 0);
  EXPECT_EQ(get(client_, KESTO_OPT_BLOCK_SIZE), 980);
  EXPECT_EQ(get(client_, KESTO_OPT_MTU), 0);
}

// Catches a block size that no MTU gives being accepted: nothing on the
// wire tells the peer, so its blocks would be cut elsewhere.
TEST_F(WsOptions, BlockSizesOtherThanMtuSizesAreRefused) {
  for (int32_t v : {0, -992, 1, 991, 1000, 1317, 65536}) {
    EXPECT_EQ(set(client_, KESTO_OPT_BLOCK_SIZE, v), -500) << v;
    EXPECT_EQ(set(server_, KESTO_OPT_BLOCK_SIZE, v), -500) << v;
  }
  EXPECT_EQ(get(client_, KESTO_OPT_BLOCK_SIZE), 992);
  for (int32_t v : {980, 992, 1316}) EXPECT_EQ(set(server_, KESTO_OPT_BLOCK_SIZE, v), 0) << v;
}

// Catches wrong codes or lengths in the option table.
TEST_F(WsOptions, OptionTable) {
  EXPECT_EQ(set(client_, KESTO_OPT_ENCRYPTION, 6), -477);
  EXPECT_EQ(set(client_, KESTO_OPT_ENCRYPTION, -1), -477);
  EXPECT_EQ(set(client_, KESTO_OPT_ENCRYPTION, 5), 0);
  EXPECT_EQ(get(client_, KESTO_OPT_ENCRYPTION), 5);
  EXPECT_EQ(set(server_, KESTO_OPT_MAX_BITRATE, -1), 0);
  EXPECT_EQ(get(server_, KESTO_OPT_MAX_BITRATE), 0);
  EXPECT_EQ(set(client_, KESTO_OPT_MAX_BITRATE, 40000000), 0);
  EXPECT_EQ(get(client_, KESTO_OPT_MAX_BITRATE), 40000000);
  for (unsigned opt : {1u, 2u, 3u, 10u}) {
    EXPECT_EQ(set(client_, opt, 1), -477) << opt;
    int32_t v;
    EXPECT_EQ(kesto_getOpt(client_, opt, &v, 4), -477) << opt;
  }
  int32_t v = 1;
  EXPECT_EQ(kesto_setOpt(client_, 11, &v, 4), -500);
  EXPECT_EQ(kesto_setOpt(client_, KESTO_OPT_MTU, nullptr, 4), -500);
  EXPECT_EQ(kesto_setOpt(client_, KESTO_OPT_MTU, &v, 0), -500);
  EXPECT_EQ(kesto_setOpt(client_, KESTO_OPT_MTU, &v, 8), -500);
  EXPECT_EQ(kesto_getOpt(client_, KESTO_OPT_MTU, &v, 2), -500);
  EXPECT_EQ(kesto_setOpt(client_, KESTO_OPT_STATISTICS, &v, 4), -477);

  KestoAuthData auth{};
  auth.len = 40;
  EXPECT_EQ(kesto_setOpt(client_, KESTO_OPT_AUTH_DATA, &auth, 128), -500);
  EXPECT_EQ(kesto_setOpt(client_, KESTO_OPT_AUTH_DATA, &auth, sizeof auth), 0);
  auth.len = 129;
  EXPECT_EQ(kesto_setOpt(client_, KESTO_OPT_AUTH_DATA, &auth, sizeof auth), -500);
  EXPECT_EQ(kesto_getOpt(client_, KESTO_OPT_AUTH_DATA, &auth, sizeof auth), -477);
  auto fn = +[](KestoHandle, const void*, int) { return 0; };
  EXPECT_EQ(kesto_setOpt(server_, KESTO_OPT_AUTHORIZE, reinterpret_cast<void*>(fn), 8), 0);
  EXPECT_EQ(kesto_setOpt(server_, KESTO_OPT_AUTHORIZE, reinterpret_cast<void*>(fn), 4), -500);
}

// Catches statistics read with a wrong record length or from the server.
TEST_F(WsOptions, StatisticsOnlyFromClients) {
  SessionStatistics st;
  std::memset(&st, 0x5A, sizeof st);
  EXPECT_EQ(kesto_getOpt(client_, KESTO_OPT_STATISTICS, &st, 100), -500);
  EXPECT_EQ(kesto_getOpt(server_, KESTO_OPT_STATISTICS, &st, sizeof st), -477);
  ASSERT_EQ(kesto_getOpt(client_, KESTO_OPT_STATISTICS, &st, sizeof st), 0);
  EXPECT_EQ(st.totalBytes, 0);
  EXPECT_EQ(st.name[0], '\0');
}

// Catches operations that act on the wrong kind of object.
TEST_F(WsOptions, OperationsOfTheOtherRole) {
  EXPECT_EQ(kesto_bind(client_, "127.0.0.1", 1), -477);
  EXPECT_EQ(kesto_listen(client_, 5), -477);
  EXPECT_EQ(kesto_accept(client_, 1000), nullptr);
  EXPECT_EQ(kesto_putFile(server_, "127.0.0.1", 1, "x", 0, 0), -477);
  EXPECT_EQ(kesto_getFile(server_, "127.0.0.1", 1, "x", 0, 0), -477);
  EXPECT_EQ(kesto_stopPutFile(server_), -477);
  EXPECT_EQ(kesto_getLastError(server_), -477);
  EXPECT_EQ(kesto_wait(server_), -477);
  EXPECT_EQ(kesto_addInterface(server_, "lo"), -477);
  EXPECT_EQ(kesto_registNotifier(client_, nullptr, nullptr), -477);
  EXPECT_EQ(kesto_getLastError(client_), 0);
  EXPECT_EQ(kesto_wait(client_), 0);  // no session
  char name[8];
  EXPECT_EQ(kesto_getName(client_, name, sizeof name), 0);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(kesto_getName(client_, nullptr, 8), -500);
}

// Catches a server that listens without storage (every handshake would
// call a null callback).
TEST_F(WsOptions, ListenNeedsStorageCallbacks) {
  EXPECT_EQ(kesto_bind(server_, "127.0.0.1", 0), 0);
  EXPECT_EQ(kesto_listen(server_, 5), -500);
}

// Catches a client start without storage, or one that does not give up on
// a port where nobody listens after the 5-second handshake wait.
TEST_F(WsOptions, UnreachableServerTimesOut) {
  EXPECT_EQ(kesto_getFile(client_, "127.0.0.1", 1, "x", 0, 0), -500);
  testing_util::TempDir dir;
  StdStorageInfo info{};
  std::snprintf(info.path, sizeof info.path, "%s", dir.path().c_str());
  IOUtilOps* ops = std_storage_new(&info);
  ASSERT_EQ(kesto_setCallbacks(client_, ops), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(kesto_getFile(client_, "127.0.0.1", 1, "x", 0, 0), -483);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4900));
  EXPECT_EQ(kesto_close(client_), 0);
  client_ = kesto_open(KESTO_ROLE_CLIENT, KESTO_BACKEND_WS);
  std_storage_free(ops);
}

}  // namespace
