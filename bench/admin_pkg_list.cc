// Latency of the package list (GET "/zerin/packages" with "with_ws",
// "with_sender" and "with_receiver") of both administration back ends over
// 10,000 packages, paged (50 a page) and unpaged. It fills fresh
// administration databases on the servers of scripts/servers
// (ZERIN_TEST_MYSQL*, ZERIN_TEST_REDIS set), claims Redis database 7 and
// starts the `admin` and `company` programs as processes. Every package
// lies in company c1, with one file, an upload job and one download job
// (each with its file job).
//   admin_pkg_list [--clients N] [--seconds S] [--packages N]   (default 4, 10, 10000)
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>

#include "admin/tests/admin_harness.h"
#include "bench/load_figures.h"
#include "platform/http/client.h"
#include "platform/jwt/jwt.h"
#include "testing/admin_schema.h"
#include "testing/child_process.h"
#include "testing/env.h"
#include "testing/redis_fixture.h"
#include "testing/temp_dir.h"

namespace {

// Times the same GET against two server processes that read one set of seeded tables. run() writes
// the rows before it starts either process, because both take their databases and system id from
// what is already there, then puts each process's port and token into a table of cases and
// measures these one after another. A setup step that fails throws Failure, which unwinds run()
// before main prints the reason and returns 1. A request that fails under load does not throw: its
// reason is noted and the loader gets false.
constexpr char kSystemId[] = "4b1f6c2e-0d3a-4e55-9a77-1c2b3d4e5f60";

// Thrown on any failure, so the databases and the Redis claim are given
// back on the way out.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Cuts the reason to 400 characters, since callers pass whole status texts and, in start(),
// everything a child has printed.
[[noreturn]] void die(const std::string& why) { throw Failure(why.substr(0, 400)); }

// Turns a refused statement into Failure, so seeding stops at the first error and no case is timed
// on half-filled tables.
void exec(platform::db::Db& db, const std::string& sql) {
  auto r = db.Exec(sql);
  if (!r.ok()) die(r.status().ToString());
}

// Rows of `n` packages, written in batches of multi-row inserts.
void fill(platform::db::Db& zerin, int n) {
  exec(zerin, "INSERT INTO `company` (`id`, `name`, `expired_at`) VALUES ('c1', 'Acme', '2099-01-01 00:00:00')");
  // Ids w0 to w9 must cover every value of i % 10 used for the packages below: package p23 names
  // w3.
  for (int w = 0; w < 10; ++w) {
    exec(zerin, "INSERT INTO `project` (`id`, `name`, `company_id`) VALUES ('w" + std::to_string(w) + "', 'ws " +
                    std::to_string(w) + "', 'c1')");
  }
  // 'boss' is the issuer of the company token signed in run(); 'u1' and 'u2' own the jobs with
  // operation 1 and 2.
  exec(zerin,
       "INSERT INTO `user` (`user_id`, `user_name`, `password`, `company_id`, `company_role`) VALUES "
       "('boss', 'boss', 'x', 'c1', 2), ('u1', 'ann', 'x', 'c1', 0), ('u2', 'bob', 'x', 'c1', 0)");
  const int kBatch = 500;
  // The upper bound of the inner loop is clipped to n: 1200 packages go in as 500, 500 and 200.
  // With n at zero or below, no package is written.
  for (int from = 0; from < n; from += kBatch) {
    std::string pkgs, jobs, files, file_jobs;
    for (int i = from; i < std::min(n, from + kBatch); ++i) {
      std::string id = "p" + std::to_string(i);
      // The four strings start empty in each batch, so the first row of a batch takes no comma,
      // whatever its index.
      std::string sep = i == from ? "" : ",";
      // Creation times lie one second apart, so no two packages share one: p7 gets 1700000007.
      pkgs += sep + "('" + id + "', 'w" + std::to_string(i % 10) + "', 'title " + std::to_string(i) +
              "', 1000, FROM_UNIXTIME(" + std::to_string(1700000000 + i) + "))";
      // The other ids are the package id with a prefix, which keeps them unique without a counter:
      // p7 has jobs jup7 and jdp7, file fp7 and file jobs fup7 and fdp7.
      jobs += sep + "('ju" + id + "', '" + id + "', 'u1', 1), ('jd" + id + "', '" + id + "', 'u2', 2)";
      files += sep + "('f" + id + "', '" + id + "', 'w" + std::to_string(i % 10) + "', 'file " + std::to_string(i) +
               "', '', 1000, 0, 1, 1000, 1000)";
      // The first file job has finished all 1000 of the file's size, the second only 500.
      file_jobs += sep + "('fu" + id + "', 'f" + id + "', '" + id + "', 'u1', 1, 1000), ('fd" + id + "', 'f" + id +
                   "', '" + id + "', 'u2', 2, 500)";
    }
    exec(zerin, "INSERT INTO `package` (`id`, `project_id`, `title`, `size`, `create_at`) VALUES " + pkgs);
    exec(zerin, "INSERT INTO `package_job` (`id`, `package_id`, `user_id`, `operation`) VALUES " + jobs);
    exec(zerin,
         "INSERT INTO `file` (`id`, `package_id`, `project_id`, `name`, `path`, `size`, `type`, `num_segs`, "
         "`origin_size`, `seg_avg_size`) VALUES " +
             files);
    exec(zerin,
         "INSERT INTO `file_job` (`id`, `file_id`, `package_id`, `user_id`, `operation`, `finished_size`) VALUES " +
             file_jobs);
  }
}

// The key is the system id followed by the program's suffix, so it matches only while the
// server_config row holds the same kSystemId. One token serves every request of its cases, hence
// the three hours.
std::string token(const std::string& iss, const std::string& suffix) {
  platform::jwt::Claims c;
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  c.Set("iss", iss).Set("iat", now).Set("exp", now + 3 * 3600);
  auto t = platform::jwt::SignHs256(c, std::string(kSystemId) + suffix);
  if (!t.ok()) die("token: " + t.status().ToString());
  return *t;
}

// One back end as a process on a free port, its profile that of the tests
// with the logger at info; the port it listens on.
int start(const char* bin, const testing_util::AdminDatabases& dbs, const testing_util::TempDir& dir,
          std::unique_ptr<testing_util::ChildProcess>* child) {
  std::string profile =
      admin::testing::BackendProfileText([&](testing_util::AdminDb which) { return dbs.config(which); }, 0, dir.path());
  const std::string level = "level = 7";
  // The profile text has to contain this exact setting: replace() throws std::out_of_range when
  // find() returns npos.
  profile.replace(profile.find(level), level.size(), "level = 6");
  dir.Write("profile.ini", profile);
  *child = std::make_unique<testing_util::ChildProcess>(std::vector<std::string>{bin, "--conf-dir", dir.path()},
                                                        dir.path(), dir.File("program.log"));
  if (!(*child)->WaitForOutput("listening on port", std::chrono::seconds(60))) {
    die(std::string(bin) + ": " + (*child)->Output());
  }
  // The copy keeps the text alive while atoi reads from inside it; atoi skips the blank after the
  // phrase and stops at the first character that is no digit.
  const std::string out = (*child)->Output();
  return std::atoi(out.c_str() + out.find("listening on port") + std::strlen("listening on port"));
}

}  // namespace

int run(int argc, char** argv) {
  int clients = 4, seconds = 10, packages = 10000;
  bench_load::ReadLoadArgs(argc, argv, &clients, &seconds);
  // Stops one short of the end so that a value always follows; a trailing "--packages" is ignored
  // and the default stays.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--packages") == 0) packages = std::atoi(argv[++i]);
  }
  auto dbs = testing_util::AdminDatabases::Create();
  if (!dbs.ok()) die("databases: " + dbs.status().ToString());
  auto claim = testing_util::RedisDbClaim::AcquireIndex(7);
  if (!claim.ok()) die("redis: " + claim.status().ToString());
  auto& zerin = (*dbs)->db(testing_util::AdminDb::kZerin);
  exec(zerin, std::string("INSERT INTO `server_config` (`id`, `system_id`, `server_name`) VALUES (1, '") + kSystemId +
                  "', 'zerin')");
  // Id and name have to agree with the issuer "1-admin" of the admin token below.
  exec((*dbs)->db(testing_util::AdminDb::kAdmin),
       "INSERT INTO `auth_user` (`id`, `username`, `is_superuser`, `is_active`) VALUES (1, 'admin', 1, 1)");
  fill(zerin, packages);

  // Declared after the databases and the Redis claim, and before the child handles, so on any way
  // out the handles are destroyed first, then the directories, then the claim and the databases.
  testing_util::TempDir admin_dir, company_dir;
  std::unique_ptr<testing_util::ChildProcess> admin, company;
  const int admin_port = start(ADMIN_BIN, **dbs, admin_dir, &admin);
  const int company_port = start(COMPANY_BIN, **dbs, company_dir, &company);

  struct Case {
    const char* name;
    int port;
    const char* prefix;
    std::string header;
    std::string token;
    // Query text added to the URL as it stands, so it starts with '&'; an empty string marks the
    // unpaged cases.
    const char* paging;
  };
  const std::string admin_token = token("1-admin", "zAdm1n");
  const std::string company_token = token("boss", "c0mPany8");
  const Case cases[] = {
      {"admin paged (50)", admin_port, "/admin/api/v1", "Authorization", admin_token, "&page_no=3&page_size=50"},
      {"admin unpaged", admin_port, "/admin/api/v1", "Authorization", admin_token, ""},
      {"company paged (50)", company_port, "/zerin_admin/api/v1", "X-ZERIN-ADMIN-AUTH", company_token,
       "&page_no=3&page_size=50"},
      {"company unpaged", company_port, "/zerin_admin/api/v1", "X-ZERIN-ADMIN-AUTH", company_token, ""},
  };
  std::printf("%d packages, %d clients, %d s a case\n", packages, clients, seconds);
  for (const auto& c : cases) {
    const bool unpaged = c.paging[0] == '\0';
    // An unpaged answer carries the whole list, so a single client asks for it and the figure is
    // not blurred by several such answers competing.
    int n = unpaged ? 1 : clients;
    auto figures = bench_load::Load(n, seconds, [&](int) {
      platform::http::ClientRequest req;
      req.url = "http://127.0.0.1:" + std::to_string(c.port) + c.prefix +
                "/zerin/packages?with_ws=1&with_sender=1&with_receiver=1" + c.paging;
      req.headers = {{c.header, "Bearer " + c.token}};
      // Long enough that a slow unpaged answer is measured rather than counted as a failure.
      req.timeout = std::chrono::seconds(600);
      auto rsp = platform::http::Call(req);
      if (!rsp.ok() || rsp->status != 200) {
        bench_load::NoteFailure(rsp.ok() ? rsp->body.substr(0, 200) : rsp.status().ToString());
        return false;
      }
      return true;
    });
    bench_load::Report(c.name, figures, seconds);
  }
  return 0;
}

int main(int argc, char** argv) {
  // An exception that nobody catches may end the program without unwinding, and the destructors in
  // run() would then not give anything back.
  try {
    return run(argc, argv);
  } catch (const Failure& f) {
    std::fprintf(stderr, "admin_pkg_list: %s\n", f.what());
    return 1;
  }
}
