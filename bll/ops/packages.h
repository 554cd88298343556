// The package list with its expansions, and package deletion, for the
// caller's scope: the platform sees every company's packages and deletes
// as "admin"; a company caller sees his company's packages only and may
// delete only those.
#pragma once

#include <string>
#include <vector>

#include "bll/ops/items.h"
#include "bll/ops/scope.h"
#include "bll/use_case_registry.h"

namespace bll::ops {

// The list's query as read from the request; flags already read as on or
// off. Texts are passed as given ("" when absent).
struct PackageListRequest {
  PageRequest page;
  std::string filter;
  std::string ws;
  std::string user;
  std::string op;
  std::string del;        // "" both; a true flag deleted only; anything else live only
  bool del_flag = false;  // the flag value of `del`
  // Validated by the handler: the platform's refusal of a key that is not a
  // plain column (answered at the sort step), a company caller's such key
  // dropped.
  std::string order_by;
  std::optional<bll::Error> order_error;
  bool with_ws = false;
  bool with_company = false;  // with with_ws: the workspace's company too
  bool with_sender = false;
  bool with_receiver = false;
  bool with_state = false;
};

// Steps in order: paging error; "ws" lookup (missing 500/300, failing
// 500/151); "op" needs "user" and is "u" or "d" (400/107); the sort key
// (platform: "" newest first, a key that is not a plain column 400/107
// "invalid param"; company: "" oldest first, such a key dropped); the
// query (500/100); the expansions (workspaces and companies read once per
// request; a failing workspace read 500/151, a failing company read
// 500/100; sender, receiver and job lookups only logged); "with_state"
// without "user" and "op" 400/107; the deletion facts (a failing read of
// the deleting user 500/151; a gone user leaves his name empty, logged).
Outcome<Page<PackageItem>> ListPackages(const Scope& scope, const UseCases& uc, const PackageListRequest& ask);

// Has the transfer service delete the packages, ids passed on as given
// (ids of no package and [] included), with the scope's operator and
// company. A company scope first reads every named package: a failing read
// 500/100, a package in a workspace that is gone or of another company
// 400/107 "package doesn't belong to the company", and then nothing is
// sent. The service's refusal comes back unchanged, any other failure of
// the call 500/100.
std::optional<bll::Error> DeletePackages(const Scope& scope, const UseCases& uc, const std::vector<std::string>& ids);

}  // namespace bll::ops
