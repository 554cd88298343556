// The speed test's listener and connections.
#include "node/service/task/kesto_test_task.h"

#include "node/service/ports.h"
#include "node/service/task/conn_monitor.h"
#include "node/service/task/kesto_calls.h"
#include "node/service/task/zero_storage.h"
#include "osvik/utils/log/format.h"
#include "osvik/utils/log/log.h"

namespace node::service::task {

namespace {
constexpr int kTestListenSessions = 5;
constexpr int kTestEmptyAcceptsToEnd = 3;
}  // namespace

std::string KestoTestTask::String() const { return osvik::log::Sprintf("<KestoTest(%s)>", base_.task_id); }

// Every set-up failure in runKestoServer is a plain return, so Drop is reached whether or not
// anything was served, with the same protocol and port that Accept was given.
void KestoTestTask::Run() {
  const char* proto = ProtocolOfBackend(kesto_backend_);
  if (env_.firewall != nullptr) env_.firewall->Accept(proto, port_);
  runKestoServer();
  OSVIK_INFOF("%s ready to end", String());
  if (env_.firewall != nullptr) env_.firewall->Drop(proto, port_);
  OSVIK_INFOF("%s quit", String());
}

void KestoTestTask::runKestoServer() {
  OSVIK_INFOF("%s run kesto server", String());
  kesto_setLogLevel(kesto_log_level_);
  IOUtilOps* ops = NewZeroStorage(static_cast<int64_t>(kKestoTestBytes));
  if (ops == nullptr) {
    OSVIK_ERRORF("%s new std storage failed\n", String());
    return;
  }
  KestoHandle listener = kesto_open(KESTO_ROLE_SERVER, static_cast<KESTO_BACKEND_TYPE>(kesto_backend_));
  if (listener == nullptr) {
    OSVIK_ERRORF("%s kesto open failed\n", String());
    // No handle refers to the storage yet, so it can be freed without a close.
    FreeZeroStorage(ops);
    return;
  }
  // Any client may test, under any name, without an auth string.
  (void)kesto_setCallbacks(listener, ops);
  (void)SetBitrateCap(listener, max_bitrate_);
  // A failed bind or listen is logged and falls through rather than returning, so the listener is
  // still closed and the storage released below.
  if (kesto_bind(listener, "0.0.0.0", port_) != 0) {
    OSVIK_ERRORF("%s kesto bind error\n", String());
  } else if (kesto_listen(listener, kTestListenSessions) != 0) {
    OSVIK_ERRORF("%s kesto listen error\n", String());
  } else {
    int failures = 0;
    // Only empty accepts in a row count: after two of them one connection sets the count back to
    // 0, and three more are needed to end the test.
    while (failures < kTestEmptyAcceptsToEnd) {
      KestoHandle conn = kesto_accept(listener, env_.accept_timeout_us);
      if (conn == nullptr) {
        OSVIK_ERRORF("%s kesto accept failed, kesto_errno:%d, times:%d\n", String(), kesto_getLastError(listener),
                     failures);
        if (++failures >= kTestEmptyAcceptsToEnd) OSVIK_ERRORF("%s kesto accept failed too many times\n", String());
        continue;
      }
      OSVIK_INFOF("%s accept handle:%p\n", String(), static_cast<void*>(conn));
      // Blocks until this connection is over, so connections are served one after the other.
      handleKestoConn(conn);
      failures = 0;
    }
  }
  const bool closed = CloseHandle(listener, String());
  OSVIK_INFOF("%s kesto close\n", String());
  if (closed) FreeZeroStorage(ops);  // else the library may still read it
}

void KestoTestTask::handleKestoConn(KestoHandle conn) {
  OSVIK_INFOF("%s set bitrate: %d\n", String(), max_bitrate_);
  (void)SetBitrateCap(conn, max_bitrate_);
  const std::string name = SessionName(conn);

  ConnMonitor::Hooks hooks;
  // The hooks run on the monitor's thread while this one waits in kesto_wait. They hold conn and
  // name by reference, so both must stay valid until Finish returns.
  hooks.tick = [&] {
    SessionStatistics st = ReadStatistics(conn);
    OSVIK_DEBUGF("%s file(%s) stat: total bytes: %d, bitrate:%d, traffic:%d\n", String(), name, st.totalBytes,
                 st.bitrate, st.totalTraffic);
  };
  hooks.deadline = [&] {
    OSVIK_DEBUGF("%s time up\n", String());
    (void)kesto_stopGetFile(conn);
  };
  // The limit counts from here, after the accept, so each connection gets the full duration: 30
  // seconds unless the request set another.
  ConnMonitor monitor(env_.stat_interval, std::move(hooks), ConnMonitor::Clock::now() + max_duration_);
  const int result = kesto_wait(conn);
  // Must come before CloseHandle: after Finish no tick or deadline hook can touch conn.
  monitor.Finish();
  OSVIK_NOTICEF("%s file(%s) is over\n", String(), name);
  OSVIK_DEBUGF("%s wait ev:%d\n", String(), result);
  (void)CloseHandle(conn, String());
}

}  // namespace node::service::task
