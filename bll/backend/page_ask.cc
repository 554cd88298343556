// The wrapped page of a list request.
#include "bll/backend/page_ask.h"

#include "bll/backend/params.h"

namespace bll::backend {

// Turns the three outcomes of GetPagination into one record: an error wrapped as a new
// invalid-param error, a limit and offset, or the defaults untouched.
bll::ops::PageAsk WrappedPageAsk(const platform::http::Request& req) {
  bll::ops::PageAsk ask;
  PaginationResult p = GetPagination(req);
  if (p.error) {
    ask.error = bll::NewInvalidParamError(p.error->Text());
  } else if (p.pagination) {
    auto [limit, offset] = p.pagination->LimitOffset();
    ask.limit = limit;
    ask.offset = offset;
  }
  return ask;
}

}  // namespace bll::backend
