// linkem_probe: checks that data crossed an emulated link intact. TCP and UDP
// senders write bytes derived from their position and a seed; the receivers
// recompute them, and count what arrived. `sink` times a byte stream on
// standard input. Every mode stops by itself (count, idle time, time-out).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Spreads nearby inputs over all 64 bits, so neighbouring words of the pattern look unrelated.
// Sender and receiver must compute it identically, or intact data counts as corrupt.
uint64_t mix(uint64_t x) {  // splitmix64
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// The byte a stream carries at `offset`.
uint8_t patternByte(uint64_t seed, uint64_t offset) {
  // One mixed 64-bit word covers eight offsets: the upper bits of the offset pick the word, the
  // low three the byte in it. Offset 13 is word 1, byte 5, a shift by 40. The value depends on
  // seed and offset alone, so both ends may cut the stream into different chunks.
  return static_cast<uint8_t>(mix(seed ^ (offset >> 3) * 0x100000001b3ULL) >> ((offset & 7) * 8));
}

void fillPattern(uint64_t seed, uint64_t offset, uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = patternByte(seed, offset + i);
}

// Command-line pairs, keyed by the option name with its dashes, as main stores them.
struct Args {
  std::map<std::string, std::string> v;
  std::string get(const std::string& k, const std::string& def = "") const {
    auto it = v.find(k);
    return it == v.end() ? def : it->second;
  }
  uint64_t num(const std::string& k, uint64_t def) const {
    auto s = get(k);
    // An absent option and an empty value both give the default.
    return s.empty() ? def : std::strtoull(s.c_str(), nullptr, 10);
  }
};

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Fills an IPv4 address and reports whether the text was valid. An empty ip means all local
// interfaces, which is how the receivers listen when --bind is left out.
bool makeAddr(const std::string& ip, uint16_t port, sockaddr_in* a) {
  std::memset(a, 0, sizeof *a);
  a->sin_family = AF_INET;
  a->sin_port = htons(port);
  return ip.empty() ? (a->sin_addr.s_addr = htonl(INADDR_ANY), true)
                    : inet_pton(AF_INET, ip.c_str(), &a->sin_addr) == 1;
}

// Waits until fd is readable (or writable) or the deadline passes.
bool waitFd(int fd, short events, Clock::time_point deadline) {
  // The cast drops fractions, so with less than a millisecond left this counts as expired and does
  // not poll.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return false;
  pollfd p{fd, events, 0};
  // poll also returns above 0 for a hang-up or a socket error; the caller's next read or write
  // then reports it. A time-out and a failed poll both come back as false.
  return ::poll(&p, 1, static_cast<int>(left)) > 0;
}

// Accepts one connection, reads it to its end and compares it with the pattern. Returns 0 when
// intact, 1 when data is wrong or missing or nobody connected, and 2 when the socket could not be
// set up.
int tcpRecv(const Args& a) {
  uint64_t want = a.num("--bytes", 0), seed = a.num("--seed", 1);
  // One deadline covers both the wait for a connection and the transfer.
  auto deadline = Clock::now() + std::chrono::seconds(a.num("--timeout", 20));
  int ls = ::socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  ::setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr;
  makeAddr(a.get("--bind"), static_cast<uint16_t>(a.num("--port", 0)), &addr);
  if (::bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(ls, 1) != 0) {
    std::perror("tcp-recv: bind/listen");
    return 2;
  }
  std::printf("listening\n");
  // Standard output is fully buffered on a pipe, so without the flush a script waiting for this
  // word would not see it in time.
  std::fflush(stdout);
  if (!waitFd(ls, POLLIN, deadline)) {
    std::fprintf(stderr, "tcp-recv: no connection before the time-out\n");
    return 1;
  }
  int s = ::accept(ls, nullptr, nullptr);
  // Timing starts after accept, which keeps the wait for the sender out of the reported seconds.
  auto start = Clock::now();
  std::vector<uint8_t> buf(1 << 16);
  uint64_t got = 0, bad = 0;
  while (waitFd(s, POLLIN, deadline)) {
    ssize_t n = ::read(s, buf.data(), buf.size());
    // 0 is the regular end: it arrives once tcpSend has shut down its writing side.
    if (n <= 0) break;
    // got is the stream offset of buf[0], so it must not advance until the whole chunk has been
    // compared.
    for (ssize_t i = 0; i < n; ++i) bad += buf[i] != patternByte(seed, got + i);
    got += static_cast<uint64_t>(n);
  }
  // Both a short and an overlong stream fail here, even if the bytes that arrived match.
  bool ok = got == want && bad == 0;
  std::printf("received=%llu expected=%llu corrupt_bytes=%llu intact=%d seconds=%.3f\n",
              static_cast<unsigned long long>(got), static_cast<unsigned long long>(want),
              static_cast<unsigned long long>(bad), ok ? 1 : 0, secondsSince(start));
  return ok ? 0 : 1;
}

int tcpSend(const Args& a) {
  uint64_t total = a.num("--bytes", 0), seed = a.num("--seed", 1);
  auto deadline = Clock::now() + std::chrono::seconds(a.num("--timeout", 20));
  sockaddr_in addr;
  if (!makeAddr(a.get("--to"), static_cast<uint16_t>(a.num("--port", 0)), &addr)) {
    std::fprintf(stderr, "tcp-send: bad --to\n");
    return 2;
  }
  int s = -1;
  // The receiver may still be starting: a few tries, bounded by the time-out.
  for (int tries = 0; tries < 50 && Clock::now() < deadline; ++tries) {
    // Each try gets a fresh socket, since one whose connect failed cannot portably be reused.
    // Fifty tries with 100 ms pauses sleep for about 5 s at most.
    s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
    ::close(s);
    // -1 tells the check after the loop that no try succeeded.
    s = -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (s < 0) {
    std::perror("tcp-send: connect");
    return 1;
  }
  std::vector<uint8_t> buf(1 << 16);
  uint64_t sent = 0;
  while (sent < total && waitFd(s, POLLOUT, deadline)) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), total - sent));
    // write may take fewer than n bytes. Refilling from sent makes the next chunk continue at the
    // right offset: a total of 100000 goes as 65536 and 34464 if both writes are complete.
    fillPattern(seed, sent, buf.data(), n);
    ssize_t w = ::write(s, buf.data(), n);
    if (w <= 0) break;
    sent += static_cast<uint64_t>(w);
  }
  ::shutdown(s, SHUT_WR);
  // Wait for the receiver to close, so every byte was taken off the link.
  char c;
  // tcpRecv sends nothing back, so read returns 0 when its end closes.
  while (waitFd(s, POLLIN, deadline) && ::read(s, &c, 1) > 0) {
  }
  ::close(s);
  std::printf("sent=%llu\n", static_cast<unsigned long long>(sent));
  return sent == total ? 0 : 1;
}

// Shared by both UDP modes. Datagram seq carries the pattern from offset seq * 1000, 996 bytes
// after the header; for seq 2 these are offsets 2000 to 2995.
constexpr size_t kDatagram = 1000;  // 4-byte sequence number, then pattern

int udpRecv(const Args& a) {
  uint64_t count = a.num("--count", 0), seed = a.num("--seed", 1);
  auto deadline = Clock::now() + std::chrono::seconds(a.num("--timeout", 20));
  auto idle = std::chrono::milliseconds(a.num("--idle-ms", 2000));
  int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  // Asks for 8 MiB so that bursts wait in the socket instead of being dropped and mistaken for
  // loss on the link. The kernel may grant less.
  int big = 8 << 20;
  ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  sockaddr_in addr;
  makeAddr(a.get("--bind"), static_cast<uint16_t>(a.num("--port", 0)), &addr);
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("udp-recv: bind");
    return 2;
  }
  std::printf("listening\n");
  std::fflush(stdout);
  // The 64 spare bytes let an oversized datagram show its excess length; with exactly 1000, recv
  // would cut it to a size that looks right.
  std::vector<uint8_t> seen(count, 0), buf(kDatagram + 64), expect(kDatagram);
  uint64_t distinct = 0, dup = 0, corrupt = 0, reordered = 0;
  int64_t last_seq = -1;
  bool started = false;
  while (distinct < count) {
    // The idle limit applies once something has arrived, so a slow start of the sender is bounded
    // by the deadline alone.
    auto until = started ? std::min(deadline, Clock::now() + idle) : deadline;
    if (!waitFd(s, POLLIN, until)) break;
    ssize_t n = ::recv(s, buf.data(), buf.size(), 0);
    if (n < 4) continue;
    started = true;
    uint32_t seq;
    std::memcpy(&seq, buf.data(), 4);
    seq = ntohl(seq);
    fillPattern(seed, static_cast<uint64_t>(seq) * kDatagram, expect.data() + 4, kDatagram - 4);
    // The length is tested first so that memcmp does not compare bytes left from an earlier
    // datagram. The range test also protects the index into seen below.
    if (n != static_cast<ssize_t>(kDatagram) || seq >= count ||
        std::memcmp(buf.data() + 4, expect.data() + 4, kDatagram - 4) != 0) {
      ++corrupt;
      continue;
    }
    if (seen[seq]) {
      ++dup;
      continue;
    }
    seen[seq] = 1;
    ++distinct;
    // last_seq is the highest number so far, so this counts packets that were overtaken: the
    // arrivals 0, 3, 1, 2 give two.
    if (static_cast<int64_t>(seq) < last_seq) ++reordered;
    last_seq = std::max<int64_t>(last_seq, seq);
  }
  std::printf("received=%llu duplicates=%llu corrupt=%llu reordered=%llu\n", static_cast<unsigned long long>(distinct),
              static_cast<unsigned long long>(dup), static_cast<unsigned long long>(corrupt),
              static_cast<unsigned long long>(reordered));
  // Lost and reordered packets are reported but do not fail the run, as the emulated link may
  // cause both on purpose.
  return corrupt == 0 && dup == 0 ? 0 : 1;
}

int udpSend(const Args& a) {
  uint64_t count = a.num("--count", 0), seed = a.num("--seed", 1), pps = a.num("--pps", 1000);
  sockaddr_in addr;
  // pps divides the schedule below, so 0 is refused here.
  if (!makeAddr(a.get("--to"), static_cast<uint16_t>(a.num("--port", 0)), &addr) || pps == 0) {
    std::fprintf(stderr, "udp-send: bad --to or --pps\n");
    return 2;
  }
  int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  std::vector<uint8_t> buf(kDatagram);
  auto start = Clock::now();
  for (uint64_t i = 0; i < count; ++i) {
    // Send times are computed from the start, not from the previous packet, so delays do not add
    // up. At 3 packets per second, packet 2 is due at 666666666 ns. After a stall the overdue
    // packets go out at once.
    std::this_thread::sleep_until(start + std::chrono::nanoseconds(i * 1'000'000'000ULL / pps));
    uint32_t seq = htonl(static_cast<uint32_t>(i));
    std::memcpy(buf.data(), &seq, 4);
    fillPattern(seed, i * kDatagram, buf.data() + 4, kDatagram - 4);
    if (::sendto(s, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
      std::perror("udp-send");
      return 1;
    }
  }
  std::printf("sent=%llu\n", static_cast<unsigned long long>(count));
  return 0;
}

// Counts bytes on standard input until end of file or the time-out; times
// them from the first byte to the last.
int sink(const Args& a) {
  auto deadline = Clock::now() + std::chrono::seconds(a.num("--timeout", 600));
  std::vector<char> buf(1 << 20);
  uint64_t got = 0;
  Clock::time_point first{}, last{};
  while (waitFd(0, POLLIN, deadline)) {
    ssize_t n = ::read(0, buf.data(), buf.size());
    if (n <= 0) break;
    last = Clock::now();
    // The clock starts when the first chunk has been read, though its bytes are counted. Input
    // that fits in one read therefore reports 0 seconds.
    if (got == 0) first = last;
    got += static_cast<uint64_t>(n);
  }
  std::printf("bytes=%llu seconds=%.6f\n", static_cast<unsigned long long>(got),
              got ? std::chrono::duration<double>(last - first).count() : 0.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: linkem_probe tcp-recv|tcp-send|udp-recv|udp-send|sink [--port N] [--to IP] [--bind IP]\n"
                 "       [--bytes N] [--count N] [--pps N] [--seed N] [--idle-ms N] [--timeout S]\n");
    return 2;
  }
  Args a;
  // Takes names and values in pairs from argv[2] on. A repeated name keeps its last value, and
  // names that the chosen mode does not look up have no effect.
  for (int i = 2; i + 1 < argc; i += 2) a.v[argv[i]] = argv[i + 1];
  std::string mode = argv[1];
  if (mode == "tcp-recv") return tcpRecv(a);
  if (mode == "tcp-send") return tcpSend(a);
  if (mode == "udp-recv") return udpRecv(a);
  if (mode == "udp-send") return udpSend(a);
  if (mode == "sink") return sink(a);
  std::fprintf(stderr, "linkem_probe: unknown mode %s\n", mode.c_str());
  return 2;
}
