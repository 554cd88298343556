// BindTexts.
#include "bll/backend/session_requests.h"

#include "bll/backend/bind.h"

namespace bll::backend {

// Parses the JSON body, then copies the named members into the caller's strings. The only_texts
// check runs before the first copy, so its refusal leaves the outputs untouched, whereas a
// ReadField refusal can follow fields already written.
std::optional<bll::Error> BindTexts(const platform::http::Request& req,
                                    std::initializer_list<std::pair<const char*, std::string*>> fields,
                                    bool only_texts) {
  auto body = BindJson(req);
  if (!body.ok()) return body.error();
  const auto& json = body.value();
  if (only_texts && json.is_object()) {
    for (const auto& [key, value] : json.items()) {
      if (!value.is_string() && !value.is_null()) return TypeError("string", value, key);
    }
  }
  for (const auto& [key, out] : fields) {
    if (auto err = ReadField(json, key, out)) return err;
  }
  return std::nullopt;
}

}  // namespace bll::backend
