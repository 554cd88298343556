// Report package and file views.
#include "bll/views/report_views.h"

namespace bll::views {

// The times are set as view fields because Embed puts those over whatever the record's JSON holds
// under the same keys; the copied record stays unconverted.
Package ReportPackage(const domain::models::Package& record) {
  Package v;
  v.record = record;
  v.downloadable_at = ViewSeconds(record.downloadable_at);
  v.deleted_at = ViewSeconds(record.deleted_at);
  v.create_at = ViewSeconds(record.create_at);
  v.update_at = ViewSeconds(record.update_at);
  return v;
}

File ReportFile(const domain::models::File& record) {
  File v;
  v.record = record;
  v.create_at = ViewSeconds(record.create_at);
  return v;
}

}  // namespace bll::views
