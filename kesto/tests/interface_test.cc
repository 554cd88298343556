// Public interface after kesto_global_init: version, result-code names, the
// registered back ends and the C translation unit.
#include <gtest/gtest.h>

#include "kesto/backend.h"
#include "kesto/kesto.h"

extern "C" int kestoCApiSmoke(void);

namespace {

class Interface : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kesto_global_init(); }
};

// Catches a public header that no longer compiles as C or a record whose
// layout drifted (static asserts in c_api.c), and C linkage of the calls.
TEST_F(Interface, CTranslationUnitLinksAndCalls) { EXPECT_EQ(kestoCApiSmoke(), 0); }

}  // namespace

namespace {

// Catches a version other than 3.0.7.
TEST_F(Interface, Version) {
  int a = 0, b = 0, c = 0;
  kesto_getVersion(&a, &b, &c);
  EXPECT_EQ(a * 10000 + b * 100 + c, 30007);
}

// Catches codes that lost their name or a wrong value in the table.
TEST_F(Interface, ErrorCodeTable) {
  struct Case {
    int code;
    int value;
    const char* text;
  } cases[] = {
      {SARVO_SUCCESS, 0, "success"},
      {KESTO_ERR_REFUSED_AUTH, -396, "server refused: not authorised"},
      {KESTO_ERR_REFUSED_OTHER, -400, "server refused"},
      {KESTO_ERR_NO_OPERATION, -477, "no such operation"},
      {KESTO_ERR_BITMAP_RANGE, -478, "bitmap piece out of range"},
      {KESTO_ERR_UNAUTHORIZED, -479, "peer not authorised"},
      {KESTO_ERR_CHECKPOINT_CRC, -480, "checkpoint CRC mismatch"},
      {KESTO_ERR_CHECKPOINT_LENGTH, -482, "checkpoint length mismatch"},
      {KESTO_ERR_TIMEOUT, -483, "time-out"},
      {KESTO_ERR_STORAGE, -484, "storage failure"},
      {KESTO_ERR_STOPPED, -490, "stopped"},
      {KESTO_ERR_NOT_SUPPORTED, -493, "not found or not supported"},
      {KESTO_ERR_MALFORMED, -494, "malformed message"},
      {KESTO_ERR_NO_MEMORY, -498, "out of memory or threads"},
      {KESTO_ERR_INVALID, -500, "invalid argument"},
      {KESTO_ERR_IOBUF_ALLOC, -998, "I/O buffer allocation failed"},
      {KESTO_ERR_WRITE_FAILED, -1000, "buffered storage write failed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.code, c.value);
    EXPECT_STREQ(kesto_strerror(c.code), c.text) << c.value;
  }
  EXPECT_STREQ(kesto_strerror(-481), "unknown error");
}

// Catches a global init that leaves a slot empty or registers the UDP
// table's interface slots in the WebSocket one.
TEST_F(Interface, BackEndsRegistered) {
  kesto_global_init();  // a second call changes nothing
  for (KESTO_BACKEND_TYPE t : {KESTO_BACKEND_UDP, KESTO_BACKEND_WS}) {
    KestoHandle h = kesto_open(KESTO_ROLE_SERVER, t);
    ASSERT_NE(h, nullptr) << t;
    bool ws = t == KESTO_BACKEND_WS;
    EXPECT_EQ(kesto_addInterface(h, "lo") == KESTO_ERR_NO_OPERATION, ws) << t;
    EXPECT_EQ(kesto_registNotifier(h, nullptr, nullptr) == KESTO_ERR_NO_OPERATION, ws) << t;
    EXPECT_EQ(kesto_accept(h, 1000), nullptr) << t;  // not listening
    EXPECT_EQ(kesto_close(h), 0);
  }
}

}  // namespace
