// Spreadsheet exports of 1,000 and 10,000 package jobs and file jobs
// through the admin program, and the company program's package-job report
// of 10,000 rows read in pages of 50 and exported: time, rows per second
// and the exporting program's peak resident memory (VmHWM) after each run.
// Both programs run as processes on the servers of scripts/servers
// (ZERIN_TEST_MYSQL*, ZERIN_TEST_REDIS), on Redis database 7, which this
// program claims.
//   backend_exports [--rows N]   (default 10000)
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "admin/tests/admin_harness.h"
#include "infras/repos/tests/rows.h"
#include "platform/http/client.h"
#include "platform/jwt/jwt.h"
#include "testing/admin_schema.h"
#include "testing/child_process.h"
#include "testing/redis_fixture.h"
#include "testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace rows = infras::repos::rows;

// Measures how long exports take from request to finished task, and how fast the same kind of rows
// can be read page by page. main seeds jobs whose start times are one second apart, so a time
// range selects a known number of rows, then starts two server processes on the same databases.
// Both are driven through Program::call, and exportOnce starts a task and polls it to its end.
// Results go to standard output as Markdown tables, while progress and errors go to standard
// error.
constexpr char kSystemId[] = "4b1f6c2e-0d3a-4e55-9a77-1c2b3d4e5f60";
// Job i starts at kBase + i, so the range from kBase to kBase + k - 1 spans the start times of the
// first k jobs.
constexpr int64_t kBase = 1700000000;
// Serves as the number of users and as the number of jobs in a full package, so each user has at
// most one job of a kind in a package.
constexpr int kUsers = 100;

std::string token(const std::string& iss, const std::string& suffix) {
  platform::jwt::Claims c;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  c.Set("iss", iss).Set("iat", now).Set("exp", now + 3600);
  return platform::jwt::SignHs256(c, std::string(kSystemId) + suffix).value_or("");
}

// VmHWM of `pid` in KiB.
long peakKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // rfind with position 0 tests only the start of the line. The number begins after the six
    // characters of the label; atol skips the blanks and stops before the unit, so a line with
    // 20480 kB gives 20480, printed as 20.0 MiB.
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// One server process with what its requests need. The child is null and the port 0 until start()
// has succeeded, so call() is of use only after that.
struct Program {
  std::unique_ptr<testing_util::ChildProcess> child;
  int port = 0;
  std::string prefix, header, token;

  platform::http::ClientResponse call(const std::string& method, const std::string& path,
                                      const std::string& body = "") {
    platform::http::ClientRequest r;
    r.method = method;
    r.url = "http://127.0.0.1:" + std::to_string(port) + prefix + path;
    r.headers.emplace(header, "Bearer " + token);
    if (!body.empty()) {
      r.headers.emplace("Content-Type", "application/json");
      r.body = body;
    }
    auto a = platform::http::Call(r);
    // A call that gets no answer yields a default response instead of an error, so callers judge
    // by status and body alone.
    return a.ok() ? *a : platform::http::ClientResponse{};
  }
};

bool start(Program& p, const std::string& binary, testing_util::TempDir& dir, const std::string& profile) {
  // The profile has to be on disk before the process starts, because it reads its settings from
  // this directory.
  dir.Write("profile.ini", profile);
  p.child = std::make_unique<testing_util::ChildProcess>(std::vector<std::string>{binary, "--conf-dir", dir.path()},
                                                         dir.path(), dir.File("out.txt"));
  if (!p.child->WaitForOutput("listening on port", 30s)) {
    std::fprintf(stderr, "%s did not start\n%s\n", binary.c_str(), p.child->Output().c_str());
    return false;
  }
  const std::string out = p.child->Output();
  p.port = std::atoi(out.c_str() + out.find("listening on port") + std::strlen("listening on port"));
  return true;
}

// Runs one export to its end: seconds taken, or -1.
double exportOnce(Program& p, const std::string& kind, int64_t beg, int64_t end) {
  // The clock starts before the POST, so the time covers creating the task as well as running it.
  const auto t0 = Clock::now();
  auto started = p.call("POST", "/zerin/" + kind + "/export", nlohmann::json{{"beg", beg}, {"end", end}}.dump());
  auto id = nlohmann::json::parse(started.body, nullptr, false).value("export_task_id", "");
  if (id.empty()) {
    std::fprintf(stderr, "export refused: %d %s\n", started.status, started.body.c_str());
    return -1;
  }
  // Has no time limit: it ends only on state 2 or a non-zero errno in a 200 answer. Any other
  // status leads to another poll.
  for (;;) {
    auto poll = p.call("GET", "/zerin/export_tasks/" + id);
    auto state = nlohmann::json::parse(poll.body, nullptr, false);
    if (poll.status == 200 && state.value("state", 0) == 2) break;
    if (poll.status == 200 && state.value("errno", 0) != 0) {
      std::fprintf(stderr, "export failed: %s\n", poll.body.c_str());
      return -1;
    }
    // Keeps the polling from loading the server under test, and adds up to about 20 ms to the
    // measured time.
    std::this_thread::sleep_for(20ms);
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  int n = 10000;
  // Stops one short of the end, so "--rows" as the last argument is ignored.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--rows") == 0) n = std::atoi(argv[i + 1]);
  }
  auto dbs = testing_util::AdminDatabases::Create();
  if (!dbs.ok()) {
    std::fprintf(stderr, "databases: %s\n", dbs.status().ToString().c_str());
    return 1;
  }
  auto claim = testing_util::RedisDbClaim::AcquireIndex(7);
  if (!claim.ok()) {
    std::fprintf(stderr, "redis: %s\n", claim.status().ToString().c_str());
    return 1;
  }
  auto& zerin = (*dbs)->db(testing_util::AdminDb::kZerin);
  // The tokens below are signed with a key that begins with this system id, so both must come from
  // kSystemId.
  rows::Sql(zerin, std::string("INSERT INTO server_config (id, system_id, server_name) VALUES (1, '") + kSystemId +
                       "', 'zerin')");
  rows::Sql((*dbs)->db(testing_util::AdminDb::kAdmin),
            "INSERT INTO `auth_user` (`id`, `username`, `is_superuser`, `is_active`) VALUES (1, 'root', 1, 1)");
  rows::Company(zerin, "c1", "Bench Co");
  // Sets a far-off end of term for the company, whose user u0 signs in to the company program.
  rows::Sql(zerin, "UPDATE company SET expired_at = '2099-01-01 00:00:00' WHERE id = 'c1'");
  rows::Workspace(zerin, "w1", "Bench", "c1");
  for (int u = 0; u < kUsers; ++u) rows::User(zerin, "u" + std::to_string(u), "user" + std::to_string(u), "c1", "", 2);
  // n jobs of each kind over n / 100 packages of 100 users each, the
  // package's first user its sender, one job starting every second.
  const int packages = (n + kUsers - 1) / kUsers;
  // The package count above is rounded up: 250 jobs need 3 packages, the last one holding 50.
  std::fprintf(stderr, "writing %d package jobs and %d file jobs...\n", n, n);
  // Packages and files are written before the jobs that name them.
  for (int p = 0; p < packages; ++p) {
    const std::string pkg = "p" + std::to_string(p);
    rows::Package(
        zerin,
        {.id = pkg, .workspace = "w1", .title = "package " + std::to_string(p), .size = 1 << 20, .num_files = 1});
    rows::File(zerin, "f" + std::to_string(p), pkg, "w1", "file " + std::to_string(p));
  }
  for (int i = 0; i < n; ++i) {
    // Job 250 belongs to package p2 and user u50; each time u returns to 0 a new package begins,
    // and that job gets operation 1.
    const int p = i / kUsers, u = i % kUsers;
    const std::string user = "u" + std::to_string(u), pkg = "p" + std::to_string(p);
    rows::PackageJob(zerin, {.id = "pj" + std::to_string(i),
                             .package = pkg,
                             .user = user,
                             .operation = u == 0 ? 1 : 2,
                             .state = 2,
                             .start_at = kBase + i,
                             .finish_at = kBase + i + 60});
    // Uses the same index, user and start time as the package job, so one time range selects equal
    // numbers of both kinds.
    rows::FileJob(zerin, "fj" + std::to_string(i), "f" + std::to_string(p), pkg, user, u == 0 ? 1 : 2, kBase + i);
  }

  auto config = [&](testing_util::AdminDb which) { return (*dbs)->config(which); };
  testing_util::TempDir admin_dir, company_dir;
  auto quiet = [](std::string profile) {
    const std::string level = "level = 7";
    // The text must contain the setting, as replace() throws when find() returns npos.
    profile.replace(profile.find(level), level.size(), "level = 6");
    return profile;
  };
  Program admin{nullptr, 0, "/admin/api/v1", "Authorization", token("1-root", "zAdm1n")};
  Program company{nullptr, 0, "/zerin_admin/api/v1", "X-ZERIN-ADMIN-AUTH", token("u0", "c0mPany8")};
  // Each program has a directory of its own, since both use the names profile.ini and out.txt.
  if (!start(admin, ADMIN_BIN, admin_dir, quiet(admin::testing::BackendProfileText(config, 0, admin_dir.path())))) {
    return 1;
  }
  if (!start(company, COMPANY_BIN, company_dir,
             quiet(admin::testing::BackendProfileText(config, 0, company_dir.path())))) {
    return 1;
  }

  std::printf("| export | rows | seconds | rows per second | admin VmHWM after (MiB) |\n|---|---|---|---|---|\n");
  // The baseline for the rows below. VmHWM is a high-water mark that does not fall, so each later
  // figure includes the peaks of the exports before it.
  std::printf("| (before any export) | | | | %.1f |\n", peakKiB(admin.child->pid()) / 1024.0);
  for (const char* kind : {"package_jobs", "file_jobs"}) {
    // The small export goes first, otherwise the peak of the large one would hide its memory
    // figure. With n at 10000 the two sizes are 1000 and 10000.
    for (int rowsWanted : {n / 10, n}) {
      double s = exportOnce(admin, kind, kBase, kBase + rowsWanted - 1);
      if (s < 0) return 1;
      std::printf("| %s | %d | %.1f | %.0f | %.1f |\n", kind, rowsWanted, s, rowsWanted / s,
                  peakKiB(admin.child->pid()) / 1024.0);
      // Output to a pipe or file is buffered in blocks; the flush shows each row as soon as its
      // export ends.
      std::fflush(stdout);
    }
  }

  // The company report, page by page.
  const auto t0 = Clock::now();
  int pages = 0, listed = 0;
  // The first empty page ends the loop, so 10,000 rows take 200 counted pages and one more
  // request, whose time is included.
  for (int page = 1;; ++page) {
    // The last job starts at kBase + n - 1, so this end leaves none out.
    auto a = company.call("GET", "/zerin/package_jobs?page_size=50&page_no=" + std::to_string(page) +
                                     "&end=" + std::to_string(kBase + n));
    auto body = nlohmann::json::parse(a.body, nullptr, false);
    // Checked before at(), which throws on a value that is not an object.
    if (a.status != 200 || !body.is_object()) {
      std::fprintf(stderr, "report page %d: %d %s\n", page, a.status, a.body.c_str());
      return 1;
    }
    const size_t got = body.at("package_jobs").size();
    if (got == 0) break;
    listed += static_cast<int>(got);
    ++pages;
  }
  const double report_s = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("\n| company | rows | seconds | rows per second |\n|---|---|---|---|\n");
  // The rate uses the rows received, whereas the export lines use the number asked for.
  std::printf("| package-job report, %d pages of 50 | %d | %.1f | %.0f |\n", pages, listed, report_s,
              listed / report_s);
  // Covers the same range as the large admin export, so the two times can be compared.
  double s = exportOnce(company, "package_jobs", kBase, kBase + n - 1);
  if (s < 0) return 1;
  std::printf("| package-job export | %d | %.1f | %.0f |\n", n, s, n / s);

  // Both are signalled before either is waited for, so they shut down side by side.
  admin.child->Signal(SIGTERM);
  company.child->Signal(SIGTERM);
  (void)admin.child->WaitExit(20s);
  (void)company.child->WaitExit(20s);
  return 0;
}
