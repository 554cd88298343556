// The package and file views of the job reports, both back ends: the
// record with its times as Unix seconds (an unset one -62135596800) and
// every attachment null ("workspace", "expiration"; "package",
// "workspace").
#pragma once

#include "bll/views/views.h"

namespace bll::views {

Package ReportPackage(const domain::models::Package& record);
File ReportFile(const domain::models::File& record);

}  // namespace bll::views
