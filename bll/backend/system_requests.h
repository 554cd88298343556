// What the server-configuration, totals and activities handlers of both
// back ends read: the configuration edit, the totals' start and the
// activity page, each refused with the 400/107 of the binder or parser.
#pragma once

#include <cstdint>

#include "bll/error.h"
#include "bll/ops/activities.h"
#include "infras/rpc/bodies.h"
#include "platform/http/request.h"

namespace bll::backend {

// The edit record; every member the body lacks (or holds as null) stays
// null. A body that is not JSON or a member of another type is the
// binder's 400/107.
bll::Outcome<infras::rpc::EditServerConfig> ReadServerConfigEditRequest(const platform::http::Request& req);

// "beg" (absent or empty: 0), a decimal integer, else 400/107 with the
// parser's text.
bll::Outcome<ops::TotalsRequest> ReadTotalsRequest(const platform::http::Request& req);

// In the order the checks run: the paging (400/107 with the paging error's
// text form as errmsg), then "action" (absent or empty: every action; not
// a decimal integer: 400/107 with the parser's text).
bll::Outcome<ops::ActivityListRequest> ReadActivityListRequest(const platform::http::Request& req);

}  // namespace bll::backend
