// Root-user, project and user figures. Root users and users are the
// token's user; a project is answered only to those who may see it.
#include "abacus/controllers/figures_controllers.h"

#include "abacus/common/log.h"
#include "abacus/models/report.h"
#include "abacus/models/scope.h"

namespace abacus::controllers {
namespace {

using models::Family;

enum class FigureShape { kDaily, kSum };

// The caller may see `project_id`; a failed lookup answers 199.
bool projectVisible(Call& c, const std::string& project_id) {
  auto may = models::MaySeeProject(*c.app().user, c.caller().root_user_id, project_id);
  if (!may.ok()) {
    c.QueryFailed();
    return false;
  }
  if (!*may) {
    LogInfo("project " + project_id + " refused to caller '" + c.caller().root_user_id + "'");
    c.NotAuthorised();
    return false;
  }
  return true;
}

// The caller, then whose figures: the asked project when the caller may
// see it, else the caller's own id, which must have come from the token.
bool callerAndId(Call& c, bool project, std::string* id) {
  if (!c.Authorised()) return false;
  if (project) return projectVisible(c, *id);
  if (!c.HasCallerId()) return false;
  *id = c.caller().root_user_id;
  return true;
}

// Checks in order: dates; project_id; caller (and its scope); time zone.
void ranged(Call& c, const Family& f, FigureShape shape) {
  const bool project = &f == &models::kProjectFamily;
  DateRange d;
  if (!c.Dates(&d, shape == FigureShape::kDaily)) return;
  std::string id;
  if (project && !c.RequiredId("project_id", &id)) return;
  if (!callerAndId(c, project, &id)) return;
  int64_t tz = 0;
  if (!c.TimeZone(&tz)) return;
  models::RangeRequest r{d.dt_start, d.dt_end, id, tz};
  if (shape == FigureShape::kDaily) {
    auto list = models::DailyAnswer(*c.app().report, f, r);
    if (!list.ok()) return c.QueryFailed();
    c.reply().SetText("zerin_data_list", std::move(*list));
  } else {
    auto sum = models::SumAnswer(*c.app().report, f, r);
    if (!sum.ok()) return c.QueryFailed();
    c.reply().SetText("zerin_data", std::move(*sum));
  }
}

// Checks in order: project_id; caller (and its scope).
void total(Call& c, const Family& f) {
  const bool project = &f == &models::kProjectFamily;
  std::string id;
  if (project && !c.RequiredId("project_id", &id)) return;
  if (!callerAndId(c, project, &id)) return;
  auto t = models::TotalAnswer(*c.app().report, f, id);
  if (!t.ok()) return c.QueryFailed();
  c.reply().SetWhole(std::move(*t));
}

}  // namespace

void GetRootDaily(Call& c) { ranged(c, models::kRootFamily, FigureShape::kDaily); }
void GetRootSum(Call& c) { ranged(c, models::kRootFamily, FigureShape::kSum); }
void GetRootTotal(Call& c) { total(c, models::kRootFamily); }
void GetProjectDaily(Call& c) { ranged(c, models::kProjectFamily, FigureShape::kDaily); }
void GetProjectSum(Call& c) { ranged(c, models::kProjectFamily, FigureShape::kSum); }
void GetProjectTotal(Call& c) { total(c, models::kProjectFamily); }
void GetUserDaily(Call& c) { ranged(c, models::kUserFamily, FigureShape::kDaily); }
void GetUserSum(Call& c) { ranged(c, models::kUserFamily, FigureShape::kSum); }
void GetUserTotal(Call& c) { total(c, models::kUserFamily); }

}  // namespace abacus::controllers
