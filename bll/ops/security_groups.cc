// Security-group operations of both back ends.
#include "bll/ops/security_groups.h"

#include "bll/ops/sort_key.h"
#include "bll/ops/trim.h"
#include "domain/models/tables.h"
#include "domain/repos/errors.h"
#include "mirel/utils/convert.h"
#include "mirel/utils/object_id.h"
#include "osvik/utils/log/log.h"

namespace bll::ops {

namespace m = domain::models;
using bll::Error;
using bll::NewInternalServerError;
using bll::NewInvalidParamError;

namespace {

// The widths of the columns (in characters) and the platform's limits on
// the trimmed texts (in bytes): the same numbers.
constexpr size_t kNameMax = 100;
constexpr size_t kDescriptionMax = 200;
constexpr size_t kRuleMax = 200;

constexpr const char* kNameRefusal = "The name length is (0,100].";
constexpr const char* kDescriptionRefusal = "The description length cannot exceed 200.";
constexpr const char* kRuleRefusal = "The SGDetail length is (0,200].";

// Whether the text, as it is stored, fits a column of `width` characters.
bool fits(const std::string& stored, size_t width) { return static_cast<size_t>(mirel::Len(stored)) <= width; }

// The platform's name rule on the trimmed text; the text as stored must
// fit its column either way.
std::optional<Error> checkName(const std::string& name) {
  // Two measures apply: the trimmed text in bytes and the untrimmed text in characters. 99 letters
  // and two trailing blanks trim to 99 bytes but are refused, as 101 characters do not fit. 40
  // characters of three bytes each fit the column but are refused at 120 bytes.
  const std::string t = TrimBlanks(name);
  if (t.empty() || t.size() > kNameMax || !fits(name, kNameMax)) return NewInvalidParamError(kNameRefusal);
  return std::nullopt;
}

std::optional<Error> checkDescription(const std::string& description) {
  // There is no lower bound here: an empty description, or one of blanks only, passes.
  if (TrimBlanks(description).size() > kDescriptionMax || !fits(description, kDescriptionMax)) {
    return NewInvalidParamError(kDescriptionRefusal);
  }
  return std::nullopt;
}

// A company caller's texts are stored as sent: each must fit its column,
// answered with the platform's texts.
std::optional<Error> checkStored(const std::string& name, const std::string& description) {
  // Only the upper width is tested, so an empty name passes for a company caller.
  if (!fits(name, kNameMax)) return NewInvalidParamError(kNameRefusal);
  if (!fits(description, kDescriptionMax)) return NewInvalidParamError(kDescriptionRefusal);
  return std::nullopt;
}

// The platform's rules: each checked after trimming and kept trimmed. A
// company caller's rules are kept as sent and must fit their columns.
GroupResult<std::vector<m::SecurityGroupDetail>> checkedRules(const std::vector<RuleInput>& rules, bool trim) {
  // The first rule that breaks a limit ends the loop with its error, so a caller gets either all
  // rules or none. Ids and types are copied unchecked; creation resets the ids afterwards, and a
  // company edit restores the stored types.
  std::vector<m::SecurityGroupDetail> out;
  for (const auto& r : rules) {
    m::SecurityGroupDetail d;
    d.id = r.id;
    d.type = r.type;
    // Trimming comes before measuring, so the length tested below is the length that is stored.
    d.sg_detail = trim ? TrimBlanks(r.sg_detail) : r.sg_detail;
    d.description = trim ? TrimBlanks(r.description) : r.description;
    // With trimming, the byte limit is enough: a text of at most 200 bytes has at most 200
    // characters, so fits() need not be asked. Without trimming, only the column width counts and
    // an empty rule text passes.
    const bool rule_ok = trim ? !d.sg_detail.empty() && d.sg_detail.size() <= kRuleMax : fits(d.sg_detail, kRuleMax);
    if (!rule_ok) return NewInvalidParamError(kRuleRefusal);
    const bool description_ok = trim ? d.description.size() <= kDescriptionMax : fits(d.description, kDescriptionMax);
    if (!description_ok) return NewInvalidParamError(kDescriptionRefusal);
    out.push_back(std::move(d));
  }
  return out;
}

const ListKeys& groupListKeys() {
  // Built once on first use, which the language makes thread-safe, and then shared read-only by
  // all requests.
  static const ListKeys keys{{&m::SecurityGroupTable().schema()}, {}, "name"};
  return keys;
}

const ListKeys& memberListKeys() {
  static const ListKeys keys{{&m::UserTable().schema()}, {}, "name"};
  return keys;
}

}  // namespace

GroupResult<m::SecurityGroup> FindSecurityGroup(const UseCases& uc, const Scope& scope, const std::string& sg_id,
                                                bool with_details) {
  // The group must be read before its company can be compared, so a failed read answers 500 even
  // for a group outside the scope.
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
    // Whatever company filter the request put into `q` is overwritten here; on the platform it is
    // left as given.
    q.company_id = scope.company_id;
    q.with_company = false;
  }
  // The keys must pass before Find gets the query. `q` is this function's own copy, so changes
  // made through the pointers never reach the caller.
  if (auto e = CheckSortKeys(&q.orders, groupListKeys())) return *e;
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
    // This tests the untrimmed name. A name of two blanks passes here and is refused by checkName
    // with the length text, but only after the company was found; with an unknown company the
    // answer is about the company instead.
    if (g.name.empty() || g.company_id.empty()) return NewInvalidParamError("name or company id is empty!");
    auto company = uc.CompanyUC.Repository()->GetByID(g.company_id);
    if (!company.ok()) {
      if (domain::repos::IsNotFound(company.status())) return bll::ErrComponyNotExist;
      // The cause goes to the log only; the client gets the general database error.
      OSVIK_ERRORF("[CreateSecurityGroups] company %s error = %s\n", g.company_id, company.status().message());
      return bll::ErrDatabaseError;
    }
    if (auto e = checkName(g.name)) return *e;
    if (auto e = checkDescription(g.description)) return *e;
  } else {
    g.company_id = scope.company_id;
    if (auto e = checkStored(g.name, g.description)) return *e;
  }
  // Absent details count as an empty list, so the group is created without rules.
  auto rules = checkedRules(in.details.value_or(std::vector<RuleInput>{}), platform);
  if (!rules.ok()) return rules.error();
  g.details = std::move(rules.value());
  // An id sent by the client is dropped: a rule sent with id 7 becomes a new rule and does not
  // touch the stored rule 7.
  for (auto& d : g.details) d.id = 0;  // the database numbers new rules
  // The id is made before storing, so it is at hand for the read-back and the answer.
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

// `scope` only chooses between the platform's and the company's text rules here; whether the group
// lies in it is not tested again, so `group` must come from FindSecurityGroup with the same scope.
// It is a copy, and the caller's record stays as it was when the edit is refused.
std::optional<Error> EditSecurityGroup(const UseCases& uc, const Scope& scope, m::SecurityGroup group,
                                       const SecurityGroupRequest& in) {
  const bool platform = scope.Platform();
  if (platform) {
    const std::string name = in.name.value_or("");
    // An absent name was turned into "" and is refused here, so a platform edit has to send the
    // name even when it does not change.
    if (auto e = checkName(name)) return e;
    group.name = TrimBlanks(name);
    if (in.description) {
      if (auto e = checkDescription(*in.description)) return e;
      group.description = TrimBlanks(*in.description);
    }
  } else {
    // For a company caller an empty text counts as absent, so he cannot clear a description; the
    // platform can, by sending "".
    if (in.name && !in.name->empty()) group.name = *in.name;
    if (in.description && !in.description->empty()) group.description = *in.description;
    // This runs on the merged texts, so values kept from the stored group are measured too.
    if (auto e = checkStored(group.name, group.description)) return e;
  }
  // From here on the details hold only what the request sends. The flag given to Save tells the
  // two empty cases apart: absent details pass false and keep the stored rules, a present empty
  // list passes true and removes them all.
  group.details.clear();
  if (in.details) {
    auto rules = checkedRules(*in.details, platform);
    if (!rules.ok()) return rules.error();
    group.details = std::move(rules.value());
    if (!platform) {
      // A company edit changes the text and description of a stored rule,
      // never its type.
      auto stored = uc.SecurityGroupUC.Repository()->GetByID(group.sg_id, true);
      if (!stored.ok()) return NewInternalServerError(stored.status().message());
      for (auto& d : group.details) {
        for (const auto& have : stored->details) {
          // If the request sends rule 7 with type 2 and the stored rule 7 has type 1, type 1 is
          // saved. A new rule (id 0), or one whose id matches no stored rule of this group, keeps
          // the type sent.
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

// There is no scope parameter, so the caller must have obtained `group` through FindSecurityGroup
// for its own scope.
std::optional<Error> DeleteSecurityGroup(const UseCases& uc, const m::SecurityGroup& group) {
  if (auto s = uc.SecurityGroupUC.Repository()->Delete(group.sg_id); !s.ok()) {
    return NewInternalServerError(s.message());
  }
  return std::nullopt;
}

GroupResult<domain::repos::ListResult<m::User>> ListSecurityGroupMembers(const UseCases& uc,
                                                                         const m::SecurityGroup& group,
                                                                         domain::repos::BaseQuery q) {
  // The sort keys are checked against the user table, not security_group, because the rows listed
  // are users.
  if (auto e = CheckSortKeys(&q.orders, memberListKeys())) return *e;
  auto list = uc.SecurityGroupUC.Repository()->GetMembers(group.sg_id, &q);
  if (!list.ok()) return NewInternalServerError(list.status().message());
  return std::move(list).value();
}

std::optional<Error> EditSecurityGroupMembers(const UseCases& uc, const m::SecurityGroup& group,
                                              const SecurityGroupMembersRequest& in) {
  // Both lists go through the same checks before the first write, so one bad id in "remove" also
  // stops the additions.
  for (const auto* ids : {&in.add, &in.remove}) {
    for (const auto& id : *ids) {
      auto user = uc.UserUC.Repository()->GetByID(id);
      if (!user.ok()) {
        if (domain::repos::IsNotFound(user.status())) return NewInvalidParamError("user id " + id + " not found");
        return NewInternalServerError(user.status().message());
      }
      // The comparison is with the group's company rather than the caller's scope, so the platform
      // cannot mix companies in one group either.
      if (user->company_id != group.company_id) {
        return NewInvalidParamError("user id " + id + " is not in the same company(" + group.company_id + ")");
      }
    }
  }
  auto* repo = uc.SecurityGroupUC.Repository();
  // Additions come first, so an id in both lists ends up outside the group, and outside the group
  // it was in before. An empty list makes no repository call.
  if (!in.add.empty()) {
    if (auto s = repo->AddMembers(group.sg_id, in.add); !s.ok()) return NewInternalServerError(s.message());
  }
  if (!in.remove.empty()) {
    if (auto s = repo->DeleteMembers(group.sg_id, in.remove); !s.ok()) return NewInternalServerError(s.message());
  }
  return std::nullopt;
}

}  // namespace bll::ops
