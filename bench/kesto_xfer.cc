// kesto-xfer: runs one role of the transfer library's UDP back end (with
// --ws the WebSocket one) through its public C interface, for tests and
// benchmarks. "serve" serves a directory as a node does (standard storage,
// auth check, one thread per accepted session); "put" and "get" move one
// file. Each run ends with key=value lines: goodput, payload and wire bytes,
// retransmitted bytes, CPU seconds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kesto/kesto.h"

namespace {

// The command line as parsed, with the defaults for what was not given. Filled once by parse and
// only read afterwards, which is why the session threads can share one object by reference.
struct Options {
  std::string mode;
  std::string host = "127.0.0.1";
  std::string bindIp = "0.0.0.0";
  int port = 0;
  std::string portFile;
  std::string dir = ".";
  std::string file;  // put: local file
  std::string name;  // get: transfer name
  int channels = 1;
  int enc = 0;
  int block = 0;       // 0: library default
  long long rate = 0;  // bits/s cap
  long long initialRate = 0;
  int maxSessions = 16;
  int sessions = 0;      // serve: exit after this many sessions (0: until SIGTERM)
  long long dummy = -1;  // size for the dummy storage; -1: standard storage
  int logLevel = 0;
  bool progress = false;
  bool noAuth = false;
  bool ws = false;    // the WebSocket back end instead of UDP
  std::string trace;  // rate-control trace file (KESTO_TRACE)
};

// Being noreturn, it can end any branch of the parser, including the lambda that otherwise returns
// a value.
[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage:\n"
               "  kesto-xfer serve --dir DIR [--bind IP] [--port N] [--port-file F]\n"
               "             [--max-sessions N] [--sessions N] [--no-auth]\n"
               "  kesto-xfer put --host IP --port N --file PATH [--channels N] [--bind IP]\n"
               "  kesto-xfer get --host IP --port N --name NAME --dir DIR [--channels N] [--bind IP]\n"
               "common: --enc 0..5 --block BYTES --rate BITS_PER_S (the session's)\n"
               "        --initial-rate BITS_PER_S --dummy SIZE (no disk) --log 0..4 --progress\n"
               "        --trace FILE: the UDP back end's rate-control trace (as KESTO_TRACE=FILE)\n"
               "        --ws: the WebSocket back end (one connection; --channels ignored)\n");
  std::exit(2);
}

// The first argument is the mode and the rest are options in any order, the last of a repeated one
// winning. Numbers go through atoi or atoll, so text that is no number becomes 0; ranges are
// checked later, in main and client.
Options parse(int argc, char** argv) {
  if (argc < 2) usage();
  Options o;
  o.mode = argv[1];
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument as the option's value and moves i onto it, so the loop's own
    // increment passes over it. An option at the very end without its value ends in usage.
    auto val = [&]() -> std::string {
      if (i + 1 >= argc) usage();
      return argv[++i];
    };
    if (a == "--host")
      o.host = val();
    else if (a == "--bind")
      o.bindIp = val();
    else if (a == "--port")
      o.port = std::atoi(val().c_str());
    else if (a == "--port-file")
      o.portFile = val();
    else if (a == "--dir")
      o.dir = val();
    else if (a == "--file")
      o.file = val();
    else if (a == "--name")
      o.name = val();
    else if (a == "--channels")
      o.channels = std::atoi(val().c_str());
    else if (a == "--enc")
      o.enc = std::atoi(val().c_str());
    else if (a == "--block")
      o.block = std::atoi(val().c_str());
    else if (a == "--rate")
      o.rate = std::atoll(val().c_str());
    else if (a == "--initial-rate")
      o.initialRate = std::atoll(val().c_str());
    else if (a == "--max-sessions")
      o.maxSessions = std::atoi(val().c_str());
    else if (a == "--sessions")
      o.sessions = std::atoi(val().c_str());
    else if (a == "--dummy")
      o.dummy = std::atoll(val().c_str());
    else if (a == "--log")
      o.logLevel = std::atoi(val().c_str());
    else if (a == "--progress")
      o.progress = true;
    else if (a == "--no-auth")
      o.noAuth = true;
    else if (a == "--ws")
      o.ws = true;
    else if (a == "--trace")
      o.trace = val();
    else
      usage();
  }
  if (o.mode != "serve" && o.mode != "put" && o.mode != "get") usage();
  return o;
}

// Set by the signal handlers and read by the accept loop in serve, which then takes no more
// sessions but still joins the running ones.
std::atomic<bool> g_stop{false};
std::mutex g_out;  // one line at a time on stdout

// Flushes each line, so that a script reading through a pipe sees the port or the progress at once
// and not when the stdio buffer fills.
void say(const std::string& line) {
  std::lock_guard<std::mutex> g(g_out);
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// User and system time of the whole process since its start. When serving, a session's line
// therefore includes the CPU time of all sessions up to then, not just its own.
double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Any dummy size from 0 up selects the dummy storage. A directory too long for info.path gives
// null instead of a shortened path, which would name another directory. The caller releases the
// result with the free function of the same kind.
IOUtilOps* makeStorage(const Options& o, const std::string& dir) {
  if (o.dummy >= 0) return dummy_storage_new(o.dummy);
  StdStorageInfo info{};
  std::snprintf(info.path, sizeof info.path, "%s", dir.c_str());
  return dir.size() < sizeof info.path ? std_storage_new(&info) : nullptr;
}

int setInt(KestoHandle h, unsigned id, int v) { return kesto_setOpt(h, id, &v, sizeof v); }

KESTO_BACKEND_TYPE backendOf(const Options& o) { return o.ws ? KESTO_BACKEND_WS : KESTO_BACKEND_UDP; }

// Options both roles share; false (reported) when one is refused.
bool applyOptions(KestoHandle h, const Options& o) {
  // Encryption is set even when it is 0. The options below are set only when positive, so that 0
  // leaves the library's default in place.
  if (setInt(h, KESTO_OPT_ENCRYPTION, o.enc) != 0) return false;
  if (o.block > 0 && setInt(h, KESTO_OPT_BLOCK_SIZE, o.block) != 0) return false;
  if (o.rate > 0 && setInt(h, KESTO_OPT_MAX_BITRATE, static_cast<int>(o.rate)) != 0) return false;
  if (o.initialRate > 0 && setInt(h, KESTO_OPT_INITIAL_BITRATE, static_cast<int>(o.initialRate)) != 0) {
    return false;
  }
  return true;
}

// Statistics sampled while a transfer runs.
struct Watch {
  // A put knows this before it starts; get and serve fill it in from the final statistics.
  int64_t size = 0;
  int64_t startHeld = -1;  // held before the first payload byte moved
  SessionStatistics last{};
};

// Called every 20 ms by the poller and once more after it was joined, so w has one writer at a
// time. If the statistics can't be read, the last good ones stay. While no traffic has moved,
// startHeld follows the held bytes; with the first traffic it freezes at the point of resumption.
void sample(KestoHandle h, Watch* w) {
  SessionStatistics st{};
  if (kesto_getOpt(h, KESTO_OPT_STATISTICS, &st, sizeof st) != 0) return;
  if (st.totalTraffic == 0) w->startHeld = st.totalBytes;
  w->last = st;
}

// Works out the figures of one finished transfer from its last sample. An unset startHeld (-1)
// counts as nothing held before.
std::string report(const std::string& prefix, const Watch& w, bool sender, double seconds, int result, int block,
                   bool ws = false) {
  const SessionStatistics& st = w.last;
  int64_t moved = st.totalTraffic;
  // What a sender had to move at least. For a size of 10,000 with 4,000 held at the start, 6,000
  // are needed; if the traffic was 6,992, then 992 bytes were sent again. A receiver compares its
  // traffic with the payload it accepted.
  int64_t needed = w.size - (w.startHeld > 0 ? w.startHeld : 0);
  int64_t retrans = sender ? moved - needed : moved - st.totalPayload;
  if (retrans < 0 || ws) retrans = 0;  // WebSocket: TCP resends, traffic counts message headers
  // Goodput counts each byte once, leaving out repeats and what an earlier run had already moved.
  int64_t fresh = sender ? needed : st.totalPayload;
  double goodput = seconds > 0 ? static_cast<double>(fresh) * 8 / seconds / 1e6 : 0;
  // Adds 32 bytes per block, with a partial block counted as a whole one: 1,985 bytes in blocks of
  // 992 are 3 blocks, so 2,081 on the wire. A block size of 0 adds nothing.
  int64_t wire = block > 0 ? moved + (moved + block - 1) / block * 32 : moved;
  char line[512];
  std::snprintf(line, sizeof line,
                "%s result=%d size=%lld resumed=%lld seconds=%.3f goodput_mbps=%.1f "
                "payload_bytes=%lld wire_bytes=%lld retransmitted_bytes=%lld cpu_seconds=%.3f",
                prefix.c_str(), result, static_cast<long long>(w.size),
                static_cast<long long>(w.startHeld > 0 ? w.startHeld : 0), seconds, goodput,
                static_cast<long long>(moved), static_cast<long long>(wire), static_cast<long long>(retrans),
                cpuSeconds());
  return line;
}

// Bytes held (receiver) or acknowledged (sender) so far.
void progressLine(const std::string& prefix, const Watch& w) {
  char line[400];
  std::snprintf(line, sizeof line, "progress %s held=%lld traffic=%lld", prefix.c_str(),
                static_cast<long long>(w.last.totalBytes), static_cast<long long>(w.last.totalTraffic));
  say(line);
}

// Returns 0 when the size can't be read, which makes report leave out the per-block bytes.
int blockOf(KestoHandle h) {
  int b = 0;
  return kesto_getOpt(h, KESTO_OPT_BLOCK_SIZE, &b, sizeof b) == 0 ? b : 0;
}

// ---- serve ----

int authorize(KestoHandle h, const void* data, int len) {
  // Zeroed and filled to at most 255 bytes, so the name is terminated in any case. A session whose
  // name can't be read is refused.
  char name[256] = {};
  if (kesto_getName(h, name, sizeof name - 1) != 0) return KESTO_ERR_UNAUTHORIZED;
  return kesto_check_auth(name, data, len);
}

// Runs on a worker thread and owns the session handle, which it closes at the end. A second thread
// samples the statistics, because kesto_wait blocks until the session is over.
void serveOne(KestoHandle s, const Options& o) {
  auto t0 = std::chrono::steady_clock::now();
  char name[256] = {};
  (void)kesto_getName(s, name, sizeof name - 1);
  Watch w;
  std::atomic<bool> done{false};
  std::thread poller([&] {
    int tick = 0;
    while (!done.load()) {
      sample(s, &w);
      // Every fifth tick of 20 ms, so about ten progress lines a second.
      if (o.progress && ++tick % 5 == 0) progressLine(std::string("name=") + name, w);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  int r = kesto_wait(s);
  done = true;
  // The poller has to be gone before the last sample, which writes the same Watch, and before the
  // handle it reads from is closed.
  poller.join();
  sample(s, &w);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  w.size = w.last.totalBytes;
  // The role is inferred from the counters: traffic without received payload means that this side
  // was sending, which is a client's get.
  bool sender = w.last.totalPayload == 0 && w.last.totalTraffic > 0;
  char prefix[400];
  std::snprintf(prefix, sizeof prefix, "session name=%s wait=%d error=%d", name, r, kesto_getLastError(s));
  say(report(prefix, w, sender, secs, r == KESTO_WAIT_SUCCESS ? 0 : kesto_getLastError(s), o.ws ? 0 : blockOf(s),
             o.ws));
  kesto_close(s);
}

// A free UDP (TCP for WebSocket) port on ip (the library binds what it is given).
int freePort(const std::string& ip, int type = SOCK_DGRAM) {
  // Binds to port 0, so the system picks a free port, and reads the number back with getsockname.
  // The socket is closed again before returning, so the port is only likely to be free when the
  // library binds it. Returns -1 on failure.
  int fd = socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  socklen_t len = sizeof a;
  int port = -1;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  if (fd >= 0) close(fd);
  return port;
}

// Order matters here: storage, options and the authorization callback are set on the listener
// before it is bound and starts listening. Returns 1 for a failed setup and 2 for a refused
// option.
int serve(const Options& o) {
  IOUtilOps* io = makeStorage(o, o.dir);
  KestoHandle l = kesto_open(KESTO_ROLE_SERVER, backendOf(o));
  if (!io || !l) return 1;
  kesto_setCallbacks(l, io);
  if (!applyOptions(l, o)) return 2;
  if (!o.noAuth) {
    // The function pointer itself is passed as the value, unlike the integer options, which pass
    // the address of a variable.
    kesto_setOpt(l, KESTO_OPT_AUTHORIZE, reinterpret_cast<void*>(&authorize), sizeof(void*));
  }
  int port = o.port;
  int r = -1;
  // Another process can take the chosen port between freePort and the bind, so up to 20 fresh
  // ports are tried. A port given by the user gets a single try.
  for (int tries = 0; tries < 20 && r != 0; ++tries) {
    if (o.port == 0) port = freePort(o.bindIp, o.ws ? SOCK_STREAM : SOCK_DGRAM);
    r = kesto_bind(l, o.bindIp.c_str(), static_cast<uint16_t>(port));
    if (o.port != 0) break;
  }
  if (r != 0 || kesto_listen(l, o.maxSessions) != 0) {
    std::fprintf(stderr, "kesto-xfer: cannot listen on %s:%d (%d)\n", o.bindIp.c_str(), port, r);
    return 1;
  }
  if (!o.portFile.empty()) {
    // Written under another name and then renamed, so that a script waiting for the port file
    // never finds it empty or half written.
    std::string tmp = o.portFile + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (f) {
      std::fprintf(f, "%d\n", port);
      std::fclose(f);
      std::rename(tmp.c_str(), o.portFile.c_str());
    }
  }
  say("listening port=" + std::to_string(port));
  std::vector<std::thread> workers;
  int served = 0;
  while (!g_stop.load() && (o.sessions == 0 || served < o.sessions)) {
    KestoHandle s = kesto_accept(l, 200000);
    // No session this time: go round again, which is where a stop signal is noticed.
    if (!s) continue;
    ++served;
    workers.emplace_back(serveOne, s, std::cref(o));
  }
  // Sessions still running are waited for before the listener is closed and the storage freed. The
  // workers also hold a reference to o.
  for (std::thread& t : workers) t.join();
  kesto_close(l);
  o.dummy >= 0 ? dummy_storage_free(io) : std_storage_free(io);
  char line[96];
  std::snprintf(line, sizeof line, "server cpu_seconds=%.3f", cpuSeconds());
  say(line);
  return 0;
}

// ---- put / get ----

int client(const Options& o) {
  bool put = o.mode == "put";
  std::string dir = o.dir, name = o.name;
  if (put) {
    // Splits the path into the storage directory and the transfer name: "/data/a.bin" gives
    // "/data" and "a.bin", while a bare "a.bin" is looked up in the current directory.
    size_t slash = o.file.rfind('/');
    dir = slash == std::string::npos ? "." : o.file.substr(0, slash);
    name = slash == std::string::npos ? o.file : o.file.substr(slash + 1);
  }
  // The name is empty for a get without --name, for a put without --file and for a put path that
  // ends in a slash.
  if (name.empty() || o.port <= 0) usage();
  IOUtilOps* io = makeStorage(o, dir);
  KestoHandle h = kesto_open(KESTO_ROLE_CLIENT, backendOf(o));
  if (!io || !h) return 1;
  kesto_setCallbacks(h, io);
  if (!applyOptions(h, o)) return 2;
  // One bind for each channel, before the transfer starts. The WebSocket back end uses one
  // connection and skips this.
  for (int i = 0; !o.ws && i < o.channels; ++i) {
    if (kesto_bind(h, o.bindIp.c_str(), 0) != 0) return 1;
  }
  KestoAuthData auth{};
  // Derived from the transfer name, which is also what the server's authorize callback passes to
  // its check, so both sides have to use the same name.
  kesto_gen_auth(name.c_str(), reinterpret_cast<char*>(auth.data));
  auth.len = 40;
  kesto_setOpt(h, KESTO_OPT_AUTH_DATA, &auth, sizeof auth);

  Watch w;
  // A put passes the size to the library, so it must be known beforehand: from the dummy size or
  // the file itself.
  if (put) {
    if (o.dummy >= 0) {
      w.size = o.dummy;
    } else {
      int64_t size = 0;
      if (io->Stat(name.c_str(), 0, &size, io->pPrivData) < 0) return 1;
      w.size = size;
    }
  }
  std::atomic<bool> done{false};
  // Started ahead of the blocking call, so that it can catch the bytes already held before any
  // traffic moves.
  std::thread poller([&] {
    int tick = 0;
    while (!done.load()) {
      sample(h, &w);
      if (o.progress && ++tick % 5 == 0) progressLine(put ? "put" : "get", w);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  auto t0 = std::chrono::steady_clock::now();
  int r = put ? kesto_putFile(h, o.host.c_str(), static_cast<uint16_t>(o.port), name.c_str(), 0, w.size)
              : kesto_getFile(h, o.host.c_str(), static_cast<uint16_t>(o.port), name.c_str(), 0, 0);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  done = true;
  poller.join();
  sample(h, &w);
  if (!put) w.size = w.last.totalBytes;
  say(report(put ? "put" : "get", w, put, secs, r, o.ws ? 0 : blockOf(h), o.ws));
  kesto_close(h);
  o.dummy >= 0 ? dummy_storage_free(io) : std_storage_free(io);
  // The exit code tells a failed transfer (3) from a failed setup (1) and from bad usage or a
  // refused option (2).
  return r == 0 ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  // The handler does nothing but store to an atomic flag; joining, closing and printing are left
  // to the normal flow in serve.
  std::signal(SIGTERM, [](int) { g_stop.store(true); });
  std::signal(SIGINT, [](int) { g_stop.store(true); });
  // Writing to a connection the peer has closed then returns an error instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  if (!o.trace.empty()) setenv("KESTO_TRACE", o.trace.c_str(), 1);  // read at the first trace point
  kesto_global_init();
  kesto_setLogLevel(o.logLevel);
  if (o.enc < 0 || o.enc > 5 || o.channels < 1 || o.channels > 16) usage();
  return o.mode == "serve" ? serve(o) : client(o);
}
