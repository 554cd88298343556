// What the job-report, export and traffic requests of both back ends give:
// the list query of the package-job and file-job reports, the body of an
// export and the window of the daily traffic, with the 400/107 texts their
// callers know.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bll/error.h"
#include "domain/repos/queries.h"
#include "platform/http/request.h"

namespace bll::backend {

// The zero time (0001-01-01 00:00:00 UTC) in Unix seconds: no lower bound.
inline constexpr int64_t kNoLowerBound = -62135596800;

struct JobReportRequest {
  std::string company_id;             // "company" (read when asked for)
  int64_t limit = -1, offset = -1;    // "page_no", "page_size"
  std::vector<std::string> orders;    // "order_by", checked as a sort key
  int64_t beg = 0, end = 0;           // "beg" (absent: the caller's default), "end" (absent: now)
  std::optional<int64_t> operation;   // "op": "u" 1, "d" 2
  std::vector<std::string> user_ids;  // "users", split at every ","
  std::string workspace_id;           // "ws", not checked here

  template <class Q>
  Q Query() const {
    Q q;
    q.company_id = company_id;
    q.limit = limit;
    q.offset = offset;
    q.orders = orders;
    q.beg = beg;
    q.end = end;
    q.operation = operation;
    q.user_ids = user_ids;
    q.workspace_id = workspace_id;
    return q;
  }
};

struct JobReportOptions {
  bool read_company = false;  // the platform reads "company"; a company caller's is its own
  bool read_order = true;
  // A key that fails the sort-key check is not used rather than refused.
  bool drop_bad_order = false;
  int64_t default_beg = 0;
};

// In the order the checks run: paging (400/107 with the paging error's
// text form as errmsg), "order_by" (400/107 "invalid param"), "beg" and
// "end" (400/107 with the parser's text), "op" (400/107 with the text form
// of "unknown op").
bll::Outcome<JobReportRequest> ReadJobReportRequest(const platform::http::Request& req, int64_t now,
                                                    const JobReportOptions& options);

struct JobExportRequest {
  int64_t beg = 0;  // "beg", absent 0
  int64_t end = 0;  // "end", absent now
  std::string company_id;
  std::string workspace_id;
  std::vector<std::string> user_ids;
  int64_t time_offset = 0;  // "timeoffset"

  template <class Q>
  Q Query() const {
    Q q;
    q.beg = beg;
    q.end = end;
    q.company_id = company_id;
    q.workspace_id = workspace_id;
    q.user_ids = user_ids;
    return q;
  }
};

// The JSON body {"beg", "end", "company", "workspace", "users",
// "timeoffset"}, every key optional; a body that does not bind is the
// binder's 400/107. An empty body is an export of everything.
bll::Outcome<JobExportRequest> ReadJobExportRequest(const platform::http::Request& req, int64_t now);

// "beg" (required: `no_beg` when absent or empty), "end" (absent: now; not
// after "beg": 400/107 "invalid param"), "time_by" and "order_by" copied.
bll::Outcome<domain::repos::GetStatTrafficQuery> ReadTrafficRequest(const platform::http::Request& req, int64_t now,
                                                                    const bll::Error& no_beg);

}  // namespace bll::backend
