// The platform back end's response views: the administration views both
// back ends share (bll/views), all of them as they are, under the back
// end's own name.
#pragma once

#include "bll/views/item_views.h"
#include "bll/views/report_views.h"
#include "bll/views/views.h"

namespace admin {
namespace msg = bll::views;
}  // namespace admin
