// Memory of the admin program when 4 pictures of 39.7 megapixels (just
// under the 40-megapixel bound, PNGs of zeros of about 120 kB) are
// uploaded at once by a signed-in administrator: the program's peak and its
// resident memory a second after the last answer, on this build's program
// and, given its path, on another build's, in one run.
//
//   . scripts/servers && servers_start && build/bench/picture_decodes [BEFORE_ADMIN_BINARY]
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/backend_stage.h"
#include "platform/http/client.h"
#include "testing/large_pictures.h"

namespace {

// Starts the admin program as a child process, posts one PNG to it from several threads at once
// and reads the child's memory from its process status. main prepares the stage and its rows once,
// then calls runCase for the other binary, if given, and for this build. Each case has its own
// directory and process, so one build's peak does not show in the other's figures.
constexpr int kAtOnce = 4;
constexpr uint32_t kSide = 6300;  // 39.69 megapixels

using bench_backend::StatusMiB;

int runCase(bench_backend::Stage& stage, const char* name, const std::string& binary, const std::string& png) {
  testing_util::TempDir dir;
  std::unique_ptr<testing_util::ChildProcess> child;
  const int port = bench_backend::Start(stage, dir, binary, &child);
  if (port == 0) return 1;
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/admin/api/v1";
  // One request before the baseline, so memory taken up by the first request counts in the start
  // figure and not as growth from the uploads. Its answer does not matter.
  platform::http::ClientRequest warm;
  warm.url = base + "/information";
  (void)platform::http::Call(warm);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double start = StatusMiB(child->pid(), "VmRSS");

  const std::string token = bench_backend::Token("1-admin", bench_backend::kAdminSuffix);
  const std::string b = "----zerinBenchBoundary";
  // In multipart bodies each delimiter is two dashes plus the boundary, and the closing one has
  // two more at its end; the Content-Type header below carries the boundary without these.
  const std::string body = "--" + b + "\r\nContent-Disposition: form-data; name=\"pic_type\"\r\n\r\navatar\r\n--" + b +
                           "\r\nContent-Disposition: form-data; name=\"pic\"; filename=\"big.png\"\r\n"
                           "Content-Type: image/png\r\n\r\n" +
                           png + "\r\n--" + b + "--\r\n";
  // Sized before the threads start, and each thread writes only its own element, so no lock is
  // needed.
  std::vector<int> status(kAtOnce, 0);
  std::vector<std::thread> threads;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kAtOnce; ++i) {
    threads.emplace_back([&, i] {
      platform::http::ClientRequest r;
      r.method = "POST";
      r.url = base + "/pic";
      r.body = body;
      r.headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "multipart/form-data; boundary=" + b}};
      r.timeout = std::chrono::seconds(120);
      auto rsp = platform::http::Call(r);
      // 0 marks a call that got no HTTP answer, so one such failure among four shows as a 0 in the
      // answers list.
      status[static_cast<size_t>(i)] = rsp.ok() ? rsp->status : 0;
    });
  }
  for (auto& t : threads) t.join();
  // Taken before the one-second wait below, which is therefore not part of the printed time.
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double after = StatusMiB(child->pid(), "VmRSS");
  // VmHWM is the kernel's high-water mark for the process, so reading it late still gives the peak
  // reached during the uploads.
  const double peak = StatusMiB(child->pid(), "VmHWM");
  std::string answers;
  for (int s : status) answers += (answers.empty() ? "" : ",") + std::to_string(s);
  std::printf("%-40s start %6.1f MiB  peak %7.1f MiB  after %7.1f MiB  answers [%s]  %.2f s\n", name, start, peak,
              after, answers.c_str(), secs);
  child->Kill();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bench_backend::Stage stage;
  if (!bench_backend::Open(&stage)) return 1;
  if (!bench_backend::Exec(stage.db(testing_util::AdminDb::kZerin),
                           std::string("INSERT INTO server_config (id, system_id, server_name) VALUES (1, '") +
                               bench_backend::kSystemId + "', 'bench')") ||
      !bench_backend::Exec(stage.db(testing_util::AdminDb::kAdmin),
                           "INSERT INTO `auth_user` (`id`, `username`, `is_superuser`, `is_active`) VALUES (1, "
                           "'admin', 1, 1)"))
    return 1;
  // Built once, so both builds receive the same bytes.
  const std::string png = testing_util::ZeroPng(kSide, kSide);
  std::printf("admin program, %d POST /pic at once, each a %u x %u PNG of %zu bytes\n", kAtOnce, kSide, kSide,
              png.size());
  if (argc > 1 && runCase(stage, "before: the other build", argv[1], png) != 0) return 1;
  if (runCase(stage, "after: this build", ADMIN_BIN, png) != 0) return 1;
  return 0;
}
