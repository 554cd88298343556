// What the security-group tests of both back ends read back: a user's
// group, a group's rule count, and whether the group is in the cache.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "infras/repos/tests/rows.h"
#include "platform/db/db.h"
#include "platform/redis/redis.h"

namespace admin::testing {

// The user's sg_id; "<none>" when there is no such user.
inline std::string GroupOfUser(platform::db::Db& zerin, const std::string& user_id) {
  auto r = zerin.Query("SELECT `sg_id` FROM `user` WHERE `user_id` = ?", user_id);
  EXPECT_TRUE(r.ok()) << r.status().ToString();
  if (!r.ok() || r->empty()) return "<none>";
  return (*r)[0].String(0).value_or("<null>");
}

inline int64_t RuleCount(platform::db::Db& zerin, const std::string& sg_id) {
  return infras::repos::rows::Count(zerin,
                                    "SELECT COUNT(*) FROM `security_group_detail` WHERE `sg_id` = '" + sg_id + "'");
}

// True when the group's cache key "sg-<id>" is set.
inline bool GroupCached(platform::redis::Pool& redis, const std::string& sg_id) {
  auto e = redis.Exists("sg-" + sg_id);
  EXPECT_TRUE(e.ok());
  return e.ok() && *e;
}

}  // namespace admin::testing
