// Security-group body binding.
#include "bll/backend/security_group_requests.h"

#include "bll/backend/bind.h"

namespace bll::backend {

std::variant<ops::SecurityGroupRequest, bll::Error> ReadSecurityGroupRequest(const nlohmann::json& body) {
  ops::SecurityGroupRequest in;
  for (auto [key, out] : {std::pair{"name", &in.name}, std::pair{"description", &in.description},
                          std::pair{"company_id", &in.company_id}}) {
    if (auto e = ReadField(body, key, out)) return *e;
  }
  auto it = body.find("details");
  if (it == body.end() || it->is_null()) return in;
  if (!it->is_array()) return TypeError("[]models.SecurityGroupDetail", *it, "details");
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

std::variant<ops::SecurityGroupMembersRequest, bll::Error> ReadSecurityGroupMembersRequest(const nlohmann::json& body) {
  ops::SecurityGroupMembersRequest in;
  if (auto e = ReadField(body, "add", &in.add)) return *e;
  if (auto e = ReadField(body, "remove", &in.remove)) return *e;
  return in;
}

namespace {

template <class T>
std::variant<T, bll::Error> bindWith(const platform::http::Request& req,
                                     std::variant<T, bll::Error> (*read)(const nlohmann::json&)) {
  auto body = BindJson(req);
  if (auto* e = std::get_if<bll::Error>(&body)) return *e;
  return read(std::get<nlohmann::json>(body));
}

}  // namespace

std::variant<ops::SecurityGroupRequest, bll::Error> BindSecurityGroupRequest(const platform::http::Request& req) {
  return bindWith(req, ReadSecurityGroupRequest);
}

std::variant<ops::SecurityGroupMembersRequest, bll::Error> BindSecurityGroupMembersRequest(
    const platform::http::Request& req) {
  return bindWith(req, ReadSecurityGroupMembersRequest);
}

}  // namespace bll::backend
