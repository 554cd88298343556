// Keepalive load on a running zone: registers and logs in N simulated nodes,
// then sends the short keepalive {} of every node in turn from T threads of
// this one process for a fixed time, twice: first with a new TCP connection
// per keepalive ("Connection: close"), then over the client's reused
// connections. For each pass it reports keepalives per second, latencies and
// (with --redis) the Redis commands the zone ran per keepalive, from the
// server's command statistics.
//
//   zone_keepalive_load --zone http://127.0.0.1:PORT --secret S
//                       [--nodes 1000] [--threads 16] [--seconds 10]
//                       [--redis redis://127.0.0.1:PORT]
//
// The zone must be configured with [node] register_secret = S. Use a Redis
// server of its own when counting commands: the statistics are server-wide.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/http/client.h"
#include "platform/redis/redis.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

struct Args {
  std::string zone;
  std::string secret;
  std::string redis;
  int nodes = 1000;
  int threads = 16;
  int seconds = 10;
};

struct Node {
  std::string id;
  std::string token;
};

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "%s\nusage: zone_keepalive_load --zone URL --secret S [--nodes N] [--threads T] "
               "[--seconds S] [--redis URL]\n",
               why);
  std::exit(2);
}

Args parse(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    std::string k = argv[i];
    if (i + 1 >= argc) usage(("missing value of " + k).c_str());
    std::string v = argv[++i];
    if (k == "--zone")
      a.zone = v;
    else if (k == "--secret")
      a.secret = v;
    else if (k == "--redis")
      a.redis = v;
    else if (k == "--nodes")
      a.nodes = std::atoi(v.c_str());
    else if (k == "--threads")
      a.threads = std::atoi(v.c_str());
    else if (k == "--seconds")
      a.seconds = std::atoi(v.c_str());
    else
      usage(("unknown option " + k).c_str());
  }
  if (a.zone.empty() || a.secret.empty() || a.nodes < 1 || a.threads < 1 || a.seconds < 1) usage("bad arguments");
  return a;
}

// `fresh`: the connection is closed after the answer, so every call opens one.
platform::Result<platform::http::ClientResponse> post(const Args& a, const std::string& path, const std::string& body,
                                                      const std::string& token = "", bool fresh = false) {
  platform::http::ClientRequest req;
  req.method = "POST";
  req.url = a.zone + "/zone/api/v1" + path;
  req.body = body;
  req.headers.emplace("Content-Type", "application/json");
  if (!token.empty()) req.headers.emplace("Authorization", "Bearer " + token);
  if (fresh) req.headers.emplace("Connection", "close");
  req.timeout = std::chrono::seconds(10);
  return platform::http::Call(req);
}

// Registers and logs in one node; exits on failure.
Node enrol(const Args& a) {
  auto reg = post(a, "/nodes/register", json{{"type", "common"}, {"register_secret", a.secret}}.dump());
  if (!reg.ok() || reg->status != 200)
    usage(("register failed: " + (reg.ok() ? reg->body : reg.status().ToString())).c_str());
  auto r = json::parse(reg->body);
  Node n{r["node_id"], ""};
  json login{{"id", n.id},
             {"password", r["password"]},
             {"version", "load"},
             {"interface_addrs", {"10.0.0.1"}},
             {"storages", json::array({json{{"type", "fs"}, {"name", "d"}, {"free_size", 1}}})}};
  auto in = post(a, "/nodes/login", login.dump());
  if (!in.ok() || in->status != 200) usage(("login failed: " + (in.ok() ? in->body : in.status().ToString())).c_str());
  n.token = json::parse(in->body)["Token"];
  return n;
}

// Calls of every command so far (INFO commandstats), by command name.
std::map<std::string, long long> commandStats(platform::redis::Pool& pool) {
  std::map<std::string, long long> out;
  auto r = pool.Command({"INFO", "commandstats"});
  if (!r.ok()) return out;
  const std::string text = r->str();
  size_t pos = 0;
  while ((pos = text.find("cmdstat_", pos)) != std::string::npos) {
    size_t colon = text.find(':', pos);
    size_t calls = text.find("calls=", colon);
    if (colon == std::string::npos || calls == std::string::npos) break;
    out[text.substr(pos + 8, colon - pos - 8)] = std::atoll(text.c_str() + calls + 6);
    pos = colon;
  }
  return out;
}

// One timed pass of keepalives from every thread; returns false when a call
// failed.
bool measure(const Args& a, const std::vector<Node>& nodes, std::optional<platform::redis::Pool>& redis, bool fresh) {
  const auto before = redis ? commandStats(*redis) : std::map<std::string, long long>{};
  std::atomic<long long> ok{0}, refused{0}, failed{0};
  std::vector<std::vector<double>> lat(a.threads);
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::seconds(a.seconds);
  {
    std::vector<std::thread> ts;
    for (int t = 0; t < a.threads; ++t) {
      ts.emplace_back([&, t] {
        for (size_t i = t; Clock::now() < deadline; i += a.threads) {
          const Node& n = nodes[i % nodes.size()];
          const auto t0 = Clock::now();
          auto r = post(a, "/nodes/keepalive", "{}", n.token, fresh);
          lat[t].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
          if (r.ok() && r->status == 200)
            ++ok;
          else if (r.ok() && r->status == 403)
            ++refused;
          else
            ++failed;
        }
      });
    }
    for (auto& t : ts) t.join();
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const auto after = redis ? commandStats(*redis) : std::map<std::string, long long>{};

  std::vector<double> all;
  for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  auto pct = [&](double p) { return all.empty() ? 0.0 : all[std::min(all.size() - 1, size_t(p * all.size()))]; };
  std::printf("%s: %lld keepalives in %.1f s from %d threads: %.0f/s (refused %lld, failed %lld)\n",
              fresh ? "new connection per call" : "reused connections", ok.load(), elapsed, a.threads,
              ok.load() / elapsed, refused.load(), failed.load());
  std::printf("  latency ms: p50 %.2f  p90 %.2f  p99 %.2f  max %.2f\n", pct(0.5), pct(0.9), pct(0.99),
              all.empty() ? 0.0 : all.back());
  if (redis && ok.load() > 0) {
    long long total = 0;
    std::string detail;
    for (const auto& [cmd, calls] : after) {
      long long d = calls - (before.count(cmd) ? before.at(cmd) : 0);
      if (cmd == "info" || d <= 0) continue;
      total += d;
      detail += " " + cmd + "=" + std::to_string(d);
    }
    std::printf("  redis commands per keepalive: %.2f (%s )\n", double(total) / double(ok.load() + refused.load()),
                detail.c_str());
  }
  return failed.load() == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Args a = parse(argc, argv);
  std::optional<platform::redis::Pool> redis;
  if (!a.redis.empty()) {
    auto opt = platform::redis::ParseUrl(a.redis);
    if (!opt.ok()) usage("bad --redis URL");
    auto p = platform::redis::Pool::Create(*opt);
    if (!p.ok()) usage(("redis: " + p.status().ToString()).c_str());
    redis.emplace(std::move(*p));
  }

  std::vector<Node> nodes(a.nodes);
  {
    std::atomic<int> next{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < a.threads; ++t) {
      ts.emplace_back([&] {
        for (int i; (i = next++) < a.nodes;) nodes[i] = enrol(a);
      });
    }
    for (auto& t : ts) t.join();
  }
  std::printf("%d nodes registered and logged in\n", a.nodes);

  std::printf("each node every 5 s needs %.0f/s for %d nodes\n", a.nodes / 5.0, a.nodes);
  const bool fresh_ok = measure(a, nodes, redis, /*fresh=*/true);
  const bool reused_ok = measure(a, nodes, redis, /*fresh=*/false);
  return fresh_ok && reused_ok ? 0 : 1;
}
