// Memory of the admin program after 20 sign-in requests of 60 MiB each,
// sent without credentials: once with the sign-in routes allowed 64 MiB
// (the former single limit, so each body is read and decoded) and once
// with the default sign-in limit (each is refused 413 on its head). Prints
// the program's resident memory at the start, its peak and after the
// requests, in one run.
//
//   . scripts/servers && servers_start && build/bench/body_limit_rss
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "bench/backend_stage.h"
#include "platform/http/client.h"

namespace {

constexpr int kRequests = 20;
constexpr size_t kBodyBytes = size_t{60} << 20;

// VmRSS or VmHWM of `pid` in MiB, -1 when unreadable.
double statusMiB(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
  }
  return -1;
}

int runCase(bench_backend::Stage& stage, const char* name, const std::string& extra_http) {
  testing_util::TempDir dir;
  std::unique_ptr<testing_util::ChildProcess> child;
  const int port = bench_backend::Start(stage, dir, ADMIN_BIN, &child, [&](std::string& profile) {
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
  const double start = statusMiB(child->pid(), "VmRSS");

  const std::string body = "{\"username\":\"" + std::string(kBodyBytes, 'a') + "\",\"password\":\"x\"}";
  int refused = 0, answered = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kRequests; ++i) {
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
  const double after = statusMiB(child->pid(), "VmRSS");
  const double peak = statusMiB(child->pid(), "VmHWM");
  std::printf(
      "%-44s start %6.1f MiB  peak %7.1f MiB  after %6.1f MiB  (after - start %+6.1f MiB)  %d/%d answered, %d "
      "refused 413, %.2f s\n",
      name, start, peak, after, after - start, answered, kRequests, refused, secs);
  child->Kill();
  return 0;
}

}  // namespace

int main() {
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
  return 0;
}
