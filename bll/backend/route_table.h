// A back end's route table: rows of method, path and handler name in the
// table's fixed order. A row is served once a handler is bound to its
// name; until then its path answers 404 after the token check like any
// path without a route.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/http/server.h"

namespace bll::backend {

// What a route's body may hold, for its size limit.
enum class BodyClass {
  kRecord,   // records and lists
  kSignIn,   // a few fields: sign-in, captcha, the first administrator
  kPicture,  // a multipart picture upload
};

struct BodyLimits {
  size_t record = 0;  // 0: no limit
  size_t sign_in = 0;
  size_t picture = 0;
};

struct RouteRow {
  const char* method;
  const char* path;     // below the back end's prefix
  const char* handler;  // the handler's name, unique in the table
  BodyClass body = BodyClass::kRecord;
};

class RouteTable {
 public:
  // `rows` outlives the table (the back ends keep theirs static).
  explicit RouteTable(const std::vector<RouteRow>& rows) : rows_(&rows) {}

  // Binds the row whose handler is `name`. kNotFound for a name that is no
  // row's, kConflict when it is bound already.
  [[nodiscard]] platform::Status Bind(const std::string& name, platform::http::Handler handler);
  // As Bind; a name the table lacks or binds twice is a programming error
  // and aborts with the reason.
  void BindOrDie(const std::string& name, platform::http::Handler handler);
  bool IsBound(const std::string& name) const { return handlers_.count(name) != 0; }
  const std::vector<RouteRow>& Rows() const { return *rows_; }
  // The body limit of each row's class; without it no route has a limit
  // of its own.
  void SetBodyLimits(const BodyLimits& limits) { limits_ = limits; }
  // Registers the bound rows, in the table's order, each with its class's
  // body limit.
  void Register(platform::http::RouteGroup& v1) const;

 private:
  const std::vector<RouteRow>* rows_;
  std::map<std::string, platform::http::Handler> handlers_;
  std::optional<BodyLimits> limits_;
};

}  // namespace bll::backend
