// The page of a list request in the form the list operations take, with a
// paging error already in the "wrapped" form: 400/107 whose text is the
// paging error's text form.
#pragma once

#include "bll/ops/items.h"
#include "platform/http/request.h"

namespace bll::backend {

bll::ops::PageAsk WrappedPageAsk(const platform::http::Request& req);

}  // namespace bll::backend
