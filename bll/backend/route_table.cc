// The route table.
#include "bll/backend/route_table.h"

#include <cstdio>
#include <cstdlib>

namespace bll::backend {

// Attaches handlers to a fixed list of rows by name and puts the bound rows on an HTTP route
// group. Bind checks a name against the rows and stores the handler in handlers_, where Register
// later looks each row up. Binding and SetBodyLimits must come before Register, which uses only
// what is stored at that moment.
platform::Status RouteTable::Bind(const std::string& name, platform::http::Handler handler) {
  bool known = false;
  for (const RouteRow& row : *rows_) known = known || name == row.handler;
  if (!known) return {platform::Code::kNotFound, "no route row for handler '" + name + "'"};
  // emplace leaves an existing entry alone, so a second Bind of one name keeps the first handler.
  if (!handlers_.emplace(name, std::move(handler)).second) {
    return {platform::Code::kConflict, "handler '" + name + "' is bound already"};
  }
  return platform::Status::Ok();
}

void RouteTable::BindOrDie(const std::string& name, platform::http::Handler handler) {
  if (platform::Status s = Bind(name, std::move(handler)); !s.ok()) {
    std::fprintf(stderr, "route table: %s\n", s.message().c_str());
    std::abort();
  }
}

void RouteTable::Register(platform::http::RouteGroup& v1) const {
  // The limit is set per group, hence three groups with an empty prefix.
  platform::http::RouteGroup record = v1.Group("");
  platform::http::RouteGroup sign_in = v1.Group("");
  platform::http::RouteGroup picture = v1.Group("");
  if (limits_) {
    record.SetBodyLimit(limits_->record);
    sign_in.SetBodyLimit(limits_->sign_in);
    picture.SetBodyLimit(limits_->picture);
  }
  for (const RouteRow& row : *rows_) {
    auto it = handlers_.find(row.handler);
    if (it == handlers_.end()) continue;
    // Any class not named here falls to the record group and its limit.
    platform::http::RouteGroup& g = row.body == BodyClass::kSignIn    ? sign_in
                                    : row.body == BodyClass::kPicture ? picture
                                                                      : record;
    g.Handle(row.method, row.path, it->second);
  }
}

}  // namespace bll::backend
