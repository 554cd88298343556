// A body of texts.
#include "bll/backend/bind_list.h"

#include "bll/backend/bind.h"

namespace bll::backend {

std::variant<std::vector<std::string>, bll::Error> BindStringList(const platform::http::Request& req) {
  auto body = BindJson(req);
  if (auto* e = std::get_if<bll::Error>(&body)) return *e;
  const nlohmann::json& j = std::get<nlohmann::json>(body);
  std::vector<std::string> out;
  if (j.is_null()) return out;
  if (!j.is_array()) return TypeError("[]string", j, "");
  for (const auto& item : j) {
    // One item that is not a text, a null one included, refuses the whole body: ["a", 7] gives a
    // TypeError for 7 and the "a" already read is dropped.
    if (!item.is_string()) return TypeError("string", item, "");
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace bll::backend
