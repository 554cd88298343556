// The JSON access-log line.
#include "bll/backend/access_log.h"

#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>

#include "bll/backend/client_ip.h"
#include "osvik/utils/log/log.h"

namespace bll::backend {
namespace {

// RFC 3339 local time with nanoseconds ("2026-12-16T11:50:00.123456789+01:00").
std::string rfc3339Nano(std::chrono::system_clock::time_point t) {
  // Nanoseconds are split into whole seconds for localtime_r and a remainder printed as nine
  // digits.
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ns / 1000000000);
  long frac = static_cast<long>(ns % 1000000000);
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder: -1 ns gives
  // secs 0 and frac -1, corrected here to secs -1 and frac 999999999.
  if (frac < 0) {
    frac += 1000000000;
    --secs;
  }
  std::tm tm{};
  localtime_r(&secs, &tm);
  char head[32];
  std::strftime(head, sizeof head, "%Y-%m-%dT%H:%M:%S", &tm);
  long off = tm.tm_gmtoff;
  char zone[24];
  if (off == 0) {
    std::snprintf(zone, sizeof zone, "Z");
  } else {
    char sign = off < 0 ? '-' : '+';
    // The sign is taken before this, so that the hours and minutes come from a positive offset:
    // -12600 prints as -03:30.
    if (off < 0) off = -off;
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
  }
  char out[96];
  std::snprintf(out, sizeof out, "%s.%09ld%s", head, frac, zone);
  return out;
}

int64_t contentLength(const platform::http::Request& req) {
  std::string v = req.Header("Content-Length");
  char* end = nullptr;
  long long n = std::strtoll(v.c_str(), &end, 10);
  // An absent header, trailing text as in "12abc" and a negative number all count as 0 bytes.
  return v.empty() || *end != '\0' || n < 0 ? 0 : n;
}

}  // namespace

std::string HumanDuration(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  if (ns < 1000) return std::to_string(ns) + "ns";
  struct Unit {
    int64_t size;
    const char* name;
  };
  const Unit unit = ns < 1000000 ? Unit{1000, "µs"} : ns < 1000000000 ? Unit{1000000, "ms"} : Unit{1000000000, "s"};
  std::string whole = std::to_string(ns / unit.size);
  // Adding the unit size keeps the leading zeros: for 12003000 ns the remainder 3000 becomes
  // 1003000, then "003000", and trimming leaves "003", so the result is "12.003ms".
  std::string frac = std::to_string(ns % unit.size + unit.size).substr(1);  // zero-padded
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  return whole + (frac.empty() ? "" : "." + frac) + unit.name;
}

std::string AccessLine(const platform::http::Request& req, const platform::http::Response& res,
                       std::chrono::nanoseconds latency, std::chrono::system_clock::time_point end) {
  std::string id = req.Header("X-Request-ID");
  // The request's own id wins; the response's is used only when the request carried none.
  if (id.empty()) id = res.Header("X-Request-ID");
  nlohmann::ordered_json j;
  j["time"] = rfc3339Nano(end);
  j["id"] = id;
  j["remote_ip"] = ClientIp(req);
  j["host"] = req.Header("Host");
  j["method"] = req.Method();
  j["uri"] = req.Target();
  j["user_agent"] = req.Header("User-Agent");
  j["status"] = res.status();
  j["error"] = res.error();
  j["latency"] = latency.count();
  j["latency_human"] = HumanDuration(latency);
  j["bytes_in"] = contentLength(req);
  j["bytes_out"] = res.body().size();
  // Header and target text may hold bytes that are not UTF-8; with the default handler dump would
  // throw on them.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void WriteAccessLine(const platform::http::Request& req, const platform::http::Response& res,
                     std::chrono::nanoseconds latency) {
  OSVIK_INFO(AccessLine(req, res, latency, std::chrono::system_clock::now()));
}

}  // namespace bll::backend
