// Workspace operations.
#include "bll/ops/workspaces.h"

#include "domain/models/tables.h"
#include "domain/repos/errors.h"
#include "infras/repos/list_statement.h"
#include "infras/repos/record_cache.h"
#include "osvik/utils/log/log.h"

namespace bll::ops {

namespace m = domain::models;
using domain::repos::IsNotFound;

namespace {

// Whether zone `zone_id` is one the company may use: one of its bound
// zones, or a public zone when none is bound. The list's failure is
// answered 500/151 with its text.
bll::Outcome<bool> companyHasZone(UseCases& uc, const std::string& company_id, const std::string& zone_id) {
  domain::repos::ZoneQuery q;
  q.company_id = company_id;
  auto zones = uc.CompanyUC.Repository()->GetZones(&q);
  // A failed read is kept apart from a zone that is not in the list, which is the plain answer
  // false; callers word that refusal themselves.
  if (!zones.ok()) return bll::NewDatabaseError(zones.status().message());
  for (const auto& z : zones->rows) {
    if (z.id == zone_id) return true;
  }
  return false;
}

// Turns a management service answer into this layer's form, where nullopt means success, so
// callers can return the result directly.
std::optional<bll::Error> rpcError(const infras::rpc::RpcStatus& s) {
  if (s.ok()) return std::nullopt;
  return bll::FromRpcFailure(s.failure());
}

// Called after an accepted edit, so that a later read is not served the copy made before it.
void dropCached(const std::string& id) { infras::repos::DropCached(infras::repos::CacheKey("workspace", id)); }

// The warnings of one handler's expansions, by the caller's back end.
struct ExpansionWarnings {
  // The texts are log formats: expandOne passes one argument, the failure's message, so a text may
  // hold one %s and no other placeholder.
  const char* creater;
  const char* zone;
  const char* stat;
  const char* company;
};

// The two sets differ only in the company text. They are static because a reference is returned
// and must outlive the call.
const ExpansionWarnings& listWarnings(const Scope& scope) {
  static const ExpansionWarnings platform{
      "[GetWorkspaces] get workspace creater error = %s\n", "[GetWorkspaces] get workspace zone error = %s\n",
      "[GetWorkspaces] get workspace stat error = %s\n", "[GetWorkspaces] get company by id error = %s\n"};
  static const ExpansionWarnings company{
      "[GetWorkspaces] get workspace creater error = %s\n", "[GetWorkspaces] get workspace zone error = %s\n",
      "[GetWorkspaces] get workspace stat error = %s\n", "[GetWorkspaces] get workspace company error = %s\n"};
  return scope.Platform() ? platform : company;
}

// For one workspace the creater and zone texts differ between the two back ends, and both name the
// handler GetWorkspace.
const ExpansionWarnings& singleWarnings(const Scope& scope) {
  static const ExpansionWarnings platform{"[GetWorkspace] get creater by id error = %s\n",
                                          "[GetWorkspace] get zone by id error = %s\n",
                                          "[GetWorkspace] get workspace stat error = %s\n", ""};
  static const ExpansionWarnings company{"[GetWorkspace] get workspace creater error = %s\n",
                                         "[GetWorkspace] get workspace zone error = %s\n",
                                         "[GetWorkspace] get workspace stat error = %s\n", ""};
  return scope.Platform() ? platform : company;
}

// One expansion: a failed lookup leaves the member empty and is logged.
template <class T, class Lookup>
void expandOne(bool on, Lookup lookup, const char* warning, std::optional<T>* out) {
  // Without the flag the lookup does not run at all, so an expansion nobody asked for costs
  // nothing.
  if (!on) return;
  auto r = lookup();
  if (r.ok()) {
    *out = std::move(r).value();
  } else {
    // A missing row and a failed read are treated alike: the answer goes out without the member,
    // and the log alone tells why.
    OSVIK_WARNINGF(warning, r.status().message());
  }
}

// Adds the asked expansions, one lookup after another in the order
// creater, zone, stat, company.
void expand(UseCases& uc, const WorkspaceExpansions& with, const ExpansionWarnings& warn, WorkspaceItem* item) {
  // The lookups take their ids from the workspace inside the item, so the caller has to move the
  // row in before this call. Every asked expansion is one lookup per workspace: 50 rows with all
  // four flags make 200.
  const m::Workspace& w = item->workspace;
  expandOne(
      with.creater, [&] { return uc.UserUC.Repository()->GetByID(w.creater_id); }, warn.creater, &item->creater);
  expandOne(
      with.zone, [&] { return uc.ZoneUC.Repository()->GetById(w.zone_id); }, warn.zone, &item->zone);
  expandOne(
      with.stat, [&] { return uc.WorkspaceUC.Repository()->GetStat(w.id); }, warn.stat, &item->stat);
  expandOne(
      with.company, [&] { return uc.CompanyUC.Repository()->GetByID(w.company_id); }, warn.company, &item->company);
}

// The creator of a new workspace: a user of the workspace's company. A
// company caller's creator must also be allowed to create workspaces.
std::optional<bll::Error> checkCreator(UseCases& uc, const Scope& scope, const std::string& user_id,
                                       const std::string& company_id) {
  auto user = uc.UserUC.Repository()->GetByID(user_id);
  if (!user.ok()) {
    if (IsNotFound(user.status())) return bll::ErrUserNotExist;
    return bll::NewInternalServerError(user.status().message());
  }
  // A company caller gets the same answer as for a missing user and so learns nothing about other
  // companies' ids. The platform is told the real reason.
  if (user->company_id != company_id) {
    return scope.Platform() ? bll::NewInvalidParamError("user is not in same company") : bll::ErrUserNotExist;
  }
  // The platform may name a plain member as creator; for a company caller that rank is refused.
  if (!scope.Platform() && user->company_role == m::kCompanyRankNone)
    return bll::NewInvalidParamError("user insufficient permission");
  return std::nullopt;
}

}  // namespace

// Tests the parsed form of the key, while the list passes the text on as given. An unreadable key
// and an unknown column get the same refusal.
std::optional<bll::Error> CheckWorkspaceSortKey(const std::string& key) {
  auto k = infras::repos::ParseSortKey(key);
  if (!k) return bll::ErrInvalidParam;
  // A column with "name" anywhere in it passes under every table prefix, before the schema is
  // asked.
  if (k->column.find("name") != std::string::npos) return std::nullopt;
  // These two counts are accepted only without a table prefix; with one, the key has to pass the
  // schema test below.
  if (k->table.empty() && (k->column == "members_num" || k->column == "packages_num")) return std::nullopt;
  // The workspace's own columns may stand alone or behind "project"; another prefix is refused
  // even when the column exists.
  if ((k->table.empty() || k->table == "project") && m::WorkspaceTable().schema().Has(k->column)) {
    return std::nullopt;
  }
  return bll::ErrInvalidParam;
}

// The common gate of reading, editing and deleting one workspace: each calls it first, so that a
// foreign id gets no further than this read.
bll::Outcome<m::Workspace> ScopedWorkspace(UseCases& uc, const Scope& scope, const std::string& id) {
  auto w = uc.WorkspaceUC.Repository()->GetByID(id);
  if (!w.ok()) {
    if (IsNotFound(w.status())) return bll::ErrWorkSpaceNotExist;
    return bll::NewInternalServerError(w.status().message());
  }
  // Another company's workspace answers as one that exists nowhere, so its
  // id tells the caller nothing.
  if (!scope.Covers(w->company_id)) return bll::ErrWorkSpaceNotExist;
  return std::move(w).value();
}

bll::Outcome<WorkspaceList> ListWorkspaces(UseCases& uc, const Scope& scope, const WorkspaceListRequest& args) {
  domain::repos::WorkspaceQuery q;
  q.limit = args.limit;
  q.offset = args.offset;
  // A company caller's company_id argument is ignored; the scope's company always applies.
  q.company_id = scope.Platform() ? args.company_id : scope.company_id;
  q.filter = args.filter;
  if (!args.order_by.empty()) {
    // The key is checked before the query, so a bad one is answered as a request error and not as
    // a failed read.
    if (auto e = CheckWorkspaceSortKey(args.order_by)) return *e;
    q.orders = {args.order_by};
  }
  auto found = uc.WorkspaceUC.Repository()->Find(&q);
  if (!found.ok()) return bll::NewInternalServerError(found.status().message());
  WorkspaceList out;
  out.total = found->total;
  out.items.reserve(found->rows.size());
  for (auto& w : found->rows) {
    WorkspaceItem item;
    // The row goes into the item first because expand reads the creater, zone and company ids from
    // there.
    item.workspace = std::move(w);
    expand(uc, args.with, listWarnings(scope), &item);
    out.items.push_back(std::move(item));
  }
  return out;
}

// The body is taken by value because it is completed on the way: company and creator are filled in
// and the id is cleared before the service sees it. The first failing check is the answer, so
// their order is part of the behaviour.
std::optional<bll::Error> CreateWorkspace(UseCases& uc, const Scope& scope, WorkspaceCreateRequest body) {
  m::Workspace& w = body.workspace;
  if (scope.Platform()) {
    if (w.company_id.empty()) return bll::NewInvalidParamError("comany id is empty!");
    // Only the platform's company id needs a lookup; a company caller's is the scope's own or is
    // refused below.
    auto company = uc.CompanyUC.Repository()->GetByID(w.company_id);
    if (!company.ok()) return IsNotFound(company.status()) ? bll::ErrComponyNotExist : bll::ErrDatabaseError;
  } else if (w.company_id.empty()) {
    w.company_id = scope.company_id;
  } else if (w.company_id != scope.company_id) {
    return bll::NewInvalidParamError("comany ids are not matched");
  }
  if (w.name.empty()) return bll::NewInvalidParamError("no name");
  if (body.user_id.empty()) return bll::NewInvalidParamError("no user id");
  // Needs w.company_id settled by the branches above, since the creator is compared with that
  // company.
  if (auto e = checkCreator(uc, scope, body.user_id, w.company_id)) return e;
  // The checked user replaces whatever creater_id the body's workspace carried, so an unchecked
  // creator cannot slip through.
  w.creater_id = body.user_id;
  if (w.zone_id.empty()) return bll::NewInvalidParamError("no zone id");
  if (scope.Platform()) {
    // This extra read lets the platform tell a zone that does not exist, answered as not found,
    // from one the company may not use, refused below. A company caller gets one answer for both.
    auto zone = uc.ZoneUC.Repository()->GetById(w.zone_id);
    if (!zone.ok()) {
      if (IsNotFound(zone.status())) return bll::NewNotFoundError("zone:" + w.zone_id + " not found");
      return bll::ErrDatabaseError;
    }
  }
  auto has = companyHasZone(uc, w.company_id, w.zone_id);
  if (!has.ok()) return has.error();
  if (!has.value()) {
    return bll::NewInvalidParamError(scope.Platform() ? "zone not exist!" : "Zone id not exist!");
  }
  // Cleared so that an id sent by the caller cannot pass for the new one: the test below takes an
  // empty id as a sign that the service named none.
  w.id.clear();
  if (auto e = rpcError(uc.WorkspaceUC.CreateWorkspace(scope.headers, w))) return e;
  auto back = uc.WorkspaceUC.Repository()->GetByID(w.id);
  // Success needs both an id and a readable row. The log gets the exact reason, the caller a fixed
  // text.
  if (w.id.empty() || !back.ok()) {
    OSVIK_ERRORF("[CreateWorkspace] read back workspace '%s' error = %s\n", w.id,
                 back.ok() ? "no id in the answer" : back.status().message());
    return bll::NewInternalServerError("create workspace failed");
  }
  return std::nullopt;
}

bll::Outcome<WorkspaceItem> GetWorkspace(UseCases& uc, const Scope& scope, const std::string& id,
                                         WorkspaceExpansions with) {
  auto w = ScopedWorkspace(uc, scope, id);
  if (!w.ok()) return w.error();
  WorkspaceItem item;
  item.workspace = std::move(w.value());
  // A single workspace is answered without its company, whatever the caller asked; singleWarnings
  // has no text for that lookup either. It must be cleared before expand runs.
  with.company = false;
  expand(uc, with, singleWarnings(scope), &item);
  return item;
}

// Starts from the stored row, lays the given fields over it and sends the whole row, so a field
// left out of the request goes out with its stored value. Nothing is sent until creator and zone
// have passed.
std::optional<bll::Error> EditWorkspace(UseCases& uc, const Scope& scope, const std::string& id,
                                        const WorkspaceEditRequest& edit) {
  auto found = ScopedWorkspace(uc, scope, id);
  if (!found.ok()) return found.error();
  m::Workspace w = std::move(found.value());
  // An empty text counts as absent, so name, description and picture can be replaced here but not
  // emptied.
  auto text = [](const std::optional<std::string>& v, std::string* out) {
    if (v && !v->empty()) *out = *v;
  };
  // For numbers only absence keeps the stored value: a pkg_expire of 0 is written as 0.
  auto number = [](const auto& v, auto* out) {
    if (v) *out = *v;
  };
  text(edit.name, &w.name);
  text(edit.description, &w.description);
  text(edit.pic_url, &w.pic_url);
  number(edit.pkg_expire, &w.pkg_expire);
  number(edit.pkg_expire_after_download, &w.pkg_expire_after_download);
  number(edit.allow_pkg_level_expiration, &w.allow_pkg_level_expiration);
  number(edit.max_segs_num, &w.max_seg_num);
  number(edit.min_seg_size, &w.min_seg_size);
  number(edit.max_seg_size, &w.max_seg_size);
  number(edit.max_upload_bandwidth, &w.max_upload_bandwidth);
  number(edit.max_download_bandwidth, &w.max_download_bandwidth);
  number(edit.save_mode, &w.save_mode);
  if (edit.creater_id && !edit.creater_id->empty()) {
    const std::string& creater = *edit.creater_id;
    auto user = uc.UserUC.Repository()->GetByID(creater);
    if (!user.ok()) {
      if (IsNotFound(user.status())) return bll::ErrUserNotExist;
      return bll::NewInvalidParamError("invalid user id " + creater);
    }
    // Compared with the workspace's company and not the caller's, so the rule holds for the
    // platform as well.
    if (user->company_id != w.company_id) {
      return scope.Platform() ? bll::NewInvalidParamError("user is not in same company") : bll::ErrUserNotExist;
    }
    w.creater_id = creater;
  }
  if (edit.zone_id && !edit.zone_id->empty()) {
    // The zone must be open to the company that owns the workspace, even when the platform edits
    // it.
    auto has = companyHasZone(uc, w.company_id, *edit.zone_id);
    if (!has.ok()) return has.error();
    if (!has.value()) return bll::NewInvalidParamError("zone not exist!");
    w.zone_id = *edit.zone_id;
  }
  if (auto e = rpcError(uc.WorkspaceUC.EditWorkSpace(scope.headers, w))) return e;
  // Dropped only after the service accepted the edit. Dropped earlier, a read in between could
  // store the old row again; after a refusal the cached copy is still right.
  dropCached(id);
  return std::nullopt;
}

std::optional<bll::Error> DeleteWorkspace(UseCases& uc, const Scope& scope, const std::string& id) {
  // The row itself is not used; the read makes sure that the id exists and lies within the
  // caller's scope before the service is asked to delete it.
  auto w = ScopedWorkspace(uc, scope, id);
  if (!w.ok()) return w.error();
  // The use case drops the cached copy once the deletion is accepted.
  if (auto e = rpcError(uc.WorkspaceUC.DeleteWorkspace(scope.headers, id))) return e;
  return std::nullopt;
}

}  // namespace bll::ops
