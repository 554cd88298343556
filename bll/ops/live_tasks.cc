// The live task list.
#include "bll/ops/live_tasks.h"

#include <cctype>

#include <nlohmann/json.hpp>

#include "osvik/utils/log/log.h"

namespace bll::ops {

namespace {

// A strict boolean; nullopt with *error set for any other text.
std::optional<bool> strictBool(const std::string& text, std::optional<bll::Error>* error) {
  static const char* const kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* const kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  // Tested before the tables, which hold no empty text: an absent parameter means off and must not
  // reach the error below.
  if (text.empty()) return false;
  for (const char* t : kTrue) {
    if (text == t) return true;
  }
  for (const char* f : kFalse) {
    if (text == f) return false;
  }
  *error = bll::NewInvalidParamError("strconv.ParseBool: parsing \"" + text + "\": invalid syntax");
  return std::nullopt;
}

// Both texts must end together: "bitrates" against "bitrate" stops at i = 7 with a letter left
// over and is unequal. The casts are needed because tolower is undefined for negative char values.
bool equalsIgnoringCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return i == a.size() && b[i] == '\0';
}

}  // namespace

int64_t LiveBitrate(const nlohmann::json& entry) {
  if (!entry.is_object()) return 0;
  // The first key that matches decides the result, even when its value is no number: an entry with
  // "bitrate" as a string gives 0 and the walk ends.
  for (auto it = entry.begin(); it != entry.end(); ++it) {
    if (!equalsIgnoringCase(it.key(), "bitrate")) continue;
    if (it.value().is_number_integer()) return it.value().get<int64_t>();
    if (it.value().is_number_float()) return static_cast<int64_t>(it.value().get<double>());
    return 0;
  }
  return 0;
}

Outcome<Page<TaskItem>> ListLiveTasks(const Scope& scope, const UseCases& uc, const LiveTasksRequest& ask) {
  if (ask.page.error) return *ask.page.error;
  domain::repos::TransferTasksQuery q;
  // The unpaged limit -1 becomes 0 for this query, while the offset is passed on as it is.
  q.limit = ask.page.limit > 0 ? ask.page.limit : 0;
  q.offset = ask.page.offset;
  q.company_id = scope.company_id;
  q.user = ask.user;
  if (!ask.op.empty()) {
    if (ask.op == "u") {
      q.operation = 1;
    } else if (ask.op == "d") {
      q.operation = 2;
    } else {
      return bll::NewInvalidParamError(bll::NewInvalidParamError("unknown op").Text());
    }
  }
  q.file = ask.file;
  // Shared by the four flag checks. strictBool fills it whenever it returns nullopt, so
  // dereferencing it in those branches is sound.
  std::optional<bll::Error> bad;
  auto active = strictBool(ask.active, &bad);
  if (!active) return *bad;
  q.active = *active;

  auto found = uc.CompanyUC.Repository()->GetTransferTasks(&q);
  if (!found.ok()) return bll::NewDatabaseError(found.status().message());
  Page<TaskItem> page;
  page.total = found->total;
  for (auto& row : found->rows) {
    TaskItem item;
    item.task = std::move(row);
    page.items.push_back(std::move(item));
  }

  // Parsed only after the query, so a failing query is answered ahead of a malformed flag. Moving
  // this up would change which error the caller sees.
  auto with_extra = strictBool(ask.with_extra, &bad);
  if (!with_extra) return *bad;
  if (*with_extra) {
    for (auto& item : page.items) {
      const auto& t = item.task;
      // The four lookups are independent: a missing user does not stop the file, package or
      // workspace from being filled. They run per task with no sharing, so 50 tasks cost 200
      // lookups.
      auto user = uc.UserUC.Repository()->GetByID(t.user_id);
      if (user.ok()) {
        item.user = std::move(user).value();
      } else {
        OSVIK_WARNINGF("[GetTransferTasks] get user by id error = %s\n", user.status().message());
      }
      auto file = uc.FileUC.Repository()->GetByID(t.file_id);
      if (file.ok()) {
        item.file = std::move(file).value();
      } else {
        OSVIK_WARNINGF("[GetTransferTasks] get file by id error = %s\n", file.status().message());
      }
      auto package = uc.PackageUC.Repository()->GetByID(t.package_id);
      if (package.ok()) {
        item.package = std::move(package).value();
      } else {
        OSVIK_WARNINGF("[GetTransferTasks] get package by id error = %s\n", package.status().message());
      }
      auto ws = uc.WorkspaceUC.Repository()->GetByID(t.project_id);
      if (ws.ok()) {
        item.workspace = std::move(ws).value();
      } else {
        OSVIK_WARNINGF("[GetTransferTasks] get workspace by id error = %s\n", ws.status().message());
      }
    }
  }
  // Parsed just to refuse malformed text; the value is not used afterwards.
  auto with_mb = strictBool(ask.with_mb, &bad);
  if (!with_mb) return *bad;
  auto with_rt = strictBool(ask.with_rt, &bad);
  if (!with_rt) return *bad;
  if (*with_rt) {
    for (auto& item : page.items) {
      // An entry that is not found leaves rt_bitrate at its initial 0, and the task stays in the
      // page.
      if (auto entry = uc.stores.live_rates->Entry(item.task.id)) item.rt_bitrate = LiveBitrate(*entry);
    }
  }
  return page;
}

}  // namespace bll::ops
