// Internal to the transfer module: reading and writing record fields with
// nlohmann::json. A missing or null key leaves the field at its current value;
// a key of the wrong JSON type (or a number out of the field's range) throws
// FieldError, which Decode turns into an error value.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace transfer::json_fields {

struct FieldError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// REQUIRES: j is an object or null (records decode from objects only).
void RequireObject(const nlohmann::json& j, const char* record);

void Get(const nlohmann::json& j, const char* key, std::string* out);
void Get(const nlohmann::json& j, const char* key, bool* out);
void Get(const nlohmann::json& j, const char* key, int* out);
void Get(const nlohmann::json& j, const char* key, int64_t* out);
void Get(const nlohmann::json& j, const char* key, uint32_t* out);
void Get(const nlohmann::json& j, const char* key, uint64_t* out);
void Get(const nlohmann::json& j, const char* key, std::vector<std::string>* out);
void Get(const nlohmann::json& j, const char* key, std::optional<std::vector<std::string>>* out);

// A nested record or list of records through its from_json.
template <class T>
void GetRecord(const nlohmann::json& j, const char* key, std::optional<T>* out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  T v{};
  from_json(*it, v);
  *out = std::move(v);
}

template <class T>
void GetRecords(const nlohmann::json& j, const char* key, std::vector<T>* out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  if (!it->is_array()) throw FieldError(std::string("json: \"") + key + "\" is not an array");
  out->clear();
  for (const auto& e : *it) {
    T v{};
    from_json(e, v);
    out->push_back(std::move(v));
  }
}

// Null for an absent optional, else the value.
template <class T>
nlohmann::json OrNull(const std::optional<T>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

}  // namespace transfer::json_fields
