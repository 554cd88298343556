// libFuzzer target of the back ends' JSON body binder and its member
// readers. Input: one byte choosing the Content-Type, then the body.
// Invariants: nothing throws; a refusal is a 400 / 107 (or the binder's
// 415) whose text starts "code="; a bound body prints to JSON that reads
// back equal; every reader of every member answers a value or a type error.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bll/backend/bind.h"

using bll::backend::BindJsonText;
using bll::backend::ReadField;

namespace {

template <class T>
void readAs(const nlohmann::json& body, const std::string& key) {
  T out{};
  std::optional<bll::Error> e = ReadField(body, key, &out);
  if (e &&
      (e->http_code != 400 || e->code != 107 || e->reason.rfind("code=400, message=Unmarshal type error:", 0) != 0))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kTypes[] = {"", "application/json", "application/json; charset=utf-8",
                                       "application/problem+json", "text/plain"};
  const std::string type = kTypes[data[0] % 5];
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);

  auto bound = BindJsonText(body, type);
  if (!bound.ok()) {
    const bll::Error& e = bound.error();
    if (e.http_code != 400 || e.code != 107 || e.reason.rfind("code=", 0) != 0) std::abort();
    return 0;
  }
  const nlohmann::json& j = bound.value();
  if (nlohmann::json::parse(j.dump()) != j) std::abort();

  std::vector<std::string> keys{"", "a"};
  if (j.is_object())
    for (auto it = j.begin(); it != j.end() && keys.size() < 16; ++it) keys.push_back(it.key());
  for (const std::string& k : keys) {
    readAs<std::string>(j, k);
    readAs<int64_t>(j, k);
    readAs<bool>(j, k);
    readAs<double>(j, k);
    readAs<std::vector<std::string>>(j, k);
    readAs<std::vector<int64_t>>(j, k);
    readAs<std::optional<std::string>>(j, k);
    readAs<std::optional<int64_t>>(j, k);
    readAs<std::optional<bool>>(j, k);
  }
  return 0;
}
