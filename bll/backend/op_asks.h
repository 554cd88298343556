// The queries of the package, file and live-task requests read into the
// operations' asks, the same way on both back ends. The back ends differ
// only in a sort key that is not a plain column: the platform refuses it
// (400/107 "invalid param", answered at the operation's sort step), a
// company caller's is dropped.
#pragma once

#include "bll/ops/live_tasks.h"
#include "bll/ops/package_details.h"
#include "bll/ops/packages.h"
#include "platform/http/request.h"

namespace bll::backend {

enum class SortKeyRule { kRefuse, kDrop };

// "with_company" is read only where `with_company` says so.
bll::ops::PackageListAsk PackageListAskOf(const platform::http::Request& req, SortKeyRule rule, bool with_company);
bll::ops::PackageAsk PackageAskOf(const platform::http::Request& req);
bll::ops::PackageFilesAsk PackageFilesAskOf(const platform::http::Request& req, SortKeyRule rule);
bll::ops::FileAsk FileAskOf(const platform::http::Request& req);
bll::ops::LiveTasksAsk LiveTasksAskOf(const platform::http::Request& req);

}  // namespace bll::backend
