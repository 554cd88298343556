// Accessors of an incoming request over the data the server filled in.
#include "platform/http/request.h"

#include "platform/http/json_body.h"
#include "platform/http/request_data.h"

namespace platform::http {
namespace {

// Answers every accessor from the one data object the request owns, without changing it except
// through SetValue. Query, form and path parameters are pair lists searched from the front by
// exact name, so repeated names keep their order and the first one wins. The pointer returned here
// lets callers tell an absent name from an empty value, and it is valid only as long as the list
// is unchanged.
const std::string* firstOf(const Pairs& pairs, std::string_view name) {
  for (const auto& [k, v] : pairs)
    if (k == name) return &v;
  return nullptr;
}

std::vector<std::string> allOf(const Pairs& pairs, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& [k, v] : pairs)
    if (k == name) out.push_back(v);
  return out;
}

}  // namespace

Request::Request(std::unique_ptr<Data> data) : d_(std::move(data)) {}
// Defined here because the header only declares Data, and unique_ptr needs the complete type to
// delete it.
Request::~Request() = default;

const std::string& Request::Method() const { return d_->method; }
const std::string& Request::Path() const { return d_->path; }
const std::string& Request::Target() const { return d_->target; }
const std::string& Request::QueryString() const { return d_->query_string; }

std::string Request::Param(std::string_view name) const {
  const std::string* v = firstOf(d_->params, name);
  return v ? *v : std::string();
}

std::string Request::Query(std::string_view name) const {
  const std::string* v = firstOf(d_->query, name);
  return v ? *v : std::string();
}
std::vector<std::string> Request::QueryValues(std::string_view name) const { return allOf(d_->query, name); }
// Tells "?a=" from a query without "a", which Query() cannot, as both give "".
bool Request::HasQuery(std::string_view name) const { return firstOf(d_->query, name) != nullptr; }

std::string Request::Header(std::string_view name) const { return HeaderValue(d_->headers, name); }
bool Request::HasHeader(std::string_view name) const { return d_->headers.count(name) > 0; }
const Headers& Request::AllHeaders() const { return d_->headers; }
Headers Request::MaskedHeaders() const {
  // A null list means none was configured, and the default names are masked; an empty list masks
  // nothing.
  return d_->masked_headers ? MaskHeaders(d_->headers, *d_->masked_headers) : MaskHeaders(d_->headers);
}

const std::string& Request::Body() const { return d_->body; }
// Parses anew at each call, so a caller needing the value twice should keep the result.
Result<nlohmann::json> Request::JsonBody() const { return ParseJsonBody(d_->body); }

std::string Request::FormValue(std::string_view name) const {
  const std::string* v = firstOf(d_->form, name);
  return v ? *v : std::string();
}
std::vector<std::string> Request::FormValues(std::string_view name) const { return allOf(d_->form, name); }
bool Request::HasFormValue(std::string_view name) const { return firstOf(d_->form, name) != nullptr; }

std::optional<FormFile> Request::File(std::string_view name) const {
  for (const auto& f : d_->files)
    if (f.field == name) return f;
  return std::nullopt;
}
std::vector<FormFile> Request::Files(std::string_view name) const {
  std::vector<FormFile> out;
  for (const auto& f : d_->files)
    if (f.field == name) out.push_back(f);
  return out;
}

const std::string& Request::RemoteAddr() const { return d_->remote_addr; }
int Request::RemotePort() const { return d_->remote_port; }

void Request::SetValue(std::string key, std::any value) {
  // Storing under a key already in use replaces the value, so a pointer ValueAs gave for the old
  // one must not be used afterwards.
  d_->values.insert_or_assign(std::move(key), std::move(value));
}
const std::any* Request::Value(std::string_view key) const {
  auto it = d_->values.find(key);
  return it == d_->values.end() ? nullptr : &it->second;
}

}  // namespace platform::http
