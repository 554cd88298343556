// Back-end registry and forwarding rules, with recording back ends in both
// slots (this program never calls kesto_global_init).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "kesto/backend.h"
#include "kesto/kesto.h"

namespace {

// Records the last operation and echoes a code.
struct Fake {
  std::string lastOp;
  int closeResult = 0;
};

Fake* fake(void* o) { return static_cast<Fake*>(o); }

void* fakeOpen(unsigned role) { return role == 7 ? nullptr : new Fake; }
int fakeClose(void* o) {
  int r = fake(o)->closeResult;
  if (r == 0) delete fake(o);
  return r;
}
int fakeBind(void* o, const char* ip, uint16_t port) {
  fake(o)->lastOp = std::string("bind ") + ip + ":" + std::to_string(port);
  return 11;
}
void* fakeAccept(void*, int timeoutUs) { return timeoutUs > 0 ? new Fake : nullptr; }
int fakeSetOpt(void* o, unsigned id, void*, unsigned len) {
  fake(o)->lastOp = "setOpt " + std::to_string(id) + "/" + std::to_string(len);
  return 12;
}
int fakeStop(void* o) {
  fake(o)->lastOp = "stop";
  return 13;
}
int fakeWait(void*) { return KESTO_WAIT_FAILURE; }

// Slot 0: open, close, bind, accept, setOpt, stop, wait; the rest empty.
constexpr KestoBackendOps kFull = {fakeOpen, fakeClose,  nullptr, nullptr,  nullptr,    fakeBind,
                                   nullptr,  fakeAccept, nullptr, nullptr,  fakeSetOpt, nullptr,
                                   fakeStop, nullptr,    nullptr, fakeWait, nullptr};
// Slot 1: open and close only.
constexpr KestoBackendOps kBare = {fakeOpen, fakeClose, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr,  nullptr,   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
constexpr KestoBackendOps kOther = kBare;

// Captures library log lines for one test.
class LogCapture {
 public:
  LogCapture() : file_(std::tmpfile()) {
    kesto_setLogFile(file_);
    kesto_setLogLevel(4);
  }
  ~LogCapture() {
    kesto_setLogLevel(0);
    kesto_setLogFile(nullptr);
    std::fclose(file_);
  }
  std::string Text() {
    std::string s;
    std::rewind(file_);
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) s.append(buf, n);
    return s;
  }

 private:
  FILE* file_;
};

void registerFakes() {
  kesto_backend_register(0, &kFull);
  kesto_backend_register(1, &kBare);
}

// Catches an open that finds a table before any registration (would be a
// handle over nothing). Runs in a child so it sees the empty registry.
TEST(Registry, OpenBeforeInitLogsUnsupported) {
  EXPECT_EXIT(
      {
        LogCapture log;
        bool ok = kesto_open(KESTO_ROLE_SERVER, KESTO_BACKEND_UDP) == nullptr &&
                  log.Text().find("Unsupport backend type 0") != std::string::npos;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Catches wrong codes for bad slots, null tables and a second registration,
// and a second registration that replaces the first table.
TEST(Registry, RegisterRules) {
  registerFakes();
  EXPECT_EQ(kesto_backend_register(2, &kOther), -1);
  EXPECT_EQ(kesto_backend_register(0, nullptr), -1);
  EXPECT_EQ(kesto_backend_register(0, &kOther), -2);
  EXPECT_EQ(kesto_backend_get(0), &kFull);
  EXPECT_EQ(kesto_backend_get(2), nullptr);
}

// Catches handle records that keep stale fields or accept bad slots.
TEST(Registry, BackendSetAndInit) {
  registerFakes();
  KestoHandleRec rec{9, &rec, &kOther};
  kesto_backend_init(&rec);
  EXPECT_EQ(rec.type, 0u);
  EXPECT_EQ(rec.object, nullptr);
  EXPECT_EQ(rec.ops, nullptr);
  kesto_backend_init(nullptr);
  int object = 0;
  EXPECT_EQ(kesto_backend_set(&rec, &object, 1), 0);
  EXPECT_EQ(rec.type, 1u);
  EXPECT_EQ(rec.object, &object);
  EXPECT_EQ(rec.ops, &kBare);
  EXPECT_EQ(kesto_backend_set(&rec, &object, 2), KESTO_ERR_INVALID);
  EXPECT_EQ(kesto_backend_set(nullptr, &object, 0), KESTO_ERR_INVALID);
}

// Catches forwarding that drops or reorders arguments, or that calls an
// empty slot instead of answering -477.
TEST(Registry, ForwardsToSlotsAndRefusesEmptyOnes) {
  registerFakes();
  KestoHandle h = kesto_open(KESTO_ROLE_SERVER, KESTO_BACKEND_UDP);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(kesto_bind(h, "127.0.0.1", 9008), 11);
  EXPECT_EQ(fake(h->object)->lastOp, "bind 127.0.0.1:9008");
  EXPECT_EQ(kesto_setOpt(h, 6, nullptr, 4), 12);
  EXPECT_EQ(fake(h->object)->lastOp, "setOpt 6/4");
  EXPECT_EQ(kesto_stopGetFile(h), 13);
  EXPECT_EQ(kesto_wait(h), KESTO_WAIT_FAILURE);
  char name[8];
  struct Case {
    const char* op;
    int got;
  } cases[] = {
      {"setCallbacks", kesto_setCallbacks(h, nullptr)},
      {"addInterface", kesto_addInterface(h, "eth0")},
      {"addInterface2", kesto_addInterface2(h, "eth0", 1)},
      {"listen", kesto_listen(h, 5)},
      {"putFile", kesto_putFile(h, "1.2.3.4", 1, "f", 0, 1)},
      {"getFile", kesto_getFile(h, "1.2.3.4", 1, "f", 0, 1)},
      {"getOpt", kesto_getOpt(h, 4, nullptr, 0)},
      {"getName", kesto_getName(h, name, sizeof name)},
      {"getLastError", kesto_getLastError(h)},
      {"registNotifier", kesto_registNotifier(h, nullptr, nullptr)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, KESTO_ERR_NO_OPERATION) << c.op;
  EXPECT_EQ(kesto_close(h), 0);
}

// Catches a null handle reaching a back end.
TEST(Registry, NullHandle) {
  EXPECT_EQ(kesto_close(nullptr), KESTO_ERR_NO_OPERATION);
  EXPECT_EQ(kesto_bind(nullptr, "0.0.0.0", 1), KESTO_ERR_NO_OPERATION);
  EXPECT_EQ(kesto_wait(nullptr), KESTO_ERR_NO_OPERATION);
  EXPECT_EQ(kesto_accept(nullptr, 1), nullptr);
}

// Catches a type check that lets 2 through, and a failed back-end open that
// leaves a handle behind.
TEST(Registry, OpenFailures) {
  registerFakes();
  LogCapture log;
  EXPECT_EQ(kesto_open(KESTO_ROLE_CLIENT, static_cast<KESTO_BACKEND_TYPE>(2)), nullptr);
  EXPECT_NE(log.Text().find("Invalid backend type 2\n"), std::string::npos);
  EXPECT_EQ(kesto_open(7, KESTO_BACKEND_UDP), nullptr);
  EXPECT_NE(log.Text().find("kesto open failed\n"), std::string::npos);
}

// Catches accept handles that lose the listener's table, and a close that
// frees a handle the back end refused to close.
TEST(Registry, AcceptAndCloseRetry) {
  registerFakes();
  KestoHandle l = kesto_open(KESTO_ROLE_SERVER, KESTO_BACKEND_UDP);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(kesto_accept(l, 0), nullptr);
  KestoHandle a = kesto_accept(l, 100);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->type, 0u);
  EXPECT_EQ(kesto_bind(a, "0.0.0.0", 2), 11);
  fake(a->object)->closeResult = -486;
  EXPECT_EQ(kesto_close(a), -486);
  fake(a->object)->closeResult = 0;  // still a valid handle: retry
  EXPECT_EQ(kesto_close(a), 0);
  EXPECT_EQ(kesto_close(l), 0);
}

// Catches a level filter that is off by one or accepts out-of-range levels,
// and a line prefix that lacks function, file and line.
TEST(Registry, LogLevelAndPrefix) {
  registerFakes();
  LogCapture log;
  kesto_setLogLevel(5);  // ignored: stays 4
  kesto_open(KESTO_ROLE_CLIENT, static_cast<KESTO_BACKEND_TYPE>(3));
  std::string text = log.Text();
  EXPECT_NE(text.find("[kesto_open, kesto.cc:"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("[", 0), 0u);
  kesto_setLogLevel(0);
  kesto_open(KESTO_ROLE_CLIENT, static_cast<KESTO_BACKEND_TYPE>(4));
  EXPECT_EQ(log.Text().find("Invalid backend type 4"), std::string::npos);
}

}  // namespace
