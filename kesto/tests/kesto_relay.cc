// kesto_relay: a UDP relay on loopback between transfer clients and one
// server, for the two-process tests. Each client source address gets its own
// upstream socket (so the server sees one address per channel). It drops a
// share of the non-handshake datagrams, delays others behind later ones
// (reordering), and counts the DATA datagrams it forwards in each direction.
//   kesto_relay --to PORT [--listen PORT] [--port-file F] [--drop PERMILLE]
//               [--reorder PERMILLE] [--seed N] [--stats FILE]
// The counters are written to --stats (and stdout) on SIGTERM or SIGINT.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace {

// Runs a single-threaded poll loop over one client-facing socket and one upstream socket per
// client address. A datagram from either side goes through the same forward step, which may drop
// it, counts it if it is DATA, releases held datagrams that are due, and then holds it or sends
// it. Replies leave through the client-facing socket, so a client hears from the address it sent
// to. The stop flag is tested once per round, and the counters are printed after the loop ends.
volatile std::sig_atomic_t g_stop = 0;

struct Peer {
  sockaddr_in client{};
  int up = -1;  // socket towards the server
};

// Owns a copy of the payload because the receive buffer is reused for the next datagram.
struct Held {
  std::vector<uint8_t> data;
  int fd;
  sockaddr_in to;
  int release;  // datagrams to let pass first
};

struct Counts {
  // The first four count datagrams, not blocks, so a resent block adds to them again.
  long long datagrams = 0, bytes = 0, dropped = 0, reordered = 0;
  // -1 means no DATA yet.
  long long minBlock = -1, maxBlock = -1;
  std::vector<bool> seen;
  // Distinct block numbers; a resend leaves this unchanged.
  long long distinct = 0;
  // Call only after isData has accepted the datagram: the 32-byte header is subtracted and bytes
  // 20 to 23 are read unchecked. A 1024-byte datagram adds 992 to bytes.
  void data(const uint8_t* d, int len) {
    ++datagrams;
    bytes += len - 32;
    // Big-endian block number: bytes 0, 0, 1, 2 give 258. The cast widens the top byte before the
    // shift, so a value of 0x80 or more stays positive.
    long long b = (static_cast<long long>(d[20]) << 24) | (d[21] << 16) | (d[22] << 8) | d[23];
    if (minBlock < 0 || b < minBlock) minBlock = b;
    if (b > maxBlock) maxBlock = b;
    // Growing to twice the number plus 1024 keeps resizes rare for rising block numbers: block
    // 1024 grows the table to 3072 entries.
    if (static_cast<size_t>(b) >= seen.size()) seen.resize(static_cast<size_t>(b) * 2 + 1024);
    if (!seen[static_cast<size_t>(b)]) {
      seen[static_cast<size_t>(b)] = true;
      ++distinct;
    }
  }
};

// A bare 32-byte header does not count as DATA; at least one payload byte must follow.
bool isData(const uint8_t* d, int len) { return len > 32 && (d[0] & 0xC0) == 0x80 && (d[1] & 0x0F) == 0; }
bool isHandshake(const uint8_t* d, int len) { return len >= 2 && (d[1] & 0x0F) == 1; }

bool same(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// Port 0 lets the kernel choose a free port, which portOf then reads back. A failed bind ends the
// process.
int udpSocket(int port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  // Asks for 4 MiB in each direction so that bursts are less likely to be lost in the kernel,
  // where the drop counter would not see them.
  int big = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::perror("bind");
    std::exit(1);
  }
  return fd;
}

int portOf(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

}  // namespace

int main(int argc, char** argv) {
  int listenPort = 0, toPort = 0;
  int drop = 0, reorder = 0;
  unsigned seed = std::random_device{}();
  std::string portFile, statsFile;
  // Options are taken in pairs; an unknown name is skipped along with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    const char* v = argv[i + 1];
    if (a == "--listen")
      listenPort = std::atoi(v);
    else if (a == "--to")
      toPort = std::atoi(v);
    else if (a == "--drop")
      drop = std::atoi(v);
    else if (a == "--reorder")
      reorder = std::atoi(v);
    else if (a == "--seed")
      seed = static_cast<unsigned>(std::strtoul(v, nullptr, 10));
    else if (a == "--port-file")
      portFile = v;
    else if (a == "--stats")
      statsFile = v;
  }
  if (toPort <= 0) {
    std::fprintf(stderr, "usage: kesto_relay --to PORT [--listen PORT] [--drop PERMILLE] ...\n");
    return 2;
  }
  // The handlers only set the flag, and the loop does the rest outside signal context.
  std::signal(SIGTERM, [](int) { g_stop = 1; });
  std::signal(SIGINT, [](int) { g_stop = 1; });
  // Printing the seed lets a run's random sequence be chosen again with --seed.
  std::fprintf(stderr, "kesto_relay seed=%u drop=%d reorder=%d\n", seed, drop, reorder);
  std::mt19937 rng(seed);
  // Draws run from 0 to 999, so a rate of 0 never matches, 50 matches about 5% and 1000 always
  // matches.
  std::uniform_int_distribution<int> permille(0, 999), hold(1, 8);

  int front = udpSocket(listenPort);
  if (!portFile.empty()) {
    // Written aside and renamed, so a process waiting for the file never reads a half-written
    // port. The socket is already bound by then.
    std::string tmp = portFile + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    std::fprintf(f, "%d\n", portOf(front));
    std::fclose(f);
    std::rename(tmp.c_str(), portFile.c_str());
  }
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  server.sin_port = htons(static_cast<uint16_t>(toPort));

  std::vector<Peer> peers;
  std::deque<Held> held;
  Counts up, down;  // DATA towards the server, towards the clients
  uint8_t buf[65536];

  auto forward = [&](int fd, const uint8_t* d, int len, const sockaddr_in& to, Counts& c) {
    // Handshakes are exempt here and from holding below, but they still count as passing datagrams
    // for those held.
    if (!isHandshake(d, len) && permille(rng) < drop) {
      ++c.dropped;
      return;
    }
    if (isData(d, len)) c.data(d, len);
    // Held datagrams go once enough later ones have passed.
    for (auto it = held.begin(); it != held.end();) {
      // Any undropped datagram, in either direction, lowers the count. With a release of 3, two
      // later datagrams go first and the held one leaves just ahead of the third.
      if (--it->release <= 0) {
        sendto(it->fd, it->data.data(), it->data.size(), 0, reinterpret_cast<sockaddr*>(&it->to), sizeof it->to);
        it = held.erase(it);
      } else {
        ++it;
      }
    }
    if (!isHandshake(d, len) && permille(rng) < reorder) {
      ++c.reordered;
      // Added after the release pass, so a datagram does not lower its own count.
      held.push_back(Held{std::vector<uint8_t>(d, d + len), fd, to, hold(rng)});
      return;
    }
    sendto(fd, d, len, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  };

  while (!g_stop) {
    std::vector<pollfd> fds;
    fds.push_back(pollfd{front, POLLIN, 0});
    for (const Peer& p : peers) fds.push_back(pollfd{p.up, POLLIN, 0});
    // The 20 ms limit bounds how long held datagrams wait when traffic stops, since nothing else
    // would release them.
    int n = poll(fds.data(), fds.size(), 20);
    if (n <= 0) {
      // Idle: let held datagrams go.
      for (const Held& h : held) {
        sendto(h.fd, h.data.data(), h.data.size(), 0, reinterpret_cast<const sockaddr*>(&h.to), sizeof h.to);
      }
      held.clear();
      continue;
    }
    if (fds[0].revents & POLLIN) {
      // At most 64 datagrams per socket and round, so a busy sender cannot starve the others or
      // the stop check.
      for (int k = 0; k < 64; ++k) {
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        ssize_t len = recvfrom(front, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl);
        if (len <= 0) break;
        Peer* peer = nullptr;
        for (Peer& p : peers) {
          if (same(p.client, from)) peer = &p;
        }
        if (!peer) {
          peers.push_back(Peer{from, udpSocket(0)});
          peer = &peers.back();
        }
        forward(peer->up, buf, static_cast<int>(len), server, up);
      }
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      // Peers added above sit at the end, so fds[i] still matches peers[i - 1]; the new ones are
      // polled from the next round.
      Peer p = peers[i - 1];
      for (int k = 0; k < 64; ++k) {
        ssize_t len = recv(p.up, buf, sizeof buf, MSG_DONTWAIT);
        if (len <= 0) break;
        forward(front, buf, static_cast<int>(len), p.client, down);
      }
    }
  }
  char line[512];
  // Dropped and reordered sum both directions and include datagrams that are not DATA.
  std::snprintf(line, sizeof line,
                "relay up_data=%lld up_bytes=%lld up_min_block=%lld up_max_block=%lld "
                "up_distinct=%lld down_data=%lld down_bytes=%lld down_min_block=%lld "
                "down_distinct=%lld dropped=%lld reordered=%lld\n",
                up.datagrams, up.bytes, up.minBlock, up.maxBlock, up.distinct, down.datagrams, down.bytes,
                down.minBlock, down.distinct, up.dropped + down.dropped, up.reordered + down.reordered);
  std::fputs(line, stdout);
  if (!statsFile.empty()) {
    FILE* f = std::fopen(statsFile.c_str(), "w");
    if (f) {
      std::fputs(line, f);
      std::fclose(f);
    }
  }
  return 0;
}
