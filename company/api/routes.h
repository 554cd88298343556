// The route table of the company back end under "/zerin_admin/api/v1", in
// its fixed order. Each row names its handler; a row is served once a
// handler is bound to that name, and until then its path answers 404
// after the token check like any path without a route.
#pragma once

#include <vector>

#include "bll/backend/route_table.h"

namespace company::api {

inline constexpr const char* kPrefix = "/zerin_admin/api/v1";

using bll::backend::BodyClass;
using bll::backend::RouteRow;

// The 53 rows.
const std::vector<RouteRow>& RouteRows();

// The company back end's table over RouteRows().
class RouteTable : public bll::backend::RouteTable {
 public:
  RouteTable() : bll::backend::RouteTable(RouteRows()) {}
};

}  // namespace company::api
