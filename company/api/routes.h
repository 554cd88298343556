// The route table of the company back end under "/zerin_admin/api/v1", in
// its fixed order. Each row names its handler; a row is served once a
// handler is bound to that name, and until then its path answers 404
// after the token check like any path without a route.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/http/server.h"

namespace company::api {

inline constexpr const char* kPrefix = "/zerin_admin/api/v1";

struct RouteRow {
  const char* method;
  const char* path;     // below kPrefix
  const char* handler;  // the handler's name, unique in the table
};

// The 53 rows.
const std::vector<RouteRow>& RouteRows();

class RouteTable {
 public:
  // Binds the row whose handler is `name`. kNotFound for a name that is no
  // row's, kConflict when it is bound already.
  [[nodiscard]] platform::Status Bind(const std::string& name, platform::http::Handler handler);
  bool IsBound(const std::string& name) const { return handlers_.count(name) != 0; }
  // Registers the bound rows, in the table's order.
  void Register(platform::http::RouteGroup& v1) const;

 private:
  std::map<std::string, platform::http::Handler> handlers_;
};

}  // namespace company::api
