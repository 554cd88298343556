// Building an answer: headers, raw and JSON bodies.
#include "platform/http/response.h"

#include <nlohmann/json.hpp>

namespace platform::http {

void Response::SetHeader(std::string name, std::string value) {
  // The qualified name reaches the free function; a bare SetHeader here would find this
  // two-argument member instead.
  platform::http::SetHeader(headers_, std::move(name), std::move(value));
}

void Response::AddHeader(std::string name, std::string value) { headers_.emplace(std::move(name), std::move(value)); }

std::string Response::Header(std::string_view name) const { return HeaderValue(headers_, name); }

void Response::SetBody(std::string body, std::string content_type) {
  body_ = std::move(body);
  content_type_ = std::move(content_type);
}

void Response::SetJson(int status, const nlohmann::ordered_json& value) {
  status_ = status;
  body_ = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  content_type_ = std::string(kJsonContentType);
}

}  // namespace platform::http
