// Typed, lenient field readers for the transfer module's JSON records.
#include "transfer/msg/json_fields.h"

#include <limits>

namespace transfer::json_fields {
namespace {

// Folds an absent key and an explicit null into one nullptr, so the Get overloads built on it
// treat both as "leave the field alone". The pointer refers into j and lives only as long as that
// element does.
const nlohmann::json* find(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return nullptr;
  return &*it;
}

// Never returns, which lets the number readers end a branch with it and lets the Get overloads
// read the value right after their type check.
[[noreturn]] void wrongType(const char* key, const char* want) {
  throw FieldError(std::string("json: cannot read \"") + key + "\" as " + want);
}

// Any JSON integer as a signed 64-bit value within [lo, hi].
int64_t signedIn(const nlohmann::json& v, const char* key, int64_t lo, int64_t hi, const char* want) {
  int64_t x = 0;
  // Tested first because is_number_integer() is also true for unsigned values, and the parser
  // stores non-negative integers as unsigned.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    // Without this check 9223372036854775808 would turn negative in the cast and could then pass
    // the range test below.
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) wrongType(key, want);
    x = static_cast<int64_t>(u);
  } else if (v.is_number_integer()) {
    x = v.get<int64_t>();
  } else {
    // Floating-point numbers end here too, so 3.0 is refused for an integer field.
    wrongType(key, want);
  }
  if (x < lo || x > hi) wrongType(key, want);
  return x;
}

// The signed branch accepts non-negative values held as signed integers; -1 is refused instead of
// wrapping to a huge number.
uint64_t unsignedIn(const nlohmann::json& v, const char* key, uint64_t hi, const char* want) {
  uint64_t x = 0;
  if (v.is_number_unsigned()) {
    x = v.get<uint64_t>();
  } else if (v.is_number_integer() && v.get<int64_t>() >= 0) {
    x = static_cast<uint64_t>(v.get<int64_t>());
  } else {
    wrongType(key, want);
  }
  if (x > hi) wrongType(key, want);
  return x;
}

}  // namespace

// Null passes so that a from_json can return early and leave its record unchanged; an array, for
// example, throws "json: cannot read array as zone".
void RequireObject(const nlohmann::json& j, const char* record) {
  if (!j.is_object() && !j.is_null()) {
    throw FieldError(std::string("json: cannot read ") + j.type_name() + " as " + record);
  }
}

void Get(const nlohmann::json& j, const char* key, std::string* out) {
  if (const auto* v = find(j, key)) {
    if (!v->is_string()) wrongType(key, "text");
    *out = v->get<std::string>();
  }
}

void Get(const nlohmann::json& j, const char* key, bool* out) {
  if (const auto* v = find(j, key)) {
    if (!v->is_boolean()) wrongType(key, "boolean");
    *out = v->get<bool>();
  }
}

void Get(const nlohmann::json& j, const char* key, int* out) {
  if (const auto* v = find(j, key)) {
    *out = static_cast<int>(signedIn(*v, key, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), "int"));
  }
}

void Get(const nlohmann::json& j, const char* key, int64_t* out) {
  if (const auto* v = find(j, key)) {
    *out = signedIn(*v, key, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), "int64");
  }
}

// The upper bound is checked before the cast, so 4294967296 throws instead of being cut to 0.
void Get(const nlohmann::json& j, const char* key, uint32_t* out) {
  if (const auto* v = find(j, key)) {
    *out = static_cast<uint32_t>(unsignedIn(*v, key, std::numeric_limits<uint32_t>::max(), "uint32"));
  }
}

void Get(const nlohmann::json& j, const char* key, uint64_t* out) {
  if (const auto* v = find(j, key)) {
    *out = unsignedIn(*v, key, std::numeric_limits<uint64_t>::max(), "uint64");
  }
}

void Get(const nlohmann::json& j, const char* key, std::vector<std::string>* out) {
  if (const auto* v = find(j, key)) {
    if (!v->is_array()) wrongType(key, "list of texts");
    // Cleared only after the type check: a list replaces the old elements, [] empties it, and a
    // non-array leaves it intact.
    out->clear();
    for (const auto& e : *v) {
      // Unlike a null key, a null element is an error; the elements before it are already in *out
      // by then.
      if (!e.is_string()) wrongType(key, "list of texts");
      out->push_back(e.get<std::string>());
    }
  }
}

void Get(const nlohmann::json& j, const char* key, std::optional<std::vector<std::string>>* out) {
  // Without this return, a missing key would end as a present but empty list. Only a real [] may
  // produce that.
  if (find(j, key) == nullptr) return;
  // Filling a local first keeps *out unchanged when an element throws.
  std::vector<std::string> v;
  Get(j, key, &v);
  *out = std::move(v);
}

}  // namespace transfer::json_fields
