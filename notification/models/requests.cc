// Decoding the request records.
#include "notification/models/requests.h"

#include <limits>

#include <nlohmann/json.hpp>

namespace notification {

using platform::Code;
using platform::Status;

// Keeps a reference to `object`, so the JSON must outlive the reader. A body that is an array, a
// number or null sets the failure here, and every later read then does nothing.
JsonFields::JsonFields(const nlohmann::json& object) : object_(object) {
  if (!object_.is_object()) {
    status_ = Status(Code::kInvalid, std::string("json: cannot decode ") + object_.type_name() + " into an object");
  }
}

// Null means "leave the field alone": the key is absent, its value is null, or an earlier read
// already failed. After the first failure no further member is read.
const nlohmann::json* JsonFields::member(const char* key) {
  if (!status_.ok()) return nullptr;
  auto it = object_.find(key);
  if (it == object_.end() || it->is_null()) return nullptr;
  return &*it;
}

// Call this only for a key that `member` has found: looking up an absent key in a const object is
// undefined.
void JsonFields::fail(const char* key, const char* type) {
  if (status_.ok()) {
    status_ = Status(Code::kInvalid, std::string("json: cannot decode ") + object_[key].type_name() +
                                         " into member \"" + key + "\" of type " + type);
  }
}

void JsonFields::Text(const char* key, std::string& out) {
  if (auto* v = member(key)) {
    if (v->is_string())
      out = v->get<std::string>();
    else
      fail(key, "string");
  }
}

void JsonFields::Int(const char* key, int64_t& out) {
  if (auto* v = member(key)) {
    // Unsigned values count as integers too, and one above INT64_MAX would turn negative in the
    // cast: 9223372036854775808 is refused. So is 1.0, which is a float.
    if (v->is_number_integer() && (v->is_number_unsigned() ? v->get<uint64_t>() <= uint64_t(INT64_MAX) : true)) {
      out = v->get<int64_t>();
    } else {
      fail(key, "int64");
    }
  }
}

void JsonFields::Int(const char* key, int& out) {
  // Starting from the current value lets an absent key pass the range check and write back what
  // was there. Only a key that is present can therefore reach `fail`.
  int64_t v = out;
  Int(key, v);
  if (!status_.ok()) return;
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return fail(key, "int");
  out = static_cast<int>(v);
}

void JsonFields::Bool(const char* key, bool& out) {
  if (auto* v = member(key)) {
    if (v->is_boolean())
      out = v->get<bool>();
    else
      fail(key, "bool");
  }
}

void JsonFields::TextList(const char* key, std::vector<std::string>& out) {
  if (auto* v = member(key)) {
    if (!v->is_array()) return fail(key, "[]string");
    // Filled apart from `out`, so a bad element leaves the caller's list as it was.
    std::vector<std::string> list;
    for (const auto& e : *v) {
      if (e.is_null()) {
        // A null element keeps its place as an empty string: ["a", null] gives two entries.
        list.emplace_back();
      } else if (e.is_string()) {
        list.push_back(e.get<std::string>());
      } else {
        return fail(key, "[]string");
      }
    }
    out = std::move(list);
  }
}

// One status check after all the reads is enough, since the first failure stops the rest. With
// both `title` and `msg` of the wrong type, the error names `title`, the one read first.
platform::Result<SelfMessage> DecodeSelfMessage(const nlohmann::json& body) {
  SelfMessage m;
  JsonFields f(body);
  f.Text("title", m.title);
  f.Text("msg", m.msg);
  f.TextList("email", m.email);
  if (!f.status().ok()) return f.status();
  return m;
}

platform::Result<MailActivate> DecodeMailActivate(const nlohmann::json& body) {
  MailActivate m;
  JsonFields f(body);
  f.Int("type", m.type);
  f.Text("email", m.email);
  f.Text("url", m.url);
  f.Text("user_name", m.user_name);
  f.Text("project_name", m.project_name);
  f.Text("language", m.language);
  f.Text("description", m.description);
  f.Text("receive_name", m.receive_name);
  f.Text("user_email", m.user_email);
  if (!f.status().ok()) return f.status();
  return m;
}

platform::Result<MailNotify> DecodeMailNotify(const nlohmann::json& body) {
  MailNotify m;
  JsonFields f(body);
  f.Int("type", m.type);
  f.Text("email", m.email);
  f.TextList("para", m.para);
  f.Text("language", m.language);
  if (!f.status().ok()) return f.status();
  return m;
}

}  // namespace notification
