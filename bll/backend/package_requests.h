// What the package, file and live-task handlers of both back ends read: the
// queries in the operations' records, the body of a list of ids, and the page
// of a list. The back ends differ only in a sort key that is not a plain
// column: the platform refuses it (400/107 "invalid param", answered at the
// operation's sort step), a company caller's is dropped.
#pragma once

#include <string>
#include <vector>

#include "bll/error.h"
#include "bll/ops/items.h"
#include "bll/ops/live_tasks.h"
#include "bll/ops/package_details.h"
#include "bll/ops/packages.h"
#include "platform/http/request.h"

namespace bll::backend {

enum class SortKeyRule { kRefuse, kDrop };

// "with_company" is read only where `with_company` says so.
bll::ops::PackageListRequest ReadPackageListRequest(const platform::http::Request& req, SortKeyRule rule,
                                                    bool with_company);
bll::ops::PackageRequest ReadPackageRequest(const platform::http::Request& req);
bll::ops::PackageFilesRequest ReadPackageFilesRequest(const platform::http::Request& req, SortKeyRule rule);
bll::ops::FileRequest ReadFileRequest(const platform::http::Request& req);
bll::ops::LiveTasksRequest ReadLiveTasksRequest(const platform::http::Request& req);

// The texts in body order; a JSON null reads as no texts.
bll::Outcome<std::vector<std::string>> BindStringList(const platform::http::Request& req);

bll::ops::PageRequest ReadPageRequest(const platform::http::Request& req);

}  // namespace bll::backend
