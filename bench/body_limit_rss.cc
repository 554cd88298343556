// Memory of the admin program after 20 sign-in requests of 60 MiB each,
// sent without credentials: once with the sign-in routes allowed 64 MiB
// (the former single limit, so each body is read and decoded) and once
// with the default sign-in limit (each is refused 413 on its head). Then
// chunked sign-in bodies within the limit by their data: 60,000 one-byte
// chunks each with a 4,000-byte extension (229 MiB), and a 2-byte body
// followed by 200 MiB of trailer lines, four of each, on this build's
// program and, given its path, on another build's. Prints the program's
// resident memory at the start, its peak and after the requests, in one
// run.
//
//   . scripts/servers && servers_start && build/bench/body_limit_rss [BEFORE_ADMIN_BINARY]
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "bench/backend_stage.h"
#include "platform/http/client.h"
#include "testing/raw_http.h"

namespace {

constexpr int kRequests = 20;
constexpr size_t kBodyBytes = size_t{60} << 20;
constexpr int kChunkedRequests = 4;

using bench_backend::StatusMiB;

// Streams a chunked POST /login of about `bytes` (its chunks from `piece`,
// then "0\r\n" and `tail` repeated until `bytes`), stopping once an answer
// comes; its status, 0 for none.
int chunkedLogin(int port, const std::string& first, const std::string& piece, const std::string& tail, size_t bytes) {
  int fd = testing_util::ConnectLoopback(port);
  if (fd < 0) return 0;
  std::string answer;
  auto answered = [&] {
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 0) > 0) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return true;
      answer.append(buf, static_cast<size_t>(n));
    }
    return answer.find("\r\n\r\n") != std::string::npos;
  };
  auto sendAll = [&](const std::string& data) {
    std::string_view left = data;
    while (!left.empty()) {
      ssize_t n = ::send(fd, left.data(), left.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      left.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  };
  std::string block;
  const std::string& unit = piece.empty() ? tail : piece;
  while (block.size() < (size_t{1} << 20)) block += unit;
  bool ok = sendAll(
      "POST /admin/api/v1/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Transfer-Encoding: chunked\r\n\r\n" +
      first);
  for (size_t sent = 0; ok && sent < bytes && !answered(); sent += block.size()) ok = sendAll(block);
  if (ok && !answered()) ok = sendAll(piece.empty() ? "\r\n" : "0\r\n\r\n");
  pollfd p{fd, POLLIN, 0};
  while (answer.find("\r\n\r\n") == std::string::npos && ::poll(&p, 1, 60000) > 0) {
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

int runCase(bench_backend::Stage& stage, const char* name, const std::string& extra_http,
            const std::string& binary = ADMIN_BIN, bool chunked = false) {
  testing_util::TempDir dir;
  std::unique_ptr<testing_util::ChildProcess> child;
  const int port = bench_backend::Start(stage, dir, binary, &child, [&](std::string& profile) {
    if (extra_http.empty()) return;
    const std::string http = "[http]\n";
    profile.replace(profile.find(http), http.size(), http + extra_http);
  });
  if (port == 0) return 1;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/admin/api/v1/login";
  platform::http::ClientRequest warm;
  warm.url = "http://127.0.0.1:" + std::to_string(port) + "/admin/api/v1/information";
  (void)platform::http::Call(warm);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double start = StatusMiB(child->pid(), "VmRSS");

  const std::string body = "{\"username\":\"" + std::string(kBodyBytes, 'a') + "\",\"password\":\"x\"}";
  int refused = 0, answered = 0;
  const auto t0 = std::chrono::steady_clock::now();
  const int requests = chunked ? 2 * kChunkedRequests : kRequests;
  for (int i = 0; chunked && i < kChunkedRequests; ++i) {
    // 60,000 one-byte chunks with 4,000-byte extensions; a 2-byte body,
    // then trailer lines.
    const std::string ext = "1;" + std::string(4000, 'e') + "\r\n{\r\n";
    for (int status :
         {chunkedLogin(port, "", ext, "", ext.size() * 60000),
          chunkedLogin(port, "2\r\n{}\r\n0\r\n", "", "X-T: " + std::string(1000, 't') + "\r\n", size_t{200} << 20)}) {
      if (status == 0) continue;
      ++answered;
      refused += status == 413;
    }
  }
  for (int i = 0; !chunked && i < kRequests; ++i) {
    platform::http::ClientRequest r;
    r.method = "POST";
    r.url = url;
    r.body = body;
    r.headers = {{"Content-Type", "application/json"}};
    r.timeout = std::chrono::seconds(60);
    auto rsp = platform::http::Call(r);
    if (rsp.ok()) {
      ++answered;
      refused += rsp->status == 413;
    }
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double after = StatusMiB(child->pid(), "VmRSS");
  const double peak = StatusMiB(child->pid(), "VmHWM");
  std::printf(
      "%-44s start %6.1f MiB  peak %7.1f MiB  after %6.1f MiB  (after - start %+6.1f MiB)  %d/%d answered, %d "
      "refused 413, %.2f s\n",
      name, start, peak, after, after - start, answered, requests, refused, secs);
  child->Kill();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bench_backend::Stage stage;
  if (!bench_backend::Open(&stage)) return 1;
  if (!bench_backend::Exec(stage.db(testing_util::AdminDb::kZerin),
                           std::string("INSERT INTO server_config (id, system_id, server_name) VALUES (1, '") +
                               bench_backend::kSystemId + "', 'bench')"))
    return 1;
  std::printf("admin program, %d POST /login of %zu MiB each, one at a time, no credentials\n", kRequests,
              kBodyBytes >> 20);
  if (runCase(stage, "before: sign-in routes read up to 64 MiB", "sign_in_max_body_bytes = 67108864\n") != 0) return 1;
  if (runCase(stage, "after: sign-in limit by default (64 KiB)", "") != 0) return 1;
  std::printf(
      "admin program, %d chunked POST /login with 4,000-byte extensions (229 MiB) and %d with 200 MiB of "
      "trailers, one at a time\n",
      kChunkedRequests, kChunkedRequests);
  if (argc > 1 && runCase(stage, "before: chunked, the other build", "", argv[1], true) != 0) return 1;
  if (runCase(stage, "after: chunked, this build", "", ADMIN_BIN, true) != 0) return 1;
  return 0;
}
