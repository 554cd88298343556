// An incoming HTTP request as handlers and middlewares see it: method, path,
// path parameters, query, headers, body with its JSON, form and multipart
// views, the peer's address, and values that middlewares pass to handlers.
#pragma once

#include <any>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/base/result.h"
#include "platform/http/headers.h"

namespace platform::http {

// One file part of a multipart/form-data body.
struct FormFile {
  std::string field;         // the form field name
  std::string filename;      // as the client gave it; never trust it as a path
  std::string content_type;  // "" when the part had none
  std::string content;
};

// Made by the Server for one request and handed to the middlewares and the
// handler of that request only, on the one thread that serves it. Not
// copyable. Every accessor is cheap and never fails; the views of the body
// are computed when the request is made.
class Request {
 public:
  struct Data;  // filled in by the server (request_data.h)
  explicit Request(std::unique_ptr<Data> data);
  ~Request();
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  // "GET", "POST", ... as received ("HEAD" for HEAD requests, which are
  // routed to GET routes when no HEAD route matches).
  const std::string& Method() const;
  // URL-decoded path that was routed, without the query; with
  // TrailingSlash::kStrip its one trailing "/" is already gone.
  const std::string& Path() const;
  // The request target exactly as received, raw path and query.
  const std::string& Target() const;
  // The raw query string, after "?", "" when there is none.
  const std::string& QueryString() const;

  // Value of path parameter `name` (":name" or "*name" in the route), or ""
  // when the route has no such parameter.
  std::string Param(std::string_view name) const;

  // First value of query parameter `name`, URL-decoded ("+" is a blank); ""
  // when absent. QueryValues gives every value in order ("a=1&a=2").
  std::string Query(std::string_view name) const;
  std::vector<std::string> QueryValues(std::string_view name) const;
  bool HasQuery(std::string_view name) const;

  // Headers, names case-insensitive; "" when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  const Headers& AllHeaders() const;
  // AllHeaders() with the server's sensitive headers masked, for logs.
  Headers MaskedHeaders() const;

  const std::string& Body() const;
  // The body parsed as JSON. kInvalid when the body is empty or not JSON; the
  // message says which and is fit to answer with status 400.
  Result<nlohmann::json> JsonBody() const;

  // Form fields of an application/x-www-form-urlencoded body, or the parts
  // without a file name of a multipart/form-data body. Query parameters are
  // never mixed in. "" when absent.
  std::string FormValue(std::string_view name) const;
  std::vector<std::string> FormValues(std::string_view name) const;
  bool HasFormValue(std::string_view name) const;
  // The first file part named `name` of a multipart/form-data body.
  std::optional<FormFile> File(std::string_view name) const;
  std::vector<FormFile> Files(std::string_view name) const;

  // The connection's peer (never taken from headers).
  const std::string& RemoteAddr() const;
  int RemotePort() const;

  // Per-request values: a middleware stores, the handler behind it reads.
  void SetValue(std::string key, std::any value);
  // Null when absent.
  const std::any* Value(std::string_view key) const;
  // Null when absent or of another type.
  template <class T>
  const T* ValueAs(std::string_view key) const {
    const std::any* v = Value(key);
    return v ? std::any_cast<T>(v) : nullptr;
  }

 private:
  std::unique_ptr<Data> d_;
};

}  // namespace platform::http
