// What slow chunked senders cost other clients of a running program: for 0,
// 1 and 4 senders, each streaming a body of 1-byte chunks ("1\r\nx\r\n") at
// about 1.76 MB/s for 5 s (8.8 MB) to one route, a victim on its own
// connection GETs another route every 50 ms; prints the victim's latency
// (median, 99th percentile, worst) and how the senders were answered.
//
//   http_victim_load BASE_URL POST_PATH GET_PATH
//   e.g. http_victim_load http://127.0.0.1:8090 /zone/api/v1/upload /zone/api/v1/is_alive
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/client.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kSendFor = 5s;
// At 100 steps a second, 17,600 bytes a step make the 1.76 MB/s. The block built from it is
// slightly smaller, since it holds whole chunks only.
constexpr size_t kBytesPer10ms = 17600;  // 1.76 MB/s

// Returns a connected socket that the caller must close, or -1 with nothing left open. The host
// has to be a dotted IPv4 address, as inet_pton resolves no names.
int connectTo(const std::string& host, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Streams 1-byte chunks for kSendFor, then the last chunk; the status the
// program answered (0: none, or the connection went before the end).
int slowSender(const std::string& host, int port, const std::string& path, size_t* sent) {
  int fd = connectTo(host, port);
  if (fd < 0) return 0;
  std::string head = "POST " + path + " HTTP/1.1\r\nHost: " + host +
                     "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  // Only whole 6-byte chunks go in: 17,600 / 6 gives 2,933 chunks, or 17,598 bytes. Every block
  // therefore ends on a chunk boundary, and the closing chunk can follow any of them.
  std::string block;
  while (block.size() + 6 <= kBytesPer10ms) block += "1\r\nx\r\n";
  const auto end = Clock::now() + kSendFor;
  // Due times advance from this start, not from the end of each send, so time spent sending comes
  // out of the sleep. A sender that fell behind sends without sleeping until it has caught up.
  auto next = Clock::now();
  bool gone = false;
  while (Clock::now() < end && !gone) {
    std::string_view left = block;
    // send may take only part of the block. The remainder has to go out before the next block, or
    // the chunk framing would break.
    while (!left.empty()) {
      ssize_t n = ::send(fd, left.data(), left.size(), MSG_NOSIGNAL);
      if (n <= 0) {
        gone = true;
        break;
      }
      left.remove_prefix(static_cast<size_t>(n));
      *sent += static_cast<size_t>(n);
    }
    next += 10ms;
    std::this_thread::sleep_until(next);
  }
  // Without the last chunk the body would stay open and the program could go on waiting for more.
  // The answer is read even when the connection broke, since a refusal may have arrived before
  // that.
  if (!gone) ::send(fd, "0\r\n\r\n", 5, MSG_NOSIGNAL);
  char buf[4096];
  std::string answer;
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 10000) > 0) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
    if (answer.find("\r\n\r\n") != std::string::npos) break;
  }
  ::close(fd);
  // The prefix is 9 characters long, so "HTTP/1.1 413 ..." is parsed from "413". Anything else, an
  // empty answer included, counts as 0.
  return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

// Takes its own copy to sort, so the caller's order stays. The rank is rounded to the nearest
// index: for 100 values and q = 0.99, 0.99 * 99 + 0.5 = 98.51 picks index 98. No values give 0.
double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

void runCase(const std::string& base, const std::string& host, int port, const std::string& post_path,
             const std::string& get_path, int senders) {
  std::vector<std::thread> threads;
  // Both vectors get their full size before a thread starts, because the threads keep references
  // into them. Each thread writes only its own slot, so no lock is needed.
  std::vector<int> status(static_cast<size_t>(senders), 0);
  std::vector<size_t> sent(static_cast<size_t>(senders), 0);
  for (int i = 0; i < senders; ++i)
    threads.emplace_back([&, i] { status[static_cast<size_t>(i)] = slowSender(host, port, post_path, &sent[i]); });
  std::vector<double> ms;
  int failed = 0;
  const auto end = Clock::now() + kSendFor;
  auto next = Clock::now();
  while (Clock::now() < end) {
    platform::http::ClientRequest r;
    r.url = base + get_path;
    r.timeout = 10s;
    const auto t0 = Clock::now();
    auto rsp = platform::http::Call(r);
    const double took = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (!rsp.ok() || rsp->status != 200) ++failed;
    // A failed GET's time goes in too, so a time-out shows up in the percentiles as well as in the
    // failure count.
    ms.push_back(took);
    // A GET that took longer than 50 ms is followed by the next at once, until the schedule is
    // caught up.
    next += 50ms;
    std::this_thread::sleep_until(std::max(next, Clock::now()));
  }
  // The slots may be read only after the joins. A sender can outlast the victim loop, as it still
  // waits for its answer.
  for (auto& t : threads) t.join();
  std::string answers;
  size_t bytes = 0;
  for (int i = 0; i < senders; ++i) {
    answers += (i ? "," : "") + std::to_string(status[static_cast<size_t>(i)]);
    bytes += sent[static_cast<size_t>(i)];
  }
  std::printf(
      "%d slow senders: victim %3zu GETs, median %7.2f ms, p99 %7.2f ms, max %7.2f ms, %d failed;"
      " senders sent %.1f MB, answered [%s]\n",
      senders, ms.size(), percentile(ms, 0.5), percentile(ms, 0.99), percentile(ms, 1.0), failed,
      static_cast<double>(bytes) / 1e6, answers.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s BASE_URL POST_PATH GET_PATH\n", argv[0]);
    return 2;
  }
  const std::string base = argv[1];
  // "http://HOST:PORT"
  const std::string hostport = base.substr(base.find("//") + 2);
  const std::string host = hostport.substr(0, hostport.find(':'));
  const int port = std::atoi(hostport.c_str() + hostport.find(':') + 1);
  for (int senders : {0, 1, 4}) runCase(base, host, port, argv[2], argv[3], senders);
  return 0;
}
