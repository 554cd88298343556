// Reading the company bodies.
#include "bll/backend/company_requests.h"

#include <string>
#include <tuple>

#include "bll/backend/bind.h"
#include "bll/backend/params.h"
#include "bll/ops/sort_key.h"

namespace bll::backend {
namespace {

// "zones" as a list when given and not null.
std::optional<bll::Error> readZones(const nlohmann::json& body, std::optional<std::vector<std::string>>* out) {
  // find on a JSON value that is not an object gives end(), so such a body would pass here as
  // having no zones. It is refused earlier, by the ReadField calls that readCommon makes first.
  auto it = body.find("zones");
  if (it == body.end() || it->is_null()) return std::nullopt;
  // The optional is filled before the list is read, so "zones": [] ends as a present, empty list
  // and stays distinct from an absent one.
  out->emplace();
  return ReadField(body, "zones", &**out);
}

// Reads the members both bodies share.
template <class Req>
std::optional<bll::Error> readCommon(const nlohmann::json& body, Req* r) {
  // The order of the pairs decides which refusal is sent: with both "name" and "pic_url" of a
  // wrong type, only "name" is reported. All pairs in one braced list must have the same type, so
  // the integer fields need a loop of their own.
  for (auto [key, field] : {std::pair{"name", &r->name}, std::pair{"short_name", &r->short_name},
                            std::pair{"pic_url", &r->pic_url}, std::pair{"description", &r->description}}) {
    if (auto e = ReadField(body, key, field)) return e;
  }
  for (auto [key, field] : {std::pair{"account_quota", &r->account_quota},
                            std::pair{"storage_quota", &r->storage_quota}, std::pair{"expired_at", &r->expired_at}}) {
    if (auto e = ReadField(body, key, field)) return e;
  }
  return readZones(body, &r->zones);
}

// The page of a list into `q`; a paging error is 400/107 with its text
// form as errmsg.
std::optional<bll::Error> readCompanyPage(const platform::http::Request& req, domain::repos::BaseQuery* q) {
  auto paging = GetPagination(req);
  if (paging.error) return bll::NewInvalidParamError(paging.error->Text());
  // Without paging in the request, the limit and offset keep the values the query was constructed
  // with.
  if (paging.pagination) std::tie(q->limit, q->offset) = paging.pagination->LimitOffset();
  return std::nullopt;
}

// A non-empty "order_by" as the only sort key of `q`, one of the list's
// `keys`, or its refusal.
std::optional<bll::Error> readSortKey(const platform::http::Request& req, const ops::ListKeys& keys,
                                      domain::repos::BaseQuery* q) {
  std::string key = req.Query("order_by");
  if (key.empty()) return std::nullopt;
  auto checked = ops::ListSortKey(key, keys);
  if (!checked.ok()) return checked.error();
  // Replaces whatever orders the caller has set, so a default order must be in place before this
  // call, not after it.
  q->orders = {checked.value()};
  return std::nullopt;
}

}  // namespace

// Stops at the first member that is refused, so a wrong "zones" is reported before a wrong
// "admin_email".
bll::Outcome<ops::CompanyCreateRequest> ReadCompanyCreateRequest(const platform::http::Request& req) {
  auto bound = BindJson(req);
  if (!bound.ok()) return bound.error();
  const auto& body = bound.value();
  ops::CompanyCreateRequest r;
  if (auto e = readCommon(body, &r)) return *e;
  if (auto e = ReadField(body, "admin_email", &r.admin_email)) return *e;
  if (auto e = ReadField(body, "admin_password", &r.admin_password)) return *e;
  return r;
}

// "admin_email" and "admin_password" are not read here; an edit body that carries them is accepted
// and they have no effect.
bll::Outcome<ops::CompanyEditRequest> ReadCompanyEditRequest(const platform::http::Request& req) {
  auto bound = BindJson(req);
  if (!bound.ok()) return bound.error();
  const auto& body = bound.value();
  ops::CompanyEditRequest r;
  if (auto e = readCommon(body, &r)) return *e;
  if (auto e = ReadField(body, "admin_id", &r.admin_id)) return *e;
  return r;
}

// Does not go through readCommon, which would also take the quotas, the expiry and the zones.
// Members of those names in this body are ignored.
bll::Outcome<ops::CompanyPresentation> ReadCompanyPresentationRequest(const platform::http::Request& req) {
  auto bound = BindJson(req);
  if (!bound.ok()) return bound.error();
  const auto& body = bound.value();
  ops::CompanyPresentation edit;
  for (auto [key, out] : {std::pair{"name", &edit.name}, std::pair{"short_name", &edit.short_name},
                          std::pair{"pic_url", &edit.pic_url}, std::pair{"description", &edit.description}}) {
    if (auto e = ReadField(body, key, out)) return *e;
  }
  return edit;
}

bll::Outcome<std::vector<domain::repos::CompanyMemberRole>> ReadMemberRolesRequest(const platform::http::Request& req) {
  auto bound = BindJson(req);
  if (!bound.ok()) return bound.error();
  const auto& body = bound.value();
  // Needed before the loop, since iterating a JSON object would walk its values as if they were
  // items. A null body is refused here too, while an empty array gives an empty list.
  if (!body.is_array()) return TypeError("array", body, "");
  std::vector<domain::repos::CompanyMemberRole> out;
  for (const auto& item : body) {
    domain::repos::CompanyMemberRole c;
    // Each item is read from a fresh record, so a member it lacks keeps the default and nothing
    // carries over from the item before. One refused item refuses the whole list.
    if (auto e = ReadField(item, "user_id", &c.user_id)) return *e;
    if (auto e = ReadField(item, "company_role", &c.company_role)) return *e;
    out.push_back(std::move(c));
  }
  return out;
}

bll::Outcome<ops::CompanyListRequest> ReadCompanyListRequest(const platform::http::Request& req) {
  ops::CompanyListRequest ask;
  domain::repos::CompanyQuery& q = ask.query;
  // The default order, which a non-empty "order_by" further down replaces rather than extends.
  q.orders = {"create_at asc"};
  q.filter = req.Query("filter");
  auto paging = GetPagination(req);
  if (paging.error) return bll::NewInvalidParamError(paging.error->Text());
  if (paging.pagination) std::tie(q.limit, q.offset) = paging.pagination->LimitOffset();
  ask.with_zone = GetBoolean(req.Query("with_zone"));
  q.with_stat = GetBoolean(req.Query("with_stat"));
  if (std::string order = req.Query("order_by"); !order.empty()) {
    // Runs after the paging, so a request with both a bad page and a bad sort key is answered for
    // the page.
    if (auto e = CheckSortKey(order)) return *e;
    q.orders = {order};
  }
  return ask;
}

ops::CompanyRequest ReadCompanyRequest(const platform::http::Request& req) {
  ops::CompanyRequest ask;
  ask.id = req.Param("id");
  ask.with_stat = GetBoolean(req.Query("with_stat"));
  ask.with_zone = GetBoolean(req.Query("with_zone"));
  return ask;
}

// Sets no default order, unlike the member list: without "order_by" the orders stay as ZoneQuery
// constructs them.
bll::Outcome<domain::repos::ZoneQuery> ReadOwnZoneListRequest(const platform::http::Request& req) {
  domain::repos::ZoneQuery q;
  if (auto e = readCompanyPage(req, &q)) return *e;
  if (auto e = readSortKey(req, ops::ZoneListKeys(), &q)) return *e;
  return q;
}

bll::Outcome<domain::repos::CompanyMembersQuery> ReadOwnMemberListRequest(const platform::http::Request& req) {
  domain::repos::CompanyMembersQuery q;
  // Must come before readSortKey, which overwrites it only for a non-empty "order_by"; set
  // afterwards, it would undo the client's choice.
  q.orders = {"create_at asc"};
  if (auto e = readCompanyPage(req, &q)) return *e;
  if (auto e = readSortKey(req, ops::CompanyMemberListKeys(), &q)) return *e;
  // The remaining reads cannot fail, so they wait until both checks have passed.
  q.filter = req.Query("filter");
  q.only_manager = GetBoolean(req.Query("only_manager"));
  return q;
}

}  // namespace bll::backend
