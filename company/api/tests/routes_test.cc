// The route table's rows and binding.
#include "company/api/routes.h"

#include <gtest/gtest.h>

#include <set>

namespace company::api {
namespace {

// Catches: a row lost or doubled, a handler name used twice (two rows
// bound by one call), and binding a name twice or a name of no row.
TEST(RouteTable, RowsAndBinding) {
  const auto& rows = RouteRows();
  EXPECT_EQ(rows.size(), 53u);
  std::set<std::string> names, routes;
  for (const RouteRow& r : rows) {
    EXPECT_TRUE(names.insert(r.handler).second) << r.handler;
    EXPECT_TRUE(routes.insert(std::string(r.method) + " " + r.path).second) << r.path;
  }
  EXPECT_EQ(std::string(rows[20].path), "/zerin/users/blacklist");
  EXPECT_EQ(std::string(rows[44].path), "/zerin/security_group/:id/members");

  RouteTable table;
  auto noop = [](platform::http::Request&, platform::http::Response&) {};
  EXPECT_TRUE(table.Bind("GetUsers", noop).ok());
  EXPECT_TRUE(table.IsBound("GetUsers"));
  EXPECT_FALSE(table.IsBound("GetUser"));
  EXPECT_EQ(table.Bind("GetUsers", noop).code(), platform::Code::kConflict);
  EXPECT_EQ(table.Bind("Nothing", noop).code(), platform::Code::kNotFound);
}

}  // namespace
}  // namespace company::api
