// The answer a handler or middleware builds: status, headers and body. The
// server writes it to the wire once the chain has returned.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "platform/http/headers.h"

namespace platform::http {

inline constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";

// A plain value; starts as 200 with no headers and no body.
class Response {
 public:
  int status() const { return status_; }
  void SetStatus(int status) { status_ = status; }

  // SetHeader replaces every value of `name`; AddHeader appends one. The
  // body's content type is set with the body, not here.
  void SetHeader(std::string name, std::string value);
  void AddHeader(std::string name, std::string value);
  std::string Header(std::string_view name) const;
  const Headers& headers() const { return headers_; }

  // Raw body with its content type ("" sends no Content-Type).
  void SetBody(std::string body, std::string content_type);
  // Status and the JSON text of `value` as kJsonContentType, keys in the
  // order they were set (an unordered object converts to this type with its
  // keys sorted, so a view built in its own order must be passed as it is).
  // Text that is not valid UTF-8 is replaced by U+FFFD rather than failing.
  void SetJson(int status, const nlohmann::ordered_json& value);
  const std::string& body() const { return body_; }
  const std::string& content_type() const { return content_type_; }

  // Text of the failure the request ended with, for the access log only; it
  // is never sent. The server sets it when a handler throws.
  void SetError(std::string text) { error_ = std::move(text); }
  const std::string& error() const { return error_; }

  // Back to the initial state, keeping nothing.
  void Clear() { *this = Response(); }

 private:
  int status_ = 200;
  Headers headers_;
  std::string body_;
  std::string content_type_;
  std::string error_;
};

}  // namespace platform::http
