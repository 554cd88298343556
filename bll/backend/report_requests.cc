// Reading the report, export and traffic requests.
#include "bll/backend/report_requests.h"

#include "bll/backend/bind.h"
#include "bll/backend/params.h"

namespace bll::backend {

namespace {

using bll::Error;

// "name" as a decimal integer into *out; absent or empty leaves *out.
std::optional<Error> readTime(const platform::http::Request& req, const char* name, int64_t* out) {
  const std::string text = req.Query(name);
  if (text.empty()) return std::nullopt;
  auto v = ParseInt(text);
  // The string alternative of the variant is the parser's error text, and it becomes the errmsg
  // unchanged.
  if (auto* e = std::get_if<std::string>(&v)) return bll::NewInvalidParamError(*e);
  *out = std::get<int64_t>(v);
  return std::nullopt;
}

// Empty pieces are kept: "a,,b" gives "a", "", "b", and "a," gives "a", "". Empty text gives one
// empty string, not an empty list, so the caller tests for that first.
std::vector<std::string> splitAtCommas(const std::string& text) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t at = text.find(','); at != std::string::npos; at = text.find(',', from)) {
    out.push_back(text.substr(from, at - from));
    from = at + 1;
  }
  out.push_back(text.substr(from));
  return out;
}

}  // namespace

Outcome<JobReportRequest> ReadJobReportRequest(const platform::http::Request& req, int64_t now,
                                               const JobReportOptions& options) {
  JobReportRequest p;
  if (options.read_company) p.company_id = req.Query("company");
  PaginationResult page = GetPagination(req);
  if (page.error) return bll::NewInvalidParamError(page.error->Text());
  // Page 3 of size 20 gives limit 20 and offset 40. Without paging both keep their initial -1.
  if (page.pagination) std::tie(p.limit, p.offset) = page.pagination->LimitOffset();
  if (options.read_order) {
    const std::string key = req.Query("order_by");
    if (!key.empty()) {
      if (auto e = CheckSortKey(key)) {
        // With drop_bad_order set, the bad key is skipped and orders stays empty, as if none had
        // been sent.
        if (!options.drop_bad_order) return *e;
      } else {
        p.orders = {key};
      }
    }
  }
  // Defaults are stored before each readTime call, since it leaves the target alone when the
  // parameter is absent or empty.
  p.beg = options.default_beg;
  if (auto e = readTime(req, "beg", &p.beg)) return *e;
  p.end = now;
  if (auto e = readTime(req, "end", &p.end)) return *e;
  if (const std::string op = req.Query("op"); !op.empty()) {
    auto v = GetOperation(op);
    if (!v.ok()) return bll::NewInvalidParamError(v.error().Text());
    p.operation = v.value();
  }
  if (const std::string users = req.Query("users"); !users.empty()) p.user_ids = splitAtCommas(users);
  p.workspace_id = req.Query("ws");
  return p;
}

Outcome<JobExportRequest> ReadJobExportRequest(const platform::http::Request& req, int64_t now) {
  JobExportRequest p;
  p.end = now;
  // This must come before BindJson, so that a request without a body gets the defaults: beg 0, end
  // now and no filters.
  if (req.Body().empty()) return p;
  auto bound = BindJson(req);
  if (!bound.ok()) return bound.error();
  const nlohmann::json& body = bound.value();
  // Read into optionals so that a missing key can be told from a sent 0: a missing "end" leaves
  // now in place, while a sent 0 replaces it.
  std::optional<int64_t> beg, end;
  if (auto e = ReadField(body, "beg", &beg)) return *e;
  if (auto e = ReadField(body, "end", &end)) return *e;
  if (auto e = ReadField(body, "company", &p.company_id)) return *e;
  if (auto e = ReadField(body, "workspace", &p.workspace_id)) return *e;
  if (auto e = ReadField(body, "users", &p.user_ids)) return *e;
  if (auto e = ReadField(body, "timeoffset", &p.time_offset)) return *e;
  if (beg) p.beg = *beg;
  if (end) p.end = *end;
  return p;
}

Outcome<domain::repos::GetStatTrafficQuery> ReadTrafficRequest(const platform::http::Request& req, int64_t now,
                                                               const Error& no_beg) {
  domain::repos::GetStatTrafficQuery q;
  // Tested here because readTime takes an absent value as no error and would leave beg at its
  // initial value.
  if (req.Query("beg").empty()) return no_beg;
  if (auto e = readTime(req, "beg", &q.beg)) return *e;
  q.end = now;
  if (!req.Query("end").empty()) {
    if (auto e = readTime(req, "end", &q.end)) return *e;
    // Equal bounds are refused too: beg 100 with end 100 fails, with end 101 it passes. The test
    // runs only for an "end" the caller sent.
    if (q.beg >= q.end) return bll::ErrInvalidParam;
  }
  q.time_by = req.Query("time_by");
  q.order_by = req.Query("order_by");
  return q;
}

}  // namespace bll::backend
