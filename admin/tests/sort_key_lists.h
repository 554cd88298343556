// What the sort-key tests of both back ends share: the rows every list
// has one of, a list's keys to use and to refuse, and the check of them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "infras/repos/tests/rows.h"
#include "platform/db/db.h"

namespace admin::testing::sort_keys {

inline constexpr char kCo[] = "c1";
inline constexpr char kWs[] = "e00000000000000000000001";
inline constexpr char kGroup[] = "5a0000000000000000000001";
inline constexpr char kRefused[] = R"(400 {"errno":107,"errmsg":"invalid param"})";

// Company kCo "Live Co" with `user` ("ann", of `rank`) in group kGroup,
// workspace kWs she is a member of, a zone, and package p1 with file fi1
// and their jobs by her.
inline void SeedWorld(platform::db::Executor& z, const std::string& user, int64_t rank) {
  namespace rows = infras::repos::rows;
  rows::Company(z, kCo, "Live Co");
  rows::User(z, user, "ann", kCo, kGroup, rank);
  rows::Group(z, kGroup, "g", kCo);
  rows::Workspace(z, kWs, "ws", kCo);
  rows::Member(z, "m1", kWs, user, 0);
  rows::Zone(z, "f00000000000000000000001", "zone", 0);
  rows::Package(z, {.id = "p1", .workspace = kWs, .title = "t"});
  rows::PackageJob(z, {.id = "j1", .package = "p1", .user = user});
  rows::File(z, "fi1", "p1", kWs, "f.bin");
  rows::FileJob(z, "fj1", "fi1", "p1", user, 1);
}

struct ListKeys {
  std::string path;
  std::vector<std::string> sorted;   // keys the list sorts by (or drops)
  std::vector<std::string> refused;  // keys it has no column or named key for
};

// `path` with "order_by=<key>" added (spaces as "+", ";" escaped).
inline std::string WithKey(const std::string& path, const std::string& key) {
  std::string q;
  for (char c : key) q += c == ' ' ? std::string("+") : c == ';' ? std::string("%3B") : std::string(1, c);
  return path + (path.find('?') == std::string::npos ? "?" : "&") + "order_by=" + q;
}

// Calls each list with each of its keys through `said` ("<status> <body>"
// for a refusal, "200" for any success) and checks the answers.
inline void ExpectListKeys(const std::vector<ListKeys>& lists,
                           const std::function<std::string(const std::string& path_and_query)>& said) {
  for (const auto& l : lists) {
    for (const auto& k : l.sorted) EXPECT_EQ(said(WithKey(l.path, k)), "200") << l.path << " order_by=" << k;
    for (const auto& k : l.refused) EXPECT_EQ(said(WithKey(l.path, k)), kRefused) << l.path << " order_by=" << k;
  }
}

// "<status> <body>" for a refusal, "200" for any success.
template <class Response>
std::string Said(const Response& r) {
  return r.status == 200 ? "200" : std::to_string(r.status) + " " + r.body;
}

}  // namespace admin::testing::sort_keys
