// Binding of a request's JSON body for the back ends' handlers. A failure
// is answered 400/107 with the binding's own text, "code=<status>,
// message=<text>": "Request body can't be empty", "Syntax error:
// offset=<byte>, error=<parser text>", "Unsupported Media Type" (status
// 415, a body whose Content-Type is given and is not JSON) or
// "Unmarshal type error: expected=<type>, got=<json type>, field=<key>,
// offset=0". A body nested deeper than platform::kMaxJsonDepth is the
// syntax error "Syntax error: offset=<byte>, error=exceeded max depth" at
// the first bracket too deep, before it is parsed.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bll/error.h"
#include "platform/http/request.h"

namespace bll::backend {

// The body as JSON (any JSON value; handlers that need an object check
// IsObject or read fields, which refuse a non-object).
bll::Outcome<nlohmann::json> BindJson(const platform::http::Request& req);
// The same over a body and its Content-Type ("" when the request has none).
// Never throws: a number too large for a double is a 400 of its own
// ("Unmarshal type error: expected=float64, got=number, ...").
bll::Outcome<nlohmann::json> BindJsonText(const std::string& body, const std::string& content_type);

// The server's refusals in the binding's words: a body nested too deeply
// (the syntax error above, 400/107) and a body over its route's limit
// (413/107 "code=413, message=Request Entity Too Large").
bll::Error TooDeepError(size_t offset);
bll::Error TooLargeError();

// As BindJson, and a body that is not an object is the TypeError of
// field "".
bll::Outcome<nlohmann::json> BindJsonObject(const platform::http::Request& req);

// BindJson of the request, then `read` over its body: the request readers
// of the JSON bodies.
template <class T>
bll::Outcome<T> ReadJsonBody(const platform::http::Request& req, bll::Outcome<T> (*read)(const nlohmann::json&)) {
  auto body = BindJson(req);
  if (!body.ok()) return body.error();
  return read(body.value());
}

// The 400/107 of a member of the wrong type.
bll::Error TypeError(const char* expected, const nlohmann::json& got, const std::string& field);

// Reads member `key` of object `body` into `*out`. Absent or null leaves
// `*out` as it is and, for the std::optional forms, empty. A value of
// another type is TypeError. A body that is not an object is a TypeError
// of field "".
std::optional<bll::Error> ReadField(const nlohmann::json& body, const std::string& key, std::string* out);
std::optional<bll::Error> ReadField(const nlohmann::json& body, const std::string& key, int64_t* out);
std::optional<bll::Error> ReadField(const nlohmann::json& body, const std::string& key, bool* out);
std::optional<bll::Error> ReadField(const nlohmann::json& body, const std::string& key, double* out);
std::optional<bll::Error> ReadField(const nlohmann::json& body, const std::string& key, std::vector<std::string>* out);
std::optional<bll::Error> ReadField(const nlohmann::json& body, const std::string& key, std::vector<int64_t>* out);
// Present-or-not forms: "given as null" and "absent" both read as empty.
std::optional<bll::Error> ReadField(const nlohmann::json& body, const std::string& key,
                                    std::optional<std::string>* out);
std::optional<bll::Error> ReadField(const nlohmann::json& body, const std::string& key, std::optional<int64_t>* out);
std::optional<bll::Error> ReadField(const nlohmann::json& body, const std::string& key, std::optional<bool>* out);

}  // namespace bll::backend
