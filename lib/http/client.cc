// Reading an answer's body for the lib HTTP helpers.
#include "lib/http/client.h"

#include <utility>

namespace lib::http {

platform::Result<std::string> FetchBody(Response& response) { return std::move(response.body); }

}  // namespace lib::http
