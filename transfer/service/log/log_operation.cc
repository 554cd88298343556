// The operation log: deletion rows, the API's rows, and the writer that
// names the operator and project.
#include "transfer/service/log/log_operation.h"

#include <ctime>

#include <nlohmann/json.hpp>

#include "osvik/utils/log/log.h"
#include "transfer/models/tables.h"
#include "transfer/service/core/package_expires.h"
#include "transfer/service/log/insert_row.h"

namespace transfer::logs {

namespace {

// Records package operations through two queues in a row, so that the caller does not wait for the
// database. Input offers a row to hand_over_ and gives it up at once if there is no room; that
// queue's handler moves it on into queue_, whose handler completes it with names, clips the texts
// and inserts it. Deletions join the same path once the callback has chosen an action and written
// the package summary as JSON.
std::string rfc3339(int64_t unix_seconds, bool utc) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (utc) {
    gmtime_r(&t, &tm);
  } else {
    localtime_r(&t, &tm);
  }
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  // A local zone whose offset is zero is written with "Z" too, not "+00:00".
  const long off = utc ? 0 : tm.tm_gmtoff;
  if (off == 0) return out + "Z";
  // The sign is taken off first, because dividing a negative offset would put a minus in both
  // parts. An offset of -12600 gives a = 12600, so 3 hours and 1800 / 60 = 30 minutes, written
  // "-03:30".
  const long a = off < 0 ? -off : off;
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", off < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
  return out + buf;
}

// A company operator, "company:<company id>": the company id.
std::optional<std::string> companyOperator(const std::string& operator_id) {
  if (operator_id.find("company") == std::string::npos) return std::nullopt;
  const size_t colon = operator_id.find(':');
  // Exactly one colon is accepted: "company:42" gives "42", while "company:4:2" is treated as an
  // ordinary operator id.
  if (colon == std::string::npos || operator_id.find(':', colon + 1) != std::string::npos) return std::nullopt;
  return operator_id.substr(colon + 1);
}

}  // namespace

std::string PackageSummary(const models::Package& p, bool utc) {
  nlohmann::ordered_json j{{"create_at", rfc3339(p.create_at, utc)},
                           {"id", p.id},
                           {"num_files", p.num_files},
                           {"size", p.size},
                           {"title", p.title}};
  return j.dump();
}

LogOperation::LogOperation(WriterDeps deps, misc::WatcherOptions options)
    : deps_(deps),
      options_(std::move(options)),
      names_(deps, options_.use_manage_rpc),
      queue_(kLogOperationQueue, [this](models::LogOperation& row) { write(row); }),
      hand_over_(misc::kHandOverBacklog, [this](models::LogOperation& row) { queue_.Put(std::move(row)); }) {}

LogOperation::~LogOperation() = default;

void LogOperation::Input(models::LogOperation row) {
  // The id is set here, ahead of the insert, so that the error line below can name a row that is
  // given up. InsertLogRow keeps an id that is already there.
  if (row.id.empty()) row.id = mirel::GetMongoObjectId();
  const std::string id = row.id;
  if (!hand_over_.PutFor(std::move(row), std::chrono::milliseconds(0))) {
    counters_.Dropped();
    OSVIK_ERRORF("operation log row %s given up: %zu rows wait for the writer\n", id, misc::kHandOverBacklog);
    return;
  }
  counters_.Queued();
}

void LogOperation::OnPackageDeleteWithContext(const core::PackageDeletionContext& ctx) {
  if (ctx.package.id.empty()) return;
  models::LogOperation row;
  // deleted_by holds either one of the two expiry reasons or the deleter's id. For the reasons
  // operator_id stays empty, which makes complete skip the user lookup.
  if (ctx.deleted_by == core::kExpiresReason) {
    row.action = kActionPackageExpires;
    row.details = "package expires";
  } else if (ctx.deleted_by == core::kExpiresAfterDownloadReason) {
    row.action = kActionPackageExpiresAfterDownload;
    row.details = "package expires after download";
  } else {
    row.action = kActionDeletePackage;
    row.details = "delete package";
    row.operator_id = ctx.deleted_by;
  }
  row.data = PackageSummary(ctx.package, deps_.db->utc());
  row.project_id = ctx.package.project_id;
  row.operation_at = options_.Now();
  Input(std::move(row));
}

void LogOperation::complete(models::LogOperation& row) {
  if (names_.manage_on()) {
    if (!row.operator_id.empty()) {
      // This asks for the whole user record because company_id is needed besides the name. A
      // failed call or an unknown user leaves both fields as they were, and the row is still
      // written.
      auto user = deps_.manage->GetUserInfo(row.operator_id);
      if (!user.ok()) {
        OSVIK_ERRORF("operation log %s: user %s: %s\n", row.id, row.operator_id, user.fault().ToString());
      } else if (user->has_value()) {
        row.operator_name = (*user)->name;
        row.company_id = (*user)->company_id;
      }
    }
    if (!row.to_user_id.empty()) row.to_user_name = names_.UserName(row.to_user_id);
    // The cached project is the second choice when this lookup gives nothing; if both fail,
    // project_name keeps what the row came with.
    if (auto p = names_.Project(row.project_id)) {
      row.project_name = p->name;
    } else if (auto c = names_.CachedProject(row.project_id)) {
      row.project_name = c->name;
    }
  }
  // A company's operator is stored as "manager" of that company, with or
  // without the management service: its id does not fit the column.
  if (auto company = companyOperator(row.operator_id)) {
    // This has to follow the user lookup, which needs the original id. For "company:42" the row
    // ends up with operator_id "manager", no operator name and company_id "42", whatever the
    // lookup found.
    row.operator_id = "manager";
    row.operator_name.clear();
    row.company_id = *company;
  }
}

// Clipping comes after complete, since that is where the names are filled in. The insert's status
// is discarded because InsertLogRow has already counted and logged a failure.
void LogOperation::write(models::LogOperation& row) {
  complete(row);
  row.operator_name = ClipText(row.operator_name, 50);
  row.to_user_name = ClipText(row.to_user_name, 50);
  row.project_name = ClipText(row.project_name, 255);
  row.details = ClipText(row.details, 500);
  row.data = ClipText(row.data, 2000);
  (void)InsertLogRow(*deps_.db, models::LogOperationTable(), row, "operation log", &counters_);
}

}  // namespace transfer::logs
