// The client's JSON exchange with the transfer service.
#include "testing/client/api_call.h"

#include <chrono>

#include "platform/http/client.h"

namespace zclient {

platform::Result<nlohmann::json> CallApi(const Session& s, const std::string& method, const std::string& path,
                                         const nlohmann::json& body) {
  platform::http::ClientRequest req;
  req.method = method;
  req.url = s.api + path;
  req.headers = {{"x-us-authtype", "app"}, {"x-us-token", s.token}};
  if (!body.is_discarded()) {
    if (auto set = req.SetJsonBody(body); !set.ok()) return set;
  }
  req.timeout = std::chrono::milliseconds(30000);
  const std::string route = method + " " + path.substr(0, path.find('?'));
  auto r = platform::http::Call(req);
  if (!r.ok()) return platform::Status(r.status().code(), route + ": " + r.status().message());
  if (r->status == 401) return platform::Status(platform::Code::kAuth, route + ": sign-in refused: " + r->body);
  if (r->status != 200)
    return platform::Status(platform::Code::kIo, route + " answered " + std::to_string(r->status) + " " + r->body);
  if (r->body.empty()) return nlohmann::json();
  nlohmann::json j = nlohmann::json::parse(r->body, nullptr, false);
  if (j.is_discarded()) return platform::Status(platform::Code::kIo, route + " answered no JSON: " + r->body);
  return j;
}

}  // namespace zclient
