// Overview and company figures.
#include "abacus/controllers/company_controllers.h"

#include "abacus/common/log.h"
#include "abacus/models/overview.h"
#include "abacus/models/scope.h"

namespace abacus::controllers {
namespace {

// Six thin handlers choose a shape and a listener and pass them to overview or company, which run
// the checks and then share answer for the query and the reply. The shape decides both the model
// call and whether the day limit applies. The listener decides whether the caller and the company
// are checked at all, so a new handler must pick it with care.
enum class Shape { kDaily, kSum };
enum class Listener { kPublic, kInternal };

// The asked company must be the caller's own; a failed lookup answers 199.
bool ownCompany(Call& c, const std::string& company_id) {
  // Refused before any lookup, because an empty id means all companies to the overview query and
  // must not get through on the public listener.
  if (company_id.empty()) {
    c.NotAuthorised();
    return false;
  }
  auto own = models::CompanyOf(*c.app().user, c.caller().root_user_id);
  if (!own.ok()) {
    c.QueryFailed();
    return false;
  }
  // Both sides must match exactly. The empty test makes the refusal of a caller without a company
  // explicit.
  if (own->empty() || *own != company_id) {
    LogInfo("company " + company_id + " refused to caller '" + c.caller().root_user_id + "'");
    c.NotAuthorised();
    return false;
  }
  return true;
}

void answer(Call& c, const models::CompanyRequest& r, Shape shape, bool company_route) {
  platform::db::Db& report = *c.app().report;
  if (shape == Shape::kDaily) {
    // Only the daily queries also take the log database; the sums read the report database alone.
    auto list = company_route ? models::GetCompanyDaily(report, *c.app().log, r)
                              : models::GetOverViewDaily(report, *c.app().log, r);
    if (!list.ok()) return c.QueryFailed();
    // The list is passed through OverViewDailyPatch with the request's range before it is written;
    // the sum below needs no such step.
    c.reply().Set("over_view_list", models::ToJson(models::OverViewDailyPatch(r, *list)));
  } else {
    auto sum = company_route ? models::GetCompanySum(report, r) : models::GetOverViewSum(report, r);
    if (!sum.ok()) return c.QueryFailed();
    c.reply().Set("over_view", models::ToJson(*sum));
  }
}

// Checks in order: dates; caller; the caller's company. On the internal
// listener only the dates; an empty company_id means all companies.
void overview(Call& c, Shape shape, Listener where) {
  DateRange d;
  if (!c.Dates(&d, shape == Shape::kDaily)) return;
  // company_id is not required here. Left out on the public listener it ends as 101 in ownCompany,
  // whereas the company routes answer 158.
  models::CompanyRequest r{d.dt_start, d.dt_end, c.Query("company_id")};
  if (where == Listener::kPublic) {
    // The short circuit matters: ownCompany queries the user database, so it runs only once the
    // caller has been authorised.
    if (!c.Authorised() || !ownCompany(c, r.company_id)) return;
  }
  answer(c, r, shape, false);
}

// Checks in order: dates; company_id; caller; the caller's company.
void company(Call& c, Shape shape) {
  DateRange d;
  if (!c.Dates(&d, shape == Shape::kDaily)) return;
  models::CompanyRequest r{d.dt_start, d.dt_end, ""};
  // Comes before the caller check, so a missing id answers 158 even to a caller who would be
  // refused.
  if (!c.RequiredId("company_id", &r.company_id)) return;
  if (!c.Authorised() || !ownCompany(c, r.company_id)) return;
  answer(c, r, shape, true);
}

}  // namespace

void GetOverViewDaily(Call& c) { overview(c, Shape::kDaily, Listener::kPublic); }
void GetOverViewSum(Call& c) { overview(c, Shape::kSum, Listener::kPublic); }
void GetCompanyDaily(Call& c) { company(c, Shape::kDaily); }
void GetCompanySum(Call& c) { company(c, Shape::kSum); }
// The internal handlers take the same path as the public ones but skip both caller checks, so they
// belong on the internal listener only.
void InternalOverViewDaily(Call& c) { overview(c, Shape::kDaily, Listener::kInternal); }
void InternalOverViewSum(Call& c) { overview(c, Shape::kSum, Listener::kInternal); }

}  // namespace abacus::controllers
