// Security-group operations of both back ends.
#include "bll/ops/security_groups.h"

#include "bll/ops/trim.h"
#include "domain/repos/errors.h"
#include "mirel/utils/object_id.h"
#include "osvik/utils/log/log.h"

namespace bll::ops {

namespace m = domain::models;
using bll::Error;
using bll::NewInvalidParamError;
using bll::NewInternalServerError;

namespace {

constexpr size_t kNameMax = 100;
constexpr size_t kDescriptionMax = 200;
constexpr size_t kRuleMax = 200;

std::optional<Error> checkName(const std::string& name) {
  const std::string t = TrimBlanks(name);
  if (t.empty() || t.size() > kNameMax) return NewInvalidParamError("The name length is (0,100].");
  return std::nullopt;
}

std::optional<Error> checkDescription(const std::string& description) {
  if (TrimBlanks(description).size() > kDescriptionMax) {
    return NewInvalidParamError("The description length cannot exceed 200.");
  }
  return std::nullopt;
}

// The platform's rules: each checked after trimming and kept trimmed.
GroupResult<std::vector<m::SecurityGroupDetail>> checkedRules(const std::vector<RuleInput>& rules, bool trim) {
  std::vector<m::SecurityGroupDetail> out;
  for (const auto& r : rules) {
    m::SecurityGroupDetail d;
    d.id = r.id;
    d.type = r.type;
    d.sg_detail = trim ? TrimBlanks(r.sg_detail) : r.sg_detail;
    d.description = trim ? TrimBlanks(r.description) : r.description;
    if (trim) {
      if (d.sg_detail.empty() || d.sg_detail.size() > kRuleMax) {
        return NewInvalidParamError("The SGDetail length is (0,200].");
      }
      if (d.description.size() > kDescriptionMax) {
        return NewInvalidParamError("The description length cannot exceed 200.");
      }
    }
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace

GroupResult<m::SecurityGroup> FindSecurityGroup(const UseCases& uc, const Scope& scope, const std::string& sg_id,
                                                bool with_details) {
  auto g = uc.SecurityGroupUC.Repository()->GetByID(sg_id, with_details);
  if (!g.ok()) {
    if (domain::repos::IsNotFound(g.status())) return bll::ErrNotFound;
    return NewInternalServerError(g.status().message());
  }
  if (!scope.Covers(g->company_id)) return bll::ErrNotFound;
  return std::move(g).value();
}

GroupResult<domain::repos::ListResult<m::SecurityGroup>> ListSecurityGroups(const UseCases& uc, const Scope& scope,
                                                                            domain::repos::SecurityGroupQuery q) {
  if (!scope.Platform()) {
    q.company_id = scope.company_id;
    q.with_company = false;
  }
  auto list = uc.SecurityGroupUC.Repository()->Find(&q);
  if (!list.ok()) return NewInternalServerError(list.status().message());
  return std::move(list).value();
}

GroupResult<std::string> CreateSecurityGroup(const UseCases& uc, const Scope& scope, const SecurityGroupRequest& in) {
  m::SecurityGroup g;
  g.name = in.name.value_or("");
  g.description = in.description.value_or("");
  const bool platform = scope.Platform();
  if (platform) {
    g.company_id = in.company_id.value_or("");
    if (g.name.empty() || g.company_id.empty()) return NewInvalidParamError("name or company id is empty!");
    auto company = uc.CompanyUC.Repository()->GetByID(g.company_id);
    if (!company.ok()) {
      if (domain::repos::IsNotFound(company.status())) return bll::ErrComponyNotExist;
      OSVIK_ERRORF("[CreateSecurityGroups] company %s error = %s\n", g.company_id, company.status().message());
      return bll::ErrDatabaseError;
    }
    if (auto e = checkName(g.name)) return *e;
    if (auto e = checkDescription(g.description)) return *e;
  } else {
    g.company_id = scope.company_id;
  }
  auto rules = checkedRules(in.details.value_or(std::vector<RuleInput>{}), platform);
  if (auto* e = std::get_if<Error>(&rules)) return *e;
  g.details = std::move(std::get<0>(rules));
  for (auto& d : g.details) d.id = 0;  // the database numbers new rules
  g.sg_id = mirel::GetMongoObjectId();
  if (auto s = uc.SecurityGroupUC.Repository()->Create(g); !s.ok()) return NewInternalServerError(s.message());
  if (!platform) {
    // Reading it back caches the new group. The group is stored: a failed
    // read is only logged, so a retry does not make a second group.
    if (auto back = uc.SecurityGroupUC.Repository()->GetByID(g.sg_id, true); !back.ok()) {
      OSVIK_WARNINGF("[CreateSecurityGroup] read back %s error = %s\n", g.sg_id, back.status().message());
    }
  }
  return g.sg_id;
}

std::optional<Error> EditSecurityGroup(const UseCases& uc, const Scope& scope, m::SecurityGroup group,
                                       const SecurityGroupRequest& in) {
  const bool platform = scope.Platform();
  if (platform) {
    const std::string name = in.name.value_or("");
    if (auto e = checkName(name)) return e;
    group.name = TrimBlanks(name);
    if (in.description) {
      if (auto e = checkDescription(*in.description)) return e;
      group.description = TrimBlanks(*in.description);
    }
  } else {
    if (in.name && !in.name->empty()) group.name = *in.name;
    if (in.description && !in.description->empty()) group.description = *in.description;
  }
  group.details.clear();
  if (in.details) {
    auto rules = checkedRules(*in.details, platform);
    if (auto* e = std::get_if<Error>(&rules)) return *e;
    group.details = std::move(std::get<0>(rules));
    if (!platform) {
      // A company edit changes the text and description of a stored rule,
      // never its type.
      auto stored = uc.SecurityGroupUC.Repository()->GetByID(group.sg_id, true);
      if (!stored.ok()) return NewInternalServerError(stored.status().message());
      for (auto& d : group.details) {
        for (const auto& have : stored->details) {
          if (d.id != 0 && d.id == have.id) d.type = have.type;
        }
      }
    }
  }
  if (auto s = uc.SecurityGroupUC.Repository()->Save(group, in.details.has_value()); !s.ok()) {
    return NewInternalServerError(s.message());
  }
  return std::nullopt;
}

std::optional<Error> DeleteSecurityGroup(const UseCases& uc, const m::SecurityGroup& group) {
  if (auto s = uc.SecurityGroupUC.Repository()->Delete(group.sg_id); !s.ok()) {
    return NewInternalServerError(s.message());
  }
  return std::nullopt;
}

GroupResult<domain::repos::ListResult<m::User>> ListSecurityGroupMembers(const UseCases& uc,
                                                                         const m::SecurityGroup& group,
                                                                         const domain::repos::BaseQuery& q) {
  auto list = uc.SecurityGroupUC.Repository()->GetMembers(group.sg_id, &q);
  if (!list.ok()) return NewInternalServerError(list.status().message());
  return std::move(list).value();
}

std::optional<Error> EditSecurityGroupMembers(const UseCases& uc, const m::SecurityGroup& group,
                                              const SecurityGroupMembersRequest& in) {
  for (const auto* ids : {&in.add, &in.remove}) {
    for (const auto& id : *ids) {
      auto user = uc.UserUC.Repository()->GetByID(id);
      if (!user.ok()) {
        if (domain::repos::IsNotFound(user.status())) return NewInvalidParamError("user id " + id + " not found");
        return NewInternalServerError(user.status().message());
      }
      if (user->company_id != group.company_id) {
        return NewInvalidParamError("user id " + id + " is not in the same company(" + group.company_id + ")");
      }
    }
  }
  auto* repo = uc.SecurityGroupUC.Repository();
  if (!in.add.empty()) {
    if (auto s = repo->AddMembers(group.sg_id, in.add); !s.ok()) return NewInternalServerError(s.message());
  }
  if (!in.remove.empty()) {
    if (auto s = repo->DeleteMembers(group.sg_id, in.remove); !s.ok()) return NewInternalServerError(s.message());
  }
  return std::nullopt;
}

}  // namespace bll::ops
