// A user's list queries.
#include "bll/backend/user_list_params.h"

#include "bll/backend/params.h"

namespace bll::backend {

namespace {

// nullopt for an absent or empty value.
template <class T>
ops::ParsedParam<T> parsed(const std::string& value, std::variant<T, bll::Error> (*parse)(const std::string&)) {
  // The parser does not run on an empty value, so "type=" counts as not given instead of as a bad
  // integer.
  if (value.empty()) return std::nullopt;
  return parse(value);
}

template <class Args>
void readPaging(const platform::http::Request& req, Args* args) {
  auto paging = GetPagination(req);
  // The error is stored and reading goes on, so the other parameters are filled in as well.
  // Without a pagination, limit and offset keep the record's defaults.
  args->paging_error = paging.error;
  if (paging.pagination) std::tie(args->limit, args->offset) = paging.pagination->LimitOffset();
}

}  // namespace

ops::UserWorkspacesArgs UserWorkspacesQuery(const platform::http::Request& req) {
  ops::UserWorkspacesArgs args;
  readPaging(req, &args);
  args.filter = req.Query("filter");
  args.order_by = req.Query("order_by");
  // This flag is set directly from GetBoolean and keeps no refusal, while the parsed members below
  // hold nothing, a value or an error.
  args.with_extra = GetBoolean(req.Query("with_extra"));
  args.type = parsed<int64_t>(req.Query("type"), ParseInteger);
  args.with_zone = parsed<bool>(req.Query("with_zone"), ParseStrictBool);
  args.with_creater = parsed<bool>(req.Query("with_creater"), ParseStrictBool);
  args.with_stat = parsed<bool>(req.Query("with_stat"), ParseStrictBool);
  return args;
}

ops::UserActivitiesArgs UserActivitiesQuery(const platform::http::Request& req) {
  ops::UserActivitiesArgs args;
  readPaging(req, &args);
  args.action = parsed<int64_t>(req.Query("action"), ParseInteger);
  return args;
}

}  // namespace bll::backend
