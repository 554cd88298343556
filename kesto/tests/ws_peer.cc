// Active WebSocket client in a process of its own, for the loopback tests
// and figures: uploads (put) or downloads (get) one file of a directory and
// writes one result line.
//   kesto_ws_peer put|get --port P --dir D --name N [--enc E] [--mtu M]
//       [--rate BITS] [--auth good|bad|none] [--out FILE] [--log LEVEL]
// Line: "result=<code> bytes=<totalBytes> payload=<totalPayload> ms=<wall>
// cpu_ms=<user+system>". Exit status 0 when the transfer returned 0.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kesto/kesto.h"

namespace {

// A rate of 0 leaves the handle's own bit rate limit untouched, and an empty out sends the result
// line to standard output.
struct Args {
  std::string verb, dir, name, auth = "good", out, host = "127.0.0.1";
  int port = 0, enc = 0, mtu = 1024, rate = 0, log = 0;
};

// Reads options as name and value pairs after the verb and refuses an unknown name. Numbers go
// through atoi, which gives 0 for text without digits, so a port of abc fails the final range
// check.
bool parse(int argc, char** argv, Args* a) {
  if (argc < 2) return false;
  a->verb = argv[1];
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--port")
      a->port = std::atoi(v.c_str());
    else if (k == "--dir")
      a->dir = v;
    else if (k == "--name")
      a->name = v;
    else if (k == "--enc")
      a->enc = std::atoi(v.c_str());
    else if (k == "--mtu")
      a->mtu = std::atoi(v.c_str());
    else if (k == "--rate")
      a->rate = std::atoi(v.c_str());
    else if (k == "--auth")
      a->auth = v;
    else if (k == "--out")
      a->out = v;
    else if (k == "--log")
      a->log = std::atoi(v.c_str());
    else if (k == "--host")
      a->host = v;
    else
      return false;
  }
  return (a->verb == "put" || a->verb == "get") && a->port > 0 && !a->dir.empty() && !a->name.empty();
}

// CPU time of the whole process, all threads included. Seconds and microseconds are summed apart
// before scaling: 1.6 s user and 0.7 s system give 1000 + 1300000 / 1000 = 2300 ms.
int64_t cpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000;
}

}  // namespace

int main(int argc, char** argv) {
  Args a;
  if (!parse(argc, argv, &a)) {
    std::fprintf(stderr,
                 "usage: kesto_ws_peer put|get --port P --dir D --name N [--enc E] "
                 "[--mtu M] [--rate BITS] [--auth good|bad|none] [--out FILE]\n");
    return 2;
  }
  kesto_global_init();
  kesto_setLogLevel(a.log);
  StdStorageInfo info{};
  std::snprintf(info.path, sizeof info.path, "%s", a.dir.c_str());
  IOUtilOps* ops = std_storage_new(&info);
  KestoHandle h = kesto_open(KESTO_ROLE_CLIENT, KESTO_BACKEND_WS);
  // Status 3 tells a failed setup from bad arguments (2) and a failed transfer (1).
  if (!ops || !h) return 3;
  kesto_setCallbacks(h, ops);
  kesto_setOpt(h, KESTO_OPT_ENCRYPTION, &a.enc, sizeof a.enc);
  kesto_setOpt(h, KESTO_OPT_MTU, &a.mtu, sizeof a.mtu);
  if (a.rate > 0) kesto_setOpt(h, KESTO_OPT_MAX_BITRATE, &a.rate, sizeof a.rate);
  if (a.auth != "none") {
    KestoAuthData auth{};
    char text[41];
    kesto_gen_auth(a.name.c_str(), text);
    // Keeps the length at 40 so that the token differs from a good one in content alone.
    if (a.auth == "bad") std::memset(text, 'x', 40);
    std::memcpy(auth.data, text, 40);
    auth.len = 40;
    kesto_setOpt(h, KESTO_OPT_AUTH_DATA, &auth, sizeof auth);
  }
  // The wall time spans just the blocking transfer call, while cpu_ms counts from process start
  // and includes the close.
  auto start = std::chrono::steady_clock::now();
  int r = a.verb == "put" ? kesto_putFile(h, a.host.c_str(), static_cast<uint16_t>(a.port), a.name.c_str(), 0, 0)
                          : kesto_getFile(h, a.host.c_str(), static_cast<uint16_t>(a.port), a.name.c_str(), 0, 0);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  SessionStatistics st{};
  // Statistics are read through the handle, so this comes before the close. The storage goes last
  // because the handle was given its callbacks.
  kesto_getOpt(h, KESTO_OPT_STATISTICS, &st, sizeof st);
  kesto_close(h);
  std_storage_free(ops);
  FILE* out = a.out.empty() ? stdout : std::fopen(a.out.c_str(), "w");
  // When the output file cannot be opened no line is written, yet the exit status still reports
  // the transfer.
  if (out) {
    std::fprintf(out, "result=%d bytes=%lld payload=%lld ms=%lld cpu_ms=%lld\n", r,
                 static_cast<long long>(st.totalBytes), static_cast<long long>(st.totalPayload),
                 static_cast<long long>(ms), static_cast<long long>(cpuMs()));
    if (out != stdout) std::fclose(out);
  }
  return r == 0 ? 0 : 1;
}
