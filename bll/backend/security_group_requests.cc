// Security-group body binding.
#include "bll/backend/security_group_requests.h"

#include "bll/backend/bind.h"
#include "bll/backend/params.h"
#include "domain/models/tables.h"

namespace bll::backend {

namespace {

// Turns requests of the security-group handlers into group, member-change and list-query values.
// The body functions at the end pass readGroup or readMembers to ReadJsonBody, while the two list
// functions share readPage for paging and sorting. The first refusal ends the reading, so the
// order of the checks decides which error a request with several faults gets.
bll::Outcome<ops::SecurityGroupRequest> readGroup(const nlohmann::json& body) {
  ops::SecurityGroupRequest in;
  for (auto [key, out] : {std::pair{"name", &in.name}, std::pair{"description", &in.description},
                          std::pair{"company_id", &in.company_id}}) {
    if (auto e = ReadField(body, key, out)) return *e;
  }
  auto it = body.find("details");
  if (it == body.end() || it->is_null()) return in;
  if (!it->is_array()) return TypeError("[]models.SecurityGroupDetail", *it, "details");
  // An empty list still sets details, so "details": [] stays distinct from a missing member.
  in.details.emplace();
  for (const auto& item : *it) {
    if (!item.is_object()) return TypeError("models.SecurityGroupDetail", item, "details");
    ops::RuleInput r;
    if (auto e = ReadField(item, "id", &r.id)) return *e;
    if (auto e = ReadField(item, "sg_detail", &r.sg_detail)) return *e;
    if (auto e = ReadField(item, "type", &r.type)) return *e;
    if (auto e = ReadField(item, "description", &r.description)) return *e;
    in.details->push_back(std::move(r));
  }
  return in;
}

bll::Outcome<ops::SecurityGroupMembersRequest> readMembers(const nlohmann::json& body) {
  ops::SecurityGroupMembersRequest in;
  if (auto e = ReadField(body, "add", &in.add)) return *e;
  if (auto e = ReadField(body, "remove", &in.remove)) return *e;
  return in;
}

// Paging and the one sort key of a list into `q`; the refusal otherwise.
std::optional<bll::Error> readPage(const platform::http::Request& req, GroupListReader reader,
                                   const platform::db::Schema& table, domain::repos::BaseQuery* q) {
  auto page = GetPagination(req);
  if (page.error) return bll::NewInvalidParamError(page.error->Text());
  // page_no=2 with page_size=10 gives limit 10 and offset 10. With neither sent there is no
  // pagination, and q keeps its own limit and offset.
  if (page.pagination) std::tie(q->limit, q->offset) = page.pagination->LimitOffset();
  const std::string key = req.Query("order_by");
  if (reader == GroupListReader::kCompany) {
    // Without a usable key no order is added and the list is still read.
    if (auto used = CompanySortKey(key, table)) q->orders.push_back(*used);
  } else if (!key.empty()) {
    // CheckSortKey refuses an empty key, so a missing "order_by" has to be sorted out before it.
    // It accepts "create_at" or "operate_at DESC" and refuses "x;y".
    if (auto e = CheckSortKey(key)) return e;
    q->orders.push_back(key);
  }
  return std::nullopt;
}

}  // namespace

bll::Outcome<domain::repos::SecurityGroupQuery> ReadSecurityGroupListRequest(const platform::http::Request& req,
                                                                             GroupListReader reader) {
  domain::repos::SecurityGroupQuery q;
  if (auto e = readPage(req, reader, domain::models::SecurityGroupTable().schema(), &q)) return *e;
  if (reader == GroupListReader::kCompany) q.filter = req.Query("filter");
  // An unknown word counts as false and is not refused: "yes" is true, "on" is false.
  q.with_detail = GetBoolean(req.Query("with_detail"));
  // For a company caller "with_company" and "company" are not read, so those parameters have no
  // effect on its query.
  if (reader == GroupListReader::kPlatform) {
    q.with_company = GetBoolean(req.Query("with_company"));
    q.company_id = req.Query("company");
  }
  return q;
}

bll::Outcome<domain::repos::BaseQuery> ReadSecurityGroupMemberListRequest(const platform::http::Request& req,
                                                                          GroupListReader reader) {
  domain::repos::BaseQuery q;
  // The rows listed are users, so a company caller's sort key is checked against the user table,
  // not security_group.
  if (auto e = readPage(req, reader, domain::models::UserTable().schema(), &q)) return *e;
  return q;
}

bll::Outcome<ops::SecurityGroupRequest> ReadSecurityGroupRequest(const platform::http::Request& req) {
  return ReadJsonBody(req, readGroup);
}

bll::Outcome<ops::SecurityGroupMembersRequest> ReadSecurityGroupMembersRequest(const platform::http::Request& req) {
  return ReadJsonBody(req, readMembers);
}

}  // namespace bll::backend
