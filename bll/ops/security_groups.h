// Security groups and their members, as both back ends change them: the
// platform for every company, with the length and trimming rules of its
// console; a company caller for its own company only, storing texts as
// sent. A group outside the caller's scope answers exactly like a missing
// one (404/108 "not found").
//
// Every operation returns before any write when a check fails; creation,
// an edit and a deletion are each one transaction. Thread-safe: they keep
// no state and reach the repositories of `uc` only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bll/error.h"
#include "bll/ops/scope.h"
#include "bll/use_case_registry.h"
#include "domain/models/security_group.h"
#include "domain/models/user.h"
#include "domain/repos/queries.h"

namespace bll::ops {

// One rule of a request body; `id` 0 for a new rule.
struct RuleInput {
  int64_t id = 0;
  std::string sg_detail;
  int64_t type = 0;
  std::string description;
};

// A group body as the client sent it: each member present or not.
// `details` present, even empty, replaces the rules; absent keeps them
// (an edit) or gives none (a creation). `company_id` is read on the
// platform only.
struct SecurityGroupRequest {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> company_id;
  std::optional<std::vector<RuleInput>> details;
};

// The member changes: users to put into the group, users to take out.
struct SecurityGroupMembersRequest {
  std::vector<std::string> add;
  std::vector<std::string> remove;
};

template <class T>
using GroupResult = bll::Outcome<T>;

// The group of `sg_id` (with its rules when asked) when it lies in the
// scope. 404/108 "not found" for a missing group or one of another
// company; 500/100 with the text for a failed read.
GroupResult<domain::models::SecurityGroup> FindSecurityGroup(const UseCases& uc, const Scope& scope,
                                                             const std::string& sg_id, bool with_details);

// The groups `q` selects; a company caller sees his company's only and
// never the "company" expansion. A sort key that is no column of
// security_group (nor holds "name") 400/107 "invalid param" before any
// query; 500/100 on failure.
GroupResult<domain::repos::ListResult<domain::models::SecurityGroup>> ListSecurityGroups(
    const UseCases& uc, const Scope& scope, domain::repos::SecurityGroupQuery q);

// Stores a new group with a new 24-hexadecimal id and its rules.
// Platform: 400/107 "name or company id is empty!", the company's lookup
// (500/290 "company not exist", 500/151 "database error"), then the
// trimmed lengths (name 1 to 100 bytes, descriptions up to 200, rule texts
// 1 to 200; the name and description stored as sent, rules trimmed). A
// company caller's group always belongs to his company, texts as sent.
// Either way a text as stored must fit its column (name 100 characters,
// descriptions and rule texts 200), else 400/107 with the same texts.
// 500/100 with the text when storing fails (nothing is kept). On success
// the new group's id.
GroupResult<std::string> CreateSecurityGroup(const UseCases& uc, const Scope& scope, const SecurityGroupRequest& in);

// Applies `in` to `group` (read by FindSecurityGroup) and saves it.
// Platform: the trimmed name 1 to 100 bytes replaces the name; a present
// description (trimmed, up to 200 bytes) replaces it, an absent one keeps
// it; present rules are checked and trimmed as on creation. Company: a
// non-empty name or description replaces the old one, anything else
// keeps it. Present rules are synchronised by id (kept, changed, added,
// the others deleted); absent rules stay. 500/100 with the text when the
// save fails (nothing changes).
std::optional<bll::Error> EditSecurityGroup(const UseCases& uc, const Scope& scope, domain::models::SecurityGroup group,
                                            const SecurityGroupRequest& in);

// Deletes the group, its rules and its members' membership in one
// transaction. 500/100 with the text on failure.
std::optional<bll::Error> DeleteSecurityGroup(const UseCases& uc, const domain::models::SecurityGroup& group);

// The users of the group, counted before sorting and paging. A sort key
// that is no column of user (nor holds "name") 400/107 "invalid param".
GroupResult<domain::repos::ListResult<domain::models::User>> ListSecurityGroupMembers(
    const UseCases& uc, const domain::models::SecurityGroup& group, domain::repos::BaseQuery q);

// Checks every listed id ("add" first, then "remove") before any write:
// 400/107 "user id %s not found", 500/100 for a failed read, 400/107
// "user id %s is not in the same company(%s)" (the group's company). Then
// puts the added users into the group (out of any other) and takes the
// removed users out of it; a removed user of another group keeps his.
// The two writes are separate: when the second fails the first stays.
std::optional<bll::Error> EditSecurityGroupMembers(const UseCases& uc, const domain::models::SecurityGroup& group,
                                                   const SecurityGroupMembersRequest& in);

}  // namespace bll::ops
