// Security-group body binding.
#include "bll/backend/security_group_body.h"

#include "bll/backend/bind.h"

namespace bll::backend {

// Turns a JSON body into the input for a group or for a member change, or into the error that
// refuses it. The two Bind functions hand their request and the matching Read function to
// bindWith, which parses the body first and calls the reader only when that succeeded. A reader
// returns at its first failing member, so a half-filled input never reaches the caller.
std::variant<ops::GroupInput, bll::Error> ReadGroupBody(const nlohmann::json& body) {
  ops::GroupInput in;
  // The braced list needs one pair type, so these three members must share a type.
  for (auto [key, out] : {std::pair{"name", &in.name}, std::pair{"description", &in.description},
                          std::pair{"company_id", &in.company_id}}) {
    if (auto e = ReadField(body, key, out)) return *e;
  }
  auto it = body.find("details");
  if (it == body.end() || it->is_null()) return in;
  if (!it->is_array()) return TypeError("[]models.SecurityGroupDetail", *it, "details");
  // Set before the loop so that "details": [] gives a present but empty list, unlike an absent or
  // null member.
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

std::variant<ops::MembersInput, bll::Error> ReadMembersBody(const nlohmann::json& body) {
  ops::MembersInput in;
  if (auto e = ReadField(body, "add", &in.add)) return *e;
  if (auto e = ReadField(body, "remove", &in.remove)) return *e;
  return in;
}

namespace {

// T follows from the reader passed in.
template <class T>
std::variant<T, bll::Error> bindWith(const platform::http::Request& req,
                                            std::variant<T, bll::Error> (*read)(const nlohmann::json&)) {
  auto body = BindJson(req);
  if (auto* e = std::get_if<bll::Error>(&body)) return *e;
  return read(std::get<nlohmann::json>(body));
}

}  // namespace

std::variant<ops::GroupInput, bll::Error> BindGroupBody(const platform::http::Request& req) {
  return bindWith(req, ReadGroupBody);
}

std::variant<ops::MembersInput, bll::Error> BindMembersBody(const platform::http::Request& req) {
  return bindWith(req, ReadMembersBody);
}

}  // namespace bll::backend
