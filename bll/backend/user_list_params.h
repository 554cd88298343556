// The query of a user's workspace and activity lists, parsed for both back
// ends; refusals are kept for the operation to answer in its order.
#pragma once

#include "bll/ops/user_lists.h"
#include "platform/http/request.h"

namespace bll::backend {

// "page_no", "page_size", "filter", "order_by", "with_extra" (lenient),
// "type" and the strict "with_zone", "with_creater", "with_stat".
ops::UserWorkspacesArgs UserWorkspacesQuery(const platform::http::Request& req);
// "page_no", "page_size", "action".
ops::UserActivitiesArgs UserActivitiesQuery(const platform::http::Request& req);

}  // namespace bll::backend
