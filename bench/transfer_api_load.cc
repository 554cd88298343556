// Load on the transfer program's two busiest routes, the upload request
// (POST /zerin/api/v1/files/:id/transfer) and the zones' task-state callback
// (POST /zerin/api/v1/tasks/state), from C concurrent clients of this
// process. It sets up everything itself on the test servers of
// /tmp/zerin-dev-env: a fresh MariaDB database, a claimed Redis database,
// scripted stand-ins for the management service and the zone, and the
// `transfer` program as a separate process; it prints requests per second
// and latencies of each route.
//
//   source /tmp/zerin-dev-env
//   transfer_api_load --bin build/transfer/api/transfer [--clients 64] [--seconds 10]
//                     [--upload-job-state 1]   (an upload under way: no quota check, no log row)
//                     [--idle N]   (N idle connections held open to the same listener meanwhile)
//                     [--packages P]   (the clients' files spread over P packages; default 1)
//                     [--refused-pause-ms MS]   (a callback client pauses after a refusal, as the zone does)
//                     [--instances N]   (N programs of one deployment on the database and Redis; each
//                                        client's reports go to each of them in turn)
//
// For the callback it also counts the reports applied, not only answered:
// the reports answered 200 less those still waiting in the tasks' Redis
// lists when the load ends, and then how long the rest take to drain. Once
// drained, it checks each task's live record in "zerin:tasks" (one bit-rate
// sample per report applied, so a report applied twice or lost shows) and
// counts the keepalive calls the management stand-in received and the
// programs' log lines of a lost lock, a batch taken by another replay and a
// dropped keepalive.
#include <arpa/inet.h>
#include <limits.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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
#include "platform/jwt/jwt.h"
#include "testing/db_fixture.h"
#include "testing/env.h"
#include "testing/fake_http_server.h"
#include "testing/redis_fixture.h"
#include "testing/temp_dir.h"
#include "transfer/models/tables.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr char kCodename[] = "mc-bench";
constexpr char kZoneId[] = "5a0000000000000000000001";
constexpr char kZoneSecret[] = "zone-secret-bench";
constexpr char kProjectId[] = "5b0000000000000000000001";
constexpr char kPackageId[] = "5e0000000000000000000001";
constexpr char kUserId[] = "5c0000000000000000000002";

struct Args : bench_transfer::LoadArgs {
  int upload_job_state = 0;  // 0: quota check and operation log on every request
  int idle = 0;              // connections held open without a request
  int packages = 1;          // packages the clients' files belong to
  int refused_pause_ms = 0;  // a callback client's pause after a refused report (the zone's: 1000)
  int instances = 1;         // programs of the deployment
};

// Holds n connections to 127.0.0.1:port open that never send anything; one
// the server closes (idle time-out) is opened again within a second.
class IdleConnections {
 public:
  IdleConnections(int port, int n) : port_(port), fds_(static_cast<size_t>(n), -1) {
    if (n > 0) thread_ = std::thread([this] { run(); });
  }
  ~IdleConnections() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  int reopened() const { return reopened_; }

 private:
  int open() const {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port_));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  void run() {
    bool first = true;
    while (!stop_) {
      for (int& fd : fds_) {
        if (fd >= 0) {
          pollfd p{fd, POLLIN, 0};
          char c;
          if (::poll(&p, 1, 0) > 0 && ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0) {
            ::close(fd);
            fd = -1;
          }
        }
        if (fd < 0) {
          fd = open();
          if (!first) ++reopened_;
        }
      }
      first = false;
      for (int i = 0; i < 10 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  int port_;
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::atomic<int> reopened_{0};
  std::thread thread_;
};

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "transfer_api_load: %s\n", why.c_str());
  std::exit(1);
}

Args parse(int argc, char** argv) {
  Args a;
  static_cast<bench_transfer::LoadArgs&>(a) = bench_transfer::ParseLoadArgs(
      argc, argv,
      "transfer_api_load --bin PATH [--clients N] [--seconds S] [--upload-job-state N] [--idle N] [--packages P] "
      "[--refused-pause-ms MS] [--instances N]",
      {{"--upload-job-state", &a.upload_job_state},
       {"--idle", &a.idle},
       {"--packages", &a.packages},
       {"--refused-pause-ms", &a.refused_pause_ms},
       {"--instances", &a.instances}});
  if (a.packages < 1) a.packages = 1;
  if (a.instances < 1) a.instances = 1;
  return a;
}

std::string fileId(int i) {
  std::string n = std::to_string(i);
  return "5d" + std::string(22 - n.size(), '0') + n;
}

std::string packageId(int i) {
  std::string n = std::to_string(i + 1);
  return "5e" + std::string(22 - n.size(), '0') + n;
}

// Commands the Redis server has run: all, and PING alone.
struct RedisCalls {
  int64_t all = 0;
  int64_t ping = 0;
};
RedisCalls redisCalls(platform::redis::Pool& redis) {
  RedisCalls c;
  auto info = redis.Command({"INFO", "commandstats"});
  if (!info.ok()) return c;
  const std::string& text = info->str();
  for (size_t at = text.find("cmdstat_"); at != std::string::npos; at = text.find("cmdstat_", at + 1)) {
    const size_t colon = text.find(":calls=", at);
    if (colon == std::string::npos) break;
    const int64_t n = std::atoll(text.c_str() + colon + 7);
    c.all += n;
    if (text.compare(at, 13, "cmdstat_ping:") == 0) c.ping = n;
  }
  return c;
}

// Statements the database server has run (its Questions counter).
int64_t statements(platform::db::Db& db) {
  auto r = db.Query("SHOW GLOBAL STATUS LIKE 'Questions'");
  if (!r.ok() || r->empty()) return -1;
  return std::atoll((*r)[0].String(size_t{1}).value_or("0").c_str());
}

// Commands this program sent to Redis while measuring, taken off the figures.
int64_t probe_commands = 0;

// Reports stored and not yet applied: the lengths of the tasks' lists.
int64_t backlog(platform::redis::Pool& redis, const std::vector<std::string>& tasks) {
  probe_commands += static_cast<int64_t>(tasks.size());
  platform::redis::Pipeline p;
  for (const auto& t : tasks) p.Add({"LLEN", "zerin:task:" + t + ":states"});
  auto r = redis.Exec(p);
  if (!r.ok()) return -1;
  int64_t n = 0;
  for (const auto& reply : *r) n += reply.is_integer() ? reply.integer() : 0;
  return n;
}

// Lines of `log` that contain `text`.
size_t linesWith(const std::string& log, const std::string& text) {
  size_t n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
  return n;
}

// The bit-rate samples a live record holds (each applied segment report
// with a bit rate adds one); -1 when there is no record.
int64_t samples(platform::redis::Pool& redis, const std::string& task_id) {
  auto v = redis.HGet("zerin:tasks", task_id);
  if (!v.ok() || !v->has_value()) return -1;
  auto j = json::parse(**v, nullptr, false);
  if (!j.is_object() || !j["StageBitrates"].is_object()) return -1;
  const json& s = j["StageBitrates"];
  const int64_t values = s["Values"].is_array() ? static_cast<int64_t>(s["Values"].size()) : 0;
  const int64_t stages = s["StageValues"].is_array() ? static_cast<int64_t>(s["StageValues"].size()) : 0;
  return values + stages * s.value("StageCnt", 0);
}

using bench_load::Figures;
using bench_load::Load;
using bench_load::Report;

}  // namespace

int main(int argc, char** argv) {
  Args args = parse(argc, argv);
  if (!testing_util::MysqlAddr().ok() || !testing_util::RedisAddr().ok()) die("source /tmp/zerin-dev-env first");

  bench_transfer::Stage stage;
  if (auto st = stage.Open("zb_transfer_", {kCodename, kZoneId, kZoneSecret, kProjectId}); !st.ok()) die(st.ToString());
  platform::db::Db& db = stage.db();
  auto& manage = stage.manage();
  const std::string m = bench_transfer::kManagePrefix;
  manage.Answer("GET", m + "/projects/" + kProjectId + "/members/permission", {200, {}, R"({"permission":null})"});
  stage.zone().AnswerWith("POST", "/zone/api/v1/upload", [](const testing_util::RecordedRequest& r) {
    auto req = json::parse(r.body, nullptr, false);
    json rsp{{"task_id", req.value("task_id", "")},
             {"max_bitrate", req.value("max_bitrate", 0)},
             {"host", "10.0.0.9"},
             {"port", 7001},
             {"storage_url", std::string("fs://") + kZoneId + "/n1/" + req["file"].value("Id", "")},
             {"kesto_backend", 0}};
    return testing_util::FakeReply{200, {}, rsp.dump()};
  });
  if (auto st = stage.StartProgram(args.bin, args.instances); !st.ok()) die(st.ToString());
  const int port = stage.port();
  auto portOf = [&](uint64_t k) { return stage.port(static_cast<size_t>(k % stage.instances())); };

  // One file per client, in `packages` packages owned by the uploader.
  for (int p = 0; p < args.packages; ++p) {
    transfer::models::Package pkg;
    pkg.id = packageId(p);
    pkg.project_id = kProjectId;
    pkg.title = "bench";
    pkg.num_files = (args.clients + args.packages - 1 - p) / args.packages;
    if (auto st = transfer::models::PackageTable().Insert(db, pkg); !st.ok()) die(st.ToString());
    transfer::models::PackageJob job;
    std::string n = std::to_string(p + 1);
    job.id = "5f" + std::string(22 - n.size(), '0') + n;
    job.package_id = pkg.id;
    job.operation = 1;
    job.user_id = kUserId;
    job.state = args.upload_job_state;
    if (auto st = transfer::models::PackageJobTable().Insert(db, job); !st.ok()) die(st.ToString());
  }
  for (int i = 0; i < args.clients; ++i) {
    transfer::models::File f;
    f.id = fileId(i);
    f.package_id = packageId(i % args.packages);
    f.project_id = kProjectId;
    f.name = "f" + std::to_string(i);
    f.size = 157286400;
    f.num_segs = 3;
    f.seg_avg_size = 52428800;
    if (auto st = transfer::models::FileTable().Insert(db, f); !st.ok()) die(st.ToString());
  }

  IdleConnections idle(port, args.idle);
  if (args.idle > 0) std::this_thread::sleep_for(std::chrono::seconds(1));  // all of them open
  const platform::http::Headers user{{"x-us-authtype", "app"}, {"x-us-token", std::string(kUserId) + "_tok"}};
  Figures up = Load(args.clients, args.seconds, [&](int i) {
    return bench_transfer::Call(portOf(static_cast<uint64_t>(i)), "POST",
                                "/zerin/api/v1/files/" + fileId(i) + "/transfer", R"({"operation":"upload"})", user);
  });
  Report("upload request", up, args.seconds);

  // Task-state callback: each client reports on a task of its own file.
  std::vector<std::string> tasks(args.clients);
  for (int i = 0; i < args.clients; ++i) {
    auto r = db.Query("SELECT `id` FROM `task` WHERE `file_id` = ? LIMIT 1", fileId(i));
    if (!r.ok() || r->empty()) die("no task of file " + fileId(i) + " (did the uploads fail?)");
    tasks[i] = (*r->begin()).String("id").value_or("");
  }
  platform::jwt::Claims c;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  c.Set("iss", kZoneId).Set("aud", kCodename).Set("iat", now).Set("exp", now + 3600);
  auto token = platform::jwt::SignHs256(c, std::string("zerinZoneTokenKey2024") + kZoneSecret);
  if (!token.ok()) die(token.status().ToString());
  const platform::http::Headers zone_auth{{"Authorization", "Bearer " + *token}};
  auto redis = platform::redis::Pool::Create(testing_util::TestRedisOptions(stage.redis_index()));
  if (!redis.ok()) die(redis.status().ToString());
  std::vector<uint64_t> sent(args.clients, 0), answered(args.clients, 0);
  const size_t keepalives_before = manage.RequestsTo("POST", m + "/keepalive").size();
  const RedisCalls redis_before = redisCalls(*redis);
  probe_commands = 0;
  const int64_t statements_before = statements(db);
  Figures cb = Load(args.clients, args.seconds, [&](int i) {
    ++sent[i];
    json st{{"manage_center_codename", kCodename},
            {"task_id", tasks[i]},
            {"file_id", fileId(i)},
            {"state", 1},
            {"segment_id", fileId(i) + "-1"},
            {"traffic", 1000},
            {"bitrate", 8000 + sent[i]},
            {"bytes", 1000},
            {"accu_bytes", 1000 * sent[i]},
            {"total_bytes", 1000 * sent[i]},
            {"total_traffic", 1100 * sent[i]},
            {"timestamp", now},
            {"storage_name", "s1"},
            {"operation", 1}};
    const bool ok =
        bench_transfer::Call(portOf(sent[i]), "POST", "/zerin/api/v1/tasks/state", json::array({st}).dump(), zone_auth);
    if (ok) ++answered[i];
    // As the zone does after a refusal (the pause counts in the latency).
    if (!ok && args.refused_pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(args.refused_pause_ms));
    return ok;
  });
  const Clock::time_point load_end = Clock::now();
  Report("task-state callback", cb, args.seconds);
  // Answered is not applied: what waits in the lists was only stored.
  const int64_t left = backlog(*redis, tasks);
  const int64_t applied = static_cast<int64_t>(cb.ok) - left;
  std::printf(
      "reports answered 200: %llu (refused or failed: %llu); applied while loaded: %lld (%.0f/s); "
      "backlog left: %lld\n",
      static_cast<unsigned long long>(cb.ok), static_cast<unsigned long long>(cb.failed),
      static_cast<long long>(applied), static_cast<double>(applied) / args.seconds, static_cast<long long>(left));
  int64_t still = left;
  while (still > 0 && Clock::now() - load_end < std::chrono::seconds(120)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    still = backlog(*redis, tasks);
  }
  const double drain_s = std::chrono::duration<double>(Clock::now() - load_end).count();
  // What the servers saw for the callbacks and their replays, per report
  // applied; the statements include the program's own (write-behind log
  // rows and the keepalive's, if any), the Redis figure not this program's
  // probes.
  const RedisCalls redis_after = redisCalls(*redis);
  const int64_t statements_after = statements(db);
  const int64_t done = static_cast<int64_t>(cb.ok) - still;
  if (done > 0) {
    std::printf("per applied report: %.1f Redis commands (%.1f of them PING), %.1f statements\n",
                static_cast<double>(redis_after.all - redis_before.all - probe_commands - 1) / done,
                static_cast<double>(redis_after.ping - redis_before.ping) / done,
                static_cast<double>(statements_after - statements_before) / done);
  }
  if (left > 0) {
    std::printf("backlog drained after the load: %lld of %lld in %.1f s (%.0f/s)%s\n",
                static_cast<long long>(left - still), static_cast<long long>(left), drain_s,
                static_cast<double>(left - still) / drain_s, still > 0 ? ", not all within 120 s" : "");
  }
  if (args.idle > 0)
    std::printf("idle connections: %d held, %d reopened after the server closed them\n", args.idle, idle.reopened());

  // Each report answered 200 is applied exactly once: its task's record
  // holds as many samples as reports were answered for it.
  int64_t counted = 0, short_tasks = 0, over_tasks = 0;
  for (int i = 0; i < args.clients; ++i) {
    const int64_t n = std::max<int64_t>(samples(*redis, tasks[i]), 0);
    counted += n;
    if (n < static_cast<int64_t>(answered[i])) ++short_tasks;
    if (n > static_cast<int64_t>(answered[i])) ++over_tasks;
  }
  std::printf("records: %lld reports counted of %llu answered; tasks counting fewer: %lld, more: %lld\n",
              static_cast<long long>(counted), static_cast<unsigned long long>(cb.ok),
              static_cast<long long>(short_tasks), static_cast<long long>(over_tasks));
  const size_t keepalives = manage.RequestsTo("POST", m + "/keepalive").size() - keepalives_before;
  std::printf("keepalive calls during the callbacks: %zu (%.3f per report answered)\n", keepalives,
              cb.ok > 0 ? static_cast<double>(keepalives) / static_cast<double>(cb.ok) : 0.0);
  for (size_t k = 0; k < stage.instances(); ++k) {
    const std::string log = stage.ProgramLog(k);
    std::printf(
        "instance %zu log: %zu \"lock lost\", %zu \"taken by another replay\", %zu lock expired in a replay, "
        "%zu keepalive drop lines (%zu at ERROR)\n",
        k + 1, linesWith(log, "lock lost"), linesWith(log, "taken by another replay"),
        linesWith(log, "expired before a batch") + linesWith(log, "expired while") +
            linesWith(log, "expired in the middle"),
        linesWith(log, "keepalive of ") + linesWith(log, "keepalives dropped"), linesWith(log, "keepalive of "));
  }

  return 0;
}
