// Each record lists its stored fields once: field name, answer key, member
// and whether it is a date-time or a secret. Two JSON forms are built from
// that list: the answer form (the keys the back ends answer with, in
// declaration order, date-times as RFC 3339 text) and the copy form kept in
// the record cache (every stored field under its field name, date-times as
// Unix seconds, secrets never).
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace domain::models {

// Answers keep the declared key order.
using Json = nlohmann::ordered_json;

// RFC 3339 text in UTC ("2024-05-01T08:30:00Z") of Unix seconds; JSON null
// for 0 (no time).
Json TimeJson(int64_t unix_seconds);

template <class R>
struct Field {
  using Member = std::variant<std::string R::*, int64_t R::*, bool R::*, double R::*>;

  const char* name;  // the field's name: its key in the copy form
  const char* key;   // its answer key; nullptr: never answered
  Member member;
  bool time = false;    // int64_t Unix seconds, answered as date-time text
  bool secret = false;  // a password, hash or key: never answered or copied
};

// Builders for field lists.
template <class R, class T>
Field<R> F(const char* name, const char* key, T R::*m) {
  return Field<R>{name, key, m};
}
template <class R>
Field<R> Time(const char* name, const char* key, int64_t R::*m) {
  return Field<R>{name, key, m, true};
}
template <class R>
Field<R> Secret(const char* name, std::string R::*m) {
  return Field<R>{name, nullptr, m, false, true};
}

template <class R>
using FieldList = std::vector<Field<R>>;

// Writes the answered fields of r into j, in list order. R is the record or
// a record built on it.
template <class R, class B>
void AnswerFields(const R& r, const FieldList<B>& fields, Json& j) {
  for (const auto& f : fields) {
    if (f.key == nullptr || f.secret) continue;
    std::visit(
        [&](auto m) {
          if constexpr (std::is_same_v<decltype(m), int64_t B::*>) {
            j[f.key] = f.time ? TimeJson(r.*m) : Json(r.*m);
          } else {
            j[f.key] = r.*m;
          }
        },
        f.member);
  }
}

// The copy form of r: every field but the secrets, under field names.
template <class R, class B>
Json CopyFields(const R& r, const FieldList<B>& fields) {
  Json j = Json::object();
  for (const auto& f : fields) {
    if (f.secret) continue;
    std::visit([&](auto m) { j[f.name] = r.*m; }, f.member);
  }
  return j;
}

// Reads a copy form back into *out (secrets stay empty). False when j is
// not an object or a field is missing or of the wrong type.
template <class R, class B>
bool ReadCopyFields(const Json& j, const FieldList<B>& fields, R* out) {
  if (!j.is_object()) return false;
  for (const auto& f : fields) {
    if (f.secret) continue;
    auto it = j.find(f.name);
    if (it == j.end()) return false;
    bool ok = std::visit(
        [&](auto m) {
          using T = std::remove_reference_t<decltype(out->*m)>;
          if constexpr (std::is_same_v<T, std::string>) {
            if (!it->is_string()) return false;
          } else if constexpr (std::is_same_v<T, bool>) {
            if (!it->is_boolean()) return false;
          } else if constexpr (std::is_same_v<T, int64_t>) {
            if (!it->is_number_integer()) return false;
          } else {
            if (!it->is_number()) return false;
          }
          out->*m = it->template get<T>();
          return true;
        },
        f.member);
    if (!ok) return false;
  }
  return true;
}

// The copy form of a record with a field list (R::Fields()), and back.
template <class R>
Json CopyForm(const R& r) {
  return CopyFields(r, R::Fields());
}
template <class R>
bool ReadCopyForm(const Json& j, R* out) {
  return ReadCopyFields(j, R::Fields(), out);
}

}  // namespace domain::models
