// Real-time traffic handlers.
#include "abacus/controllers/realtime_controllers.h"

#include <algorithm>

#include "abacus/common/params.h"
#include "abacus/models/realtime.h"
#include "mirel/utils/datetime.h"

namespace abacus::controllers {
namespace {

// Times beyond the years 1 to 9999 have no date text; they are taken as
// the nearest of the two.
constexpr int64_t kLastTimeUnix = 253402300799;  // 9999-12-31 23:59:59

int64_t clampTime(int64_t t) { return std::clamp(t, mirel::kZeroTimeUnix, kLastTimeUnix); }

void answerRealtime(Call& c, const std::string& root_user_id, int64_t start, int64_t end) {
  auto rt = models::GetRootRealTime(*c.app().report, *c.app().log, root_user_id, clampTime(start), clampTime(end),
                                    mirel::GetNowUTC2());
  if (!rt.ok()) return c.QueryFailed();
  c.reply().Set("real_time", models::ToJson(*rt));
}

}  // namespace

void GetRootRealTime(Call& c) {
  if (!c.Authorised(401) || !c.HasCallerId(401)) return;
  answerRealtime(c, c.caller().root_user_id, ReadInt(c.Query("start_at")), ReadInt(c.Query("end_at")));
}

void PrivateGetRootRealTime(Call& c) {
  answerRealtime(c, c.Query("user_id"), mirel::Str2TimeStampL(c.Query("start_at")),
                 mirel::Str2TimeStampL(c.Query("end_at")));
}

}  // namespace abacus::controllers
