// Latency of the package list (GET /zerin/api/v1/packages) for a user who
// sent 10,000 packages, one page at a time, from C concurrent clients. It
// sets up everything itself on the test servers of /tmp/zerin-dev-env: a
// fresh MariaDB database, a claimed Redis database, a scripted management
// service and the `transfer` program as a separate process; it prints
// requests per second and latencies per page size.
//
//   source /tmp/zerin-dev-env
//   transfer_pkg_list --bin build/transfer/api/transfer [--clients 8] [--seconds 10] [--packages 10000]
#include <limits.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/load_figures.h"
#include "bench/transfer_stage.h"
#include "platform/db/db.h"
#include "platform/http/client.h"
#include "testing/db_fixture.h"
#include "testing/env.h"
#include "testing/fake_http_server.h"
#include "testing/redis_fixture.h"
#include "testing/temp_dir.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Measures how fast the transfer program lists packages, one run for each pairing of page size
// (20, 100) and client count (1 and --clients). main opens a Stage, scripts the management answers
// and only then starts the program, so that they are in place for its first call. The rows go
// straight into the database with exec, and Load then fetches them over HTTP with
// bench_transfer::Call. A failed set-up step ends the run in die.
constexpr char kCodename[] = "mc-bench";
constexpr char kZoneId[] = "5a0000000000000000000001";
constexpr char kZoneSecret[] = "zone-secret-bench";
constexpr char kProjectId[] = "5b0000000000000000000001";
constexpr char kUserId[] = "5c0000000000000000000002";

// The shared options keep their defaults here: 64 clients and 10 seconds when the command line
// names neither.
struct Args : bench_transfer::LoadArgs {
  int packages = 10000;
};

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "transfer_pkg_list: %s\n", why.c_str());
  std::exit(1);
}

Args parse(int argc, char** argv) {
  Args a;
  // ParseLoadArgs returns only the base part and stores --packages through the pointer, so
  // assigning to the base alone keeps the parsed count.
  static_cast<bench_transfer::LoadArgs&>(a) = bench_transfer::ParseLoadArgs(
      argc, argv, "transfer_pkg_list --bin PATH [--clients N] [--seconds S] [--packages N]",
      {{"--packages", &a.packages}});
  return a;
}

// Pads i with zeros to 22 digits, so a two-character prefix gives a 24-character id: 12 becomes
// the prefix, twenty zeros and 12. i must not be negative, as the sign would land among the
// digits.
std::string idOf(const char* prefix, int i) {
  std::string n = std::to_string(i);
  return prefix + std::string(22 - n.size(), '0') + n;
}

void exec(platform::db::Db& db, const std::string& sql) {
  auto r = db.Exec(sql);
  if (!r.ok()) die(sql + ": " + r.status().ToString());
}

using bench_load::Figures;
using bench_load::Load;
using bench_load::Report;

}  // namespace

int main(int argc, char** argv) {
  Args args = parse(argc, argv);
  // Checked first because Program::Start uses both addresses without testing them.
  if (!testing_util::MysqlAddr().ok() || !testing_util::RedisAddr().ok()) die("source /tmp/zerin-dev-env first");

  bench_transfer::Stage stage;
  if (auto st = stage.Open("zb_pkglist_", {kCodename, kZoneId, kZoneSecret, kProjectId}); !st.ok()) die(st.ToString());
  platform::db::Db& db = stage.db();
  auto& manage = stage.manage();
  const std::string m = bench_transfer::kManagePrefix;
  manage.Answer("GET", m + "/projects/" + kProjectId + "/members/permission",
                {200, {}, R"({"permission":null,"role_detail":["001010"]})"});
  // Echoes the requested users_id in a one-element array, so whichever user is asked about exists,
  // under the name u.
  manage.AnswerWith("GET", m + "/user_info", [](const testing_util::RecordedRequest& r) {
    return testing_util::FakeReply{200, {}, json::array({{{"id", r.QueryParam("users_id")}, {"name", "u"}}}).dump()};
  });
  manage.Answer("POST", m + "/package_event", {200, {}, "{}"});
  if (auto st = stage.StartProgram(args.bin); !st.ok()) die(st.ToString());
  const int port = stage.port();

  // The user's packages, each with its upload job and one receiver's job.
  for (int from = 0; from < args.packages; from += 1000) {
    std::string pk =
        "INSERT INTO `package` (`id`, `project_id`, `title`, `num_files`, `size`, `is_closed`, "
        "`is_downloadable`, `create_at`, `update_at`) VALUES ";
    std::string jobs =
        "INSERT INTO `package_job` (`id`, `package_id`, `operation`, `user_id`, `state`, `is_read`, "
        "`is_disable`, `create_at`, `update_at`) VALUES ";
    for (int i = from; i < std::min(args.packages, from + 1000); ++i) {
      const std::string sep = i == from ? "" : ",";
      // Package 0 is the oldest: of 10,000 packages it is dated 10,000 s ago and the last one 1 s
      // ago.
      const std::string when = "NOW() - INTERVAL " + std::to_string(args.packages - i) + " SECOND";
      pk += sep + "('" + idOf("5e", i) + "','" + kProjectId + "','bench " + std::to_string(i) + "',1," +
            std::to_string(1000 + i) + ",1,1," + when + "," + when + ")";
      // Numbers 2i and 2i+1 keep job ids unique across packages: package 3 gets 6 for the sender's
      // upload and 7 for the receiver, a different user whose job is still unread.
      jobs += sep + "('" + idOf("5f", 2 * i) + "','" + idOf("5e", i) + "',1,'" + kUserId + "',2,1,0," + when + "," +
              when + "),('" + idOf("5f", 2 * i + 1) + "','" + idOf("5e", i) + "',2,'" + idOf("5c", 7) + "',0,0,0," +
              when + "," + when + ")";
    }
    exec(db, pk);
    exec(db, jobs);
  }

  const platform::http::Headers user{{"x-us-authtype", "app"}, {"x-us-token", std::string(kUserId) + "_tok"}};
  for (int size : {20, 100}) {
    for (int clients : {1, args.clients}) {
      Figures f = Load(clients, args.seconds, [&](int i) {
        // Spreads the requests over the full pages, counted from 1. At size 100 there are 100
        // pages, so i = 3 with a random 10 gives 1 + 31 % 100 = 32.
        int page = 1 + (i * 7 + static_cast<int>(std::rand() % 50)) % (args.packages / size);
        return bench_transfer::Call(port, "GET",
                                    "/zerin/api/v1/packages?t=s&with_sender=1&with_receivers=1&page_size=" +
                                        std::to_string(size) + "&page_num=" + std::to_string(page),
                                    "", user);
      });
      std::string what = "page " + std::to_string(size) + ", " + std::to_string(clients) + " client(s)";
      Report(what.c_str(), f, args.seconds);
    }
  }

  return 0;
}
