// Request body binding.
#include "bll/backend/bind.h"

#include <cctype>
#include <cmath>

#include "platform/base/json_depth.h"

namespace bll::backend {
namespace {

// The status is only worded into the message, as in "code=415, message=Unsupported Media Type"; it
// does not set the error's http_code.
bll::Error bindError(int status, const std::string& text) {
  return bll::NewInvalidParamError("code=" + std::to_string(status) + ", message=" + text);
}

bool isJsonType(std::string type) {
  // The cast to unsigned char is needed because tolower is undefined for negative char values.
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string::size_type semi = type.find(';');
  if (semi != std::string::npos) type.resize(semi);
  while (!type.empty() && type.back() == ' ') type.pop_back();
  // Parameters and the spaces before them are gone by now, so "Application/JSON ; charset=utf-8"
  // matches. Suffixed types such as "application/problem+json" pass too, but a bare "+json" does
  // not.
  return type == "application/json" || (type.size() > 5 && type.compare(type.size() - 5, 5, "+json") == 0);
}

std::optional<bll::Error> objectCheck(const nlohmann::json& body) {
  if (!body.is_object()) return TypeError("object", body, "");
  return std::nullopt;
}

// An integral JSON number that fits int64_t.
bool readInt(const nlohmann::json& v, int64_t* out) {
  if (v.is_number_integer()) {
    // The parser stores non-negative integers as unsigned, so 9223372036854775808 arrives here as
    // a valid number and has to be refused before the conversion to int64_t could change its
    // value.
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return false;
    *out = v.get<int64_t>();
    return true;
  }
  // Numbers written as 1.0 or 1e3 are parsed as floating point and end here, although their value
  // is whole.
  return false;
}

// The common path of the ReadField overloads: `read` converts the member and returns false for a
// wrong type, which becomes a TypeError naming `expected`. An absent or null member is no error
// and leaves *out untouched, so the caller's default stands.
template <class T, class Read>
std::optional<bll::Error> readMember(const nlohmann::json& body, const std::string& key, T* out, const char* expected,
                                     Read read) {
  if (auto e = objectCheck(body)) return e;
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::nullopt;
  // Read into a local first: a list such as ["a", 1] fails after "a" was stored, and *out must not
  // keep that half.
  T value{};
  if (!read(*it, &value)) return TypeError(expected, *it, key);
  *out = std::move(value);
  return std::nullopt;
}

template <class T, class Read>
std::optional<bll::Error> readOptional(const nlohmann::json& body, const std::string& key, std::optional<T>* out,
                                       const char* expected, Read read) {
  // Unlike the plain overloads, an earlier value is cleared, so absent, null and refused members
  // all leave nullopt.
  out->reset();
  T value{};
  bool present = false;
  // readMember returns nullopt both for a member it read and for one that is absent. The wrapper
  // tells them apart, since `read` is called only for a member that is there and not null.
  auto e = readMember(body, key, &value, expected, [&](const nlohmann::json& v, T* o) {
    present = true;
    return read(v, o);
  });
  if (e) return e;
  if (present) *out = std::move(value);
  return std::nullopt;
}

bool readString(const nlohmann::json& v, std::string* o) {
  if (!v.is_string()) return false;
  *o = v.get<std::string>();
  return true;
}

bool readBool(const nlohmann::json& v, bool* o) {
  if (!v.is_boolean()) return false;
  *o = v.get<bool>();
  return true;
}

}  // namespace

bll::Outcome<nlohmann::json> BindJson(const platform::http::Request& req) {
  return BindJsonText(req.Body(), req.Header("Content-Type"));
}

bll::Outcome<nlohmann::json> BindJsonText(const std::string& body, const std::string& type) {
  if (body.empty()) return bindError(400, "Request body can't be empty");
  // A request without a Content-Type is accepted and parsed as JSON.
  if (!type.empty() && !isJsonType(type)) return bindError(415, "Unsupported Media Type");
  // Checked before the parse, so that a body nested too deeply is refused without building its
  // value.
  if (size_t at = platform::JsonTooDeepAt(body); at != std::string::npos) return TooDeepError(at);
  try {
    return nlohmann::json::parse(body);
  } catch (const nlohmann::json::parse_error& e) {
    // The handler for the base class json::exception has to stay last, or it would catch this
    // error and lose the byte offset.
    return bindError(400, "Syntax error: offset=" + std::to_string(e.byte) + ", error=" + e.what());
  } catch (const nlohmann::json::out_of_range&) {
    // Valid JSON whose number (e.g. 1e400) no double holds.
    return bindError(400, "Unmarshal type error: expected=float64, got=number, field=, offset=0");
  } catch (const nlohmann::json::exception& e) {
    return bindError(400, std::string("Syntax error: offset=0, error=") + e.what());
  }
}

bll::Error TooDeepError(size_t offset) {
  return bindError(400, "Syntax error: offset=" + std::to_string(offset) + ", error=exceeded max depth");
}

bll::Error TooLargeError() {
  bll::Error e = bindError(413, "Request Entity Too Large");
  // bindError only words the 413; the answer's status comes from http_code, so it is set here as
  // well.
  e.http_code = 413;
  return e;
}

// The text "x" sent for an int64 member "id" gives "expected=int64, got=string, field=id". The
// offset is a constant 0, as a parsed value does not know its place in the body.
bll::Error TypeError(const char* expected, const nlohmann::json& got, const std::string& field) {
  return bindError(400, std::string("Unmarshal type error: expected=") + expected + ", got=" + got.type_name() +
                            ", field=" + field + ", offset=0");
}

std::optional<bll::Error> ReadField(const nlohmann::json& body, const std::string& key, std::string* out) {
  return readMember(body, key, out, "string", readString);
}

std::optional<bll::Error> ReadField(const nlohmann::json& body, const std::string& key, int64_t* out) {
  return readMember(body, key, out, "int64", readInt);
}

std::optional<bll::Error> ReadField(const nlohmann::json& body, const std::string& key, bool* out) {
  return readMember(body, key, out, "bool", readBool);
}

std::optional<bll::Error> ReadField(const nlohmann::json& body, const std::string& key, double* out) {
  return readMember(body, key, out, "float64", [](const nlohmann::json& v, double* o) {
    // Integers are accepted as well: 3 reads as 3.0.
    if (!v.is_number()) return false;
    *o = v.get<double>();
    return std::isfinite(*o);
  });
}

std::optional<bll::Error> ReadField(const nlohmann::json& body, const std::string& key, std::vector<std::string>* out) {
  return readMember(body, key, out, "[]string", [](const nlohmann::json& v, std::vector<std::string>* o) {
    if (!v.is_array()) return false;
    for (const auto& item : v) {
      // One element of another type, null included, refuses the whole list. The error describes
      // the member and not the element: [1] gives "expected=[]string, got=array".
      if (!item.is_string()) return false;
      o->push_back(item.get<std::string>());
    }
    return true;
  });
}

std::optional<bll::Error> ReadField(const nlohmann::json& body, const std::string& key, std::vector<int64_t>* out) {
  return readMember(body, key, out, "[]int64", [](const nlohmann::json& v, std::vector<int64_t>* o) {
    if (!v.is_array()) return false;
    for (const auto& item : v) {
      int64_t n = 0;
      // Elements follow the rule of a single int64 member, so 1.0 or a number above INT64_MAX
      // refuses the list.
      if (!readInt(item, &n)) return false;
      o->push_back(n);
    }
    return true;
  });
}

std::optional<bll::Error> ReadField(const nlohmann::json& body, const std::string& key,
                                    std::optional<std::string>* out) {
  return readOptional(body, key, out, "string", readString);
}

std::optional<bll::Error> ReadField(const nlohmann::json& body, const std::string& key, std::optional<int64_t>* out) {
  return readOptional(body, key, out, "int64", readInt);
}

std::optional<bll::Error> ReadField(const nlohmann::json& body, const std::string& key, std::optional<bool>* out) {
  return readOptional(body, key, out, "bool", readBool);
}

bll::Outcome<nlohmann::json> BindJsonObject(const platform::http::Request& req) {
  auto bound = BindJson(req);
  if (!bound.ok()) return bound.error();
  // BindJson accepts any JSON value; a body of [] passes it and is refused here with
  // "expected=object, got=array" and an empty field name.
  if (auto e = objectCheck(bound.value())) return *e;
  return bound;
}

}  // namespace bll::backend
