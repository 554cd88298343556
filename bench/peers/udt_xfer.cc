// udt_xfer: moves a file over UDT4 (Debian's libudt) with its sendfile and
// recvfile calls, for the transfer benchmark. The sender sends chunks, each
// announced by an 8-byte length, until the file ends or its time runs out,
// then a zero length; the receiver times first to last byte and prints
//   bytes=N seconds=S goodput_mbit=G retrans_bytes=R sent_bytes=W
// (retransmitted and sent payload bytes are the sender's, passed back to
// the receiver in the closing message). Both sides stop by themselves.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <udt/udt.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

struct Args {
  std::map<std::string, std::string> v;
  std::string get(const std::string& k, const std::string& def = "") const {
    auto it = v.find(k);
    return it == v.end() ? def : it->second;
  }
  int64_t num(const std::string& k, int64_t def) const {
    auto s = get(k);
    return s.empty() ? def : std::strtoll(s.c_str(), nullptr, 10);
  }
};

// Buffers sized for a long fat link (1 Gbit/s x 200 ms is 25 MB), the same
// on both sides.
// (Much larger user-space buffers made UDT4 slower here, not faster.)
void tune(UDTSOCKET u) {
  int fc = 25600;          // packets in flight (UDT's default)
  int udt_buf = 40 << 20;  // bytes, user-space buffers
  int udp_buf = 8 << 20;   // kernel socket buffers (capped by rmem_max/wmem_max)
  linger lg{1, 10};
  UDT::setsockopt(u, 0, UDT_FC, &fc, sizeof fc);
  UDT::setsockopt(u, 0, UDT_SNDBUF, &udt_buf, sizeof udt_buf);
  UDT::setsockopt(u, 0, UDT_RCVBUF, &udt_buf, sizeof udt_buf);
  UDT::setsockopt(u, 0, UDP_SNDBUF, &udp_buf, sizeof udp_buf);
  UDT::setsockopt(u, 0, UDP_RCVBUF, &udp_buf, sizeof udp_buf);
  UDT::setsockopt(u, 0, UDT_LINGER, &lg, sizeof lg);
}

bool sendAll(UDTSOCKET u, const void* p, int n) {
  const char* c = static_cast<const char*>(p);
  while (n > 0) {
    int w = UDT::send(u, c, n, 0);
    if (w == UDT::ERROR) return false;
    c += w;
    n -= w;
  }
  return true;
}

bool recvAll(UDTSOCKET u, void* p, int n) {
  char* c = static_cast<char*>(p);
  while (n > 0) {
    int r = UDT::recv(u, c, n, 0);
    if (r == UDT::ERROR) return false;
    c += r;
    n -= r;
  }
  return true;
}

int fail(const char* what) {
  std::fprintf(stderr, "udt_xfer: %s: %s\n", what, UDT::getlasterror_desc());
  return 1;
}

sockaddr_in addrOf(const std::string& ip, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (ip.empty())
    a.sin_addr.s_addr = htonl(INADDR_ANY);
  else
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  return a;
}

int receive(const Args& a) {
  UDTSOCKET ls = UDT::socket(AF_INET, SOCK_STREAM, 0);
  tune(ls);
  int timeout_ms = static_cast<int>(a.num("--timeout", 60) * 1000);
  UDT::setsockopt(ls, 0, UDT_RCVTIMEO, &timeout_ms, sizeof timeout_ms);  // bounds accept()
  sockaddr_in me = addrOf(a.get("--bind"), static_cast<int>(a.num("--port", 9000)));
  if (UDT::bind(ls, reinterpret_cast<sockaddr*>(&me), sizeof me) == UDT::ERROR) return fail("bind");
  if (UDT::listen(ls, 1) == UDT::ERROR) return fail("listen");
  std::printf("listening\n");
  std::fflush(stdout);
  UDTSOCKET u = UDT::accept(ls, nullptr, nullptr);
  if (u == UDT::INVALID_SOCK) return fail("accept");
  UDT::setsockopt(u, 0, UDT_RCVTIMEO, &timeout_ms, sizeof timeout_ms);
  std::fstream out(a.get("--out", "/dev/null"), std::ios::out | std::ios::binary | std::ios::trunc);
  int64_t total = 0;
  Clock::time_point first{}, last{};
  int64_t trailer[2] = {0, 0};
  for (;;) {
    int64_t len;
    if (!recvAll(u, &len, sizeof len)) return fail("recv length");
    if (total == 0) first = Clock::now();
    if (len == 0) break;
    int64_t offset = total;
    if (UDT::recvfile(u, out, offset, len) != len) return fail("recvfile");
    total += len;
    last = Clock::now();
  }
  if (!recvAll(u, trailer, sizeof trailer)) return fail("recv trailer");
  double s = std::chrono::duration<double>(last - first).count();
  std::printf("bytes=%lld seconds=%.6f goodput_mbit=%.3f retrans_bytes=%lld sent_bytes=%lld\n",
              static_cast<long long>(total), s, s > 0 ? total * 8 / s / 1e6 : 0.0, static_cast<long long>(trailer[0]),
              static_cast<long long>(trailer[1]));
  UDT::close(u);
  UDT::close(ls);
  return 0;
}

int sendFile(const Args& a) {
  std::string path = a.get("--file");
  std::fstream in(path, std::ios::in | std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "udt_xfer: cannot open %s\n", path.c_str());
    return 1;
  }
  in.seekg(0, std::ios::end);
  int64_t size = in.tellg();
  in.seekg(0);
  int64_t chunk = a.num("--chunk", 1 << 20);
  // sendfile returns once a chunk is in UDT's buffer; keeping that buffer
  // short makes the deadline a deadline. It must still hold a window.
  int64_t max_queued = a.num("--queue-bytes", 64 << 20);
  auto deadline = Clock::now() + std::chrono::milliseconds(a.num("--seconds", 10) * 1000);
  UDTSOCKET u = UDT::socket(AF_INET, SOCK_STREAM, 0);
  tune(u);
  sockaddr_in peer = addrOf(a.get("--to"), static_cast<int>(a.num("--port", 9000)));
  if (UDT::connect(u, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == UDT::ERROR) return fail("connect");
  int mss = 0, optlen = sizeof mss;
  UDT::getsockopt(u, 0, UDT_MSS, &mss, &optlen);
  const int64_t payload = mss - 28 - 16;  // IP+UDP, then the UDT data header
  int64_t offset = 0;
  while (offset < size && Clock::now() < deadline) {
    int queued = 0;
    optlen = sizeof queued;
    if (UDT::getsockopt(u, 0, UDT_SNDDATA, &queued, &optlen) == UDT::ERROR) return fail("UDT_SNDDATA");
    if (queued * payload > max_queued) {
      struct timespec ts {
        0, 1'000'000
      };
      nanosleep(&ts, nullptr);
      continue;
    }
    int64_t len = std::min(chunk, size - offset);
    if (!sendAll(u, &len, sizeof len)) return fail("send length");
    int64_t at = offset;
    if (UDT::sendfile(u, in, at, len) != len) return fail("sendfile");
    offset += len;
  }
  int64_t zero = 0;
  if (!sendAll(u, &zero, sizeof zero)) return fail("send end");
  // Wait until the sender's buffer drained, so the counters below are final.
  for (int i = 0; i < 4000; ++i) {
    int pending = 0;
    optlen = sizeof pending;
    if (UDT::getsockopt(u, 0, UDT_SNDDATA, &pending, &optlen) == UDT::ERROR || pending == 0) break;
    struct timespec ts {
      0, 5'000'000
    };
    nanosleep(&ts, nullptr);
  }
  UDT::TRACEINFO perf;
  UDT::perfmon(u, &perf, false);
  int64_t trailer[2] = {perf.pktRetransTotal * payload, perf.pktSentTotal * payload};
  if (!sendAll(u, trailer, sizeof trailer)) return fail("send trailer");
  std::printf("sent=%lld retrans_packets=%d\n", static_cast<long long>(offset), perf.pktRetransTotal);
  UDT::close(u);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: udt_xfer recv --port N [--bind IP] [--out PATH] [--timeout S]\n"
                 "       udt_xfer send --to IP --port N --file PATH [--seconds S] [--chunk BYTES]\n"
                 "                     [--queue-bytes N]   (at most N bytes waiting in UDT's send buffer)\n");
    return 2;
  }
  Args a;
  for (int i = 2; i + 1 < argc; i += 2) a.v[argv[i]] = argv[i + 1];
  UDT::startup();
  std::string mode = argv[1];
  int rc = mode == "recv" ? receive(a) : mode == "send" ? sendFile(a) : 2;
  UDT::cleanup();
  return rc;
}
